// Locate on random rows against SQLite: one and two key fields (ASCII text and integers), every pair
// of the case-insensitive and partial-key options. SQLite answers with =, COLLATE NOCASE, or LIKE
// 'v%' under case_sensitive_like, taking the first row in insertion order. BRV_RANDOM_SEED fixes the
// seed (printed with every failure), BRV_RANDOM_SCALE multiplies the rows and look-ups.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <random>

#include "dbengine/access/VDBLocalEngineTestUtil.h"

namespace vdb {
namespace {

// atoi gives 0 for text without a number, so an unset, unreadable, zero or negative setting comes
// out as 1. A setting of 5 gives 300 rows and 750 look-ups.
int Scale() {
  const char* s = std::getenv("BRV_RANDOM_SCALE");
  const int v = s != nullptr ? std::atoi(s) : 0;
  return v > 0 ? v : 1;
}

// Once the variable is set it is used even if it holds no digits: strtoul then gives 0, which is a
// fixed seed and not a random one.
uint32_t Seed() {
  const char* s = std::getenv("BRV_RANDOM_SEED");
  return s != nullptr ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : std::random_device{}();
}

// ID counts up from 1 in insertion order, so the lowest ID among the matches is the row that both
// engines must find first.
struct Row {
  int32_t ID;
  std::string T1, T2;
  int32_t I1;
};

class LocateTest : public LocalEngineFixture {
 protected:
  void SetUp() override {
    LocalEngineFixture::SetUp();
    ASSERT_EQ(sqlite3_open(":memory:", &peer), SQLITE_OK);
    Exec("CREATE TABLE t(ID INTEGER, T1 TEXT, T2 TEXT, I1 INTEGER)");
  }
  void TearDown() override {
    sqlite3_close(peer);
    LocalEngineFixture::TearDown();
  }
  // ASSERT_EQ needs a void function; when it fails it leaves only Exec, and the caller runs on.
  void Exec(const std::string& sql) { ASSERT_EQ(sqlite3_exec(peer, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK); }

  // The ID of SQLite's first matching row, or -1.
  int32_t PeerFind(const std::vector<std::string>& fields, const std::vector<std::string>& texts,
                   const std::vector<int32_t>& ints, bool caseInsensitive, bool partialKey) {
    Exec(std::string("PRAGMA case_sensitive_like = ") + (caseInsensitive ? "OFF" : "ON"));
    std::string sql = "SELECT ID FROM t WHERE ";
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) sql += " AND ";
      // Integers are compared by = whatever the two options say.
      if (fields[i] == "I1")
        sql += "I1 = ?";
      else if (partialKey)
        sql += fields[i] + " LIKE ? || '%'";
      else
        sql += fields[i] + " = ?" + (caseInsensitive ? " COLLATE NOCASE" : "");
    }
    // Without the ORDER BY, SQLite may return any match; rowid grows with each insert here.
    sql += " ORDER BY rowid LIMIT 1";
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(peer, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
    // Parameters are numbered from 1. texts and ints both have an entry for each field, and the
    // field name decides which of the two is bound.
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i] == "I1")
        sqlite3_bind_int(st, static_cast<int>(i + 1), ints[i]);
      else
        sqlite3_bind_text(st, static_cast<int>(i + 1), texts[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    // -1 cannot be mistaken for a row, since IDs start at 1.
    const int32_t id = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    // A statement left open would make sqlite3_close in TearDown fail as busy.
    sqlite3_finalize(st);
    return id;
  }

  sqlite3* peer = nullptr;
};

TEST_F(LocateTest, RandomRowsAgainstSQLite) {
  const uint32_t seed = Seed();
  SCOPED_TRACE("BRV_RANDOM_SEED=" + std::to_string(seed));
  std::printf("LocateTest seed %u\n", seed);
  std::mt19937 rng(seed);
  auto word = [&](int maxLength) {
    // So few letters, in both cases, make words collide often and differ only in case, which gives
    // the options something to decide.
    static const char letters[] = "abAB";
    std::string s(1 + rng() % static_cast<uint32_t>(maxLength), 'a');
    for (char& c : s) c = letters[rng() % 4];
    return s;
  };

  TVDBFieldDefs fields;
  AddTestField(fields, u"ID", aftInteger);
  AddTestField(fields, u"T1", aftString, 10);
  AddTestField(fields, u"T2", aftString, 10);
  AddTestField(fields, u"I1", aftInteger);
  TVDBLocalCursor cursor(memory.get(), u"Loc");
  cursor.SetInMemory(true);
  cursor.OpenTableByFieldDefs(&fields, nullptr, nullptr);

  const int rowCount = 60 * Scale();
  std::vector<Row> rows;
  for (int i = 0; i < rowCount; ++i) {
    // A braced list is evaluated left to right, so the draws come in a fixed order and a seed
    // rebuilds the same rows. I1 falls in 0 to 7.
    Row r{i + 1, word(4), word(3), static_cast<int32_t>(rng() % 8)};
    rows.push_back(r);
    cursor.NewRecord();
    cursor.SetFieldValue(*IntValue(r.ID), 0, true);
    cursor.SetFieldValue(*TextValue(platform::Utf8ToUtf16(r.T1)), 1, true);
    cursor.SetFieldValue(*TextValue(platform::Utf8ToUtf16(r.T2)), 2, true);
    cursor.SetFieldValue(*IntValue(r.I1), 3, true);
    cursor.InternalPost(true);
    ASSERT_EQ(cursor.GetErrorCode(), 0);
    Exec("INSERT INTO t VALUES(" + std::to_string(r.ID) + ",'" + r.T1 + "','" + r.T2 + "'," + std::to_string(r.I1) +
         ")");
  }

  const std::vector<std::vector<std::string>> keySets = {{"T1"}, {"I1"}, {"T1", "T2"}, {"T1", "I1"}};
  const int lookups = 150 * Scale();
  int found = 0, missed = 0;
  for (int n = 0; n < lookups; ++n) {
    const auto& keys = keySets[rng() % keySets.size()];
    const bool caseInsensitive = rng() % 2 == 0, partialKey = rng() % 2 == 0;
    // Key values from a random row, changed now and then in case, length or wholly.
    const Row& base = rows[rng() % rows.size()];
    std::vector<std::string> texts;
    std::vector<int32_t> ints;
    std::vector<std::unique_ptr<TVDBVariant>> values;
    for (const std::string& f : keys) {
      if (f == "I1") {
        // One time in five the value is drawn from 0 to 9; 8 and 9 occur in no row and must miss.
        const int32_t v = rng() % 5 == 0 ? static_cast<int32_t>(rng() % 10) : base.I1;
        // A filler keeps texts, ints and values in step with keys, as PeerFind indexes them by
        // field.
        texts.emplace_back();
        ints.push_back(v);
        values.push_back(IntValue(v));
        continue;
      }
      std::string v = f == "T1" ? base.T1 : base.T2;
      switch (rng() % 4) {
        // Flips the case of one ASCII letter: 'a' (0x61) becomes 'A' (0x41).
        case 0: v[rng() % v.size()] ^= 0x20; break;
        // Keeps the first 1 to size letters, so "abAB" may become "ab", which a partial key still
        // finds in the base row.
        case 1: v = v.substr(0, 1 + rng() % v.size()); break;
        // Up to four letters, while T2 holds at most three, so a four-letter key on T2 must miss.
        case 2: v = word(4); break;
        default: break;
      }
      texts.push_back(v);
      ints.push_back(0);
      values.push_back(TextValue(platform::Utf8ToUtf16(v)));
    }
    // Only borrowed pointers: values owns the variants and has to outlive the Locate call.
    std::vector<TVDBVariant*> keyValues;
    for (auto& v : values) keyValues.push_back(v.get());
    String keyFields;
    for (size_t i = 0; i < keys.size(); ++i) keyFields += (i > 0 ? u";" : u"") + platform::Utf8ToUtf16(keys[i]);

    // Somewhere to stand first: the record of a random row.
    std::vector<TVDBVariant*> idKey;
    auto idValue = IntValue(rows[rng() % rows.size()].ID);
    idKey.push_back(idValue.get());
    // A known position, held by a real record, is what a miss is checked against below.
    ASSERT_TRUE(cursor.Locate(u"ID", idKey, false, false));
    const TVDBRecordID before = cursor.CurrentRecordID;
    const int32_t beforeID = CurrentID(cursor);

    const int32_t expected = PeerFind(keys, texts, ints, caseInsensitive, partialKey);
    const bool result = cursor.Locate(keyFields, keyValues, caseInsensitive, partialKey);
    SCOPED_TRACE(platform::Utf16ToUtf8(keyFields) + " = " + texts[0] + "/" + std::to_string(ints[0]) +
                 (keys.size() > 1 ? "," + texts[1] + "/" + std::to_string(ints[1]) : "") +
                 " ci=" + std::to_string(caseInsensitive) + " pk=" + std::to_string(partialKey));
    ASSERT_EQ(result, expected != -1);
    if (result) {
      ++found;
      EXPECT_EQ(CurrentID(cursor), expected);
      // A hit must leave both flags cleared, also when the record found is the first or last row.
      EXPECT_FALSE(cursor.FirstPosition);
      EXPECT_FALSE(cursor.LastPosition);
    } else {
      ++missed;
      EXPECT_EQ(cursor.CurrentRecordID.PageNo, before.PageNo);
      EXPECT_EQ(cursor.CurrentRecordID.PageItemNo, before.PageItemNo);
      // Reading the current record again shows that the kept position still leads to the same row,
      // beyond the ID numbers being equal.
      ASSERT_EQ(cursor.GetRecordBuffer(grmCurrent), grrOK);
      EXPECT_EQ(CurrentID(cursor), beforeID);
    }
  }
  // A run with only hits or only misses would leave one of the two branches above untested.
  EXPECT_GT(found, 0);
  EXPECT_GT(missed, 0);
}

}  // namespace
}  // namespace vdb
