// B-tree index pages, key order and index operations over the in-memory test storage: the page
// layout against the layout table, the first root split, key comparison by type, and a table of
// edge cases of the index operations.
#include "dbengine/storage/btree/VDBBTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/btree/VDBBTreeTestUtil.h"

namespace vdb {
namespace {

// Column K is field 0 and its ascending index is position 0, the defaults that InsertInt and
// Index() work with, so the tests on this table need no field or index numbers.
std::unique_ptr<BTreeTable> IntegerTable(bool unique = false) {
  TVDBFieldDefs fields;
  AddTestField(fields, u"K", aftInteger);
  TVDBIndexDefs indexes;
  AddIndexDef(indexes, {u"K"}, {u"ASC"}, {u"CASE"}, unique);
  return std::make_unique<BTreeTable>(fields, indexes);
}

// The key of an Integer record, or of a NULL one.
std::vector<uint8_t> IntKey(BTreeTable& t, const int32_t* value) {
  // NewRecord sets every field to NULL, so leaving out PutInt gives the NULL key. It also replaces
  // the cursor's current record, so a test must not call IntKey between filling a record and
  // posting it.
  t.NewRecord();
  if (value != nullptr) t.PutInt(0, *value);
  std::vector<uint8_t> key(static_cast<size_t>(t.Index()->GetKeyRef().GetKeySize()));
  t.Index()->GetKeyRef().MakeKeyFromRecordBuffer(t.Cursor->Record(), key.data());
  return key;
}

// Collects the record ids of the whole index in key order, or in reverse. Only the first call
// restarts the scan; each later one continues from the id and the search info the previous call
// left, so neither may be changed between calls. Both range conditions are null, so no key bounds
// the scan, and an empty index gives an empty list.
std::vector<TVDBRecordID> ScanAll(BTreeTable& t, bool forward) {
  std::vector<TVDBRecordID> ids;
  TVDBBTreeIndex* index = t.Index();
  void* info = index->CreateSearchInfo();
  TVDBRecordID id{0, 0};
  for (bool restart = true; index->FindRecord(t.SessionID(), restart, forward, nullptr, nullptr, t.Cursor->Record(), id, info);
       restart = false)
    ids.push_back(id);
  index->FreeSearchInfo(info);
  return ids;
}

bool SameID(const TVDBRecordID& a, const TVDBRecordID& b) { return a.PageNo == b.PageNo && a.PageItemNo == b.PageItemNo; }

// The sizes follow from the layout: a key is a NULL flag and 4 integer bytes (5), a leaf entry
// adds a 6-byte record id (11), and a node entry adds a 4-byte page number instead (9). With an
// 18-byte header on a 4096-byte page, 370 leaf entries take 18 + 370 x 11 = 4088 bytes and a 371st
// would need 4099.
TEST(BTreePageTest, OneIntegerColumnFillsAndSplitsTheRootAsTheLayoutSays) {
  auto t = IntegerTable();
  TVDBBTreeIndex* index = t->Index();
  EXPECT_EQ(index->GetKeyRef().GetKeySize(), 5);
  const int32_t root = index->GetRootPageNo();
  ASSERT_GE(root, 0);
  // The values 0, 2, ... 738 leave 8 bytes free on the root, less than one entry, so it is still a
  // leaf here and the next insert has to split it.
  for (int32_t i = 0; i < 370; ++i) t->InsertInt(i * 2);
  {
    // The enclosing block ends before the next insert, so this wrapper gives the root back to the
    // index before the split rewrites that page.
    TVDBBTreePageHandle page = index->GetBTreePage(t->SessionID(), root);
    EXPECT_TRUE(page->GetIsLeaf());
    EXPECT_EQ(page->GetEntryCount(), 370);
    EXPECT_EQ(page->GetEntrySize(), 11);
    // Header and first leaf entry, from the layout table: root, leaf, no neighbours, keys, no
    // suffixes, KeyPrefixSize 5, 370 entries, no page prefix; key flag 0 and the integer 0, then
    // the record id (page 0, item 0).
    const std::vector<uint8_t> expected = {1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 5, 0, 0x72, 0x01,
                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The 29 bytes are the 18 of the header and the 11 of entry 0. Counts are stored low byte
    // first, so 0x72, 0x01 reads as 0x0172 = 370, and the neighbours' four 0xFF bytes each read as
    // -1.
    EXPECT_EQ(std::vector<uint8_t>(page->GetPageBuffer(), page->GetPageBuffer() + 29), expected);
  }
  // 100000 sorts after every key present, so it becomes entry 371 and the page overflows. The
  // split leaves 185 entries on the left and 186, the new one included, on the right.
  t->InsertInt(100000);
  TVDBBTreePageHandle page = index->GetBTreePage(t->SessionID(), root);
  // The root keeps its page number when it splits: its entries move to two other pages and the old
  // page becomes their parent node. Whatever remembers the root's number therefore stays valid.
  EXPECT_EQ(index->GetRootPageNo(), root);
  EXPECT_TRUE(page->GetIsRoot());
  EXPECT_FALSE(page->GetIsLeaf());
  ASSERT_EQ(page->GetEntryCount(), 2);
  EXPECT_EQ(page->GetEntrySize(), 9);
  const uint8_t* b = page->GetPageBuffer();
  // Entry 0: an all-zero key and the left child; entry 1: the right leaf's first key (flag 0 and
  // 370, the 186th of 0, 2, 4, ...) and the right child.
  EXPECT_EQ(std::vector<uint8_t>(b + 18, b + 23), std::vector<uint8_t>(5, 0));
  EXPECT_EQ(std::vector<uint8_t>(b + 27, b + 32), (std::vector<uint8_t>{0, 0x72, 0x01, 0, 0}));
  // Node entries are 9 bytes from offset 18: entry 0 has its key at 18 to 22 and its child at 23,
  // entry 1 has its key at 27 to 31 and its child at 32.
  const int32_t leftNo = static_cast<int32_t>(platform::GetLE32(b + 23));
  const int32_t rightNo = static_cast<int32_t>(platform::GetLE32(b + 32));
  TVDBBTreePageHandle left = index->GetBTreePage(t->SessionID(), leftNo);
  TVDBBTreePageHandle right = index->GetBTreePage(t->SessionID(), rightNo);
  EXPECT_EQ(left->GetEntryCount(), 185);
  EXPECT_EQ(right->GetEntryCount(), 186);
  EXPECT_FALSE(left->GetIsRoot());
  EXPECT_EQ(left->GetLeftPageNo(), -1);
  // The two leaves must point at each other and end the chain with -1 on the outer sides.
  EXPECT_EQ(left->GetRightPageNo(), rightNo);
  EXPECT_EQ(right->GetLeftPageNo(), leftNo);
  EXPECT_EQ(right->GetRightPageNo(), -1);
  // Underfull at 185 entries (2035 < 2039), not at 186.
  EXPECT_TRUE(left->GetLeafController().IsUnderflow());
  EXPECT_FALSE(right->GetLeafController().IsUnderflow());
  // The root's two entries take only 18 bytes, far below the 2039 that make the left leaf
  // underfull, yet the root does not count as underfull.
  EXPECT_FALSE(page->GetNodeController().IsUnderflow());
  index->CheckIntegrity(t->SessionID());
}

// The keys sit at positions 0 to 4 as 0, 1, 2, 2, 2. A missing key gives its insertion point, so 9
// answers 5, one past the last entry, and -3 answers 0. The run of 2s answers 2 for the first and
// 4 for the last. bfmAny is used just for missing keys here, since on a run it may answer more
// than one position.
TEST(BTreePageTest, FindKeyPositionOnFiveEntries) {
  auto t = IntegerTable();
  for (int32_t v : {0, 1, 2, 2, 2}) t->InsertInt(v);
  TVDBBTreeIndex* index = t->Index();
  TVDBBTreePageHandle page = index->GetBTreePage(t->SessionID(), index->GetRootPageNo());
  ASSERT_EQ(page->GetEntryCount(), 5);
  struct Case {
    int32_t value;
    TVDBBTreeFindMode mode;
    int32_t position;
    TVDBKeyPathPosition type;
  };
  const Case cases[] = {{9, bfmAny, 5, kppBeforeKey}, {2, bfmFirst, 2, kppOnKey}, {2, bfmLast, 4, kppOnKey},
                        {1, bfmFirst, 1, kppOnKey},   {-3, bfmAny, 0, kppBeforeKey}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> key = IntKey(*t, &c.value);
    TVDBKeyPathPosition type;
    EXPECT_EQ(page->GetLeafController().FindKeyPosition(key.data(), 0, c.mode, type), c.position) << c.value;
    EXPECT_EQ(type, c.type) << c.value;
  }
}

// Searches over integer-like keys compare decoded integers, over one text part a text decoded
// once; they must answer as a search by CompareKeys would, for every such type in both directions
// (the descending one ignoring case), with NULLs (whose value bytes are noise), runs of equal keys,
// extreme values and every start of the search.
TEST(BTreePageTest, FindKeyPositionAgreesWithCompareKeys) {
  const uint32_t seed = RandomTestSeed("B-tree key search");
  std::mt19937 rng(seed);
  // The trace puts the seed into each failure message, so a failing run can be repeated with the
  // same keys.
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  const TVDBAdvancedFieldType types[] = {aftShortint, aftSmallint, aftInteger, aftLargeint, aftByte, aftWord,
                                         aftCardinal, aftBoolean,  aftDate,    aftTime,     aftDateTime, aftString,
                                         aftWideString};
  TVDBFieldDefs fields;
  TVDBIndexDefs indexes;
  for (size_t i = 0; i < std::size(types); ++i) {
    const String name = u"F" + String(1, static_cast<char16_t>(u'A' + i));
    AddTestField(fields, name, types[i], 6);
    AddIndexDef(indexes, {name}, {u"ASC"}, {u"CASE"});
    // Each type gets two indexes in a row, ascending at position 2i and descending at 2i + 1,
    // which is why types[position / 2] finds the type again. Positions 22 and 23, for example, are
    // both types[11], aftString.
    AddIndexDef(indexes, {name}, {u"DESC"}, {u"NO_CASE"});
  }
  BTreeTable t(fields, indexes);
  const int rounds = 6 * RandomTestScale();
  for (int32_t position = 0; position < indexes.GetCount(); ++position) {
    TVDBBTreeIndex* index = t.Index(position);
    const TVDBBTreeKeyRef& keyRef = index->GetKeyRef();
    const size_t keySize = static_cast<size_t>(keyRef.GetKeySize());
    SCOPED_TRACE(testing::Message() << "index " << position << " key size " << keySize);
    // Every type but the text ones takes the integer search.
    const bool text = types[position / 2] == aftString || types[position / 2] == aftWideString;
    // Makes sure the integer search is really in use for these types. If a type fell back to the
    // general comparison, the test below would still pass but would compare that path with itself.
    EXPECT_EQ(keyRef.GetRankKind(1) == TVDBBTreeRankKind::None, text);
    for (int round = 0; round < rounds; ++round) {
      // A few value patterns per round (so that keys repeat), extremes among them.
      std::vector<std::vector<uint8_t>> pool;
      // Repeating one byte gives the edges of the integer types: in a one-byte key 0x80 is -128
      // signed but 128 unsigned, 0x7F is 127, and 0xFF is -1 or 255. The flag in byte 0 is filled
      // too, but randomKey sets it anew.
      for (uint8_t fill : {0x00, 0xFF, 0x80, 0x7F}) pool.emplace_back(keySize, fill);
      for (int i = 0; i < 12; ++i) {
        std::vector<uint8_t> v(keySize);
        for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
        // Texts of letters differing in case and accent, at times ended early.
        const uint8_t letters[] = {'a', 'A', 'b', 'B', 0xE9, 0xC9, 0};
        const size_t unit = types[position / 2] == aftWideString ? 2 : 1;
        if (text) {
          // Text starts at byte 1, behind the NULL flag. A 0 drawn in the middle ends the text
          // while letters may still follow it, so the bytes behind the terminator differ between
          // keys. Wide characters get a zero high byte.
          for (size_t j = 1; j + unit <= keySize; j += unit) {
            v[j] = letters[rng() % std::size(letters)];
            if (unit == 2) v[j + 1] = 0;
          }
        }
        pool.push_back(v);
        // The same text in the other case.
        if (text && i < 4) {
          // Turns a (0x61) into A (0x41), b into B and 0xE9 into 0xC9; capitals and zero bytes
          // stay as they are. On the index ignoring case this puts keys with different bytes but
          // the same letters into the pool.
          for (size_t j = 1; j < keySize; ++j) {
            if (v[j] == 'a' || v[j] == 'b') {
              v[j] = static_cast<uint8_t>(v[j] - 0x20);
            } else if (v[j] == 0xE9) {
              v[j] = 0xC9;
            }
          }
          pool.push_back(v);
        }
      }
      auto randomKey = [&] {
        std::vector<uint8_t> key = pool[rng() % pool.size()];
        // About one key in six is NULL. Its flag is drawn from 1 to 255, because any non-zero flag
        // means NULL, not just 1.
        key[0] = rng() % 6 == 0 ? static_cast<uint8_t>(1 + rng() % 255) : 0;  // NULL with any flag
        if (key[0] != 0)
          for (size_t i = 1; i < keySize; ++i) key[i] = static_cast<uint8_t>(rng());
        return key;
      };
      // n runs from 0 to 199, so some rounds search an empty page, which has an answer of its own.
      int32_t n = static_cast<int32_t>(rng() % 200);
      std::vector<std::vector<uint8_t>> entries;
      for (int32_t i = 0; i < n; ++i) entries.push_back(randomKey());
      // InsertEntry below puts each key at the position it is given and is not asked to find one,
      // so the keys have to be sorted first, and by the same CompareKeys that the searches are
      // measured against.
      std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
        return keyRef.CompareKeys(a.data(), b.data()) < 0;
      });
      // The page is filled directly and not through the index's insert, so the test decides
      // exactly which keys it holds. InitAsRoot gives it a leaf header with this index's key size,
      // which the entry offsets depend on.
      TVDBBTreePageHandle page = index->AddBTreePage(t.SessionID());
      page->InitAsRoot();
      // All entries share one zero reference, since only keys matter to this search.
      const uint8_t reference[6] = {};
      // As many as one page holds (wide keys fill it before 200 entries).
      int32_t inserted = 0;
      for (; inserted < n && page->GetLeafController().HasRoomForEntry(); ++inserted)
        page->GetLeafController().InsertEntry(entries[static_cast<size_t>(inserted)].data(), reference, inserted);
      n = inserted;
      // Cuts the model to what the page took, so that position i means the same entry in both.
      entries.resize(static_cast<size_t>(n));
      for (int probe = 0; probe < 60; ++probe) {
        // Even probes take a key that is on the page, so that hits and runs are tested often; odd
        // ones may miss.
        const std::vector<uint8_t> key = probe % 2 == 0 && n > 0 ? entries[rng() % static_cast<size_t>(n)] : randomKey();
        // Starts at 0, at 1 or anywhere up to n in turn. A start of n lies behind the last entry
        // and must answer n. The minimum is needed for an empty page, where a start of 1 would lie
        // outside it.
        const int32_t startNo = std::min<int32_t>(n, probe % 3 == 0 ? 0 : (probe % 3 == 1 ? 1 : static_cast<int32_t>(rng() % (n + 1))));
        auto compareAt = [&](int32_t i) { return keyRef.CompareKeys(key.data(), entries[static_cast<size_t>(i)].data()); };
        // A plain linear search gives the expected answer: lower is the first entry from startNo
        // not below the key, upper the first above it, and lower == upper means the key is absent.
        // The start cuts a run short: with 0, 1, 2, 2, 2, key 2 and start 3, lower is 3 and upper
        // 5, so the first match is 3 and not 2.
        int32_t lower = startNo, upper = startNo;
        while (lower < n && compareAt(lower) > 0) ++lower;
        upper = lower;
        while (upper < n && compareAt(upper) == 0) ++upper;
        for (TVDBBTreeFindMode mode : {bfmFirst, bfmLast, bfmAny}) {
          TVDBKeyPathPosition type;
          const int32_t found = page->GetLeafController().FindKeyPosition(key.data(), startNo, mode, type);
          SCOPED_TRACE(testing::Message() << "n " << n << " start " << startNo << " mode " << int(mode));
          // An empty page answers kppEOF rather than kppBeforeKey.
          if (n == 0) {
            EXPECT_EQ(type, kppEOF);
            continue;
          }
          if (lower == upper) {
            EXPECT_EQ(type, kppBeforeKey);
            EXPECT_EQ(found, lower);
          } else {
            EXPECT_EQ(type, kppOnKey);
            if (mode == bfmFirst) {
              EXPECT_EQ(found, lower);
            } else if (mode == bfmLast) {
              EXPECT_EQ(found, upper - 1);
            }
            // For bfmAny this is the whole check: any entry of the run will do, since the binary
            // search may hit a different one first.
            EXPECT_TRUE(found >= lower && found < upper) << found;
          }
        }
      }
      // Gives the page back, so that the rounds do not pile up pages in the store.
      index->RemoveBTreePage(t.SessionID(), page->GetPageNo());
      // Stops after the first round that fails, as later rounds would bury the useful message.
      if (testing::Test::HasFailure()) return;
    }
  }
}

// Key order of every ordered type: NULL first, descending parts negated, texts through the
// collation within their part.
TEST(BTreeKeyTest, CompareKeysByType) {
  TVDBFieldDefs fields;
  const TVDBAdvancedFieldType types[] = {aftShortint, aftSmallint, aftInteger, aftLargeint, aftByte,    aftWord,
                                         aftCardinal, aftSingle,   aftDouble,  aftExtended, aftBoolean, aftDateTime,
                                         aftString,   aftWideString};
  for (size_t i = 0; i < std::size(types); ++i)
    AddTestField(fields, u"F" + String(1, static_cast<char16_t>(u'A' + i)), types[i], 8);
  // No index is created: each case below assigns a key description of its own from a definition,
  // so that only the comparison is tested.
  TVDBIndexDefs none;
  BTreeTable t(fields, none);
  struct Case {
    int32_t field;
    std::vector<uint8_t> a, b;
    int32_t expected;
  };
  auto f32 = [](float v) { std::vector<uint8_t> r(4); std::memcpy(r.data(), &v, 4); return r; };
  auto f64 = [](double v) { std::vector<uint8_t> r(8); std::memcpy(r.data(), &v, 8); return r; };
  // An Extended field has 10 bytes, while the size and format of a long double depend on the
  // platform, so the bytes are written by PutLEExtended and not copied as for the other two.
  auto f80 = [](long double v) { std::vector<uint8_t> r(10); platform::PutLEExtended(r.data(), v); return r; };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // a and b are value bytes without the NULL flag, low byte first, and expected is the ascending
  // result. In the second aftString case the texts fill all 9 bytes of the field and have no
  // terminator, so the comparison must reach the ninth byte, where Z is above A, and stop there.
  const Case cases[] = {
      {0, {0xFF}, {0x01}, -1},                                  // ShortInt -1 < 1
      {1, {0x00, 0x80}, {0xFF, 0x7F}, -1},                      // SmallInt -32768 < 32767
      {2, {0xFE, 0xFF, 0xFF, 0xFF}, {0x01, 0, 0, 0}, -1},       // Integer -2 < 1
      {3, {0, 0, 0, 0, 0, 0, 0, 0x80}, {0, 0, 0, 0, 0, 0, 0, 0x7F}, -1},
      {4, {0xFF}, {0x01}, 1},                                   // Byte 255 > 1
      {5, {0x00, 0x80}, {0xFF, 0x7F}, 1},                       // Word 32768 > 32767
      {6, {0xFF, 0xFF, 0xFF, 0xFF}, {0x01, 0, 0, 0}, 1},        // Cardinal
      {7, f32(-1.5f), f32(2.0f), -1},
      {8, f64(nan), f64(1e300), 1},                             // NaN above every number
      {8, f64(nan), f64(-nan), 0},                              // and equal to every NaN
      {8, f64(-0.0), f64(0.0), 0},
      {9, f80(-2.5L), f80(-3.5L), 1},
      {10, {0x00, 0x00}, {0x05, 0x00}, -1},                     // false < true
      {10, {0x01, 0x00}, {0x05, 0x00}, 0},                      // every true is equal
      {11, {1, 0, 0, 0, 9, 0, 0, 0}, {1, 0, 0, 0, 10, 0, 0, 0}, -1},  // date word equal, time decides
      {11, {2, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 99, 0, 0, 0}, 1},
      {12, {'a', 'b', 0}, {'a', 'B', 0}, -1},                   // collation: lower before upper
      {12, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'Z'}, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'A'}, 1},
      {13, {'b', 0, 0, 0}, {'a', 0, 'c', 0}, 1},
  };
  for (const Case& c : cases) {
    for (bool descending : {false, true}) {
      TVDBIndexDef def;
      def.AssignByNames({t.Field(c.field).GetName()}, {descending ? u"DESC" : u"ASC"}, {u"CASE"});
      TVDBBTreeKeyRef keyRef;
      keyRef.Assign(def, t.Table.get());
      ASSERT_EQ(keyRef.GetKeySize(), t.Field(c.field).GetMemoryDataSize() + 1);
      // The vectors start as zeros, so a and b have flag 0 (not NULL), and a value shorter than
      // the field is padded with zeros.
      std::vector<uint8_t> a(static_cast<size_t>(keyRef.GetKeySize())), b(a.size()), null(a.size());
      std::memcpy(a.data() + 1, c.a.data(), std::min(c.a.size(), a.size() - 1));
      std::memcpy(b.data() + 1, c.b.data(), std::min(c.b.size(), b.size() - 1));
      null[0] = 1;
      // A descending part negates the whole result, NULL included: NULL against a value gives -1
      // ascending and 1 descending, so NULLs come last in a descending index. Results are compared
      // exactly, so CompareKeys must return -1, 0 or 1 and not just the right sign.
      const int32_t sign = descending ? -1 : 1;
      EXPECT_EQ(keyRef.CompareKeys(a.data(), b.data()), sign * c.expected) << "field " << c.field;
      EXPECT_EQ(keyRef.CompareKeys(b.data(), a.data()), -sign * c.expected) << "field " << c.field;
      EXPECT_EQ(keyRef.CompareKeys(null.data(), a.data()), -sign) << "field " << c.field;
      EXPECT_EQ(keyRef.CompareKeys(null.data(), null.data()), 0);
    }
  }
  // A part ignoring case makes "abc" and "ABC" equal.
  TVDBIndexDef def;
  // FM is field 12 ('A' + 12 = 'M'), the aftString column.
  def.AssignByNames({u"FM"}, {u"ASC"}, {u"NO_CASE"});
  TVDBBTreeKeyRef keyRef;
  keyRef.Assign(def, t.Table.get());
  std::vector<uint8_t> a(static_cast<size_t>(keyRef.GetKeySize())), b(a.size());
  std::memcpy(a.data() + 1, "abc", 3);
  std::memcpy(b.data() + 1, "ABC", 3);
  EXPECT_EQ(keyRef.CompareKeys(a.data(), b.data()), 0);
  // Unknown columns and types without an order.
  def.AssignByNames({u"NOPE"}, {u"ASC"}, {u"CASE"});
  EXPECT_EQ(NativeErrorOf([&] { keyRef.Assign(def, t.Table.get()); }), 20043);
}

TEST(BTreeIndexTest, ThousandEqualKeysAcrossLeavesLoseExactlyTheOneDeleted) {
  auto t = IntegerTable();
  std::vector<TVDBRecordID> ids;
  // A leaf holds 370 entries, so 1000 equal keys span at least three leaves. The key alone cannot
  // tell them apart, and a delete has to search the run across leaves for the record id.
  for (int32_t i = 0; i < 1000; ++i) ids.push_back(t->InsertInt(7));
  for (int32_t i = 0; i < 50; ++i) t->InsertInt(i % 2 == 0 ? 3 : 9);
  TVDBBTreeIndex* index = t->Index();
  TVDBKeyPath path;
  ASSERT_TRUE(index->GetFirstPath(t->SessionID(), path));
  EXPECT_GE(path.Count, 2);
  t->Delete(ids[637]);
  index->CheckIntegrity(t->SessionID());
  const std::vector<TVDBRecordID> all = ScanAll(*t, true);
  EXPECT_EQ(all.size(), 1049u);
  std::set<int32_t> pages;
  for (const TVDBRecordID& id : all) pages.insert(int32_t{id.PageNo});
  EXPECT_EQ(pages.count(int32_t{ids[637].PageNo}), 0u);
  // The test storage puts each record on a page of its own, so the page number identifies the
  // record. 1049 different numbers among 1049 ids mean that no entry was lost or returned twice.
  EXPECT_EQ(pages.size(), 1049u);
  // Deleting it again finds nothing.
  t->NewRecord();
  t->PutInt(0, 7);
  // The record is filled with 7 again because DeleteKey takes the key from the record buffer. The
  // other 7s are still there, so 20027 shows that it looks for the key together with its record
  // id.
  EXPECT_EQ(NativeErrorOf([&] { index->DeleteKey(t->SessionID(), t->Cursor->Record(), ids[637]); }), 20027);
}

// The unique check finds where a key goes and the insert after it enters the key there; changes
// between the two (other keys, splits, deletes, a check never followed by its insert) must not
// send a key to a wrong place or let a duplicate in.
TEST(BTreeIndexTest, UniqueChecksAndInsertsMatchASetWhateverComesBetween) {
  const uint32_t seed = RandomTestSeed("B-tree unique check and insert");
  std::mt19937 rng(seed);
  auto t = IntegerTable(true);
  TVDBBTreeIndex* index = t->Index();
  std::map<int32_t, TVDBRecordID> present;
  // Compares the index's answer with the model and returns it, so that a caller goes on to insert
  // only if the key is free.
  auto check = [&](int32_t key) {
    t->NewRecord();
    t->PutInt(0, key);
    const bool free = index->CanInsertRecord(t->SessionID(), t->Cursor->Record());
    EXPECT_EQ(free, present.count(key) == 0) << key;
    return free;
  };
  auto insert = [&](int32_t key) {
    // The record is built anew, because a check, insert or delete since this key's own check has
    // used the same cursor buffer.
    t->NewRecord();
    t->PutInt(0, key);
    present[key] = t->Post();
  };
  auto removeOne = [&] {
    if (present.empty()) return;
    auto it = present.begin();
    std::advance(it, static_cast<long>(rng() % present.size()));
    // The delete comes before the erase, since it reads the record id through the iterator that
    // erase makes invalid.
    t->Delete(it->second);
    present.erase(it);
  };
  const int operations = 4000 * RandomTestScale();
  for (int op = 0; op < operations && !testing::Test::HasFailure(); ++op) {
    // Mostly ascending keys (inserts at the end of the leaf chain), otherwise anywhere.
    const int32_t key = rng() % 3 == 0 ? op : static_cast<int32_t>(rng() % 6000) - 1000;
    // Of ten values, 0 to 5 check and insert, 6 and 7 delete, and 8 and 9 check without inserting.
    // Among the inserting ones, 1 puts another key in between and 2 deletes one in between.
    const uint32_t what = rng() % 10;
    if (what < 6) {
      if (!check(key)) continue;
      // Something else changes the index between the check and its insert.
      if (what == 1) {
        const int32_t other = static_cast<int32_t>(rng() % 6000) - 1000;
        // The other key must differ from key: inserting key itself here would make the insert that
        // follows a duplicate, against the check already made.
        if (other != key && check(other)) insert(other);
      } else if (what == 2) {
        removeOne();
      }
      insert(key);
    } else if (what < 8) {
      removeOne();
    } else {
      check(key);  // a check whose insert never comes
    }
    // The integrity check runs at intervals because it walks the tree. A turn that met a taken key
    // has already left through continue and does not get here.
    if (op % 500 == 0) index->CheckIntegrity(t->SessionID());
  }
  index->CheckIntegrity(t->SessionID());
  std::vector<TVDBRecordID> expected;
  // The map iterates in ascending key order, which is the order a forward scan of the unique index
  // must give.
  for (const auto& [key, id] : present) expected.push_back(id);
  const std::vector<TVDBRecordID> scanned = ScanAll(*t, true);
  ASSERT_EQ(scanned.size(), expected.size());
  for (size_t i = 0; i < scanned.size(); ++i) EXPECT_TRUE(SameID(scanned[i], expected[i])) << i;
}

TEST(BTreeIndexTest, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"a unique index refuses a second all-NULL key",
       [] {
         auto t = IntegerTable(true);
         t->NewRecord();
         // NULL counts as a value like any other for uniqueness: the first NULL key is accepted,
         // the second refused, and a real value such as 4 is still free.
         EXPECT_TRUE(t->Index()->CanInsertRecord(t->SessionID(), t->Cursor->Record()));
         t->Post();
         t->NewRecord();
         EXPECT_FALSE(t->Index()->CanInsertRecord(t->SessionID(), t->Cursor->Record()));
         t->PutInt(0, 4);
         EXPECT_TRUE(t->Index()->CanInsertRecord(t->SessionID(), t->Cursor->Record()));
       }},
      {"navigation ends with EOF and BOF",
       [] {
         auto t = IntegerTable();
         for (int32_t v : {5, 1, 3}) t->InsertInt(v);
         TVDBBTreeIndex* index = t->Index();
         TVDBNavigationInfo info;
         info.SessionID = t->SessionID();
         // The navigation writes into the cursor's own buffer, which is why the loop can read each
         // key from Cursor->Record().
         info.RecordBuffer = t->NewRecord();
         info.FirstPosition = true;
         info.GetRecordMode = grmNext;
         std::vector<int32_t> seen;
         for (;;) {
           index->GetRecordBuffer(t->SessionID(), info);
           if (info.GetRecordResult != grrOK) break;
           seen.push_back(static_cast<int32_t>(platform::GetLE32(t->Cursor->Record() + t->Field(0).GetMemoryOffset())));
         }
         EXPECT_EQ(seen, (std::vector<int32_t>{1, 3, 5}));
         EXPECT_EQ(info.GetRecordResult, grrEOF);
         EXPECT_TRUE(info.LastPosition);
         info.GetRecordMode = grmPrior;
         // After EOF the position lies behind the last record, so three steps back return all
         // three records again and the fourth reports BOF.
         for (int32_t i = 0; i < 3; ++i) {
           index->GetRecordBuffer(t->SessionID(), info);
           EXPECT_EQ(info.GetRecordResult, grrOK);
         }
         index->GetRecordBuffer(t->SessionID(), info);
         EXPECT_EQ(info.GetRecordResult, grrBOF);
         EXPECT_TRUE(info.FirstPosition);
         info.GetRecordMode = grmCurrent;
         // Before the first record there is no current one, so asking for it fails with 20053.
         EXPECT_EQ(NativeErrorOf([&] { index->GetRecordBuffer(t->SessionID(), info); }), 20053);
       }},
      {"record numbers",
       [] {
         auto t = IntegerTable();
         TVDBBTreeIndex* index = t->Index();
         EXPECT_EQ(NativeErrorOf([&] { index->GetRecordIDByRecNo(t->SessionID(), 1, nullptr); }), 20074);
         std::vector<TVDBRecordID> ids;
         // The values are inserted in descending order, so ids[i] holds 899 - i: ids[899] is value
         // 0 and ids[499] is value 400. Record numbers start at 1 in key order, so value 400 is
         // number 401. An unknown record id gives -1, while a number outside 1 to 900 raises
         // 20075.
         for (int32_t v = 0; v < 900; ++v) ids.push_back(t->InsertInt(899 - v));
         t->NewRecord();
         t->PutInt(0, 0);
         EXPECT_EQ(index->GetRecNoByRecordID(t->SessionID(), ids[899], t->Cursor->Record(), nullptr), 1);
         t->PutInt(0, 400);
         EXPECT_EQ(index->GetRecNoByRecordID(t->SessionID(), ids[499], t->Cursor->Record(), nullptr), 401);
         EXPECT_EQ(index->GetRecNoByRecordID(t->SessionID(), TVDBRecordID{5000, 0}, t->Cursor->Record(), nullptr), -1);
         EXPECT_TRUE(SameID(index->GetRecordIDByRecNo(t->SessionID(), 401, nullptr), ids[499]));
         EXPECT_TRUE(SameID(index->GetRecordIDByRecNo(t->SessionID(), 900, nullptr), ids[0]));
         EXPECT_EQ(NativeErrorOf([&] { index->GetRecordIDByRecNo(t->SessionID(), 0, nullptr); }), 20075);
         EXPECT_EQ(NativeErrorOf([&] { index->GetRecordIDByRecNo(t->SessionID(), 901, nullptr); }), 20075);
       }},
      {"a backward scan resumed beyond the range start returns the range's first record",
       [] {
         auto t = IntegerTable();
         std::vector<TVDBRecordID> ids;
         for (int32_t v = 1; v <= 100; ++v) ids.push_back(t->InsertInt(v));
         TVDBBTreeIndex* index = t->Index();
         std::vector<uint8_t> bound(static_cast<size_t>(t->Cursor->GetRecordBufferSize()));
         t->NewRecord();
         t->PutInt(0, 50);
         // The bound needs its own copy, because the cursor's record is changed to 80 below.
         std::memcpy(bound.data(), t->Cursor->Record(), bound.size());
         TVDBScanSearchCondition start;
         start.Condition = scLowerEqual;
         start.KeyRecordBuffer = bound.data();
         start.KeyFieldCount = 1;
         t->PutInt(0, 80);
         void* info = index->CreateSearchInfo();
         // The scan resumes from the record with value 80, above the bound of 50. Going backward
         // it must not return 79 but enter the range at its upper end: 50 (ids[49]) first, then 49
         // (ids[48]).
         TVDBRecordID id = ids[79];
         ASSERT_TRUE(index->FindRecord(t->SessionID(), false, false, &start, nullptr, t->Cursor->Record(), id, info));
         EXPECT_TRUE(SameID(id, ids[49]));
         ASSERT_TRUE(index->FindRecord(t->SessionID(), false, false, &start, nullptr, t->Cursor->Record(), id, info));
         EXPECT_TRUE(SameID(id, ids[48]));
         EXPECT_EQ(NativeErrorOf([&] { index->FindRecord(t->SessionID(), true, false, &start, nullptr, nullptr, id, info); }),
                   20078);
         index->FreeSearchInfo(info);
         // A call without a search info is refused with 20077.
         EXPECT_EQ(NativeErrorOf([&] { index->FindRecord(t->SessionID(), true, true, &start, nullptr, nullptr, id, nullptr); }),
                   20077);
       }},
      {"range estimate",
       [] {
         auto t = IntegerTable();
         for (int32_t v = 1; v <= 100; ++v) t->InsertInt(v);
         std::vector<uint8_t> low(static_cast<size_t>(t->Cursor->GetRecordBufferSize())), high(low.size());
         t->NewRecord();
         t->PutInt(0, 10);
         std::memcpy(low.data(), t->Cursor->Record(), low.size());
         t->PutInt(0, 20);
         std::memcpy(high.data(), t->Cursor->Record(), high.size());
         TVDBScanSearchCondition from{}, to{};
         from.Condition = scGreaterEqual;
         from.KeyRecordBuffer = low.data();
         from.KeyFieldCount = 1;
         to.Condition = scLowerEqual;
         to.KeyRecordBuffer = high.data();
         to.KeyFieldCount = 1;
         TVDBBTreeIndex* index = t->Index();
         // The range 10 to 20 holds 11 records, and the estimate may be off by a little. The
         // bounds are passed in both orders, since the lower one may come first or second.
         for (auto [a, b] : {std::pair{&from, &to}, std::pair{&to, &from}}) {
           const int64_t n = index->GetApproxRangeRecordCount(t->SessionID(), 100, a, b);
           EXPECT_GE(n, 9);
           EXPECT_LE(n, 12);
         }
         // Crossed bounds and out-of-range counts stay within 0 .. count.
         from.KeyRecordBuffer = high.data();
         to.KeyRecordBuffer = low.data();
         // The conditions now ask for at least 20 and at most 10, which no key meets. The call
         // after this one passes a record count of 5 for an index of 100, and the estimate must
         // not exceed the count given.
         EXPECT_EQ(index->GetApproxRangeRecordCount(t->SessionID(), 100, &from, &to), 0);
         EXPECT_LE(index->GetApproxRangeRecordCount(t->SessionID(), 5, &from, &from), 5);
       }},
      {"a BLOB column fails on the first comparison; CLOB columns are refused",
       [] {
         TVDBFieldDefs fields;
         AddTestField(fields, u"B", aftBlob);
         TVDBIndexDefs indexes;
         AddIndexDef(indexes, {u"B"}, {u"ASC"}, {u"CASE"});
         BTreeTable t(fields, indexes);
         const uint8_t value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
         t.NewRecord();
         t.PutBytes(0, value, 8);
         // The index is still empty, so this post has no key to compare with and succeeds. The
         // second one meets the first key and fails.
         t.Post();
         t.NewRecord();
         t.PutBytes(0, value, 8);
         EXPECT_EQ(NativeErrorOf([&] { t.Post(); }), 30047);
         for (TVDBAdvancedFieldType type : {aftMemo, aftWideMemo}) {
           TVDBFieldDefs clob;
           AddTestField(clob, u"C", type);
           TVDBIndexDefs onClob;
           AddIndexDef(onClob, {u"C"}, {u"ASC"}, {u"CASE"});
           EXPECT_EQ(NativeErrorOf([&] { BTreeTable c(clob, onClob); }), 30047);
         }
       }},
      {"a key whose two leaf entries do not fit a page is refused",
       [] {
         TVDBFieldDefs fields;
         AddTestField(fields, u"S", aftString, 2030);  // key 2032: 2 x 2038 + 18 = 4094 fits
         AddTestField(fields, u"L", aftString, 2031);  // key 2033: 4096 fits exactly
         AddTestField(fields, u"X", aftString, 2032);  // key 2034: 4098 does not
         TVDBIndexDefs fits;
         AddIndexDef(fits, {u"L"}, {u"ASC"}, {u"CASE"});
         BTreeTable t(fields, fits);
         // Seven keys of 2033 bytes: two entries of 2039 and the header fill a page to its last
         // byte, so each leaf holds at most two and the inserts split again and again at the
         // limit.
         for (char c = 'a'; c < 'h'; ++c) {
           std::string text(2031, c);
           t.NewRecord();
           t.PutBytes(1, text.data(), text.size());
           t.Post();
         }
         t.Index()->CheckIntegrity(t.SessionID());
         TVDBIndexDef* def = t.Table->GetIndexManager()->GetIndexDefs().GetIndexDef(0);
         def->AssignByNames({u"X"}, {u"ASC"}, {u"CASE"});
         // The open index was built from the old definition. Closing it makes the next access
         // build it from the changed one, which is where the oversized key is refused; the last
         // check below meets the same refusal while a table is created.
         t.Table->GetIndexManager()->CloseIndex(def->GetObjectID());
         EXPECT_EQ(NativeErrorOf([&] { t.Index(); }), 20035);
         TVDBIndexDefs tooLarge;
         AddIndexDef(tooLarge, {u"X"}, {u"ASC"}, {u"CASE"});
         TVDBFieldDefs again;
         again.Assign(fields);
         EXPECT_EQ(NativeErrorOf([&] { BTreeTable c(again, tooLarge); }), 20035);
       }},
      {"NaN keys equal each other, sort last and stay findable and deletable",
       [] {
         TVDBFieldDefs fields;
         AddTestField(fields, u"D", aftDouble);
         TVDBIndexDefs indexes;
         AddIndexDef(indexes, {u"D"}, {u"ASC"}, {u"CASE"});
         BTreeTable t(fields, indexes);
         const double values[] = {1.0, std::nan(""), -5.0, -std::nan(""), HUGE_VAL, 0.5};
         std::vector<TVDBRecordID> ids;
         for (double v : values) {
           t.NewRecord();
           t.PutBytes(0, &v, 8);
           ids.push_back(t.Post());
         }
         std::vector<TVDBRecordID> order = ScanAll(t, true);
         ASSERT_EQ(order.size(), 6u);
         // Turns the scanned ids into positions in values: -5.0 (2), 0.5 (5), 1.0 (0) and infinity
         // (4) come first in that order. The two NaNs are compared as a set, because equal keys
         // have no fixed order between them.
         std::vector<size_t> positions;
         for (const TVDBRecordID& id : order)
           for (size_t i = 0; i < ids.size(); ++i)
             if (SameID(id, ids[i])) positions.push_back(i);
         EXPECT_EQ(std::vector<size_t>(positions.begin(), positions.begin() + 4), (std::vector<size_t>{2, 5, 0, 4}));
         EXPECT_EQ(std::set<size_t>(positions.begin() + 4, positions.end()), (std::set<size_t>{1, 3}));
         // Finding the entry to delete relies on NaN being equal to NaN in key order; under the
         // floating-point == it never would be.
         t.Delete(ids[3]);
         t.Delete(ids[1]);
         EXPECT_EQ(ScanAll(t, false).size(), 4u);
         t.Index()->CheckIntegrity(t.SessionID());
       }},
      {"update moves the entry when the key changes",
       [] {
         auto t = IntegerTable();
         const TVDBRecordID a = t->InsertInt(10);
         t->InsertInt(20);
         TVDBBTreeIndex* index = t->Index();
         std::vector<uint8_t> old(static_cast<size_t>(t->Cursor->GetRecordBufferSize()));
         t->NewRecord();
         t->PutInt(0, 10);
         std::memcpy(old.data(), t->Cursor->Record(), old.size());
         // The edit buffer holds the record before the change and the cursor's record the one
         // after it, so the index can remove key 10 and enter 30. The entry then moves behind 20,
         // to order[1].
         t->Cursor->SetEditRecordBuffer(old.data());
         t->PutInt(0, 30);
         t->Cursor->CurrentRecordID = a;
         index->UpdateRecord(t->Cursor.get());
         // Detaches old, which is destroyed before the table and its cursor because it was
         // declared after them.
         t->Cursor->SetEditRecordBuffer(nullptr);
         const std::vector<TVDBRecordID> order = ScanAll(*t, true);
         ASSERT_EQ(order.size(), 2u);
         EXPECT_TRUE(SameID(order[1], a));
       }},
  };
  for (const Case& c : cases) {
    // An ASSERT that fails inside a case returns from that case's lambda only, so the cases after
    // it still run, and the trace names the one that failed.
    SCOPED_TRACE(c.name);
    c.run();
  }
}

// A scan started on a condition stops where the run of matching keys ends, whether that is inside
// the leaf of its first entry or leaves further on: runs of 1 to 5 and of 400 equal keys (more than
// a leaf holds) over several leaves, every condition both ways.
TEST(BTreeIndexTest, ScansOnAConditionEndWhereItsMatchesEnd) {
  auto t = IntegerTable();
  std::multiset<int32_t> model;
  // A scan returns just record ids, and equal keys have no fixed order, so ids are translated back
  // to values and the values are compared.
  std::map<std::pair<int32_t, int32_t>, int32_t> valueOf;
  for (int32_t v = 0; v < 60; v += 2) {
    // 0, 14, 28, 42 and 56 get 400 copies, the other even values 1 to 5: 2 gets 3 and 8 gets 4.
    // Odd values never occur, so odd probes fall between keys.
    const int32_t copies = v % 14 == 0 ? 400 : 1 + v % 5;
    for (int32_t i = 0; i < copies; ++i) {
      const TVDBRecordID id = t->InsertInt(v);
      valueOf[{id.PageNo, id.PageItemNo}] = v;
      model.insert(v);
    }
  }
  TVDBBTreeIndex* index = t->Index();
  index->CheckIntegrity(t->SessionID());
  std::vector<uint8_t> bound(static_cast<size_t>(t->Cursor->GetRecordBufferSize()));
  const TVDBSearchCondition conditions[] = {scEqual, scLower, scLowerEqual, scGreater, scGreaterEqual};
  // -1 and 61 lie outside the keys on either side. The range conditions run for 0, 7, 14 ... 56,
  // of which the even ones hit a run of 400 and the odd ones a gap.
  for (int32_t probe = -1; probe <= 61; ++probe) {
    t->NewRecord();
    t->PutInt(0, probe);
    std::memcpy(bound.data(), t->Cursor->Record(), bound.size());
    for (TVDBSearchCondition condition : conditions) {
      // Every key for equality; ranges, whose scans are long, on every seventh.
      if (condition != scEqual && probe % 7 != 0) continue;
      std::vector<int32_t> expected;
      for (int32_t v : model) {
        const bool match = condition == scEqual        ? v == probe
                           : condition == scLower      ? v < probe
                           : condition == scLowerEqual ? v <= probe
                           : condition == scGreater    ? v > probe
                                                       : v >= probe;
        if (match) expected.push_back(v);
      }
      for (bool forward : {true, false}) {
        SCOPED_TRACE(testing::Message() << "key " << probe << " condition " << condition << " forward " << forward);
        // Only the start condition is given and no end condition, so the scan has to notice by
        // itself where the matches stop. For scLower going forward, for example, it starts at the
        // smallest key and must end before probe.
        TVDBScanSearchCondition start{};
        start.Condition = condition;
        start.KeyRecordBuffer = bound.data();
        start.KeyFieldCount = 1;
        std::vector<int32_t> seen;
        void* info = index->CreateSearchInfo();
        TVDBRecordID id{0, 0};
        for (bool restart = true; index->FindRecord(t->SessionID(), restart, forward, &start, nullptr, nullptr, id, info);
             restart = false)
          seen.push_back(valueOf.at({id.PageNo, id.PageItemNo}));
        index->FreeSearchInfo(info);
        // A backward scan returns the values in descending order; reversed, they can be compared
        // with the same list.
        if (!forward) std::reverse(seen.begin(), seen.end());
        ASSERT_EQ(seen, expected);
      }
    }
  }
}

TEST(BTreeIndexTest, EmptyAndDropGiveThePagesBack) {
  auto t = IntegerTable();
  for (int32_t v = 0; v < 2000; ++v) t->InsertInt(v);
  // Page changes belong to the session until they are committed, so Apply comes before each count
  // of the store's pages.
  t->Apply();
  TVDBBTreeIndex* index = t->Index();
  const int32_t root = index->GetRootPageNo();
  const int32_t before = t->Store()->GetPageCount();
  // Even full leaves of 370 entries would need 6 for 2000 keys, and the root comes on top, so
  // there are at least 7 pages.
  EXPECT_GT(before, 6);
  // With true the index is emptied but stays usable: one page is left, the root under its old
  // number. With false, below, the root goes too and its number becomes -1.
  index->DropIndex(t->SessionID(), true);
  t->Apply();
  EXPECT_EQ(t->Store()->GetPageCount(), 1);
  EXPECT_EQ(index->GetRootPageNo(), root);
  EXPECT_TRUE(ScanAll(*t, true).empty());
  index->DropIndex(t->SessionID(), false);
  t->Apply();
  EXPECT_EQ(t->Store()->GetPageCount(), 0);
  EXPECT_EQ(index->GetRootPageNo(), -1);
}

}  // namespace
}  // namespace vdb
