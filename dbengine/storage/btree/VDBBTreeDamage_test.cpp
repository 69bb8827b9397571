// Damaged index pages: a tree of several levels is committed to the page store, one page is damaged
// there, and every kind of operation must then give an engine error or a sound answer: never a
// crash, a read outside a page or a walk without end.
#include <gtest/gtest.h>

#include <functional>

#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/btree/VDBBTreeTestUtil.h"
#include "dbengine/storage/pages/VDBCache.h"

namespace vdb {
namespace {

// With 600-character keys this gives the three levels that the test asserts.
constexpr int32_t kRecords = 60;

// A committed sound tree plus the means to damage single pages of it. Damage goes through Stored,
// after which Exercise runs the operations and collects their error codes.
class DamagedTree {
 public:
  DamagedTree() {
    TVDBFieldDefs fields;
    // The wide key lets only a few entries fit on a page, so a small number of records already
    // builds several levels.
    AddTestField(fields, u"S", aftString, 600);
    TVDBIndexDefs indexes;
    AddIndexDef(indexes, {u"S"}, {u"ASC"}, {u"CASE"});
    T = std::make_unique<BTreeTable>(fields, indexes);
    for (int32_t i = 0; i < kRecords; ++i) {
      Fill(i);
      // Ids[i] belongs to the text that Fill(i) makes; the lookups and deletions below depend on
      // this pairing.
      Ids.push_back(T->Post());
    }
    // Committing moves the pages into the store, where Stored can reach them. The integrity check
    // then shows that the tree was sound before any damage.
    T->Apply();
    T->Index()->CheckIntegrity(T->SessionID());
    // The leftmost path: the root, a node below it, ..., the first leaf.
    TVDBKeyPath path;
    EXPECT_TRUE(T->Index()->GetFirstPath(T->SessionID(), path));
    // Index 0 is the root, index 1 a node below it and the last item a leaf; the damage cases pick
    // their pages by these places.
    for (int32_t i = 0; i < path.Count; ++i) LeftPath.push_back(path.Items[i].PageNo);
  }

  void Fill(int32_t i) {
    T->NewRecord();
    // The letter and its repeat count vary, so keys do not arrive in sorted order, and the number
    // at the end keeps them distinct: 9 gives jjj9 and 30 gives eee30.
    const std::string text = std::string(1 + i % 7, static_cast<char>('a' + i % 26)) + std::to_string(i);
    T->PutBytes(0, text.data(), text.size());
  }

  // The stored bytes of a page; the cache forgets its copies so that the next read sees a change.
  uint8_t* Stored(int32_t pageNo) {
    T->Table->GetCache()->ClearAllSharedPages();
    T->Store()->GetCache()->ClearAllSharedPages();
    // The member keeps the page object alive after the return. The next call replaces it, so a
    // returned pointer should be used before calling Stored again.
    FPage = std::make_unique<TVDBPage>(T->Store(), nullptr);
    FPage->SetPageNo(pageNo);
    T->Store()->InitPage(FPage.get());
    return FPage->GetPageBuffer();
  }
  int32_t ChildOf(int32_t nodeNo, int32_t entry) {
    const uint8_t* p = Stored(nodeNo);
    const int32_t keySize = platform::GetLE16(p + 12);
    return static_cast<int32_t>(platform::GetLE32(p + 18 + entry * (keySize + 4) + keySize));
  }

  // Runs every kind of operation; each gives an engine error or an answer. The codes raised.
  std::vector<int32_t> Exercise() {
    std::vector<int32_t> codes;
    TVDBBTreeIndex* index = T->Index();
    const int32_t s = T->SessionID();
    // Each run adds exactly one code, 0 when nothing was raised, so codes[0] is the result of
    // CheckIntegrity. The changing operations come last, so that the reading ones meet the damaged
    // page as it was left.
    auto run = [&](const std::function<void()>& fn) { codes.push_back(NativeErrorOf(fn)); };
    run([&] { index->CheckIntegrity(s); });
    for (bool forward : {true, false}) {
      run([&] {
        void* info = index->CreateSearchInfo();
        TVDBRecordID id{0, 0};
        // Serves both as the flag for the first call and as a bound: a walk that circles stops at
        // 100000 steps and fails the expectation below instead of hanging the test.
        int32_t steps = 0;
        try {
          while (index->FindRecord(s, steps == 0, forward, nullptr, nullptr, nullptr, id, info) && steps < 100000) ++steps;
        } catch (...) {
          // The search info is released by hand on both paths, since a damaged page can make
          // FindRecord throw.
          index->FreeSearchInfo(info);
          throw;
        }
        index->FreeSearchInfo(info);
        EXPECT_LT(steps, 100000);
      });
      run([&] {
        TVDBNavigationInfo nav;
        nav.SessionID = s;
        nav.RecordBuffer = T->NewRecord();
        // Going forward starts before the first record and asks for the next; going backward
        // starts at the other end and asks for the prior one.
        nav.FirstPosition = forward;
        nav.LastPosition = !forward;
        nav.GetRecordMode = forward ? grmNext : grmPrior;
        int32_t steps = 0;
        do index->GetRecordBuffer(s, nav);
        while (nav.GetRecordResult == grrOK && ++steps < 100000);
        EXPECT_LT(steps, 100000);
      });
    }
    // Looks up the records 0, 30 and 59, whose keys lie in different parts of the tree.
    for (int32_t i : {0, kRecords / 2, kRecords - 1}) {
      run([&] {
        Fill(i);
        TVDBKeyPath path;
        index->GetIndexPosition(s, Ids[static_cast<size_t>(i)], T->Cursor->Record(), &path);
      });
      run([&] {
        Fill(i);
        index->GetRecNoByRecordID(s, Ids[static_cast<size_t>(i)], T->Cursor->Record(), nullptr);
      });
    }
    // Number 65 lies past the 60 records, so even a sound tree refuses it with 20075.
    run([&] { index->GetRecordIDByRecNo(s, kRecords + 5, nullptr); });
    run([&] {
      // Twenty more keys make the tree insert into damaged pages; the first error ends this run.
      for (int32_t i = kRecords; i < kRecords + 20; ++i) {
        Fill(i);
        T->Post();
      }
    });
    run([&] {
      // Deletes every second one of the original records.
      for (int32_t i = 0; i < kRecords; i += 2) T->Delete(Ids[static_cast<size_t>(i)]);
    });
    // Drops the uncommitted inserts and deletions.
    T->Table->CancelChanges();
    return codes;
  }

  std::unique_ptr<BTreeTable> T;
  std::vector<TVDBRecordID> Ids;
  std::vector<int32_t> LeftPath;

 private:
  std::unique_ptr<TVDBPage> FPage;
};

bool Has(const std::vector<int32_t>& codes, int32_t code) { return std::find(codes.begin(), codes.end(), code) != codes.end(); }

TEST(BTreeDamageTest, DamagedPagesGiveErrors) {
  {
    // The undamaged tree is the control: without it, codes seen in the cases could not be put down
    // to the damage.
    DamagedTree sound;
    ASSERT_GE(sound.LeftPath.size(), 3u) << "the tree needs a root, a node level and leaves";
    // Only the record number past the end is refused.
    for (int32_t code : sound.Exercise()) EXPECT_TRUE(code == 0 || code == 20075) << code;
  }
  struct Case {
    const char* name;
    std::function<void(DamagedTree&)> damage;
    int32_t checkCode;  // what CheckIntegrity raises
    int32_t alsoCode;   // raised by another operation too (0: none in particular)
  };
  // The cases write at fixed page offsets: 1 for the leaf mark, 2 and 6 for the left and right
  // neighbour, 11 for suffixes, 12 for KeyPrefixSize, 14 for EntryCount and 16 for the page
  // prefix. Entries begin at 18. A check code of -1 accepts any error from CheckIntegrity.
  const Case cases[] = {
      {"EntryCount past the page of a leaf",
       [](DamagedTree& d) { platform::PutLE16(d.Stored(d.LeftPath.back()) + 14, 0xFFFF); }, 20041, 0},
      {"EntryCount past the page of a node",
       [](DamagedTree& d) { platform::PutLE16(d.Stored(d.LeftPath[1]) + 14, 7); }, 20041, 0},
      {"a wrong KeyPrefixSize",
       [](DamagedTree& d) { platform::PutLE16(d.Stored(d.LeftPath[1]) + 12, 5); }, 20040, 0},
      {"a page prefix on a node", [](DamagedTree& d) { platform::PutLE16(d.Stored(d.LeftPath[1]) + 16, 70); }, 20040, 0},
      {"a page prefix on a leaf", [](DamagedTree& d) { platform::PutLE16(d.Stored(d.LeftPath.back()) + 16, 4); }, 20040, 0},
      {"suffixes on a leaf", [](DamagedTree& d) { d.Stored(d.LeftPath.back())[11] = 1; }, 20040, 0},
      {"a leaf whose right neighbour is itself",
       [](DamagedTree& d) {
         const int32_t leaf = d.LeftPath.back();
         platform::PutLE32(d.Stored(leaf) + 6, static_cast<uint32_t>(leaf));
       },
       20034, 20032},
      {"two leaves linked in a circle",
       [](DamagedTree& d) {
         const int32_t first = d.LeftPath.back();
         const int32_t second = static_cast<int32_t>(platform::GetLE32(d.Stored(first) + 6));
         // The right neighbour points back to the first leaf and the first leaf's left link points
         // to that neighbour, so walks in both directions run in a circle.
         platform::PutLE32(d.Stored(second) + 6, static_cast<uint32_t>(first));
         platform::PutLE32(d.Stored(first) + 2, static_cast<uint32_t>(second));
       },
       20034, 20032},
      {"a child that is the root",
       [](DamagedTree& d) {
         const int32_t node = d.LeftPath[1];
         const int32_t keySize = platform::GetLE16(d.Stored(node) + 12);
         // In a node each entry is a key followed by a 4-byte child number. This is the child of
         // entry 1: with a key size of 100 it lies at 18 + 104 + 100 = 222.
         platform::PutLE32(d.Stored(node) + 18 + (keySize + 4) + keySize, static_cast<uint32_t>(d.LeftPath[0]));
       },
       20034, 20032},
      {"a child outside the file",
       [](DamagedTree& d) {
         const int32_t node = d.LeftPath[1];
         const int32_t keySize = platform::GetLE16(d.Stored(node) + 12);
         // Entry 0 has its child number directly after its key, at 18 + keySize.
         platform::PutLE32(d.Stored(node) + 18 + keySize, 1000000);
       },
       10392, 0},
      {"a negative child",
       [](DamagedTree& d) {
         const int32_t node = d.LeftPath[1];
         const int32_t keySize = platform::GetLE16(d.Stored(node) + 12);
         // The cast stores the bit pattern of -7, which reads back as a negative page number.
         platform::PutLE32(d.Stored(node) + 18 + keySize, static_cast<uint32_t>(-7));
       },
       20072, 0},
      {"a node marked as leaf",
       [](DamagedTree& d) { d.Stored(d.LeftPath[1])[1] = 1; }, -1, 0},
      {"keys out of order in a leaf",
       [](DamagedTree& d) {
         uint8_t* p = d.Stored(d.LeftPath.back());
         // Leaves the first byte of the entry alone and overwrites the next ten, so that the first
         // key sorts after those that follow it.
         std::memset(p + 18 + 1, 'z', 10);
       },
       20028, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree for each case keeps one damage from mixing with another.
    DamagedTree d;
    c.damage(d);
    const std::vector<int32_t> codes = d.Exercise();
    if (c.checkCode > 0)
      EXPECT_EQ(codes[0], c.checkCode);
    else
      EXPECT_NE(codes[0], 0);
    if (c.alsoCode != 0) {
      EXPECT_TRUE(Has(codes, c.alsoCode)) << testing::PrintToString(codes);
    }
  }
}

}  // namespace
}  // namespace vdb
