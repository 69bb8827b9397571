#include "crypto/MakeDeployment.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "crypto/cvUtils.h"
#include "foundation/ErrorHook.h"
#include "platform/Deployment.h"
#include "platform/System.h"
#include "platform/Text.h"

extern char** environ;

namespace brv {
namespace {

struct TempFolder {
  std::string path;
  TempFolder() {
    std::string tmpl = platform::TempDirectory() + "/brv-deploy-XXXXXX";
    path = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string Write(const char* name, const std::string& content) const {
    std::string file = path + "/" + name;
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
  std::string Read(const char* name) const {
    std::ifstream in(path + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// Collects the error lines the deciphering routines report.
struct ErrorLines {
  std::vector<String> lines;
  ErrorLines() {
    SetErrorSinks([this](const String& t) { lines.push_back(t); }, nullptr);
  }
  ~ErrorLines() { ClearErrorSinks(); }
};

struct Outcome {
  int status;
  std::string out, err;
};

Outcome MakeDeploymentOn(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int status = MakeDeployment(args, out, err);
  return {status, out.str(), err.str()};
}

// The built program, its standard output going to stdoutPath (a file of the folder when empty).
Outcome RunProgram(const TempFolder& folder, const std::vector<std::string>& args, const std::string& stdoutPath = "") {
  std::vector<std::string> argv = {BRV_MAKE_DEPLOYMENT_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::string outPath = stdoutPath.empty() ? folder.path + "/stdout" : stdoutPath;
  std::string errPath = folder.path + "/stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {-1, "", "cannot start the program"};
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus),
          stdoutPath.empty() ? folder.Read("stdout") : "", folder.Read("stderr")};
}

// The output split into its settings. Every line must be "name = value" as the tool writes it, so
// that the deployment reader (which drops blanks around name and value) gets exactly these values;
// values are the password's letters and digits or base64 cipher texts.
std::vector<std::pair<std::string, std::string>> ParseOutput(const std::string& out) {
  static const std::regex kLine("([A-Za-z0-9._]+) = ([A-Za-z0-9+/]*=*)");
  std::vector<std::pair<std::string, std::string>> settings;
  EXPECT_TRUE(out.empty() || out.back() == '\n');
  std::istringstream in(out);
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (!std::regex_match(line, m, kLine)) {
      ADD_FAILURE() << "not a setting line of the expected form (line " << settings.size() + 1 << ")";
      continue;
    }
    if (m[1] != kBuiltInPasswordSetting) {
      EXPECT_EQ(m[2].length() % 4, 0u) << m[1];  // base64 cipher text
    }
    settings.emplace_back(m[1], m[2]);
  }
  return settings;
}

bool IsAlnum(const std::u16string& s) {
  for (char16_t c : s)
    if (!(c < 128 && std::isalnum(c))) return false;
  return true;
}

String Wide(const std::string& ascii) { return String(ascii.begin(), ascii.end()); }

// Plain values with their expected text as the compiler encodes it (not through our converter): inside
// and outside Windows-1252, outside the BMP, empty, with '=' inside, and one text given twice.
struct Value {
  const char* name;
  const char* utf8;
  const char16_t* text;
};
const Value kValues[] = {
    {"ascii", "container password 42", u"container password 42"},
    {"latin", "Grüße, naïve café", u"Grüße, naïve café"},
    {"greek", "Ωμέγα και €", u"Ωμέγα και €"},
    {"cjk", "秘密の鍵", u"秘密の鍵"},
    {"astral", "key 🔑 and 𝄞", u"key 🔑 and 𝄞"},
    {"empty", "", u""},
    {"inner", "a = b == c", u"a = b == c"},
    {"twin.a", "same text", u"same text"},
    {"twin.b", "same text", u"same text"},
};
// The same values as someone writes them: comments, blank lines, blanks and tabs around name and
// value, a CRLF line end and no line end after the last line.
const char kInput[] =
    "# plain values of a test deployment\n"
    "\n"
    "ascii = container password 42\n"
    "latin=Grüße, naïve café\n"
    "  greek\t=\tΩμέγα και €  \r\n"
    "cjk = 秘密の鍵\n"
    "   # an indented comment\n"
    "astral = key 🔑 and 𝄞\n"
    "empty =\n"
    "inner = a = b == c\n"
    "twin.a = same text\n"
    "twin.b = same text";

TEST(MakeDeployment, SettingsFitTogether) {
  TempFolder folder;
  Outcome run = MakeDeploymentOn({folder.Write("values", kInput)});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  auto settings = ParseOutput(run.out);
  ASSERT_EQ(settings.size(), 2 + std::size(kValues));

  // The built-in password, then the built-in key enciphered under it, then the values in input order.
  EXPECT_EQ(settings[0].first, kBuiltInPasswordSetting);
  EXPECT_EQ(settings[1].first, kBuiltInKeySetting);
  const String password = Wide(settings[0].second);
  const String encipheredKey = Wide(settings[1].second);
  EXPECT_EQ(password.size(), 31u);
  EXPECT_TRUE(IsAlnum(password));
  EXPECT_NE(password, platform::DeploymentSetting(kBuiltInPasswordSetting));

  ErrorLines log;
  platform::SecureString key = GetBuiltInKey(encipheredKey, password);
  EXPECT_EQ(key.size(), 28u);
  EXPECT_TRUE(IsAlnum(key.str()));
  for (size_t i = 0; i < std::size(kValues); ++i) {
    const Value& v = kValues[i];
    const auto& [name, cipher] = settings[2 + i];
    EXPECT_EQ(name, v.name);
    EXPECT_EQ(DecipherWithBuiltInKey(Wide(cipher), encipheredKey, password).str(), std::u16string(v.text)) << v.name;
    EXPECT_EQ(cipher.empty(), *v.utf8 == '\0') << v.name;
  }
  EXPECT_TRUE(log.lines.empty());
  // A fresh nonce per value: the same text twice gives two cipher texts.
  EXPECT_NE(settings[2 + 7].second, settings[2 + 8].second);

  // Neither the plain values nor the built-in key appear anywhere the tool writes.
  for (const Value& v : kValues) {
    if (*v.utf8 == '\0') continue;
    EXPECT_EQ(run.out.find(v.utf8), std::string::npos) << v.name;
    EXPECT_EQ(run.err.find(v.utf8), std::string::npos) << v.name;
  }
  EXPECT_EQ(run.out.find(platform::Utf16ToUtf8(key.str())), std::string::npos);
}

TEST(MakeDeployment, EveryRunMakesNewSecrets) {
  TempFolder folder;
  std::string input = folder.Write("values", "secret = one value\n");
  auto first = ParseOutput(MakeDeploymentOn({input}).out);
  auto second = ParseOutput(MakeDeploymentOn({input}).out);
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_NE(first[0].second, second[0].second);
  EXPECT_NE(first[1].second, second[1].second);
  EXPECT_NE(first[2].second, second[2].second);

  ErrorLines log;
  platform::SecureString key1 = GetBuiltInKey(Wide(first[1].second), Wide(first[0].second));
  platform::SecureString key2 = GetBuiltInKey(Wide(second[1].second), Wide(second[0].second));
  EXPECT_NE(key1.str(), key2.str());
  for (const auto* run : {&first, &second})
    EXPECT_EQ(DecipherWithBuiltInKey(Wide((*run)[2].second), Wide((*run)[1].second), Wide((*run)[0].second)).str(),
              u"one value");
  // The settings of one run do not mix with those of the other.
  EXPECT_NE(DecipherWithBuiltInKey(Wide(first[2].second), Wide(second[1].second), Wide(second[0].second)).str(),
            u"one value");
}

TEST(MakeDeployment, RefusesBadInputAndWritesNothing) {
  TempFolder folder;
  struct Case {
    const char* what;
    const char* input;  // nullptr: the argument is given as is
    std::vector<std::string> args;
    int status;
    std::string message;  // after "<file>, " for refused lines
  } cases[] = {
      {"no argument", nullptr, {}, 2, "usage: brv_make_deployment <plain-values-file>\n"},
      {"two arguments", nullptr, {"a", "b"}, 2, "usage: brv_make_deployment <plain-values-file>\n"},
      {"missing file", nullptr, {folder.path + "/none"}, 1, "cannot read " + folder.path + "/none\n"},
      {"a folder", nullptr, {folder.path}, 1, "cannot read " + folder.path + "\n"},
      {"no '='", "a = 1\nsecret-without-name\n", {}, 1, "line 2: no '=' between name and value (nothing written)\n"},
      {"no name", "# c\n\n   = secret-without-name\n", {}, 1, "line 3: no name before '=' (nothing written)\n"},
      {"not UTF-8", "a = secret \xff\xfe bytes\n", {}, 1, "line 1: not UTF-8 text (nothing written)\n"},
      {"truncated UTF-8", "a = secret \xc3", {}, 1, "line 1: not UTF-8 text (nothing written)\n"},
      {"UTF-16 surrogate", "a = secret \xed\xa0\x80\n", {}, 1, "line 1: not UTF-8 text (nothing written)\n"},
      {"built-in password", "builtin.password = secret-value\n", {}, 1,
       "line 1: builtin.password is made by this tool (nothing written)\n"},
      {"built-in key", "a = 1\n builtin.key_enciphered\t= secret-value\n", {}, 1,
       "line 2: builtin.key_enciphered is made by this tool (nothing written)\n"},
      {"name twice", "a = 1\nb = 2\n\na = secret-value\n", {}, 1, "line 4: a is already set on line 1 (nothing written)\n"},
  };
  for (auto& c : cases) {
    std::string expected = c.message;
    if (c.input) {
      c.args = {folder.Write("values", c.input)};
      expected = c.args[0] + ", " + c.message;
    }
    Outcome run = MakeDeploymentOn(c.args);
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(run.err, expected) << c.what;
    EXPECT_EQ(run.err.find("secret"), std::string::npos) << c.what;
  }
}

// A stream that takes nothing, as a full disk does.
struct FullDisk : std::streambuf {
  int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST(MakeDeployment, AFailedWriteIsAnError) {
  TempFolder folder;
  std::string input = folder.Write("values", "a = 1\n");
  FullDisk disk;
  std::ostream out(&disk);
  std::ostringstream err;
  EXPECT_EQ(MakeDeployment({input}, out, err), 1);
  EXPECT_EQ(err.str(), "error: cannot write the settings\n");
}

// The program hands its arguments, streams and exit status through unchanged.
TEST(MakeDeployment, TheProgramRunsTheTool) {
  TempFolder folder;
  std::string input = folder.Write("values", "secret = plain value\n");

  Outcome ok = RunProgram(folder, {input});
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(ok.out.find("plain value"), std::string::npos);
  auto settings = ParseOutput(ok.out);
  ASSERT_EQ(settings.size(), 3u);
  ErrorLines log;
  EXPECT_EQ(DecipherWithBuiltInKey(Wide(settings[2].second), Wide(settings[1].second), Wide(settings[0].second)).str(),
            u"plain value");

  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string stdoutPath;
    int status;
    std::string err;
  } cases[] = {
      {"no argument", {}, "", 2, "usage: brv_make_deployment <plain-values-file>\n"},
      {"missing file", {folder.path + "/none"}, "", 1, "cannot read " + folder.path + "/none\n"},
      {"full disk", {input}, "/dev/full", 1, "error: cannot write the settings\n"},
  };
  for (const auto& c : cases) {
    Outcome run = RunProgram(folder, c.args, c.stdoutPath);
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
  }
}

}  // namespace
}  // namespace brv
