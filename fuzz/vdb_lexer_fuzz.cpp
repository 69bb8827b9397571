// The SQL lexer over any script. Byte 0 holds flags: bit 0 reads the rest as UTF-16LE (else as
// Windows-1252 text), bit 1 gives the lexer a parameter list, bit 2 saves each command's text. Every
// command is scanned and walked; errors must be the lexer's own, tokens must be well-formed, and a
// rewritten "?" script must scan again without a marker left.
#include <string>

#include "VdbFuzzCommon.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/lexer/VDBLexer.h"
#include "platform/Text.h"

using namespace vdb;
using vdbfuzz::Require;

namespace {

bool IsLexerError(const EVDBException& e) { return e.NativeError >= 30059 && e.NativeError <= 30062; }

// Scans every command; false when the script raised a lexer error.
bool ScanAll(const String& sql, TVDBSQLParams* params, bool save, int32_t& questionMarks) {
  TVDBLexer lexer(sql, params);
  try {
    for (int32_t guard = 0; guard <= static_cast<int32_t>(sql.size()); ++guard) {
      if (save) lexer.StartSaveScript();
      if (!lexer.GetNextCommand()) return true;
      if (save) Require(lexer.StopSaveScript(true).size() <= sql.size());
      const TSQLCommand& command = lexer.GetCurrentCommand();
      Require(command.NumTokens > 0 && command.NumTokens == static_cast<int32_t>(command.Tokens.size()));
      TToken t;
      for (bool more = lexer.GetCurrentToken(t); more; more = lexer.GetNextToken(t)) {
        Require(t.TokenType > tktNone && t.TokenType <= tktAssign);
        Require(t.LineNum >= 1 && t.ColumnNum >= 1);
        Require((t.TokenType == tktReservedWord) == (t.ReservedWord != rwNone));
        Require((t.TokenType == tktParameter) == (t.Parameter == 1));
        Require(t.TokenType != tktParameter || (t.ParamValue != nullptr) == (params != nullptr));
        if (t.TokenType == tktString && t.Text == u"?") ++questionMarks;
        (void)lexer.VDBIsBoooleanOperator();
      }
      Require(!lexer.GetCurrentToken(t) && t.TokenType == tktNone && t.Text.empty());
      lexer.SetNumTokensInCurrentCommand(command.NumTokens / 2);
    }
    Require(false);  // every command consumes at least one character
  } catch (const EVDBException& e) {
    Require(IsLexerError(e));
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  vdbfuzz::EnsureEngine();
  const uint8_t flags = data[0];
  String sql;
  if (flags & 1) {
    for (size_t i = 1; i + 1 < size; i += 2) sql += static_cast<char16_t>(platform::GetLE16(data + i));
  } else {
    sql = platform::Win1252ToUtf16(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  }
  TVDBSQLParams params;
  TVDBSQLParam* p = params.AddCreated();
  p->SetName(u"id");
  p->SetAsInteger(7);
  int32_t questionMarks = 0;
  if (!ScanAll(sql, (flags & 2) ? &params : nullptr, (flags & 4) != 0, questionMarks)) return 0;
  const String rewritten = ReplaceQuestionMarkParams(sql);
  if (questionMarks == 0) {
    Require(rewritten == sql);
  } else {
    int32_t left = 0;
    Require(ScanAll(rewritten, nullptr, false, left));
    Require(left == 0);
  }
  return 0;
}
