// Random inserts, deletes and look-ups on B-tree indexes against a std::multiset of (key, record
// id) ordered by its own comparison (NULL first, the engine collation for texts, descending
// columns negated). After every batch the tree passes CheckIntegrity, and scans both ways, every
// search condition in both directions (over the whole key and its first column), navigation and
// record numbers match the model. BRV_RANDOM_SCALE multiplies the number of operations; the seed
// is printed with every failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/btree/VDBBTreeTestUtil.h"
#include "platform/Collation.h"
#include "platform/Text.h"

namespace vdb {
namespace {

// One key column of a test index. ModelRun builds the field and index definitions from it and the
// model compares by it, so both sides follow one description. Size is the declared length of a
// text column and 0 for an integer.
struct Column {
  TVDBAdvancedFieldType Type;  // aftInteger, aftString or aftWideString
  int32_t Size;
  bool Descending;
  bool CaseInsensitive;
};

// A column value, NULL until filled. Int or Text counts only when Null is false, and the column's
// type decides which of the two.
struct Value {
  bool Null = true;
  int32_t Int = 0;
  String Text;
};
using Key = std::vector<Value>;

struct Config {
  const char* Name;
  std::vector<Column> Columns;
  int32_t IntRange;  // integers drawn from -IntRange .. IntRange
  // Upper bound for random text lengths, limited further by the column's Size: 12 against a Size
  // of 40 gives texts of 1 to 12 letters. It is 0 where no column holds text.
  int32_t TextLength;
};

// The expected contents of the index, held twice: Entries in key order for walks and counts,
// BySlot to get from a slot to its key. Insert and DeleteRandom must change both together. The
// comparator inside Entries points to this object, so a copied or moved Model would go on
// comparing through the old one.
class Model {
 public:
  explicit Model(const Config& config) : FConfig(config) {}

  // Negative, 0 or positive over the first count columns.
  int Compare(const Key& a, const Key& b, size_t count) const {
    for (size_t i = 0; i < count && i < a.size(); ++i) {
      const Column& c = FConfig.Columns[i];
      int r;
      // Two NULLs are equal and leave the decision to the next column. A NULL's result is negated
      // for a descending column like any other, so NULLs come last there.
      if (a[i].Null || b[i].Null)
        r = a[i].Null == b[i].Null ? 0 : (a[i].Null ? -1 : 1);
      else if (c.Type == aftInteger)
        r = a[i].Int < b[i].Int ? -1 : (a[i].Int > b[i].Int ? 1 : 0);
      else
        r = platform::CollateWide(a[i].Text, b[i].Text, c.CaseInsensitive);
      r = r < 0 ? -1 : (r > 0 ? 1 : 0);
      if (r != 0) return c.Descending ? -r : r;
    }
    return 0;
  }
  // Judges the entry against the probe in index order, not by plain value: in a descending integer
  // column, entry 7 against probe 5 compares as 1, is negated to -1 and so meets scLower.
  bool Matches(const Key& entry, const Key& probe, TVDBSearchCondition condition, size_t count) const {
    const int c = Compare(entry, probe, count);
    switch (condition) {
      case scEqual: return c == 0;
      case scLower: return c < 0;
      case scGreater: return c > 0;
      case scLowerEqual: return c <= 0;
      case scGreaterEqual: return c >= 0;
      default: return true;
    }
  }

  // The slot breaks ties between equal keys, which gives each pair one definite place and lets
  // DeleteRandom find the exact entry of a slot.
  struct Less {
    const Model* M;
    bool operator()(const std::pair<Key, int32_t>& a, const std::pair<Key, int32_t>& b) const {
      const int c = M->Compare(a.first, b.first, a.first.size());
      return c != 0 ? c < 0 : a.second < b.second;
    }
  };
  std::multiset<std::pair<Key, int32_t>, Less> Entries{Less{this}};
  std::map<int32_t, Key> BySlot;

 private:
  const Config& FConfig;
};

// Makes the same random changes to a real table and to the model, and compares the two after each
// batch.
class ModelRun {
 public:
  ModelRun(const Config& config, uint32_t seed) : FConfig(config), FModel(config), FRng(seed) {
    TVDBFieldDefs fields;
    std::vector<String> names, directions, cases;
    for (size_t i = 0; i < config.Columns.size(); ++i) {
      const Column& c = config.Columns[i];
      // The fields are added in column order because FillRecord uses a column's index as its field
      // number.
      names.push_back(u"C" + String(1, static_cast<char16_t>(u'0' + i)));
      AddTestField(fields, names.back(), c.Type, c.Size);
      directions.push_back(c.Descending ? u"DESC" : u"ASC");
      cases.push_back(c.CaseInsensitive ? u"NO_CASE" : u"CASE");
    }
    TVDBIndexDefs indexes;
    AddIndexDef(indexes, names, directions, cases);
    FTable = std::make_unique<BTreeTable>(fields, indexes);
  }

  // With 1200 operations, the four batches from 0 to 450 insert three times out of four and add
  // about 300 records; the four from 600 on insert three times out of ten and take away about 240.
  // The closing loop deletes the rest, so the last Verify sees an empty tree.
  void Run(int operations) {
    const int batch = 150;
    for (int done = 0; done < operations; done += batch) {
      // Grow for the first half, then shrink towards empty so that pages merge level by level.
      const double insertShare = done < operations / 2 ? 0.75 : 0.3;
      for (int i = 0; i < batch; ++i) {
        // An empty model forces an insert, since DeleteRandom needs a record to pick: its upper
        // bound size() - 1 would wrap around at zero.
        if (FModel.BySlot.empty() || std::uniform_real_distribution<double>(0, 1)(FRng) < insertShare)
          Insert();
        else
          DeleteRandom();
      }
      // Runs after the batches that start at 0, 450, 900 and so on, so Verify sees the table right
      // after Apply as well as with one or two further batches of changes.
      if (done % (3 * batch) == 0) FTable->Apply();
      Verify();
    }
    while (!FModel.BySlot.empty()) DeleteRandom();
    Verify();
  }

 private:
  Value RandomValue(const Column& c) {
    Value v;
    if (std::uniform_int_distribution<int>(0, 9)(FRng) == 0) return v;
    v.Null = false;
    if (c.Type == aftInteger) {
      v.Int = std::uniform_int_distribution<int32_t>(-FConfig.IntRange, FConfig.IntRange)(FRng);
      return v;
    }
    static const char16_t wide[] = u"aAbBcC\u00e9\u00c9\u00df-1 ";
    static const char16_t ansi[] = u"aAbBcC\u00e9\u00c9-1 ";
    const char16_t* alphabet = c.Type == aftWideString ? wide : ansi;
    const size_t letters = std::char_traits<char16_t>::length(alphabet);
    // At least one letter, so that an empty text does not turn up beside NULL.
    const int length = std::uniform_int_distribution<int>(1, std::min(FConfig.TextLength, c.Size))(FRng);
    // Long shared prefixes make keys that differ late.
    const int shared = std::uniform_int_distribution<int>(0, length - 1)(FRng);
    // shared is less than length, so at least the last letter is drawn: length 5 with shared 3
    // gives "aaa" and two drawn letters.
    for (int i = 0; i < length; ++i)
      v.Text.push_back(i < shared ? alphabet[0] : alphabet[std::uniform_int_distribution<size_t>(0, letters - 1)(FRng)]);
    return v;
  }

  void FillRecord(const Key& key) {
    FTable->NewRecord();
    for (size_t i = 0; i < key.size(); ++i) {
      const int32_t fieldNo = static_cast<int32_t>(i);
      if (key[i].Null) continue;
      if (FConfig.Columns[i].Type == aftInteger) {
        FTable->PutInt(fieldNo, key[i].Int);
      } else if (FConfig.Columns[i].Type == aftWideString) {
        std::vector<uint8_t> bytes;
        // Wide text goes in as UTF-16 units, low byte first: U+00E9 becomes E9 00.
        for (char16_t ch : key[i].Text) {
          bytes.push_back(static_cast<uint8_t>(ch & 0xFF));
          bytes.push_back(static_cast<uint8_t>(ch >> 8));
        }
        FTable->PutBytes(fieldNo, bytes.data(), bytes.size());
      } else {
        const AnsiString bytes = platform::Utf16ToWin1252(key[i].Text);
        FTable->PutBytes(fieldNo, bytes.data(), bytes.size());
      }
    }
  }

  // Post hands out the record id, so the model can only be told afterwards. The id's PageNo is the
  // slot that identifies the record in both containers.
  void Insert() {
    Key key;
    for (const Column& c : FConfig.Columns) key.push_back(RandomValue(c));
    FillRecord(key);
    const TVDBRecordID id = FTable->Post();
    FModel.Entries.emplace(key, id.PageNo);
    FModel.BySlot[id.PageNo] = key;
  }

  // Needs a non-empty model. The map entry is erased last, because its key is still needed to find
  // the pair in Entries.
  void DeleteRandom() {
    auto it = FModel.BySlot.begin();
    std::advance(it, std::uniform_int_distribution<size_t>(0, FModel.BySlot.size() - 1)(FRng));
    const int32_t slot = it->first;
    FTable->Delete({slot, 0});
    FModel.Entries.erase(FModel.Entries.find({it->second, slot}));
    FDeleted.push_back(slot);
    FModel.BySlot.erase(it);
  }

  // The index's slots in scan order must be the model's, in an order the model accepts.
  void CheckOrder(const std::vector<int32_t>& slots, const std::vector<int32_t>& expected, bool forward,
                  size_t count, const char* what) {
    ASSERT_EQ(slots.size(), expected.size()) << what;
    // Compared without regard to order, since equal keys may stand in either order in the index;
    // the loop below checks the order itself.
    EXPECT_EQ(std::multiset<int32_t>(slots.begin(), slots.end()), std::multiset<int32_t>(expected.begin(), expected.end()))
        << what;
    for (size_t i = 1; i < slots.size(); ++i) {
      const int c = FModel.Compare(FModel.BySlot.at(slots[i - 1]), FModel.BySlot.at(slots[i]), count);
      ASSERT_TRUE(forward ? c <= 0 : c >= 0) << what << " at " << i;
    }
    (void)count;
  }

  // Collects the slots of a whole scan, or of the entries that meet start. Only the first call
  // restarts; the later ones go on from the position kept in info.
  std::vector<int32_t> Scan(bool forward, TVDBScanSearchCondition* start) {
    TVDBBTreeIndex* index = FTable->Index();
    std::vector<int32_t> slots;
    void* info = index->CreateSearchInfo();
    TVDBRecordID id{0, 0};
    for (bool restart = true;
         index->FindRecord(FTable->SessionID(), restart, forward, start, nullptr, nullptr, id, info); restart = false) {
      slots.push_back(id.PageNo);
      // Ends a scan that does not stop by itself: with 10 records it breaks off at the twelfth
      // slot, and the size check in CheckOrder then fails.
      if (slots.size() > FModel.BySlot.size() + 1) break;
    }
    index->FreeSearchInfo(info);
    return slots;
  }

  std::vector<int32_t> Navigate(bool forward) {
    TVDBBTreeIndex* index = FTable->Index();
    TVDBNavigationInfo info;
    info.SessionID = FTable->SessionID();
    info.RecordBuffer = FTable->NewRecord();
    info.FirstPosition = forward;
    info.LastPosition = !forward;
    info.GetRecordMode = forward ? grmNext : grmPrior;
    std::vector<int32_t> slots;
    for (;;) {
      index->GetRecordBuffer(FTable->SessionID(), info);
      if (info.GetRecordResult != grrOK) break;
      slots.push_back(info.RecordID.PageNo);
      if (slots.size() > FModel.BySlot.size() + 1) break;
    }
    // Also fails when the loop was cut short by the length limit, as the result is still grrOK
    // then.
    EXPECT_EQ(info.GetRecordResult, forward ? grrEOF : grrBOF);
    return slots;
  }

  void Verify() {
    TVDBBTreeIndex* index = FTable->Index();
    const int32_t session = FTable->SessionID();
    index->CheckIntegrity(session);
    const size_t columns = FConfig.Columns.size();
    std::vector<int32_t> all;
    for (const auto& e : FModel.Entries) all.push_back(e.second);
    const std::vector<int32_t> forward = Scan(true, nullptr);
    CheckOrder(forward, all, true, columns, "forward scan");
    CheckOrder(Scan(false, nullptr), all, false, columns, "backward scan");
    // Exact equality, unlike CheckOrder: navigation has to visit equal keys in the same order as
    // the scan, and backwards in precisely the reverse.
    EXPECT_EQ(Navigate(true), forward);
    std::vector<int32_t> backward = Navigate(false);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, forward);

    // Every condition, both directions, over the whole key and over its first column.
    std::vector<uint8_t> bound(static_cast<size_t>(FTable->Cursor->GetRecordBufferSize()));
    for (int probe = 0; probe < 2; ++probe) {
      Key key;
      // The first probe takes a key that is present, the second a random one that may be absent;
      // an empty model leaves only random keys.
      if (probe == 0 && !FModel.BySlot.empty()) {
        auto it = FModel.BySlot.begin();
        std::advance(it, std::uniform_int_distribution<size_t>(0, FModel.BySlot.size() - 1)(FRng));
        key = it->second;
      } else {
        for (const Column& c : FConfig.Columns) key.push_back(RandomValue(c));
      }
      FillRecord(key);
      // Copied out of the table's current record, so that the bound stays the same through all the
      // scans below.
      std::memcpy(bound.data(), FTable->Cursor->Record(), bound.size());
      for (size_t count : {columns, size_t{1}}) {
        if (count == 1 && columns == 1) continue;
        for (TVDBSearchCondition condition : {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual}) {
          TVDBScanSearchCondition start;
          start.Condition = condition;
          start.KeyRecordBuffer = bound.data();
          start.KeyFieldCount = static_cast<int32_t>(count);
          std::vector<int32_t> expected;
          for (const auto& e : FModel.Entries)
            if (FModel.Matches(e.first, key, condition, count)) expected.push_back(e.second);
          for (bool direction : {true, false}) {
            SCOPED_TRACE(testing::Message() << "condition " << int(condition) << " fields " << count << " forward "
                                            << direction);
            // The order is checked over all columns even when the search uses only the first one.
            CheckOrder(Scan(direction, &start), expected, direction, columns, "condition scan");
          }
        }
      }
    }

    // Record numbers of a few records, and look-ups of deleted ones.
    for (int i = 0; i < 4 && !forward.empty(); ++i) {
      const int32_t slot = forward[std::uniform_int_distribution<size_t>(0, forward.size() - 1)(FRng)];
      const Key& key = FModel.BySlot.at(slot);
      // Record numbers count from 1, and equal keys may share out their numbers freely. With keys
      // 3, 5, 5, 8, a record of key 5 has below = 1 and upTo = 3, so its number must be 2 or 3.
      int64_t below = 0, upTo = 0;
      for (const auto& e : FModel.Entries) {
        const int c = FModel.Compare(e.first, key, columns);
        below += c < 0;
        upTo += c <= 0;
      }
      FillRecord(key);
      const int64_t recNo = index->GetRecNoByRecordID(session, {slot, 0}, FTable->Cursor->Record(), nullptr);
      EXPECT_GT(recNo, below);
      EXPECT_LE(recNo, upTo);
      EXPECT_EQ(index->GetRecordIDByRecNo(session, recNo, nullptr).PageNo, slot);
    }
    // Looks up the latest deletions, newest first.
    for (size_t i = 0; i < FDeleted.size() && i < 4; ++i) {
      const int32_t slot = FDeleted[FDeleted.size() - 1 - i];
      TVDBKeyPath path;
      FTable->NewRecord();
      EXPECT_FALSE(index->GetIndexPosition(session, {slot, 0}, FTable->Cursor->Record(), &path));
    }
  }

  const Config& FConfig;
  Model FModel;
  // The single source of randomness, so that the printed seed repeats the whole run.
  std::mt19937 FRng;
  std::unique_ptr<BTreeTable> FTable;
  std::vector<int32_t> FDeleted;
};

TEST(BTreeModelTest, MatchesAMultisetUnderRandomChanges) {
  // The first index draws from 121 integers and NULL, fewer than the roughly 300 records at its
  // peak, so runs of equal keys are certain. The long texts of the third make large entries, of
  // which fewer fit on a page.
  const Config configs[] = {
      {"one integer column, many equal keys", {{aftInteger, 0, false, false}}, 60, 0},
      {"wide text ignoring case descending, then an integer", {{aftWideString, 40, true, true}, {aftInteger, 0, false, false}}, 3, 12},
      {"long 8-bit text with case, then a descending integer", {{aftString, 300, false, false}, {aftInteger, 0, true, false}}, 5, 300},
  };
  const int operations = 1200 * RandomTestScale();
  for (const Config& config : configs) {
    const uint32_t seed = RandomTestSeed((std::string("B-tree model: ") + config.Name).c_str());
    SCOPED_TRACE(testing::Message() << config.Name << ", seed " << seed);
    ModelRun run(config, seed);
    run.Run(operations);
  }
}

}  // namespace
}  // namespace vdb
