/*
 * These tests pin down the generators' byte streams, their use as data protections and the saving
 * and loading of their state. Many of them build two generators from known passwords and compare
 * what they draw, so a change in seeding, draw order or state layout shows up as a mismatch. The
 * state tests go through MakeGenerator and RandomError, which keep them independent of the
 * concrete class and turn a raised ERandom into text that can be compared. The refusal tests also
 * draw from an untouched twin, to prove that a failed load moved nothing.
 */
#include "dbengine/core/cipher/VDBRng.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/core/VDBStreams.h"
#include "dbengine/core/VDBTestUtil.h"

namespace vdb {
namespace {

std::vector<uint8_t> Draw(TRandom& r, int n) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  r.Buffer(v.data(), n);
  return v;
}

TEST(CsUtil3Test, MixerAndCrc16) {
  // state 0, byte 0: state := 0 * 134775813 + 1 = 1, byte := 0; next byte 0: state := 134775814.
  uint8_t buf[2] = {0, 0};
  // The result is the state after the last byte, so a caller can pass it back in to go on with
  // further bytes.
  EXPECT_EQ(MixLcgBytes(0, buf, 2), 134775814u);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], static_cast<uint8_t>(134775814u >> 24));
  // CRC-16/ARC of "123456789" is 0xBB3D.
  EXPECT_EQ(CalcCRC16(0, "123456789", 9), 0xBB3D);
}

// Requests below 32 bits, zero and negative ones included, fall back to 128. Larger ones take the
// nearest size that is not above them, so 100 gives 96 and 5000 stops at 2032.
TEST(RandomLfsrTest, SizesSelectRows) {
  struct Case {
    int32_t requested, bits;
  } cases[] = {{0, 128}, {-5, 128}, {31, 128}, {32, 32}, {100, 96}, {128, 128}, {2032, 2032}, {5000, 2032}};
  for (const auto& c : cases) {
    TRandom_LFSR r("pw", c.requested, false);
    EXPECT_EQ(r.Size(), c.bits) << c.requested;
    EXPECT_EQ(r.RegisterBytes(), c.bits / 8);
  }
}

TEST(RandomLfsrTest, SamePasswordGivesSameBytes) {
  // The third password differs in the case of one letter, which must be enough to give another
  // stream.
  TRandom_LFSR a("password", 2032, false), b("password", 2032, false), c("Password", 2032, false);
  const auto x = Draw(a, 1000);
  EXPECT_EQ(x, Draw(b, 1000));
  EXPECT_NE(x, Draw(c, 1000));
  EXPECT_EQ(a.Count(), 1000);
  // Drawing in pieces continues the same stream.
  TRandom_LFSR d("password", 2032, false);
  auto y = Draw(d, 300);
  const auto z = Draw(d, 700);
  // Each call fills its buffer from the last byte towards the first.
  std::vector<uint8_t> joined;
  // Reversing each piece restores the order of drawing: the first byte drawn is x[999] in the
  // single call and y[299] in the split one, so the plain arrays would not match.
  joined.insert(joined.end(), y.rbegin(), y.rend());
  joined.insert(joined.end(), z.rbegin(), z.rend());
  std::vector<uint8_t> whole(x.rbegin(), x.rend());
  EXPECT_EQ(joined, whole);
}

TEST(RandomLfsrTest, RegisterFeedbackProducesNonTrivialOutput) {
  // An empty password must still leave the register in a state that produces varied bytes. With
  // 4096 draws a value turns up 16 times on average, so even output passes the limit of 200
  // distinct values easily, while a stuck register does not.
  TRandom_LFSR r("", 128, false);
  const auto v = Draw(r, 4096);
  int counts[256] = {};
  for (uint8_t b : v) ++counts[b];
  int used = 0;
  for (int c : counts) used += c > 0;
  EXPECT_GT(used, 200);
}

TEST(RandomTest, LcgAndInt) {
  TRandom a("abc", 32, false), b("abc", 32, false);
  EXPECT_EQ(a.Size(), 32);
  EXPECT_EQ(Draw(a, 16), Draw(b, 16));
  // Both ends of the range are allowed results. A negative argument widens the range to both
  // signs, so Int(-10) may return anything from -10 to 10.
  for (int i = 0; i < 200; ++i) {
    const int32_t v = a.Int(10);
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 10);
    const int32_t w = a.Int(-10);
    EXPECT_GE(w, -10);
    EXPECT_LE(w, 10);
  }
}

TEST(ProtectionTest, CircularChainIsRefused) {
  auto a = std::make_shared<TProtection>();
  auto b = std::make_shared<TProtection>();
  // This link alone is legal. The reverse link below would close a cycle of shared pointers, whose
  // members would keep each other alive.
  a->SetProtection(b);
  try {
    b->SetProtection(a);
    // Reached when the reverse link is accepted, which must fail the test.
    ADD_FAILURE();
  } catch (const EProtection& e) {
    EXPECT_EQ(e.Message(), u"Circular Protection detected, Protection Object is invalid.");
  }
  EXPECT_THROW(a->SetProtection(a), EProtection);
  a->SetProtection(nullptr);  // break the chain so both are freed
}

TEST(ProtectionTest, GeneratorAsProtectionXorsItsStream) {
  // A generator used as a protection re-seeds from its password at each BeginCoding, so coding
  // twice restores the data.
  TRandom_LFSR g("key", 128, false);
  std::vector<uint8_t> data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  auto coded = data;
  g.CodeBuffer(coded.data(), static_cast<int32_t>(coded.size()), TPAction::paEncode);
  EXPECT_NE(coded, data);
  // The same generator object decodes without any reset by the test. That works because coding
  // starts again from the password instead of going on behind the 5000 bytes already used.
  g.CodeBuffer(coded.data(), static_cast<int32_t>(coded.size()), TPAction::paDecode);
  EXPECT_EQ(coded, data);
  g.CodeBuffer(coded.data(), static_cast<int32_t>(coded.size()), TPAction::paCalc);
  EXPECT_EQ(coded, data);  // paCalc only advances the generator
}

// --- State

std::unique_ptr<TRandom> MakeGenerator(int32_t size, const AnsiString& password,
                                       std::shared_ptr<TProtection> protection = nullptr) {
  // Size 32 alone selects the plain generator. Any other size, 40 for example, goes to the
  // register class, which then picks its own row.
  if (size == 32) return std::make_unique<TRandom>(password, 32, false, std::move(protection));
  return std::make_unique<TRandom_LFSR>(password, size, false, std::move(protection));
}

// The ERandom text that fn raises (empty when it raises none).
std::u16string RandomError(const std::function<void()>& fn) {
  // Other exception types are not caught here, so they end the calling test as failures instead of
  // passing for an empty text.
  try {
    fn();
  } catch (const ERandom& e) {
    return e.Message();
  }
  return u"";
}

AnsiString StreamText(TVDBMemoryStream& m) { return AnsiString(m.GetBuffer(), static_cast<size_t>(m.GetSize())); }

// A state taken mid-sequence and set on another generator of the class continues the same sequence
// (count and basic seed included), through the text, a stream and a file.
TEST(RandomStateTest, SavedStatesContinueTheSequence) {
  TestFolder dir;
  for (int32_t size : {32, 32 + 8, 128, 2032}) {
    auto a = MakeGenerator(size, "first password");
    a->SetBasicSeed(0x1234567);
    Draw(*a, 333);
    const AnsiString state = a->State();
    TVDBMemoryStream m;
    a->SaveToStream(m);
    a->SaveToFile(dir.Name("state"));
    // Drawn after all three saves, so the comparison below also proves that saving does not
    // advance the generator: each saved form has to stand at count 333.
    const auto next = Draw(*a, 777);

    for (int via = 0; via < 3; ++via) {
      auto b = MakeGenerator(size, "another password");
      // Another password and five draws put b somewhere else entirely, so a match afterwards can
      // come from the loaded state alone.
      Draw(*b, 5);
      if (via == 0) b->SetState(state);
      if (via == 1) {
        // The stream still stands behind the data just written, and loading starts at the current
        // position.
        m.SetPosition(0);
        b->LoadFromStream(m);
        EXPECT_EQ(m.GetPosition(), m.GetSize());
      }
      if (via == 2) b->LoadFromFile(dir.Name("state"));
      EXPECT_EQ(b->Size(), a->Size());
      EXPECT_EQ(b->Count(), 333) << size << " " << via;
      EXPECT_EQ(b->BasicSeed(), 0x1234567);
      EXPECT_EQ(Draw(*b, 777), next) << size << " " << via;
    }
  }
  struct stat st;
  ASSERT_EQ(::stat(dir.Path("state").c_str(), &st), 0);
  // The state file must be readable and writable by its owner alone. The mask drops the file type
  // bits that stat reports in the same field.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(RandomStateTest, StreamFormHeadsTheTextWithNameAndLength) {
  for (int32_t size : {32, 2032}) {
    auto g = MakeGenerator(size, "pw");
    TVDBMemoryStream m;
    g->SaveToStream(m);
    const AnsiString all = StreamText(m);
    const AnsiString name = size == 32 ? "Random" : "LFSR";
    ASSERT_EQ(all.substr(0, name.size()), name);
    // Six characters lie between name and text: four hex digits of length and a line break of two.
    // The text therefore starts at offset 10 for LFSR and at 12 for Random.
    const AnsiString text = all.substr(name.size() + 6);
    EXPECT_EQ(all.substr(name.size() + 4, 2), "\r\n");
    EXPECT_EQ(std::stoi(all.substr(name.size(), 4), nullptr, 16), static_cast<int>(text.size()));
    EXPECT_EQ(RemoveLineBreaks(text), g->State());
    EXPECT_EQ(text, InsertLineBreaks(g->State(), 64));
    if (size == 2032) {
      EXPECT_GT(g->State().size(), 64u);  // the large register needs several lines
    }
  }
}

// Wrong, damaged and short data raise the generator's errors and leave it as it was.
TEST(RandomStateTest, BadStatesRaiseAndChangeNothing) {
  const std::u16string invalid = u"Invalid Random Data detected.";
  auto lfsr = MakeGenerator(128, "pw");
  auto lcg = MakeGenerator(32, "pw");
  const AnsiString lfsrState = lfsr->State();
  const AnsiString lcgState = lcg->State();
  TVDBMemoryStream lfsrStream;
  lfsr->SaveToStream(lfsrStream);
  const AnsiString saved = StreamText(lfsrStream);

  auto damaged = lfsrState;
  // Swapping against A guarantees a different character whatever stood there before.
  damaged[5] = damaged[5] == 'A' ? 'B' : 'A';
  const std::vector<AnsiString> badTexts = {lcgState, damaged, "", "AAAA", lfsrState.substr(0, lfsrState.size() - 4),
                                            "!!!!"};
  for (const AnsiString& text : badTexts) {
    // ref is built the same way and not touched, so equal draws show that the refused text left
    // g's register and position alone.
    auto g = MakeGenerator(128, "other");
    auto ref = MakeGenerator(128, "other");
    EXPECT_EQ(RandomError([&] { g->SetState(text); }), invalid) << text;
    EXPECT_EQ(Draw(*g, 50), Draw(*ref, 50)) << text;
  }
  EXPECT_EQ(RandomError([&] { lcg->SetState(lfsrState); }), invalid);

  // In turn: the other class's name before this body, a length field with characters that are not
  // hex digits, and a name with nothing behind it.
  std::vector<AnsiString> badStreams = {"Random" + saved.substr(4), "LFSRzz" + saved.substr(6), "LFSR"};
  // The cuts fall at the start, inside the name, inside the length field, inside the text and just
  // before the last byte.
  for (size_t cut : {size_t{0}, size_t{2}, size_t{7}, size_t{20}, saved.size() - 1}) badStreams.push_back(saved.substr(0, cut));
  for (const AnsiString& bytes : badStreams) {
    TVDBMemoryStream m;
    m.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    m.SetPosition(0);
    auto g = MakeGenerator(128, "other");
    auto ref = MakeGenerator(128, "other");
    EXPECT_EQ(RandomError([&] { g->LoadFromStream(m); }), invalid) << bytes;
    EXPECT_EQ(Draw(*g, 50), Draw(*ref, 50));
  }
  // The stream is intact this time and is refused because it belongs to the other class.
  TVDBMemoryStream m;
  m.WriteBuffer(saved.data(), static_cast<int32_t>(saved.size()));
  m.SetPosition(0);
  EXPECT_EQ(RandomError([&] { lcg->LoadFromStream(m); }), invalid);

  TestFolder dir;
  EXPECT_EQ(NativeErrorOf([&] { lfsr->LoadFromFile(dir.Name("missing")); }), 10105);
}

// With a protection the state is coded by it: it loads only through a matching protection.
TEST(RandomStateTest, ProtectedStatesNeedTheirProtection) {
  auto key = std::make_shared<TRandom_LFSR>("state key", 128, false);
  auto a = MakeGenerator(2032, "pw", key);
  Draw(*a, 100);
  const AnsiString state = a->State();
  const auto next = Draw(*a, 200);

  // Same password, size and count as the protected generator, so the two state texts can differ
  // through the protection alone.
  auto plain = MakeGenerator(2032, "pw");
  Draw(*plain, 100);
  EXPECT_NE(state, plain->State());
  EXPECT_EQ(RandomError([&] { plain->SetState(state); }), u"Random Data are protected.");

  auto wrongKey = MakeGenerator(2032, "pw", std::make_shared<TRandom_LFSR>("other key", 128, false));
  EXPECT_EQ(RandomError([&] { wrongKey->SetState(state); }), u"Invalid Random Data detected.");

  // The key is a separate object with the same password, which shows that the password decides and
  // not the shared instance.
  auto b = MakeGenerator(2032, "xyz", std::make_shared<TRandom_LFSR>("state key", 128, false));
  b->SetState(state);
  EXPECT_EQ(Draw(*b, 200), next);
  // An unprotected state loads into a protected generator as it is.
  auto c = MakeGenerator(2032, "xyz", std::make_shared<TRandom_LFSR>("state key", 128, false));
  c->SetState(plain->State());
  // The count of 100 comes from plain, which also shows that the refused load above did not
  // disturb it.
  EXPECT_EQ(c->Count(), 100);
}

}  // namespace
}  // namespace vdb
