// Text comparison, LIKE matching and CRC-32 against peers in the same run.
//
//  - BM_CompareWideStrings: the engine's collation order (platform collator, fixed locale) over a set
//    of word pairs, against ICU's ucol_strcoll with a collator opened once with the same attributes.
//    Ignoring case, the engine folds case and compares at tertiary strength; ICU has no such mode,
//    so its nearest, secondary strength (which also ignores width and superscripts), is the peer.
//  - BM_MatchLikePattern: the engine's LIKE over texts and patterns, against SQLite running a prepared
//    "SELECT ? LIKE ?" (case_sensitive_like on for the case-sensitive match; its default ASCII case
//    folding for the other). SQLite's time includes binding and stepping the statement.
//  - BM_CalcCRC32: the engine's CRC-32 against zlib's crc32.
//
// Counters: items (comparisons, matches) or bytes per second; vs_icu / vs_sqlite / vs_zlib = our
// seconds per call over the peer's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unicode/ucol.h>
#include <zlib.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/PeerTiming.h"
#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBTypes.h"

namespace {

using bench::CountWork;
using bench::RunAgainstPeer;

uint32_t NextRandom(uint32_t& s) {
  s = s * 1103515245u + 12345u;
  return s >> 16;
}

// Word-like texts: mixed case, some Latin-1 letters, many shared prefixes so the comparison has to
// look past the first characters.
std::vector<std::pair<std::u16string, std::u16string>> WordPairs() {
  static const char16_t* kStems[] = {u"record", u"Record", u"r\u00e9cord", u"index", u"Index",
                                     u"table",  u"t\u00e2ble", u"value",  u"Value"};
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  uint32_t s = 3;
  for (int i = 0; i < 512; ++i) {
    std::u16string a = kStems[NextRandom(s) % 9], b = kStems[NextRandom(s) % 9];
    const auto tail = NextRandom(s) % 20;
    for (uint32_t k = 0; k < tail; ++k) {
      const auto c = static_cast<char16_t>(u'a' + NextRandom(s) % 26);
      a += c;
      b += (NextRandom(s) % 8 == 0) ? static_cast<char16_t>(c - 32) : c;
    }
    pairs.emplace_back(std::move(a), std::move(b));
  }
  return pairs;
}

// Opens the peer collator with the engine's attributes.
UCollator* OpenIcuCollator(bool ignoreCase) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* c = ucol_open("en_US", &status);
  ucol_setAttribute(c, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  ucol_setAttribute(c, UCOL_STRENGTH, ignoreCase ? UCOL_SECONDARY : UCOL_TERTIARY, &status);
  ucol_setAttribute(c, UCOL_NORMALIZATION_MODE, UCOL_OFF, &status);
  if (U_FAILURE(status)) throw std::runtime_error("Cannot open the ICU collator");
  return c;
}

void BM_CompareWideStrings(benchmark::State& state) {
  const bool caseSensitive = state.range(0) != 0;
  const auto pairs = WordPairs();
  UCollator* collator = OpenIcuCollator(!caseSensitive);
  auto ours = [&] {
    int sum = 0;
    for (const auto& [a, b] : pairs) sum += vdb::CompareWideStrings(a, b, caseSensitive);
    benchmark::DoNotOptimize(sum);
  };
  auto peer = [&] {
    int sum = 0;
    for (const auto& [a, b] : pairs)
      sum += ucol_strcoll(collator, a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()));
    benchmark::DoNotOptimize(sum);
  };
  RunAgainstPeer(state, ours, "vs_icu", peer);
  CountWork(state, 0, static_cast<int64_t>(pairs.size()));
  ucol_close(collator);
}
BENCHMARK(BM_CompareWideStrings)->ArgName("case_sensitive")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

struct LikeCase {
  std::string text, pattern;
};

// Texts of 20..80 ASCII characters with patterns of the usual shapes: prefix, infix, suffix, a few
// single-character wildcards, and a pattern with several runs that makes the matcher back up.
std::vector<LikeCase> LikeCases() {
  std::vector<LikeCase> cases;
  uint32_t s = 11;
  for (int i = 0; i < 256; ++i) {
    std::string text;
    const auto length = 20 + NextRandom(s) % 61;
    for (uint32_t k = 0; k < length; ++k) {
      const auto r = NextRandom(s) % 30;
      text += r < 26 ? static_cast<char>((NextRandom(s) % 3 == 0 ? 'A' : 'a') + r) : ' ';
    }
    const auto at = NextRandom(s) % (length - 6);
    // Built by appending: g++ 12 warns falsely (-Wrestrict) on a literal + string in Release.
    std::string pattern;
    switch (i % 5) {
      case 0: pattern.append(text, 0, 5).append("%"); break;
      case 1: pattern.append("%").append(text, at, 4).append("%"); break;
      case 2: pattern.append("%").append(text, length - 4, 4); break;
      case 3:
        pattern.append("%").append(text, at, 4).append("%e%");
        pattern[2] = '_';
        break;
      default: pattern = "%a%e%i%o%u%z"; break;
    }
    cases.push_back({std::move(text), std::move(pattern)});
  }
  // Half of them with the pattern in the other case, which only the case-folding match accepts.
  for (size_t i = 0; i < cases.size(); i += 2)
    for (auto& c : cases[i].pattern)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return cases;
}

class SqliteLike {
 public:
  explicit SqliteLike(bool caseSensitive) {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw std::runtime_error("Cannot open SQLite");
    if (caseSensitive) sqlite3_exec(db_, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr);
    if (sqlite3_prepare_v2(db_, "SELECT ? LIKE ?", -1, &stmt_, nullptr) != SQLITE_OK)
      throw std::runtime_error("Cannot prepare the LIKE statement");
  }
  ~SqliteLike() {
    sqlite3_finalize(stmt_);
    sqlite3_close(db_);
  }
  SqliteLike(const SqliteLike&) = delete;
  SqliteLike& operator=(const SqliteLike&) = delete;

  bool Match(const std::string& text, const std::string& pattern) {
    sqlite3_bind_text(stmt_, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    sqlite3_bind_text(stmt_, 2, pattern.data(), static_cast<int>(pattern.size()), SQLITE_STATIC);
    sqlite3_step(stmt_);
    const bool result = sqlite3_column_int(stmt_, 0) != 0;
    sqlite3_reset(stmt_);
    return result;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

void BM_MatchLikePattern(benchmark::State& state) {
  const bool caseInsensitive = state.range(0) == 0;
  const auto cases = LikeCases();
  SqliteLike sqlite(!caseInsensitive);
  auto ours = [&] {
    int count = 0;
    for (const auto& c : cases) count += vdb::MatchLikePattern(c.text, c.pattern, caseInsensitive);
    return count;
  };
  auto peer = [&] {
    int count = 0;
    for (const auto& c : cases) count += sqlite.Match(c.text, c.pattern);
    return count;
  };
  // Both sides must accept the same texts, or the comparison means nothing.
  const int ourCount = ours(), peerCount = peer();
  if (ourCount != peerCount) {
    state.SkipWithError(("matches differ: " + std::to_string(ourCount) + " vs " + std::to_string(peerCount)).c_str());
    return;
  }
  RunAgainstPeer(
      state, [&] { benchmark::DoNotOptimize(ours()); }, "vs_sqlite", [&] { benchmark::DoNotOptimize(peer()); });
  CountWork(state, 0, static_cast<int64_t>(cases.size()));
}
BENCHMARK(BM_MatchLikePattern)->ArgName("case_sensitive")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_CalcCRC32(benchmark::State& state) {
  const auto size = static_cast<int32_t>(state.range(0));
  std::vector<uint8_t> data(static_cast<size_t>(size));
  uint32_t s = 5;
  for (auto& b : data) b = static_cast<uint8_t>(NextRandom(s));
  auto ours = [&] { benchmark::DoNotOptimize(vdb::CalcCRC32(0, data.data(), size)); };
  auto peer = [&] { benchmark::DoNotOptimize(crc32(0, data.data(), static_cast<uInt>(size))); };
  RunAgainstPeer(state, ours, "vs_zlib", peer);
  CountWork(state, size);
}
BENCHMARK(BM_CalcCRC32)->ArgName("size")->Arg(64)->Arg(4096)->Arg(1 << 20);

}  // namespace
