/*
 * Parses the text of a test file in one forward pass. Reader splits the text into lines_ up front,
 * then Read looks at the line under at_ and hands over to ReadTable or ReadRecord, each of which
 * stops at the blank line or end of text that closes its block. The index at_ is shared by all of
 * them and is also the line that Fail reports, so a check has to run before at_ moves past the
 * line it concerns. The first malformed line ends the parse with an exception, and no partial
 * TestFile is returned.
 */
#include "tests/sql/SqlTestFile.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sqltest {

namespace {

// The casts to unsigned char are needed because isspace is undefined for negative values, which
// bytes of UTF-8 text can be where char is signed. A string of blanks only gives an empty result.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

class Reader {
 public:
  Reader(const std::string& text, const std::string& path) : path_(path) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      // Dropping the carriage return lets files with CRLF endings parse alike; otherwise it would
      // stick to the last cell of a row.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines_.push_back(line);
    }
  }

  TestFile Read() {
    TestFile file;
    file.path = path_;
    while (at_ < lines_.size()) {
      const std::string line = Trim(lines_[at_]);
      // Comments are recognised only between blocks. Inside a block a line starting with '#' is
      // taken as a row or as SQL.
      if (line.empty() || line[0] == '#') {
        ++at_;
        continue;
      }
      if (StartsWith(line, "table ")) file.tables.push_back(ReadTable());
      else if (StartsWith(line, "statement ") || StartsWith(line, "query ")) file.records.push_back(ReadRecord());
      else Fail("expected \"table\", \"statement\" or \"query\"");
    }
    return file;
  }

 private:
  // at_ counts from zero, hence the + 1: a fault found at at_ == 0 is reported as "path:1: ...".
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error(path_ + ":" + std::to_string(at_ + 1) + ": " + what);
  }
  // A line of white space counts as blank, so a row consisting only of tabs ends the block as
  // well.
  bool AtBlockEnd() const { return at_ >= lines_.size() || Trim(lines_[at_]).empty(); }

  // Static, so it cannot call Fail; it throws invalid_argument, which ReadTable catches and turns
  // into an error with the line number.
  static ColumnType TypeOf(const std::string& word, bool& sized) {
    sized = false;
    if (word == "integer") return ColumnType::Integer;
    if (word == "largeint") return ColumnType::LargeInt;
    if (word == "float") return ColumnType::Float;
    if (word == "boolean") return ColumnType::Boolean;
    if (word == "string") {
      sized = true;
      return ColumnType::String;
    }
    throw std::invalid_argument(word);
  }

  // table NAME (COLUMN TYPE, ...) and its rows.
  Table ReadTable() {
    Table table;
    table.line = static_cast<int>(at_ + 1);
    const std::string line = Trim(lines_[at_]);
    // The first '(' and the last ')' enclose the column list, so the parentheses of sizes such as
    // string(8) stay inside it.
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) Fail("table needs (columns)");
    // 6 is the length of "table ", the prefix that Read has already matched.
    table.name = Trim(line.substr(6, open - 6));
    if (table.name.empty()) Fail("table without a name");
    std::string list = line.substr(open + 1, close - open - 1);
    // Columns are separated by commas outside the size parentheses.
    std::vector<std::string> items;
    // With "a string(8), b float" the depth is back at 0 when the comma comes, giving "a
    // string(8)" and " b float"; the blanks are trimmed later.
    int depth = 0;
    std::string item;
    for (char c : list) {
      if (c == '(') ++depth;
      if (c == ')') --depth;
      if (c == ',' && depth == 0) {
        items.push_back(item);
        item.clear();
      } else {
        item += c;
      }
    }
    // The last column has no comma after it. An empty list "()" also yields one empty item, which
    // is then refused for lacking a name.
    items.push_back(item);
    for (const std::string& raw : items) {
      std::istringstream words(Trim(raw));
      Column column;
      std::string type;
      if (!(words >> column.name >> type)) Fail("column needs a name and a type");
      int size = 0;
      const size_t paren = type.find('(');
      if (paren != std::string::npos) {
        // For "string(8)" atoi reads "8)" and stops at the parenthesis, giving 8. The size must
        // follow the type directly: "string (8)" is read as a type without a size and refused.
        size = std::atoi(type.c_str() + paren + 1);
        type = type.substr(0, paren);
      }
      bool sized = false;
      try {
        column.type = TypeOf(Lower(type), sized);
      } catch (const std::invalid_argument&) {
        Fail("unknown column type \"" + type + "\"");
      }
      if (sized && size <= 0) Fail("string column needs a size");
      if (!sized && size != 0) Fail("only string columns take a size");
      column.size = size;
      table.columns.push_back(column);
    }
    ++at_;
    while (!AtBlockEnd()) {
      // The raw line is split, not a trimmed one, so tabs at either end still count: "1" followed
      // by a tab is two values, the second empty.
      const std::vector<std::string> values = SplitTabs(lines_[at_]);
      if (values.size() != table.columns.size())
        Fail("row has " + std::to_string(values.size()) + " values for " + std::to_string(table.columns.size()) +
             " columns");
      std::vector<Cell> row;
      // Only the exact text NULL becomes a null cell; an empty value stays an empty string.
      for (const std::string& v : values) row.push_back(v == "NULL" ? Cell() : Cell(v));
      table.rows.push_back(std::move(row));
      ++at_;
    }
    return table;
  }

  // The SQL lines up to a blank line, "-- sqlite" or "----".
  std::string ReadSql() {
    std::string sql;
    while (!AtBlockEnd()) {
      const std::string trimmed = Trim(lines_[at_]);
      // The marker is left unread so that ReadRecord can see which one ended the SQL.
      if (trimmed == "-- sqlite" || trimmed == "----") break;
      if (!sql.empty()) sql += '\n';
      sql += lines_[at_];
      ++at_;
    }
    return sql;
  }

  // The parts come in a fixed order: header, param lines, SQL, an optional "-- sqlite" form, then
  // for a query "----" and its rows.
  Record ReadRecord() {
    Record record;
    record.line = static_cast<int>(at_ + 1);
    std::string header = Trim(lines_[at_]);
    // The reason is cut off before the header is split into words, since its free text would
    // otherwise trip the check for extra words. 9 is the length of " differs:", so "statement
    // error 30147 differs: x" leaves "statement error 30147".
    const size_t differs = header.find(" differs:");
    if (differs != std::string::npos) {
      record.differs = Trim(header.substr(differs + 9));
      if (record.differs.empty()) Fail("\"differs:\" needs a reason");
      header = Trim(header.substr(0, differs));
    }
    std::istringstream words(header);
    std::string word, mode, extra;
    words >> word >> mode;
    if (word == "statement" && mode == "ok") {
      record.kind = RecordKind::StatementOk;
    } else if (word == "statement" && mode == "error") {
      record.kind = RecordKind::StatementError;
      if (!(words >> record.errorCode) || record.errorCode <= 0) Fail("statement error needs a code");
    } else if (word == "statement" && mode == "count") {
      record.kind = RecordKind::StatementCount;
      // Zero is allowed here, unlike for an error code, because a statement may rightly affect no
      // rows.
      if (!(words >> record.rowsAffected) || record.rowsAffected < 0) Fail("statement count needs a row count");
    } else if (word == "query" && (mode == "sorted" || mode == "ordered")) {
      record.kind = RecordKind::Query;
      record.ordered = mode == "ordered";
    } else {
      Fail("unknown record \"" + header + "\"");
    }
    if (words >> extra) Fail("unexpected \"" + extra + "\" in the record header");
    ++at_;
    // Parameters are read only directly below the header; a "param " line after the first line of
    // SQL belongs to the SQL.
    while (!AtBlockEnd() && StartsWith(Trim(lines_[at_]), "param ")) {
      std::istringstream p(Trim(lines_[at_]).substr(6));
      Param param;
      if (!(p >> param.name >> param.type)) Fail("param needs a name and a type");
      // Taking the rest of the line keeps blanks inside a value: "q string a b" gives "a b". For
      // type null there may be nothing left, and the value stays empty.
      std::getline(p, param.value);
      param.value = Trim(param.value);
      if (param.type != "integer" && param.type != "float" && param.type != "string" && param.type != "null")
        Fail("unknown param type \"" + param.type + "\"");
      record.params.push_back(param);
      ++at_;
    }
    record.sql = ReadSql();
    if (record.sql.empty()) Fail("record without SQL");
    if (!AtBlockEnd() && Trim(lines_[at_]) == "-- sqlite") {
      ++at_;
      record.sqliteSql = ReadSql();
      if (record.sqliteSql.empty()) Fail("\"-- sqlite\" without SQL");
    }
    if (record.kind == RecordKind::Query) {
      // The marker is required even when no rows are expected, so an empty result has to be stated
      // explicitly.
      if (AtBlockEnd() || Trim(lines_[at_]) != "----") Fail("query needs \"----\" before its rows");
      ++at_;
      while (!AtBlockEnd()) record.rows.push_back(lines_[at_++]);
    } else if (!AtBlockEnd()) {
      Fail("a statement has no rows");
    }
    return record;
  }

  std::string path_;
  std::vector<std::string> lines_;
  size_t at_ = 0;
};

}  // namespace

// Gives one part more than there are tabs, keeping empty ones: an empty line yields a single empty
// string.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return parts;
    start = tab + 1;
  }
}

TestFile ParseTestFile(const std::string& text, const std::string& path) { return Reader(text, path).Read(); }

TestFile LoadTestFile(const std::string& path) {
  // Binary mode passes the bytes on unchanged; Reader deals with the line endings itself.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return ParseTestFile(text.str(), path);
}

}  // namespace sqltest
