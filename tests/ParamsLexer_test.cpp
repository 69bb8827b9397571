// The dataset library's parameter parser against the engine's SQL lexer: both must see the same
// parameter markers, in the same order, on every text the lexer accepts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "dbengine/dataset/Params.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/lexer/VDBLexer.h"
#include "platform/Text.h"

namespace vdb {
namespace {

// The lexer's parameter tokens; false when the lexer refuses the text.
bool LexerParams(const String& sql, std::vector<String>& names) {
  try {
    TVDBLexer lexer(sql, nullptr);
    // A text can hold several commands, and names gathers the parameters of all of them in order:
    // "... a=:a;select :b from u;;" gives a, then b. That matches the parser, which takes the
    // whole text in one call.
    while (lexer.GetNextCommand()) {
      const TSQLCommand& cmd = lexer.GetCurrentCommand();
      for (int32_t i = 0; i < cmd.NumTokens; ++i)
        if (cmd.Tokens[static_cast<size_t>(i)].TokenType == tktParameter) names.push_back(cmd.Tokens[static_cast<size_t>(i)].Text);
    }
    return true;
  } catch (const EVDBException&) {
    // Names found before the refusal stay in the vector, so a caller must drop it on false. Any
    // other exception type passes through and fails the test.
    return false;
  }
}

std::vector<String> ParserParams(const String& sql) {
  TParams params;
  // The parser must hand the text back unchanged. EXPECT is needed here because ASSERT macros
  // cannot be used in a function that returns a value.
  EXPECT_EQ(params.ParseSQL(sql, true), sql);
  std::vector<String> names;
  // Read by position, so a name used twice has to appear twice, as it does among the lexer's
  // tokens.
  for (int32_t i = 0; i < params.GetCount(); ++i) names.push_back(params.GetItem(i).GetName());
  return names;
}

TEST(ParamsAgainstLexer, TableOfTexts) {
  const char16_t* texts[] = {
      u"select * from t where a = :a",
      u"select ':no' , \":quoted\" from t where x = :yes",
      u"select [a:b], `c:d` from t where e=:e",
      u"select 1 -- :comment\n, :after from t",
      u"select 1 // :comment\n, :after2 from t",
      u"select /* :c1 \n :c2 */ :p from t",
      u"set x := 5; select : spaced from t",
      u"select * from t where n = :\"a b\" or m = :'c''d' or k = :`e`",
      u"select :a.b, :c+1, :d-1, :e*2, :f/2, :g||'x' from t",
      u"select * from t where a=:a;select :b from u;;",
      u"select :_under, :\u00e9t\u00e9, :9digit from t",
      u"select x'y:z' from t",
      u"select a'b:c' from t",
      u"select 1e+5, 2E-3, $FF, 0x1F, .5 from t where a = :p1",
      u"select :",
      u"select : = 1",
      u"select f(:a, (:b)) from t where c in (:c1,:c2)",
      u"select a!=:b, a<>:c, a>=:d, a<=:e, a&&:f, a&:g from t",
      u"insert into t values (:x); -- trailing :y",
      u"select '' ':' from t where z = :z /* open comment :w",
      u"select \"unterminated :q",
      u"select [open :r",
  };
  for (const char16_t* text : texts) {
    SCOPED_TRACE(platform::Utf16ToUtf8(text));
    std::vector<String> expected;
    if (!LexerParams(text, expected)) continue;  // texts the lexer refuses have no parameters to compare
    EXPECT_EQ(ParserParams(text), expected);
  }
  // The table has texts with and without parameters that the lexer accepts.
  std::vector<String> sample;
  // Index 7 is the row of quoted names; a row inserted above it shifts the index. Names come back
  // without quotes and with a doubled quote halved, so :'c''d' is c'd.
  ASSERT_TRUE(LexerParams(texts[7], sample));
  EXPECT_EQ(sample, (std::vector<String>{u"a b", u"c'd", u"e"}));
}

TEST(ParamsAgainstLexer, RandomTexts) {
  const char* seedText = std::getenv("BRV_PARAMS_SEED");
  // Without a seed in the environment each run draws a new one; the printed value repeats a
  // failing run.
  const uint64_t seed = seedText != nullptr && *seedText ? std::strtoull(seedText, nullptr, 10) : std::random_device{}();
  const char* countText = std::getenv("BRV_PARAMS_COUNT");
  const int count = countText != nullptr && *countText ? std::atoi(countText) : 20000;
  std::printf("params/lexer comparison: seed %llu, %d texts (BRV_PARAMS_SEED, BRV_PARAMS_COUNT)\n",
              static_cast<unsigned long long>(seed), count);
  std::mt19937_64 random(seed);
  const std::u16string alphabet = u"ab e1x:='\"`[]-/*;(),.+<>!&|$ \n\u00e9";
  int compared = 0;
  for (int i = 0; i < count; ++i) {
    String text;
    const size_t length = random() % 24;
    // Taking the remainder directly, not through a library distribution, makes a seed give the
    // same texts with every standard library.
    for (size_t k = 0; k < length; ++k) text += alphabet[random() % alphabet.size()];
    std::vector<String> expected;
    if (!LexerParams(text, expected)) continue;
    ++compared;
    ASSERT_EQ(ParserParams(text), expected) << platform::Utf16ToUtf8(text);
  }
  // Keeps the test from passing on refused texts alone: of 20000 texts, more than 2000 must be
  // compared. A count of 0 fails here too.
  EXPECT_GT(compared, count / 10);
}

}  // namespace
}  // namespace vdb
