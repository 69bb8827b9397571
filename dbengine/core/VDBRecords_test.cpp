#include "dbengine/core/VDBRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "platform/Exceptions.h"

namespace vdb {
namespace {

// ---- Table state -------------------------------------------------------------------------------

TEST(VDBRecordsTest, TableStateFieldsSitAtTheirStoredOffsets) {
  // TableState 0x12345678, TableMetaDataState 0xAB, TableFailureFlags 0x0201, ltoSetAutoInc (14),
  // 2023-12-31 18:00 = 45291.75 (the double's bytes as Python's struct.pack('<d') gives them).
  const std::array<uint8_t, 16> stored = {0x78, 0x56, 0x34, 0x12, 0xAB, 0x01, 0x02, 0x0E,
                                          0x00, 0x00, 0x00, 0x00, 0x78, 0x1D, 0xE6, 0x40};
  const TVDBTableState state = TVDBTableState::Decode(stored.data());
  EXPECT_EQ(state.TableState, 0x12345678u);
  EXPECT_EQ(state.TableMetaDataState, 0xAB);
  EXPECT_EQ(state.TableFailureFlags, 0x0201);
  EXPECT_EQ(state.LastTableOperation, TVDBLastTableOperation::ltoSetAutoInc);
  EXPECT_EQ(state.LastModificationDate, 45291.75);

  std::array<uint8_t, 16> written;
  written.fill(0xEE);
  state.Encode(written.data());
  EXPECT_EQ(written, stored);
}

TEST(VDBRecordsTest, TableStateStoredFormRoundTripsEveryByte) {
  // Any 16 bytes read back unchanged: no padding, no byte dropped, operation bytes above 15 kept.
  std::mt19937 rng(3);
  for (int round = 0; round < 200; ++round) {
    std::array<uint8_t, 18> stored, written;
    for (auto& b : stored) b = static_cast<uint8_t>(rng());
    written = stored;
    std::fill(written.begin(), written.begin() + 16, 0);
    TVDBTableState::Decode(stored.data()).Encode(written.data());
    EXPECT_EQ(written, stored) << "round " << round;  // the two bytes past the form stay as they were
  }
}

// ---- SortTableInfoArray ------------------------------------------------------------------------

TVDBTableInfoArray MakeInfos(const std::vector<String>& names) {
  TVDBTableInfoArray infos;
  for (size_t i = 0; i < names.size(); ++i) {
    TVDBTableInfo info;
    info.TableName = names[i];
    info.Comment = names[i] + u"#";
    info.TableState.TableState = static_cast<uint32_t>(i);
    info.CreationDate = static_cast<double>(i);
    infos.push_back(info);
  }
  return infos;
}

// A-Z folded to a-z: enough to compare names that only case tells apart, whose mutual order the sort
// leaves open.
String FoldAscii(String s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return s;
}

TEST(VDBRecordsTest, SortTableInfoArrayOrdersByNameWithoutRegardToCase) {
  struct Case {
    const char* what;
    std::vector<String> names, expected;  // expected compared with A-Z folded
  } cases[] = {
      {"empty", {}, {}},
      {"one", {u"b"}, {u"b"}},
      {"two reversed", {u"b", u"a"}, {u"a", u"b"}},
      {"sorted", {u"a", u"B", u"c", u"D"}, {u"a", u"B", u"c", u"D"}},
      {"reverse", {u"E", u"d", u"C", u"b", u"A"}, {u"A", u"b", u"C", u"d", u"E"}},
      {"duplicates", {u"t", u"s", u"T", u"s", u"t", u"S"}, {u"s", u"s", u"s", u"t", u"t", u"t"}},
      {"mixed case", {u"beta", u"GAMMA", u"alpha2", u"Alpha"}, {u"Alpha", u"alpha2", u"beta", u"GAMMA"}},
      // Punctuation counts and sorts before digits, digits before letters.
      {"punctuation and digits", {u"TA", u"T1", u"T_1", u"t0"}, {u"T_1", u"t0", u"T1", u"TA"}},
      // Accents weigh less than letters and an accented letter follows the plain one; Greek
      // follows Latin.
      {"non-ASCII",
       {u"Zebra", u"\u00E9clair", u"Eclair", u"apple", u"\u00C4pfel", u"\u00C5sa", u"banana", u"\u03C9mega",
        u"Alpha", u"\u00E1bc"},
       {u"\u00E1bc", u"Alpha", u"\u00C4pfel", u"apple", u"\u00C5sa", u"banana", u"Eclair", u"\u00E9clair", u"Zebra",
        u"\u03C9mega"}},
  };
  for (const auto& c : cases) {
    TVDBTableInfoArray infos = MakeInfos(c.names);
    SortTableInfoArray(infos, 0, static_cast<int32_t>(infos.size()) - 1);
    ASSERT_EQ(infos.size(), c.expected.size()) << c.what;
    std::vector<uint32_t> seen;
    for (size_t i = 0; i < infos.size(); ++i) {
      const TVDBTableInfo& info = infos[i];
      EXPECT_EQ(FoldAscii(info.TableName), FoldAscii(c.expected[i])) << c.what << " at " << i;
      // Whole records move: comment, state and date stay with their name.
      const uint32_t origin = info.TableState.TableState;
      ASSERT_LT(origin, c.names.size()) << c.what;
      EXPECT_EQ(info.TableName, c.names[origin]) << c.what;
      EXPECT_EQ(info.Comment, info.TableName + u"#") << c.what;
      EXPECT_EQ(info.CreationDate, static_cast<double>(origin)) << c.what;
      seen.push_back(origin);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_TRUE(std::adjacent_find(seen.begin(), seen.end()) == seen.end()) << c.what << ": a record was lost";
  }
}

TEST(VDBRecordsTest, SortTableInfoArraySortsOnlyTheGivenRange) {
  const std::vector<String> names = {u"z", u"y", u"d", u"c", u"b", u"a"};
  TVDBTableInfoArray infos = MakeInfos(names);
  SortTableInfoArray(infos, 1, 4);
  std::vector<String> result;
  for (const auto& info : infos) result.push_back(info.TableName);
  EXPECT_EQ(result, (std::vector<String>{u"z", u"b", u"c", u"d", u"y", u"a"}));

  // An empty or one-item range, or an array of fewer than two items, is left alone whatever the
  // bounds say.
  infos = MakeInfos(names);
  SortTableInfoArray(infos, 4, 1);
  SortTableInfoArray(infos, 3, 3);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(infos[i].TableName, names[i]);
  TVDBTableInfoArray one = MakeInfos({u"x"});
  SortTableInfoArray(one, -3, 9);
  EXPECT_EQ(one[0].TableName, u"x");
}

TEST(VDBRecordsTest, SortTableInfoArrayRefusesBoundsOutsideTheArray) {
  const std::vector<String> names = {u"c", u"b", u"a"};
  for (auto [low, high] : {std::pair{0, 3}, {-1, 2}, {-5, 100}}) {
    TVDBTableInfoArray infos = MakeInfos(names);
    EXPECT_THROW(SortTableInfoArray(infos, low, high), platform::ERangeError) << low << ".." << high;
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(infos[i].TableName, names[i]);
  }
}

}  // namespace
}  // namespace vdb

namespace vdb {
namespace {

// The ordinals of the duplicate-removal kinds and the "by name" default of an ORDER BY item.
TEST(SortAndDistinct, OrdinalsAndDefaults) {
  EXPECT_EQ((std::vector<int>{adaNone, adaBySourceIndex, adaByDestIndex, adaByRecordHash}),
            (std::vector<int>{0, 1, 2, 3}));
  const TVDBSortSpecification spec;
  EXPECT_EQ(spec.ColumnNumber, -1);
  EXPECT_FALSE(spec.Descending || spec.CaseInsensitive);
  EXPECT_TRUE(spec.TableName.empty() && spec.ColumnName.empty());
}

}  // namespace
}  // namespace vdb
