#include <gtest/gtest.h>

#include <random>

#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/dml/VDBDataChangeTestUtil.h"

namespace vdb {
namespace {

// Random INSERT, UPDATE and DELETE statements over t(id, a, b) and a second table u(a, b): value
// expressions, WHERE over integers and one-case texts, IN lists and IN / EXISTS sub-queries. Our
// engine and SQLite run each statement; afterwards both tables hold the same rows and the rows
// affected equal SQLite's changes().
class DataChangeRandomTest : public DataChangeFixture {
 protected:
  std::string Int() { return std::to_string(Pick(-3, 12)); }
  std::string Text() { return std::string("'") + static_cast<char>('a' + Pick(0, 5)) + "'"; }
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

  // A value as our text and SQLite's. The engine's addition with a NULL left operand gives the
  // right one (NULL + 4 is 4), so SQLite is told so.
  std::pair<std::string, std::string> Value() {
    const std::string k = Int();
    switch (Pick(0, 6)) {
      case 0: return {k, k};
      case 1: return {"a + " + k, "COALESCE(a + " + k + ", " + k + ")"};
      case 2: return {k + " - a", k + " - a"};
      case 3: return {"id + " + k, "id + " + k};
      case 4: return {"NULL", "NULL"};
      case 5: return {"a", "a"};
      default: return {"id - a", "id - a"};
    }
  }
  std::string Condition() {
    switch (Pick(0, 10)) {
      case 0: return "a > " + Int();
      case 1: return "a = " + Int();
      case 2: return "a <= " + Int() + " AND b <> " + Text();
      case 3: return "a IS NULL";
      case 4: return "b = " + Text();
      case 5: return "b < " + Text() + " OR a < " + Int();
      case 6: return "a IN (" + Int() + ", " + Int() + ", " + Int() + ")";
      case 7: return "a IN (SELECT a FROM u WHERE b >= " + Text() + ")";
      case 8: return "EXISTS (SELECT * FROM u WHERE u.a = t.a)";
      case 9: return "NOT EXISTS (SELECT * FROM u WHERE u.b = t.b) AND id > " + Int();
      default: return "id - a > " + Int();
    }
  }
  // One statement, as our text and SQLite's (they differ only in text concatenation).
  std::pair<std::string, std::string> Statement(int& nextId) {
    switch (Pick(0, 5)) {
      case 0: {
        const std::string values = std::to_string(nextId++) + ", " + (Pick(0, 4) == 0 ? "NULL" : Int()) + ", " +
                                   (Pick(0, 4) == 0 ? "NULL" : Text());
        const std::string sql = "INSERT INTO t (id, a, b) VALUES (" + values + ")";
        return {sql, sql};
      }
      case 1: {
        const std::string sql = "INSERT INTO u (a, b) SELECT a, b FROM t WHERE " + Condition();
        return {sql, sql};
      }
      case 2: {
        const std::string sql = Pick(0, 3) == 0 ? "DELETE FROM u WHERE a > " + Int() + " OR b = " + Text()
                                                : "DELETE FROM t WHERE " + Condition();
        return {sql, sql};
      }
      case 3: {
        // Text addition concatenates; a NULL text takes the other operand.
        const std::string text = Text();
        const std::string where = " WHERE " + Condition();
        return {"UPDATE t SET b = b + " + text + where, "UPDATE t SET b = COALESCE(b, '') || " + text + where};
      }
      default: {
        const auto [ours, theirs] = Value();
        std::string b;
        if (Pick(0, 2) == 0) b = ", b = " + (Pick(0, 3) == 0 ? std::string("NULL") : Text());
        const std::string where = Pick(0, 5) == 0 ? "" : " WHERE " + Condition();
        return {"UPDATE t SET a = " + ours + b + where, "UPDATE t SET a = " + theirs + b + where};
      }
    }
  }

  std::mt19937 rng;
};

TEST_F(DataChangeRandomTest, SameRowsAsSQLite) {
  const uint32_t seed = RandomTestSeed("data change random");
  rng.seed(seed);
  const int steps = 60 * RandomTestScale();
  auto db = NewFileDatabase("rnd.vdb", "RND");
  SqlitePeer sqlite;
  for (const char* create : {"CREATE TABLE t (id integer, a integer, b varchar(200))",
                             "CREATE TABLE u (a integer, b varchar(200))"}) {
    ASSERT_EQ(ExecCode(*db, create), 0);
    ASSERT_TRUE(sqlite.Exec(create));
  }
  int nextId = 1;
  for (int i = 0; i < 12; ++i) {
    const std::string sql = "INSERT INTO t (id, a, b) VALUES (" + std::to_string(nextId++) + ", " + Int() + ", " + Text() + ")";
    ASSERT_EQ(ExecCode(*db, sql), 0);
    ASSERT_TRUE(sqlite.Exec(sql));
  }
  for (int step = 0; step < steps; ++step) {
    const auto [ours, theirs] = Statement(nextId);
    SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + ours);
    ASSERT_EQ(ExecCode(*db, ours), 0) << ExecText(*db, ours);
    ASSERT_TRUE(sqlite.Exec(theirs)) << theirs;
    EXPECT_EQ(Affected(), SqliteChanges(sqlite));
    for (const char* all : {"SELECT id, a, b FROM t ORDER BY id, a, b", "SELECT a, b FROM u ORDER BY a, b"})
      ASSERT_EQ(Select(*db, all), sqlite.Query(all)) << all;
  }
}

}  // namespace
}  // namespace vdb
