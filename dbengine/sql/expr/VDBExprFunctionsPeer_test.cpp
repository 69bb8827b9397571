// The function nodes against independent peers (testdata/function_peers.py): SQLite where the
// engine's rules agree with it (operators, ABS, SIGN, text functions over non-empty ASCII texts,
// COALESCE, NULLIF, CASE, COUNT, MIN, MAX), Python's math, statistics, binascii, base64 and
// datetime. Where the engine differs from SQLite, the function tests state the engine's values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/sql/expr/VDBExprFunctionTestUtil.h"
#include "dbengine/sql/expr/VDBExprTestUtil.h"
#include "dbengine/sql/lexer/VDBSqlTestUtil.h"

namespace vdb {
namespace {

// Multiplies the iteration counts of the random tests. An unset variable, text without a leading
// number, 0 and negative values all give 1; with 5 the scalar test builds 600 expressions instead
// of 120.
int Scale() {
  const char* s = std::getenv("BRV_RANDOM_SCALE");
  const int v = s != nullptr ? std::atoi(s) : 0;
  return v > 0 ? v : 1;
}

// Hands the requests to the script in one temporary file, one per line, and answers the script's
// output lines. Callers pair answer i with request i, so a request must hold no line break and
// must produce exactly one line. If the file can't be created the list is empty, which the
// callers' size checks report before they index into it.
std::vector<std::string> RunPeers(const std::vector<std::string>& requests) {
  char path[] = "/tmp/vdb_function_peer_XXXXXX";
  // mkstemp writes the final name into path, so path must be a writable array. The descriptor is
  // not needed further, because the stream below opens the file by name.
  const int fd = ::mkstemp(path);
  if (fd < 0) return {};
  ::close(fd);
  {
    // The inner block ends the stream's life, which flushes the requests to disk before the script
    // reads them.
    std::ofstream f(path);
    for (const std::string& r : requests) f << r << "\n";
  }
  std::vector<std::string> lines = PythonOutputLines("function_peers.py", path);
  std::remove(path);
  return lines;
}

// Twelve significant digits hide the last-digit noise of different floating-point formats, so
// results can be compared as text. The g format also drops trailing zeros: 3.50 becomes 3.5 and
// 2.0 becomes 2.
std::string Number(long double x) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.12Lg", x);
  return buffer;
}

// The value as the peers print it: numbers with 12 significant digits.
std::string Show(const TVDBVariant* v) {
  if (v == nullptr || v->IsNull()) return "NULL";
  // Integers are tested before the general numeric branch so that they print in full. Through
  // Number, 1234567890123 would come out as 1.23456789012e+12.
  if (v->IsIntegerDataType()) return std::to_string(v->GetAsInt64());
  if (v->IsNumericDataType()) return Number(v->GetAsExtended());
  return platform::Utf16ToUtf8(v->GetAsWideString());
}

class PeerFixture : public ::testing::Test {
 protected:
  PeerFixture() : cursor({{u"X", aftInteger, 0}}), seed(RandomTestSeed("function peers")), rng(seed) {
    InitEngineMemoryManager();
  }
  ~PeerFixture() override { DoneEngineMemoryManager(); }
  // Both bounds are included, and hi must not be below lo. Pick(-50, 50) takes the remainder by
  // 101, which is 0 to 100, and adds -50.
  int Pick(int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)); }
  std::string Letters(int n, bool blanks = false) {
    std::string s;
    // Only the letters a to d in both cases are used, so short texts often repeat a letter and
    // searches and replacements can hit more than once.
    for (int i = 0; i < n; ++i) s += blanks && Pick(0, 4) == 0 ? ' ' : static_cast<char>(Pick(0, 1) ? 'a' + Pick(0, 3) : 'A' + Pick(0, 3));
    return s;
  }
  std::unique_ptr<TVDBExpression> Parse(const std::string& text) { return ParseValueOver(&cursor, text); }
  std::string Eval(const std::string& text) {
    try {
      // The parsed expression is a temporary that lives until the end of this statement, so the
      // value it owns is still there while Show reads it.
      return Show(Parse(text)->GetValue(true));
    } catch (const EVDBException& e) {
      // An engine error becomes text, so it shows up as a mismatch for that one expression and the
      // remaining ones are still compared.
      return "error " + std::to_string(e.NativeError);
    }
  }

  ExprTestCursor cursor;
  // Must stay declared before rng: members are initialized in declaration order, and rng is
  // constructed from seed.
  uint32_t seed;
  std::mt19937 rng;
};

TEST_F(PeerFixture, ScalarExpressionsAgreeWithSQLite) {
  struct Pair {
    std::string ours, sqlite;
  };
  std::vector<Pair> pairs;
  // Twenty expression shapes take turns, so the unscaled count of 120 tries each shape six times
  // with new operands.
  const int count = 120 * Scale();
  for (int i = 0; i < count; ++i) {
    const std::string a = std::to_string(Pick(-50, 50));
    std::string b = std::to_string(Pick(-50, 50));
    // b is the divisor of the division and remainder shapes, so 0 is replaced.
    if (b == "0") b = "7";
    const std::string u = std::to_string(Pick(0, 1000)), n = std::to_string(Pick(0, 10));
    const std::string f = std::to_string(Pick(-500, 500)) + "." + std::to_string(Pick(0, 99));
    // From 1.25 to 90.25: never 0, since one shape divides by it, and the fraction .25 is exact in
    // binary.
    const std::string g = std::to_string(Pick(1, 90)) + ".25";
    const std::string s = Letters(Pick(3, 8)), t = Letters(Pick(1, 3));
    const int len = static_cast<int>(s.size());
    // The start lies inside the text, so the result is not empty, but start and length together
    // may run past the end: 'abcd' from 3 for 4 gives 'cd'.
    const std::string start = std::to_string(Pick(1, len)), forLen = std::to_string(Pick(1, len));
    const std::string padded = std::string(Pick(0, 3), ' ') + s + std::string(Pick(0, 3), ' ');
    // Two letters cut from s itself, or one when the cut starts at the last letter, so the needle
    // is never empty and is always found.
    const std::string needle = s.substr(static_cast<size_t>(Pick(0, len - 1)), 2);
    // Equal to a or to b, so NULLIF gives both NULL and a value over the run, and the simple CASE
    // reaches its first and second branch. Its ELSE is not reached by this choice of c.
    const std::string c = Pick(0, 1) ? a : b;
    auto both = [&](const std::string& expr) { pairs.push_back({expr, expr}); };
    switch (i % 20) {
      case 0: both("(" + a + " + " + b + ") * " + b); break;
      case 1: both(a + " - " + b); break;
      case 2: both("(" + a + " / " + b + ")"); break;
      case 3: both("(" + a + " % " + b + ")"); break;
      case 4: both("((" + u + " & " + n + ") | " + b + ")"); break;
      // With u up to 1000 and n up to 10 the left shift is at most 1024000, far from any 32-bit
      // overflow.
      case 5: both("((" + u + " << " + n + ") + (" + u + " >> " + n + "))"); break;
      case 6: both("~" + a); break;
      case 7: both("ABS(" + a + ") + ABS(" + f + ")"); break;
      case 8: both("SIGN(" + a + ") + SIGN(" + f + ")"); break;
      case 9: both("(" + f + " * " + g + ") / " + g); break;
      case 10: both("UPPER('" + s + "') || LOWER('" + s + "')"); break;
      case 11: both("LENGTH('" + padded + "')"); break;
      case 12: pairs.push_back({"SUBSTRING('" + s + "' FROM " + start + " FOR " + forLen + ")",
                                "substr('" + s + "', " + start + ", " + forLen + ")"}); break;
      // The argument orders differ: POS takes the searched text first, instr takes it second.
      case 13: pairs.push_back({"POS('" + needle + "', '" + s + "')", "instr('" + s + "', '" + needle + "')"}); break;
      case 14: both("REPLACE('" + s + "', '" + needle + "', '" + t + "')"); break;
      case 15: both("TRIM('" + padded + "')"); break;
      case 16: both("COALESCE(NULL, " + a + ", " + b + ")"); break;
      case 17: both("NULLIF(" + a + ", " + c + ")"); break;
      case 18: both("CASE " + c + " WHEN " + a + " THEN 'x' WHEN " + b + " THEN 'y' ELSE 'z' END"); break;
      default: both("CASE WHEN " + a + " > " + b + " THEN " + a + " ELSE " + b + " END"); break;
    }
  }
  std::vector<std::string> requests;
  for (const Pair& p : pairs) requests.push_back("sql|" + p.sqlite);
  const std::vector<std::string> expected = RunPeers(requests);
  ASSERT_EQ(expected.size(), pairs.size()) << "python3 with sqlite3 is needed";
  for (size_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(Eval(pairs[i].ours), expected[i]) << pairs[i].ours;
}

TEST_F(PeerFixture, AggregatesAgreeWithSQLiteAndStatistics) {
  std::vector<std::string> requests;
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  for (int i = 0; i < 30 * Scale(); ++i) {
    std::vector<std::string> rows;
    std::string list;
    const int n = Pick(1, 12);
    for (int k = 0; k < n; ++k) {
      rows.push_back(Pick(0, 4) == 0 ? "~" : std::to_string(Pick(-20, 20)));
      list += (k ? "," : "") + rows.back();
    }
    static const char* const funcs[] = {"COUNT", "MIN", "MAX", "SUM"};
    const std::string func = funcs[i % 4];
    bool anyValue = false;
    for (const std::string& r : rows) anyValue = anyValue || r != "~";
    // SUM over only NULLs is 0 in the engine, NULL in SQLite (stated by the function tests).
    if (func == "SUM" && !anyValue) continue;
    groups.push_back({func + "(X)", rows});
    requests.push_back("agg|" + func + "|" + list);
  }
  // STDDEV: the sample standard deviation, with Python's statistics.
  std::vector<std::vector<std::string>> stdevRows = {{"2", "4", "4", "4", "5", "5", "7", "9"}};
  // At least two rows, because the sample deviation divides by n - 1. In the fixed row set above
  // the mean is 5 and the squared deviations add up to 32, so the result is the root of 32/7,
  // about 2.138; dividing by n would give exactly 2.
  for (int i = 0; i < 10 * Scale(); ++i) {
    std::vector<std::string> rows;
    const int n = Pick(2, 15);
    for (int k = 0; k < n; ++k) rows.push_back(std::to_string(Pick(-1000, 1000)));
    stdevRows.push_back(rows);
  }
  for (const auto& rows : stdevRows) {
    std::string list;
    for (const std::string& r : rows) list += (list.empty() ? "" : ",") + r;
    groups.push_back({"STDDEV(X)", rows});
    requests.push_back("stdev|" + list);
  }
  const std::vector<std::string> expected = RunPeers(requests);
  ASSERT_EQ(expected.size(), groups.size()) << "python3 is needed";
  for (size_t i = 0; i < groups.size(); ++i) {
    auto e = Parse(groups[i].first);
    e->Init();
    for (const std::string& r : groups[i].second) {
      if (r == "~") cursor.SetNull(u"X");
      else cursor.SetInt(u"X", std::stoll(r));
      // Accumulate reads X from the cursor, so the row's value has to be set first.
      e->Accumulate(1);
    }
    const std::string got = Show(e->GetValue(true));
    if (groups[i].first == "STDDEV(X)") {
      // The tolerance grows with the value: for an expected 500 it is about 5e-7, and near 0 it
      // stays at 1e-9. The other aggregates must match as text.
      EXPECT_NEAR(std::stod(got), std::stod(expected[i]), 1e-9 * (1 + std::fabs(std::stod(expected[i]))));
    } else {
      EXPECT_EQ(got, expected[i]) << groups[i].first;
    }
  }
}

TEST_F(PeerFixture, MathFunctionsAgreeWithPythonsMath) {
  struct Call {
    std::string ours, python;
  };
  std::vector<Call> calls;
  for (int i = 0; i < 40 * Scale(); ++i) {
    // ACOS and ASIN are defined from -1 to 1, and thousandths up to 0.999 stay inside. LOG and
    // LOG10 need the positive argument drawn next, which starts at 0.01.
    const double unit = Pick(-999, 999) / 1000.0;  // inside (-1, 1)
    const double positive = Pick(1, 100000) / 100.0;
    char u[32], p[32];
    std::snprintf(u, sizeof u, "%.3f", unit);
    std::snprintf(p, sizeof p, "%.2f", positive);
    const std::string x = u, y = p;
    const struct {
      const char* ours;
      const char* python;
      // Refers to x or y of this iteration. That is enough because the call texts are built as new
      // strings before the iteration ends.
      const std::string& arg;
    } table[] = {{"EXP", "exp", x},     {"LOG", "log", y},       {"LOG10", "log10", y},
                 {"COS", "cos", y},     {"SIN", "sin", y},       {"ACOS", "acos", x},
                 {"ASIN", "asin", x},   {"ATAN", "atan", y},     {"TAN", "tan", x},
                 {"SQRT", "sqrt", y},   {"DEGREES", "degrees", x}, {"RADIANS", "radians", y}};
    const auto& t = table[i % 12];
    calls.push_back({std::string(t.ours) + "(" + t.arg + ")", std::string("math|") + t.python + "|" + t.arg});
    // Besides the twelve functions in turn, every sixth iteration adds a logarithm with an
    // explicit base, so 40 iterations give 47 calls.
    if (i % 6 == 0) calls.push_back({"LOG(" + y + ", 2.0)", "math|log|" + y + "|2"});
  }
  std::vector<std::string> requests;
  for (const Call& c : calls) requests.push_back(c.python);
  const std::vector<std::string> expected = RunPeers(requests);
  ASSERT_EQ(expected.size(), calls.size()) << "python3 is needed";
  for (size_t i = 0; i < calls.size(); ++i) {
    const double want = std::stod(expected[i]);
    const std::string got = Eval(calls[i].ours);
    // Eval prints 12 digits, well within this tolerance. If it answers NULL or an error text, stod
    // throws and the test fails there.
    EXPECT_NEAR(std::stod(got), want, 1e-9 * (1 + std::fabs(want))) << calls[i].ours;
  }
  // ATAN2: the second argument goes to the value operation as its coordinate argument, which reads
  // the first as y: the angle of the point (x 0, y 1) is pi/2.
  EXPECT_NEAR(std::stod(Eval("ATAN2(1.0, 0.0)")), M_PI / 2, 1e-10);
  EXPECT_NEAR(std::stod(Eval("ATAN2(0.0, 1.0)")), 0.0, 1e-12);
  // Both coordinates are negative, so the angle lies in the third quadrant. The plain quotient is
  // 1 and would give pi/4, so this value shows that the signs are kept.
  EXPECT_NEAR(std::stod(Eval("ATAN2(-1.0, -1.0)")), -3 * M_PI / 4, 1e-10);
  // Integer operands keep their type: the result is rounded.
  EXPECT_EQ(Eval("SQRT(10)"), "3");
  EXPECT_EQ(Eval("SQR(12)"), "144");
}

TEST_F(PeerFixture, TOBLOBDecodesAsBinasciiAndBase64) {
  // RFC 4648 test vectors, then random bytes.
  std::vector<std::string> texts = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
  std::vector<std::string> hexTexts, b64Texts;
  auto hexOf = [](const std::string& bytes) {
    std::string h;
    char buffer[3];
    // The unsigned type matters: a negative signed char would be widened and print as FFFFFF80
    // instead of 80.
    for (unsigned char c : bytes) {
      std::snprintf(buffer, sizeof buffer, "%02X", c);
      h += buffer;
    }
    return h;
  };
  for (int i = 0; i < 20 * Scale(); ++i) {
    std::string bytes;
    const int n = Pick(1, 40);
    // Zero bytes may occur, so from here on the bytes are handled with their length and not as C
    // strings.
    for (int k = 0; k < n; ++k) bytes += static_cast<char>(Pick(0, 255));
    texts.push_back(bytes);
  }
  std::vector<std::string> requests;
  for (const std::string& bytes : texts) {
    hexTexts.push_back(hexOf(bytes));
    b64Texts.push_back(platform::Utf16ToUtf8(BufferToMIME64String(bytes.data(), bytes.size())));
    // Each text adds two requests, so the hex answer of text i is at 2 * i and the MIME64 answer
    // at 2 * i + 1.
    requests.push_back("hex|" + hexTexts.back());
    requests.push_back("b64|" + b64Texts.back());
  }
  // The engine's own encoder made these texts, so two known results are checked first: six bytes
  // need no padding, five need one equals sign.
  EXPECT_EQ(b64Texts[6], "Zm9vYmFy");
  EXPECT_EQ(b64Texts[5], "Zm9vYmE=");
  const std::vector<std::string> expected = RunPeers(requests);
  ASSERT_EQ(expected.size(), requests.size()) << "python3 is needed";
  auto blobHex = [&](const std::string& expr) {
    auto e = Parse(expr);
    TVDBVariant* v = e->GetValue(true);
    if (v->IsNull()) return std::string();
    std::string h;
    char buffer[3];
    for (int32_t k = 0; k < v->GetDataSize(); ++k) {
      std::snprintf(buffer, sizeof buffer, "%02x", static_cast<const uint8_t*>(v->GetPData())[k]);
      h += buffer;
    }
    return h;
  };
  for (size_t i = 0; i < texts.size(); ++i) {
    // The empty text had its requests too, so skipping it here leaves the answer indexes of the
    // others unchanged.
    if (texts[i].empty()) continue;  // an empty text is no BLOB constant
    EXPECT_EQ(blobHex("TOBLOB('" + hexTexts[i] + "', HEX)"), expected[2 * i]) << hexTexts[i];
    EXPECT_EQ(blobHex("TOBLOB('" + b64Texts[i] + "', MIME64)"), expected[2 * i + 1]) << b64Texts[i];
  }
}

TEST_F(PeerFixture, DatePartsAgreeWithPythonsDatetime) {
  std::vector<std::string> stamps;
  for (int i = 0; i < 60 * Scale(); ++i) {
    char buffer[64];
    // Day 28 is the highest that exists in every month. The order in which the Pick arguments are
    // evaluated is unspecified in C++, so one seed may give different stamps with different
    // compilers.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", Pick(1, 9999), Pick(1, 12),
                  Pick(1, 28), Pick(0, 23), Pick(0, 59), Pick(0, 59), Pick(0, 999));
    stamps.push_back(buffer);
  }
  // These dates sit on week and year borders. For example, 3 January 2021 is a Sunday in ISO week
  // 53 of 2020, and 1 January 2023 belongs to ISO week 52 of 2022.
  for (const char* fixed : {"2024-01-07 00:00:00.000", "2021-01-03 12:00:00.000", "2020-12-31 23:59:59.999",
                            "2023-01-01 00:00:00.000", "1899-12-30 00:00:00.000"})
    stamps.push_back(fixed);
  std::vector<std::string> requests;
  for (const std::string& s : stamps) requests.push_back("date|" + s);
  const std::vector<std::string> expected = RunPeers(requests);
  ASSERT_EQ(expected.size(), stamps.size()) << "python3 is needed";
  // The results are joined with blanks in this order and compared with one output line of the
  // peer, so the order must match what the script prints for a date request.
  static const char* const parts[] = {"YEAR",     "QUARTER", "MONTH",  "DAY",    "WEEKDAY",
                                      "DAYOFWEEK", "DAYNAME", "MONTHNAME", "HOUR", "MINUTE",
                                      "SECOND",   "MSECOND", "DAYOFYEAR", "ISOWEEK", "WEEK"};
  for (size_t i = 0; i < stamps.size(); ++i) {
    const std::string date = "TODATE('" + stamps[i] + "', 'YYYY-MM-DD HH24:NN:SS.ZZZ')";
    std::string got;
    for (const char* part : parts) got += (got.empty() ? "" : " ") + Eval(std::string(part) + "(" + date + ")");
    EXPECT_EQ(got, expected[i]) << stamps[i];
  }
}

}  // namespace
}  // namespace vdb
