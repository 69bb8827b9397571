#include "foundation/KQLog.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <regex>
#include <thread>
#include <typeinfo>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/ErrorHook.h"
#include "foundation/KQfile.h"
#include "foundation/KQfileSys.h"
#include "platform/Bytes.h"
#include "platform/DateTime.h"
#include "platform/Deployment.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/UserInterface.h"

namespace brv {
namespace {

namespace fs = std::filesystem;
using platform::EncodeDateTime;
using platform::S;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using platform::RegType;

const String kKey = u"\\Software\\Kestov\\Brelvane\\1\\Log";

String Pairs(const String& two) {
  String s;
  for (int i = 0; i < 29; ++i) s += two;
  return s;
}

struct MemoLines : TLogMemo {
  std::vector<String> lines;
  void AddLine(const String& line) override { lines.push_back(line); }
};

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kqlog_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
    clock_ = std::make_shared<platform::FixedClock>(EncodeDateTime(2015, 8, 3, 14, 5, 9, 0));
    previous_ = platform::SetClock(clock_);
    FreshHives();
    ui_ = std::make_shared<platform::HeadlessUserInterface>(&uiOut_);
    platform::SetUserInterface(ui_);
  }
  void TearDown() override {
    log_.reset();
    platform::SetUserInterface(nullptr);
    platform::SetRegistryHives(nullptr, nullptr);
    platform::SetClock(previous_);
    fs::remove_all(dir_);
  }

  // Empty memory hives behind the per-user and machine-wide roots.
  void FreshHives() {
    user_ = platform::MakeMemoryHive(true);
    machine_ = platform::MakeMemoryHive(true);
    platform::SetRegistryHives(user_, machine_);
  }
  // The value stored under the log's key of a root; a None value when absent.
  static platform::RegValue Stored(const String& name, RegRoot root = HKEY_CURRENT_USER) {
    platform::TRegistry reg(platform::KEY_READ);
    reg.SetRootKey(root);
    if (!reg.OpenKey(kKey, false)) return {};
    return reg.ReadValue(name);
  }
  static bool Has(const String& name) { return Stored(name).type != RegType::None; }
  static void Put(const String& name, const platform::RegValue& v, RegRoot root = HKEY_CURRENT_USER) {
    platform::TRegistry reg;
    reg.SetRootKey(root);
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteValue(name, v);
  }

  // A log over the test folder with the memo viewer attached; `open` writes a first line so that
  // the file and its header exist before the test's own lines.
  TLog& MakeLog(bool enabled = true, bool open = true) {
    log_ = std::make_unique<TLog>(HKEY_CURRENT_USER, kKey, u"TestProg", String());
    log_->SetLogPath(S(dir_));
    log_->SetLoggingEnabled(enabled);
    if (open) log_->Info(u"first");
    log_->StartMemoViewer(&memo_);
    memo_.lines.clear();
    return *log_;
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // The memo lines without their date (the first 20 characters of dated lines).
  std::vector<String> Undated() const {
    std::vector<String> out;
    for (const String& l : memo_.lines) out.push_back(l.rfind(u"2015-", 0) == 0 ? l.substr(20) : l);
    return out;
  }

  std::string dir_;
  std::shared_ptr<platform::FixedClock> clock_;
  std::shared_ptr<platform::Clock> previous_;
  std::shared_ptr<platform::RegistryHive> user_, machine_;
  std::ostringstream uiOut_;
  std::shared_ptr<platform::HeadlessUserInterface> ui_;
  MemoLines memo_;
  std::unique_ptr<TLog> log_;
};

// ---- lines ----

TEST_F(LogTest, KindsCarryTheirTagsAndFollowTheirSwitches) {
  TLog& log = MakeLog();
  log.Debug(u"d");
  log.Info(u"i");
  log.Log(kLogUser, u"u");
  log.Warn(u"w");
  log.Error(u"e");
  log.Error(u"conv", platform::EConvertError(u"bad"));
  log.Log(200, u"n200");
  log.Log(1008, u"n1008");
  log.Log(1009, u"n1009");
  log.Log(256, u"n256");
  log.Log(257, u"n257");
  log.Log(kLogCallstack, u"off by default");
  log.Secure(u"hidden mode closed");
  EXPECT_THAT(memo_.lines,
              ElementsAre(u"2015-08-03; 14:05:09 [Debug] d", u"2015-08-03; 14:05:09 - i",
                          u"2015-08-03; 14:05:09 [User] u", u"2015-08-03; 14:05:09 [>>>WARN] w",
                          u"2015-08-03; 14:05:09 [*****Error] e",
                          u"2015-08-03; 14:05:09 [*****Error] conv Error: bad",
                          u"2015-08-03; 14:05:09 [200]: n200", u"2015-08-03; 14:05:09 [256]: n256"));

  struct Case {
    TKQReg TLogSettings::*setting;
    int kind;
  };
  for (Case c : {Case{&TLogSettings::LogDebug, kLogDebug}, Case{&TLogSettings::LogInformation, kLogInfo},
                 Case{&TLogSettings::LogUserAction, kLogUser}, Case{&TLogSettings::LogWarn, kLogWarn},
                 Case{&TLogSettings::LogError, kLogError}, Case{&TLogSettings::LogError, kLogDump}}) {
    memo_.lines.clear();
    (log.Settings().*c.setting).SetAsBoolean(false);
    log.Log(c.kind, u"x");
    EXPECT_TRUE(memo_.lines.empty()) << c.kind;
    (log.Settings().*c.setting).SetAsBoolean(true);
  }
  log.Settings().LogCallstack.SetAsBoolean(true);
  memo_.lines.clear();
  log.Log(kLogCallstack, u"cs");
  log.Log(kLogDump, u"dump");
  EXPECT_THAT(memo_.lines, ElementsAre(u"2015-08-03; 14:05:09 cs", u"dump"));
}

TEST_F(LogTest, DisabledLoggingWritesNothingAtAll) {
  TLog& log = MakeLog(false);
  for (int kind : {int(kLogDebug), int(kLogInfo), int(kLogWarn), int(kLogError), int(kLogDump), 1, 1008}) log.Log(kind, u"x");
  log.TimerStart(u"t");
  log.LogBinStr(u"s", u"abc", 4);
  log.ErrorOut(false, 3, u"out", u"#e", nullptr);
  EXPECT_TRUE(memo_.lines.empty());
  EXPECT_TRUE(Files().empty());
}

TEST_F(LogTest, FileIsUtf8WithCrLfAndStartsWithTheNewFileHeader) {
  TLog& log = MakeLog(true, false);
  log.Info(u"Grüße ° €");
  std::string text = ReadFile(Path("2015-08-03.log"));
  std::string degrees;
  for (int i = 0; i < 78; ++i) degrees += "\xC2\xB0";
  std::string expected = std::string(78, '_') + "\r\n" + degrees + "\r\n\r\n" +
                         "  Logfile   TestProg   (Created:  2015-08-03; 14:05:09 )\r\n\r\n\r\n" +
                         "2015-08-03; 14:05:09 - Gr\xC3\xBC\xC3\x9F" "e \xC2\xB0 \xE2\x82\xAC\r\n";
  EXPECT_EQ(text, expected);
}

TEST_F(LogTest, ThreadMarkOnlyOnMarkedKindsFromOtherThreads) {
  TLog& log = MakeLog();
  uint32_t id = 0;
  std::thread t([&] {
    id = platform::CurrentThreadId();
    log.Debug(u"d");
    log.Info(u"i");
    log.Warn(u"w");
    log.Error(u"e");
    log.Log(200, u"n");
    log.Log(kLogUser, u"u");
  });
  t.join();
  String mark = u" Thread " + platform::UIntToStr(id);
  EXPECT_THAT(Undated(), ElementsAre(u" [Debug" + mark + u"] d", u" - i", u" [>>>WARN" + mark + u"] w",
                                     u" [*****Error" + mark + u"] e", u" [200" + mark + u"]: n", u" [User] u"));
}

TEST_F(LogTest, TwoThreadsWritingAtOnceKeepEveryLineWhole) {
  TLog& log = MakeLog(true, false);
  memo_.lines.clear();
  auto writer = [&](String who) {
    for (int i = 0; i < 200; ++i) {
      log.Push(who);
      log.Info(who + u" line");
      log.Pop(who);
    }
  };
  std::thread a(writer, u"A"), b(writer, u"B");
  a.join();
  b.join();
  std::string text = ReadFile(Path("2015-08-03.log"));
  size_t lines = 0;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (l.find(" - ") != std::string::npos) {
      ++lines;
      EXPECT_TRUE(l.ends_with("A line\r") || l.ends_with("B line\r")) << l;
    }
  }
  EXPECT_EQ(lines, 400u);
}

TEST_F(LogTest, IndentationPrefixAndLogStrings) {
  TLog& log = MakeLog();
  log.Settings().LogCallstack.SetAsBoolean(true);
  log.Push(u"a");
  log.Push(u"b");
  log.Push(u"c");
  memo_.lines.clear();
  log.Info(u"deep");
  log.SetPrefix(u"Init");
  log.Debug(u"p");
  log.Log(kLogDump, u"raw");
  log.LogStrings(kLogInfo, u"list", {u"one", u"two"});
  log.LogStrings(kLogInfo, u"none", {});
  log.Settings().UseIndention.SetAsBoolean(false);
  log.SetPrefix(String());
  log.Info(u"flat");
  EXPECT_THAT(memo_.lines,
              ElementsAre(u"2015-08-03; 14:05:09       - deep", u"2015-08-03; 14:05:09       [Debug]{Init} p",
                          u"{Init} raw", u"2015-08-03; 14:05:09       - list", u"    one", u"    two",
                          u"2015-08-03; 14:05:09       - none", u"    <empty>", u"2015-08-03; 14:05:09 - flat"));
}

// ---- name stack ----

TEST_F(LogTest, PushPopAndCallstack) {
  TLog& log = MakeLog();
  log.Settings().LogCallstack.SetAsBoolean(true);
  log.Pop(u"nothing");
  EXPECT_TRUE(memo_.lines.empty());
  for (String n : {u"A", u"B", u"C"}) log.Push(n);
  log.LogCallstack(1);
  log.LogCallstack(0);
  log.Pop(u"a");  // two places below the top
  EXPECT_EQ(log.StackDepth(), 0);
  log.Push(u"X");
  log.Pop(u"Y");
  EXPECT_EQ(log.StackDepth(), 0);
  EXPECT_THAT(Undated(),
              ElementsAre(u" PUSH: A", u"   PUSH: B", u"     PUSH: C", u"       ------ Callstack ----", u"       C",
                          u"       --------end--------", u"       ------ Callstack ----", u"       C", u"       B",
                          u"       A", u"       --------end--------", u"     POP: a",
                          u"     [*****Error] POP finds PUSH for \"a\" 2 positions shifted!", u" PUSH: X", u" POP: Y",
                          u" [*****Error] POP does not find PUSH for \"Y\". "));
}

TEST_F(LogTest, StackShrinksWhenTooLargeAndSurvivesBadSettings) {
  TLog& log = MakeLog();
  log.Settings().StacksizeMax.SetAsInteger(4);
  log.Settings().StacksizeDel.SetAsInteger(2);
  log.Settings().StackStep.SetAsInteger(2);
  for (int i = 0; i < 5; ++i) log.Push(u"n" + platform::IntToStr(i));
  // At depth 4 with a full list the entries shift down by 2 and the depth becomes 4 - 2.
  EXPECT_EQ(log.StackDepth(), 3);
  EXPECT_THAT(Undated(), ::testing::Contains(u"         [Debug] Stack too large: shrinking..."));

  // Values that would give negative indices or endless loops are clamped.
  for (int bad : {-5, 0}) {
    log.Settings().StacksizeMax.SetAsInteger(bad);
    log.Settings().StacksizeDel.SetAsInteger(bad);
    log.Settings().StackStep.SetAsInteger(bad);
    log.Settings().StackSearch.SetAsInteger(bad);
    log.Settings().StacksizeMin.SetAsInteger(bad);
    for (int i = 0; i < 10; ++i) log.Push(u"p");
    for (int i = 0; i < 12; ++i) log.Pop(u"q");
    EXPECT_GE(log.StackDepth(), 0);
  }
  TLogStackLimits l = ClampStackLimits(-1, -1, 500, -3, 0);
  EXPECT_EQ(l.Max, 2);
  EXPECT_EQ(l.Del, 1);
  EXPECT_EQ(l.Min, 0);
  EXPECT_EQ(l.Search, 1);
  EXPECT_EQ(l.Step, 1);
}

// ---- stopwatch ----

TEST_F(LogTest, StopwatchLines) {
  TLog& log = MakeLog();
  clock_->Set(EncodeDateTime(2015, 8, 3, 14, 5, 9, 250));
  log.TimerStart(u"go");
  clock_->Advance(platform::EncodeTime(1, 2, 3, 4));
  log.TimerControl(u"mid");
  clock_->Advance(platform::EncodeTime(0, 0, 5, 0));
  log.TimerEnd();
  log.TimerEnd();  // idle: nothing
  EXPECT_THAT(memo_.lines,
              ElementsAre(Pairs(u"/\\"),
                          u"Startzeit: 14:05 Uhr 09.250 seconds (sec.msec) ", u"",
                          u"             Total     ||     Interim    ||    Description",
                          u"        h | m | s | ms || h | m | s | ms || ",
                          u"Start : 00| 00| 00| 000|| 00| 00| 00| 000||go",
                          u"Z0001 : 01| 02| 03| 004|| 01| 02| 03| 004||mid", String(58, u'-'),
                          u"Ende  : 01| 02| 08| 04     Timer end", Pairs(u"\\/")));
  memo_.lines.clear();
  log.SetLog_Timer(false);
  log.TimerStart(u"off");
  EXPECT_TRUE(memo_.lines.empty());
}

// ---- dumps ----

TEST_F(LogTest, DumpsMatchTheirLayouts) {
  TLog& log = MakeLog();
  log.LogBinStr(u"s", u"AB\x01" u"DE", 4);
  EXPECT_THAT(Undated(), ElementsAre(u" - s -- String Dump of 5 bytes:", u"0001:  4142" u"0144  AB.D",
                                     u"0005:  45        E", u" - -------- End of String-Dump -----------------------------"));

  memo_.lines.clear();
  std::istringstream in(std::string("0123456789abcdefXYZ\x7f", 20));
  in.seekg(3);
  log.LogStream(u"st", in, 2, 100, 16);
  EXPECT_EQ(in.tellg(), 3);
  EXPECT_THAT(Undated(),
              ElementsAre(u" - st -- Stream Dump of 18 bytes:",
                          u"0002:  32333435 36373839 61626364 65665859  23456789abcdefXY",
                          u"0012:  5A7F" + String(31, u' ') + u"  Z.",
                          u" - -------- End of Stream-Dump -----------------------------"));

  memo_.lines.clear();
  const char16_t buf[] = {u'h', u'i', 0x263A};
  log.LogBuffer(u"b", buf, 3, 2);
  String addr = platform::IntToHex(reinterpret_cast<uintptr_t>(buf), 8);
  String addr2 = platform::IntToHex(reinterpret_cast<uintptr_t>(buf) + 4, 8);
  EXPECT_THAT(Undated(), ElementsAre(u" - b -- Dump of 3 bytes from address " + addr + u":", addr + u":  6869  hi",
                                     addr2 + u":  263A    .", u" - -------- End of Dump -----------------------------"));

  memo_.lines.clear();
  log.LogBinStr(u"e", String(), 4);
  EXPECT_THAT(Undated(), ElementsAre(u" - e -- String Dump of 0 bytes:", u"0001: " + String(9, u' ') + u"  ",
                                     u" - -------- End of String-Dump -----------------------------"));
}

TEST_F(LogTest, DumpsWithALineWidthBelowOne) {
  // A line is flushed only when it holds exactly the given number of units: with 0 an empty line
  // comes first, then every unit on one line; with a negative width every unit on one line.
  struct Case {
    int perLine;
    std::vector<String> lines;
  };
  const Case cases[] = {
      {0, {u"0001:   ", u"0001:  61626364 65  abcde"}},
      {-3, {u"0001:  61626364 65  abcde"}},
  };
  for (const Case& c : cases) {
    memo_.lines.clear();
    MakeLog().LogBinStr(u"w", u"abcde", c.perLine);
    std::vector<String> expected{u" - w -- String Dump of 5 bytes:"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    expected.push_back(u" - -------- End of String-Dump -----------------------------");
    EXPECT_EQ(Undated(), expected) << c.perLine;
  }
}

TEST_F(LogTest, StreamDumpStaysInsideTheStream) {
  struct Case {
    int64_t start, count;
    const char16_t* header;
    String line;
  };
  const String none = String(9, u' ') + u"  ";
  const Case cases[] = {
      {9, 4, u" - st -- Stream Dump of 0 bytes:", u"0006: " + none},
      {-2, 3, u" - st -- Stream Dump of 3 bytes:", u"0000:  616263    abc"},
      {1, -5, u" - st -- Stream Dump of 0 bytes:", u"0001: " + none},
  };
  TLog& log = MakeLog();
  for (const Case& c : cases) {
    memo_.lines.clear();
    std::istringstream in("abcdef");
    log.LogStream(u"st", in, c.start, c.count, 4);
    EXPECT_THAT(Undated(), ElementsAre(c.header, c.line, u" - -------- End of Stream-Dump -----------------------------"))
        << c.start << " " << c.count;
    EXPECT_EQ(in.tellg(), 0);
  }
}

TEST_F(LogTest, DumpFailuresAreLoggedNotRaised) {
  TLog& log = MakeLog();
  log.LogBuffer(u"b", nullptr, 4, 16);
  std::istringstream in("abc");
  in.setstate(std::ios::badbit);
  log.LogStream(u"st", in, 0, 3, 16);
  EXPECT_THAT(Undated(), ElementsAre(u" [*****Error] Error in logging buffer. Error: No buffer",
                                     u" [*****Error] Error in logging stream. Error: Stream position not available"));
}

// ---- progress ----

TEST_F(LogTest, ProgressLines) {
  TLog& log = MakeLog();
  log.ResetLogPct(0);
  EXPECT_EQ(log.GetLogPctMax(), 1);
  log.ResetLogPct(200);
  log.LogPct(10, u" early ");  // 5 %, nothing due
  clock_->Advance(61.0 / 86400);
  log.LogPct(30, u" step ");  // first info after 60 s
  log.LogPct(50, u"x");       // 25 %, but the last report is less than 60 s ago
  clock_->Advance(61.0 / 86400);
  log.LogPct(80, u"more");  // 40 %: step reached and 60 s passed
  EXPECT_THAT(Undated(), ElementsAre(u" [Debug] step 15% (30/200)", u" [Debug] more 40% (80/200)"));
  // The progress settings are read at their first use and not written back.
  EXPECT_FALSE(Has(u"LogPctLoglevel"));

  memo_.lines.clear();
  log.SetLogPctPercentage(0);
  log.SetLogPctDiffInfoSecs(0);
  log.ResetLogPct(0);
  log.LogPct(1, u"max one");
  EXPECT_THAT(Undated(), ElementsAre(u" [Debug] max one 100% (1/1)"));
}

// ---- records ----

struct TestField : TLogField {
  String name;
  TLogFieldType type = TLogFieldType::Other;
  String s;
  int64_t i = 0;
  bool b = false;
  long double f = 0;
  TDateTime d = 0;
  bool fail = false;
  String FieldName() const override { return name; }
  TLogFieldType DataType() const override { return type; }
  String AsString() const override {
    if (fail) throw platform::EConvertError(u"no");
    return s;
  }
  int64_t AsInteger() const override { return i; }
  bool AsBoolean() const override { return b; }
  long double AsFloat() const override { return f; }
  TDateTime AsDateTime() const override { return d; }
};

struct Table : TLogTable {
  std::vector<TestField> fields;
  String index;
  String Name() const override { return u"tblDemo"; }
  int FieldCount() const override { return static_cast<int>(fields.size()); }
  const TLogField& Field(int i) const override { return fields.at(static_cast<size_t>(i)); }
  String IndexName() const override { return index; }
  int IndexFieldCount() const override { return 2; }
  const TLogField& IndexField(int i) const override { return fields.at(static_cast<size_t>(i)); }
};

TEST_F(LogTest, RecordsAndKeyTexts) {
  TLog& log = MakeLog();
  Table t;
  t.index = u"ByName";
  auto make = [](String n, TLogFieldType k) {
    TestField f;
    f.name = n;
    f.type = k;
    return f;
  };
  t.fields = {make(u"Name", TLogFieldType::String), make(u"Id", TLogFieldType::Integer),
              make(u"Ok", TLogFieldType::Boolean), make(u"Amount", TLogFieldType::Float),
              make(u"Blob", TLogFieldType::Other)};
  t.fields[0].s = u"Anna";
  t.fields[1].i = 42;
  t.fields[2].b = true;
  t.fields[3].f = 1.5L;
  EXPECT_EQ(log.RecordKeyInfo(t, true), u"Key: index: ByName <Name:Anna><Id:42> ");
  EXPECT_EQ(log.RecordKeyInfo(t, false), u"Key: index: ByName <Anna><42> ");
  EXPECT_TRUE(log.LogRecord(t));
  EXPECT_THAT(Undated(), ElementsAre(u" - Datensatz aus Dataset: <tblDemo>", u" - ",
                                     u" - Name:                         <Anna>", u" - Id:                           <42>",
                                     u" - Ok:                           <true>", u" - Amount:                       <1.5>",
                                     u" - Blob:                         <*type not supported*>",
                                     u" - " + String(61, u'-')));
  t.fields[0].fail = true;
  memo_.lines.clear();
  EXPECT_EQ(log.RecordKeyInfo(t, true), u"Key: Fehler bei der Ermittlung");
  EXPECT_FALSE(log.LogRecord(t));
  EXPECT_EQ(memo_.lines.size(), 2u);  // the lines before the failure stay
  EXPECT_EQ(BoolToTrueFalse(false), u"false");
}

TEST_F(LogTest, HiddenDebugModeOpensOnlyNearTheTokensTime) {
  TLog& log = MakeLog();
  log.Settings().DebugS.SetAsString(u"xjws0ndjv30o3j");  // carries 2015-08-03 12:30:45.250 under key "k1"
  log.SetDebugSkey(u"k1");
  log.SetDebugSdiffMin(10);
  struct Case {
    int hour, minute;
    const char16_t* key;
    bool open;
  };
  for (Case c : {Case{12, 35, u"k1", true}, Case{12, 25, u"k1", true}, Case{12, 45, u"k1", false},
                 Case{14, 5, u"k1", false}, Case{12, 35, u"k2", false}}) {
    memo_.lines.clear();
    clock_->Set(EncodeDateTime(2015, 8, 3, c.hour, c.minute, 0, 0));
    log.SetDebugSkey(c.key);
    log.Secure(u"s");
    EXPECT_EQ(memo_.lines.size(), c.open ? 1u : 0u) << c.hour << ":" << c.minute;
    if (c.open) {
      EXPECT_EQ(memo_.lines[0], u"2015-08-03; " + IntToStrZeroPad(c.hour, 2) + u":" +
                                    IntToStrZeroPad(c.minute, 2) + u":00 [DebugS] s");
    }
  }
}

// A hidden-mode token in the fixed layout: the data digits year(2) month day hour minute second msec(2)
// in base 62 spread among the fillers, then the key's digits added (mod 62), the key running backwards
// from its last digit.
String MakeTimeToken(TDateTime when, const String& key, const String& fillers) {
  platform::DateParts p = platform::DecodeDateTime(when);
  String body = InterleaveDigits(IntToBase62(p.year, 2) + IntToBase62(p.month, 1) + IntToBase62(p.day, 1) +
                                     IntToBase62(p.hour, 1) + IntToBase62(p.minute, 1) +
                                     IntToBase62(p.second, 1) + IntToBase62(p.msec, 2),
                                 fillers);
  String k = KeepBase62Digits(key);
  String token;
  for (size_t i = 0; i < body.size(); ++i) {
    Integer digit = Base62Value(body.substr(i, 1));
    Integer keyDigit = Base62Value(k.substr(k.size() - 1 - i % k.size(), 1));
    token += Base62Digit((digit + keyDigit) % 62);
  }
  return token;
}

TEST_F(LogTest, HiddenDebugModeUsesTheDeploymentsKeyAndWindow) {
  const String sampleKey = platform::DeploymentSetting("log.debug_key");
  const int window = platform::StrToIntDef(platform::DeploymentSetting("log.debug_window_minutes"), -1);
  ASSERT_GT(window, 1);
  TLog& log = MakeLog();  // neither the key nor the window is set by the owner
  const TDateTime now = clock_->Now();
  const TDateTime minute = 1.0 / 1440;
  struct Case {
    const char* what;
    String key;
    TDateTime when;
    bool open;
  };
  const Case cases[] = {
      {"sample key, now", sampleKey, now, true},
      {"sample key, inside the window", sampleKey, now - (window - 1) * minute, true},
      {"sample key, past the window", sampleKey, now + (window + 1) * minute, false},
      {"another key, now", u"Other7Key", now, false},
  };
  for (const Case& c : cases) {
    String token = MakeTimeToken(c.when, c.key, u"aB3xZ");
    ASSERT_NEAR(DecodeTimeToken(token, c.key, 5), c.when, 0.5 / platform::kMSecsPerDay) << c.what;
    log.Settings().DebugS.SetAsString(token);
    memo_.lines.clear();
    log.Secure(u"s");
    EXPECT_EQ(memo_.lines.size(), c.open ? 1u : 0u) << c.what;
  }
  log.ErrorOut(false, 3, u"t", u"c", nullptr);
  EXPECT_THAT(ReadFile(Path("2015-08-03.log")), ::testing::Not(HasSubstr(platform::Utf16ToUtf8(sampleKey))));
}

TEST_F(LogTest, MemoViewerFrame) {
  TLog& log = MakeLog();
  log.StopMemoViewer();
  EXPECT_THAT(memo_.lines, ElementsAre(u"", u"---------- Log and Errors stopped at 2015-08-03 14:05:09----------"));
  MemoLines other;
  log.StartMemoViewer(&other);
  EXPECT_THAT(other.lines, ElementsAre(u"", u"********** Log and Errors startet at 2015-08-03 14:05:09**********", u""));
}

// ---- files ----

TEST(LogFileNames, DateAndIndexParts) {
  struct Case {
    int mode;
    TDateTime now;
    const char16_t* part;
    TDateTime next;
  };
  const Case cases[] = {
      {2, EncodeDateTime(2015, 8, 3, 14, 5, 0, 0), u"2015-08-03", platform::EncodeDate(2015, 8, 4)},
      {1, EncodeDateTime(2015, 8, 3, 14, 5, 0, 0), u"2015-08-03 14h", EncodeDateTime(2015, 8, 3, 15, 0, 0, 0)},
      {1, EncodeDateTime(2015, 12, 31, 23, 59, 0, 0), u"2015-12-31 23h", platform::EncodeDate(2016, 1, 1)},
      {3, EncodeDateTime(2015, 8, 2, 10, 0, 0, 0), u"2015 w31", platform::EncodeDate(2015, 8, 3)},
      {3, EncodeDateTime(2015, 8, 3, 0, 0, 0, 0), u"2015 w32", platform::EncodeDate(2015, 8, 10)},
      {3, EncodeDateTime(2016, 1, 1, 12, 0, 0, 0), u"2015 w53", platform::EncodeDate(2016, 1, 4)},
      {3, EncodeDateTime(2014, 12, 29, 1, 0, 0, 0), u"2015 w01", platform::EncodeDate(2015, 1, 5)},
      {4, EncodeDateTime(2015, 12, 9, 1, 0, 0, 0), u"2015-12", platform::EncodeDate(2016, 1, 1)},
      {0, EncodeDateTime(2015, 8, 3, 14, 5, 0, 0), u"2015-08-03-14", 0},
      {7, EncodeDateTime(2015, 8, 3, 14, 5, 0, 0), u"2015-08-03-14", 0},
  };
  for (const Case& c : cases) {
    TDateTime next = -1;
    EXPECT_EQ(LogFileDatePart(c.mode, c.now, u"yyyy-mm-dd-hh", next), c.part) << c.mode;
    EXPECT_EQ(next, c.next) << c.mode;
  }
  TDateTime next = -1;
  EXPECT_EQ(LogFileDatePart(0, 42000.5, u"  ", next), u"");
  EXPECT_EQ(LogFileIndexPart(-1), u"");
  EXPECT_EQ(LogFileIndexPart(0), u".0000");
  EXPECT_EQ(LogFileIndexPart(36 * 36 * 20 + 36 * 3 + 35), u".0k3z");
  EXPECT_EQ(LogFileIndexPart(1679615), u".zzzz");
  EXPECT_EQ(LogFileIndexPart(-5), u".000_");
}

TEST_F(LogTest, DailyFileRollsAtMidnightWithoutHeader) {
  TLog& log = MakeLog(true, false);
  log.SetLogFileNameHeader(u"trace_");
  log.Info(u"day one");
  clock_->Set(EncodeDateTime(2015, 8, 3, 23, 59, 59, 0));
  log.Info(u"late");
  clock_->Set(EncodeDateTime(2015, 8, 4, 0, 0, 1, 0));
  log.Info(u"day two");
  EXPECT_THAT(Files(), ElementsAre("trace_2015-08-03.log", "trace_2015-08-04.log"));
  EXPECT_EQ(ReadFile(Path("trace_2015-08-04.log")), "2015-08-04; 00:00:01 - day two\r\n");
  EXPECT_THAT(ReadFile(Path("trace_2015-08-03.log")), HasSubstr("  Logfile   TestProg"));
}

TEST_F(LogTest, Mode7NeverSwitches) {
  TLog& log = MakeLog(true, false);
  log.SetRollingMode(7);
  log.Info(u"a");
  clock_->Advance(3);
  log.Info(u"b");
  EXPECT_THAT(Files(), ElementsAre("2015-08-03-14.log"));
}

TEST_F(LogTest, RestartAppendsWithTheAppendHeader) {
  MakeLog(true, false).Info(u"one");
  log_.reset();
  clock_->Advance(1.0 / 24);
  MakeLog(true, false).Info(u"two");
  std::string text = ReadFile(Path("2015-08-03.log"));
  EXPECT_THAT(text, HasSubstr("one\r\n" + std::string(78, '=') +
                              "\r\n\r\n  Log-Start TestProg   ( 2015-08-03; 15:05:09 )\r\n\r\n\r\n"
                              "2015-08-03; 15:05:09 - two\r\n"));
}

TEST_F(LogTest, LockedFileMovesToAnIndexedName) {
  int fd = open(Path("2015-08-03.log").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
  TLog& log = MakeLog(true, false);
  log.Info(u"moved");
  close(fd);
  std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 2u);
  if (files[1] == "2015-08-03.log") std::swap(files[0], files[1]);
  EXPECT_EQ(files[0], "2015-08-03.log");
  EXPECT_EQ(ReadFile(Path(files[0])), "");
  EXPECT_TRUE(std::regex_match(files[1], std::regex(R"(2015-08-03\.[0-9a-z]{4}\.log)"))) << files[1];
  EXPECT_THAT(ReadFile(Path(files[1])), HasSubstr(" - moved\r\n"));
}

TEST_F(LogTest, EmptyLogPathFallsBackToAPrivateFolder) {
  std::string oldTmp = platform::GetEnv("TMPDIR");
  setenv("TMPDIR", dir_.c_str(), 1);
  TLog& log = MakeLog(true, false);
  log.SetLogPath(String());
  log.Info(u"here");
  std::string base = dir_ + "/brelvane-" + std::to_string(geteuid());
  EXPECT_EQ(log.GetLogPath(), S(base + "/log/"));
  EXPECT_EQ(Has(u"LogPath"), true);
  struct stat st;
  ASSERT_EQ(lstat(base.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_THAT(ReadFile(base + "/log/2015-08-03.log"), HasSubstr(" - here"));
  log_.reset();

  // A link planted in place of the private folder is refused: the log stays closed.
  fs::remove_all(base);
  fs::create_directory(dir_ + "/elsewhere");
  fs::create_directory_symlink(dir_ + "/elsewhere", base);
  TLog& again = MakeLog(true, false);
  again.SetLogPath(String());
  again.Info(u"nowhere");
  EXPECT_FALSE(again.IsFileOpen());
  EXPECT_TRUE(fs::is_empty(dir_ + "/elsewhere"));
  if (oldTmp.empty()) unsetenv("TMPDIR"); else setenv("TMPDIR", oldTmp.c_str(), 1);
}

TEST_F(LogTest, WriteErrorDropsTheLineAndKeepsTheFile) {
  TLog& log = MakeLog();
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 600;
  setrlimit(RLIMIT_FSIZE, &small);
  for (int i = 0; i < 40; ++i) EXPECT_NO_THROW(log.Info(u"filling the file up to its size limit " + S(std::to_string(i))));
  const auto full = fs::file_size(Path("2015-08-03.log"));
  EXPECT_LE(full, 600u);
  // The space frees up: the file is still open and the next line lands in it.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(log.IsFileOpen());
  log.Info(u"after");
  EXPECT_TRUE(log.IsFileOpen());
  std::string text = ReadFile(Path("2015-08-03.log"));
  EXPECT_GT(text.size(), full);
  // Every line is whole: a dropped line leaves no piece of itself behind.
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  std::vector<std::string> lines;
  for (size_t at = 0, next; at < text.size(); at = next + 2) {
    next = text.find("\r\n", at);
    ASSERT_NE(next, std::string::npos);
    lines.push_back(text.substr(at, next - at));
  }
  size_t filled = 0;
  for (const std::string& l : lines) {
    if (l.find("filling the file") == std::string::npos) continue;
    ++filled;
    EXPECT_THAT(l, HasSubstr(" - filling the file up to its size limit " + std::to_string(filled - 1)));
  }
  EXPECT_GT(filled, 0u);
  EXPECT_LT(filled, 40u);
  EXPECT_THAT(lines.back(), HasSubstr(" - after"));
}

TEST_F(LogTest, EndLogWritesItsLinesAndStopsLogging) {
  TLog& log = MakeLog();
  log.TimerStart(u"t");
  memo_.lines.clear();
  log.EndLog();
  EXPECT_THAT(memo_.lines, ElementsAre(String(58, u'-'), u"Ende  :   |   |   |        Timer end", Pairs(u"\\/"), u"",
                                       u"", u"", u"TestProg   Logging ends 2015-08-03; 14:05:09", String(78, u'='),
                                       String(78, u'='), String(78, u'=')));
  EXPECT_FALSE(log.IsFileOpen());
  memo_.lines.clear();
  log.Error(u"after end");
  EXPECT_TRUE(memo_.lines.empty());

  TLog& closed = MakeLog(true, false);
  closed.EndLog();
  closed.Info(u"x");
  EXPECT_TRUE(memo_.lines.empty());
}

TEST_F(LogTest, SettingsAreWrittenBackAtCreation) {
  Put(u"LogLevel", platform::MakeDWordValue(9));
  Put(u"LogPath", platform::MakeSzValue(u"  /var/x  "));
  TLog log(HKEY_CURRENT_USER, kKey, u"p", u"App");
  EXPECT_EQ(log.GetLogLevel(), 9);
  EXPECT_EQ(log.GetLogPath(), u"/var/x/");
  EXPECT_EQ(Stored(u"LogPath"), platform::MakeSzValue(u"/var/x/"));
  for (const char16_t* name : {u"LoggingEnabled", u"RollingMode", u"ShowDeadlyError", u"StacksizeDel"})
    EXPECT_EQ(Stored(name).type, RegType::DWord) << platform::Utf16ToUtf8(name);
  platform::Bytes next(8);
  platform::PutLE64(next.data(), std::bit_cast<uint64_t>(double(platform::EncodeDate(2015, 8, 10))));
  EXPECT_EQ(Stored(u"NextLogCheck"), platform::MakeBinaryValue(next));
  EXPECT_FALSE(Has(u"LogPctFirstInfoSecs"));
  log.SetLogLevel(300);
  EXPECT_EQ(Stored(u"LogLevel"), platform::MakeDWordValue(300));

  FreshHives();
  TLog app(HKEY_CURRENT_USER, kKey, u"p", u"App");
  EXPECT_THAT(platform::Utf16ToUtf8(app.GetLogPath()), ::testing::EndsWith("/App/log/"));
  EXPECT_FALSE(app.GetLoggingEnabled());
  EXPECT_EQ(app.GetRollingMode(), 2);
}

TEST_F(LogTest, EverySettingIsStoredUnderItsNameWithItsTypeAndDefault) {
  TLog log(HKEY_CURRENT_USER, kKey, u"p", u"App");
  struct Case {
    const char16_t* name;
    platform::RegValue value;
  };
  auto dw = [](uint32_t v) { return platform::MakeDWordValue(v); };
  auto sz = [](const char16_t* v) { return platform::MakeSzValue(v); };
  const Case cases[] = {
      {u"LoggingEnabled", dw(0)},         {u"ErrorShowEnabled", dw(1)},      {u"LogLevel", dw(256)},
      {u"LogFileNameHeader", sz(u"")},    {u"LogFileNameDateFormat", sz(u"yyyy-mm-dd-hh")},
      {u"LogFileNameEnding", sz(u".log")}, {u"MinLogFiles", dw(10)},         {u"MinLogDays", dw(50)},
      {u"MaxLogSpaceInKB", dw(3000)},     {u"IntervalDaysCheckLog", dw(7)},  {u"AutoDeleteLogFiles", dw(0)},
      {u"LogTimer", dw(1)},               {u"LogDebugError", dw(1)},         {u"LogInfoError", dw(1)},
      {u"LogNormalError", dw(1)},         {u"LogBadError", dw(1)},           {u"LogInternalError", dw(1)},
      {u"LogCriticalError", dw(1)},       {u"LogDeadlyError", dw(1)},        {u"ShowDebugError", dw(1)},
      {u"ShowInfoError", dw(1)},          {u"ShowNormalError", dw(1)},       {u"ShowBadError", dw(1)},
      {u"ShowInternalError", dw(1)},      {u"ShowCriticalError", dw(1)},     {u"ShowDeadlyError", dw(1)},
      {u"LogDebug", dw(1)},               {u"LogInformation", dw(1)},        {u"LogUserAction", dw(1)},
      {u"LogWarn", dw(1)},                {u"LogError", dw(1)},              {u"LogCallstack", dw(0)},
      {u"StacksizeMax", dw(200)},         {u"StacksizeMin", dw(50)},         {u"StacksizeDel", dw(100)},
      {u"StackRemoved", sz(u"**REMOVED**")}, {u"StackSearch", dw(20)},       {u"StackStep", dw(20)},
      {u"UseIndention", dw(1)},           {u"Indention", sz(u"  ")},         {u"DebugS", sz(u"")},
      {u"RollingMode", dw(2)},            {u"NoOfRollingFilesToKeep", dw(10)},
  };
  for (const Case& c : cases) EXPECT_EQ(Stored(c.name), c.value) << platform::Utf16ToUtf8(c.name);
  EXPECT_EQ(Stored(u"LogPath").type, RegType::Sz);
  EXPECT_EQ(Stored(u"NextLogCheck").type, RegType::Binary);
  for (const char16_t* name : {u"LogPctFirstInfoSecs", u"LogPctSecondInfoMins", u"LogPctPercentage",
                               u"LogPctDiffInfoSecs", u"LogPctLoglevel"})
    EXPECT_FALSE(Has(name)) << platform::Utf16ToUtf8(name);
  // Nothing under the machine-wide root.
  EXPECT_EQ(Stored(u"LogLevel", HKEY_LOCAL_MACHINE).type, RegType::None);
}

TEST_F(LogTest, SettingsAreReadOnceAndProgressSettingsAtFirstUse) {
  Put(u"IntervalDaysCheckLog", platform::MakeDWordValue(3));
  TLog& log = MakeLog();
  EXPECT_EQ(log.GetNextLogCheck(), platform::EncodeDate(2015, 8, 6)) << "today + the stored interval";

  // Read once: a later change in the registry is not seen.
  Put(u"LogLevel", platform::MakeDWordValue(5));
  EXPECT_EQ(log.GetLogLevel(), 256);

  // A progress setting stored after creation is read at its first use, and only then.
  Put(u"LogPctLoglevel", platform::MakeDWordValue(200));
  log.ResetLogPct(100);
  clock_->Advance(61.0 / 86400);
  log.LogPct(50, u"half");
  Put(u"LogPctLoglevel", platform::MakeDWordValue(201));
  clock_->Advance(10.0 / 1440);
  log.LogPct(60, u"more");
  EXPECT_THAT(Undated(), ElementsAre(u" [200]: half 50% (50/100)", u" [200]: more 60% (60/100)"));
  EXPECT_EQ(Stored(u"LogPctLoglevel"), platform::MakeDWordValue(201)) << "never written back";
}

TEST_F(LogTest, SettingsStoredWithAnotherTypeTakeTheirDefaults) {
  Put(u"LogLevel", platform::MakeSzValue(u"300"));
  Put(u"Indention", platform::MakeDWordValue(4));
  Put(u"LogPctLoglevel", platform::MakeSzValue(u"x"));
  TLog* log = nullptr;
  ASSERT_NO_THROW(log = &MakeLog());
  EXPECT_EQ(log->GetLogLevel(), 256);
  // The value the log works with is what the registry holds afterwards.
  EXPECT_EQ(Stored(u"LogLevel"), platform::MakeDWordValue(256));
  log->Settings().LogCallstack.SetAsBoolean(true);
  log->Push(u"a");
  log->Log(256, u"kept");
  EXPECT_EQ(log->GetLogPctLoglevel(), 1000);
  EXPECT_THAT(memo_.lines, ElementsAre(u"2015-08-03; 14:05:09 PUSH: a", u"2015-08-03; 14:05:09   [256]: kept"));
}

TEST_F(LogTest, UnreadableRegistryLeavesTheDefaultsAndNeverRaises) {
  std::string hive = Path("broken.reg");
  std::ofstream(hive) << "this is no registry file\n[\n";
  platform::SetRegistryHives(platform::MakeFileHive(hive, true), machine_);
  TLog* log = nullptr;
  ASSERT_NO_THROW(log = &MakeLog(true, false));
  EXPECT_TRUE(log->GetLoggingEnabled()) << "kept in memory although it could not be stored";
  EXPECT_EQ(log->GetRollingMode(), 2);
  EXPECT_NO_THROW(log->SetLogPctLoglevel(200));
  log->Info(u"still logging");
  EXPECT_THAT(ReadFile(Path("2015-08-03.log")), HasSubstr(" - still logging\r\n"));
  EXPECT_EQ(ReadFile(hive), "this is no registry file\n[\n") << "a hive that cannot be read is not overwritten";
}

TEST_F(LogTest, SettingsFollowTheGivenRoot) {
  Put(u"LogLevel", platform::MakeDWordValue(7), HKEY_LOCAL_MACHINE);
  TLog user(HKEY_CURRENT_USER, kKey, u"p", String());
  EXPECT_EQ(user.GetLogLevel(), 256) << "the machine-wide value is not a fallback of the log";
  TLog machine(HKEY_LOCAL_MACHINE, kKey, u"p", String());
  EXPECT_EQ(machine.GetLogLevel(), 7);
  machine.SetLogLevel(8);
  EXPECT_EQ(Stored(u"LogLevel", HKEY_LOCAL_MACHINE), platform::MakeDWordValue(8));
  EXPECT_EQ(Stored(u"LogLevel"), platform::MakeDWordValue(256));
}

TEST_F(LogTest, CheckOldLogsRemovesOnlyWhatAllLimitsAllow) {
  TLog& log = MakeLog(true, false);
  log.SetMinLogFiles(2);
  log.SetMinLogDays(10);
  log.SetMaxLogSpaceInKB(2);
  // Five 1 KB files, 40, 30, 20, 5 and 1 days old, and one file of another name.
  const int ages[] = {40, 30, 20, 5, 1};
  for (int i = 0; i < 5; ++i) {
    std::string p = Path("old" + std::to_string(i) + ".log");
    std::ofstream(p) << std::string(1024, 'x');
    TDateTime when = clock_->Now() - ages[i];
    struct timeval tv[2] = {{platform::LocalDateTimeToUnix(when), 0}, {platform::LocalDateTimeToUnix(when), 0}};
    utimes(p.c_str(), tv);
  }
  std::ofstream(Path("keep.txt")) << "x";
  log.CheckOldLogs();
  // The 40-, 30- and 20-day files are older than 10 days, more than 2 files and more than 2 KB remain
  // from each; the 5-day file is young enough and stops the walk.
  EXPECT_THAT(Files(), ElementsAre("keep.txt", "old3.log", "old4.log"));
  EXPECT_EQ(log.GetNextLogCheck(), platform::EncodeDate(2015, 8, 10));
}

TEST_F(LogTest, ErrorOutWritesTheBlockAndShowsTheWindow) {
  TLog& log = MakeLog(true, false);
  platform::ERangeError range(u"out of range");
  log.ErrorOut(true, 4, u"Something broke", u"#kq004", &range);
  EXPECT_THAT(memo_.lines,
              ElementsAre(String(78, u'_'), String(78, u'\u00b0'), u"",
                          u"  Logfile   TestProg   (Created:  2015-08-03; 14:05:09 )", u"", u"", u"", String(58, u'~'),
                          u"2015-08-03; 14:05:09  Interner Fehler #kq004", u"Something broke", u">> Range Fehler",
                          u">> out of range", u">> ", String(58, u'~'), u""));
  EXPECT_FALSE(log.IsFileOpen());  // closed again: it was not open before
  ASSERT_EQ(ui_->ErrorWindows().size(), 1u);
  platform::ErrorWindowRequest window = ui_->ErrorWindows()[0];
  EXPECT_EQ(window.caption, u"Interner Fehler");
  EXPECT_EQ(window.errorCode, u"#kq004");
  EXPECT_EQ(window.imageIndex, 4);
  EXPECT_EQ(window.text, u"Something broke\n\nRange Fehler\nout of range\n");

  struct Case {
    bool show;
    int logSetting, showSetting;
    bool enabled;
    bool written, shown;
  };
  const Case cases[] = {
      {true, 1, 1, true, true, true},   {false, 1, 1, true, true, false}, {false, 1, 0, true, true, true},
      {true, 0, 0, true, false, false}, {true, 1, 1, false, false, true}, {true, 0, 1, true, false, true},
  };
  for (const Case& c : cases) {
    memo_.lines.clear();
    size_t shownBefore = ui_->ErrorWindows().size();
    log.Settings().LogErrorClass[4].SetAsInteger(c.logSetting);
    log.Settings().ShowErrorClass[4].SetAsInteger(c.showSetting);
    log.SetLoggingEnabled(c.enabled);
    log.ErrorOut(c.show, 4, u"t", u"c", nullptr);
    EXPECT_EQ(!memo_.lines.empty(), c.written) << c.show << c.logSetting << c.showSetting << c.enabled;
    EXPECT_EQ(ui_->ErrorWindows().size() == shownBefore + 1, c.shown) << c.show << c.logSetting << c.showSetting << c.enabled;
  }
  memo_.lines.clear();
  size_t shownBefore = ui_->ErrorWindows().size();
  log.ErrorOut(true, 7, u"t", u"c", nullptr);
  log.ErrorOut(true, -1, u"t", u"c", nullptr);
  EXPECT_TRUE(memo_.lines.empty());
  EXPECT_EQ(ui_->ErrorWindows().size(), shownBefore);
}

TEST_F(LogTest, ErrorBlockNamesEachExceptionKind) {
  using namespace platform;
  TLog& log = MakeLog();
  const std::vector<DBSubError> stack = {{9729, 1, 0, 38, u"Key violation."},
                                         {13059, 3, -104, 51, u"Table is busy."}};
  struct Case {
    std::shared_ptr<const std::exception> error;
    std::vector<String> list;  // the exception list after the kind line and the message
  };
  auto make = [](auto e) -> std::shared_ptr<const std::exception> {
    return std::make_shared<decltype(e)>(std::move(e));
  };
  const Case cases[] = {
      {make(EAbort(u"m")), {u"Abort Fehler", u"m", u""}},
      {make(EAccessViolation(u"m")), {u"Access Violation Fehler", u"m", u""}},
      {make(EControlC(u"m")), {u"Control-C Fehler", u"m", u""}},
      {make(EConvertError(u"m")), {u"Convert Fehler", u"m", u""}},
      {make(EDatabaseError(u"m")), {u"Database Fehler", u"m", u""}},
      {make(EDBEngineError(u"m", stack)),
       {u"Database-Engine Fehler", u"m", u"", u"Error 1 / 2",
        u"BDE-Error: 9729 Subcode: 1 Native Error: 0 Category: 38", u"Key violation.", u"", u"Error 2 / 2",
        u"BDE-Error: 13059 Subcode: 3 Native Error: -104 Category: 51", u"Table is busy.", u""}},
      {make(EDBEngineError(u"m", {})), {u"Database-Engine Fehler", u"m", u""}},
      {make(EDBEditError(u"m")), {u"Database-Edit Fehler", u"m", u""}},
      {make(EIntError(u"m")), {u"Int Fehler", u"m", u""}},
      {make(EDivByZero(u"m")), {u"Divison By Zero Fehler", u"m", u""}},
      {make(ERangeError(u"m")), {u"Range Fehler", u"m", u""}},
      {make(EIntOverflow(u"m")), {u"Int Overflow Fehler", u"m", u""}},
      {make(EExternalException(u"m")), {u"External Exception Fehler", u"m", u""}},
      {make(EInvalidPointer(u"m")), {u"Invalid Pointer Fehler", u"m", u""}},
      {make(EListError(u"m")), {u"List Fehler", u"m", u""}},
      {make(EStackOverflow(u"m")), {u"Stack Overflow Fehler", u"m", u""}},
      {make(EZeroDivide(u"m")), {u"Allgemeiner Fehler", u"m", u""}},  // a float error, not an integer one
      {make(Exception(u"m")), {u"Allgemeiner Fehler", u"m", u""}},
      {make(std::runtime_error("std")), {u"Allgemeiner Fehler", u"std", u""}},
  };
  for (const Case& c : cases) {
    const std::string name = typeid(*c.error).name();
    memo_.lines.clear();
    size_t shownBefore = ui_->ErrorWindows().size();
    log.ErrorOut(true, 3, u"Something broke", u"#e1", c.error.get());
    std::vector<String> block = {u"", String(58, u'~'), u"2015-08-03; 14:05:09  Error #e1", u"Something broke"};
    String window = u"Something broke\n";
    for (const String& l : c.list) {
      block.push_back(u">> " + l);
      window += u"\n" + l;
    }
    block.push_back(String(58, u'~'));
    block.push_back(u"");
    EXPECT_EQ(memo_.lines, block) << name;
    ASSERT_EQ(ui_->ErrorWindows().size(), shownBefore + 1) << name;
    EXPECT_EQ(ui_->ErrorWindows().back().text, window) << name;
  }
}

TEST_F(LogTest, GlobalLogRoutesFoundationErrors) {
  TLog* log = CreateGlobalLog(HKEY_CURRENT_USER, kKey, u"G", String());
  log->SetLogPath(S(dir_));
  log->SetLoggingEnabled(true);
  ReportErrorLine(u"hook line");
  ReportErrorOut(u"hook out", 2, u"#kqfile004", true);
  KillProcess(0);  // the file helpers' debug line
  ASSERT_EQ(ui_->ErrorWindows().size(), 1u);
  EXPECT_EQ(ui_->ErrorWindows()[0].caption, u"Fehler");
  FreeGlobalLog();
  EXPECT_EQ(GlobalLog, nullptr);
  ReportErrorLine(u"dropped");
  KillProcess(0);  // no sink any more: dropped
  std::string text = ReadFile(Path("2015-08-03.log"));
  EXPECT_THAT(text, HasSubstr("[*****Error] hook line\r\n"));
  EXPECT_THAT(text, HasSubstr("  Fehler #kqfile004\r\nhook out\r\n"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("dropped")));
  EXPECT_THAT(text, HasSubstr(" [Debug] no process to terminate...\r\n"));
  size_t first = text.find("no process to terminate");
  EXPECT_EQ(text.find("no process to terminate", first + 1), std::string::npos);
}

}  // namespace
}  // namespace brv
