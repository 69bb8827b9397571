// The random model test of a dataset, for the tests of any TDataSet descendant: every step (moves,
// inserts, appends, edits, deletes, bookmarks, another user's change with Refresh, InsertRecord and
// AppendRecord) is done on the dataset and on a plain model of its rows, then position, flags,
// record number, field values and a data link's window are compared.
//
// The dataset has the fields ID (integer) and Name (text); a TRandomWalkTarget gives it and says how
// the dataset orders its rows: where they were inserted, or by ID (an index). GoogleTest assertions
// report every difference; the caller stops at the first failure.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbengine/dataset/DB.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace vdb::testing {

// The dataset under test and what the walk needs beside it.
class TRandomWalkTarget {
 public:
  virtual ~TRandomWalkTarget() = default;
  // The open dataset.
  virtual TDataSet& DataSet() = 0;
  // Adds a row as another user would.
  virtual void AddRowDirect(int32_t id, const String& name) = 0;
  // Gives the row (its position in the model and its ID) a new name as another user would.
  virtual void WriteNameDirect(size_t row, int32_t id, const String& name) = 0;
  // True: the rows stay in ID order; false: a row stays where it was inserted.
  virtual bool OrderedByID() const = 0;
  // RecNo of the dataset while it is empty.
  virtual int32_t EmptyRecNo() const = 0;
  // Whether a deleted row's bookmark may come to name a row added later (a storage that reuses the
  // places of deleted records).
  virtual bool ReusesBookmarks() const { return false; }
};

// A link that asks for a number of buffers and counts what it hears.
class CountingLink : public TDataLink {
 public:
  int32_t Changes = 0;
 protected:
  void RecordChanged(TField*) override { ++Changes; }
};

class RandomWalk {
 public:
  RandomWalk(uint64_t seed, int32_t linkBuffers, TRandomWalkTarget& target)
      : FRandom(seed), FTarget(target), FDataSet(target.DataSet()), FSource(nullptr) {
    for (int i = 0; i < 6; ++i) AddModelRow();
    FDataSet.First();
    FCur = 0;
    FBof = true;
    FEof = false;
    if (linkBuffers > 0) {
      FSource.SetDataSet(&FDataSet);
      FLink.SetDataSource(&FSource);
      FLink.SetBufferCount(linkBuffers);
    }
    FBufferCount = std::max(1, linkBuffers);
  }
  ~RandomWalk() {
    FLink.SetDataSource(nullptr);
    FSource.SetDataSet(nullptr);
  }

  void Step(int32_t stepNo) {
    const int32_t n = static_cast<int32_t>(FModel.size());
    const int op = static_cast<int>(FRandom() % 16);
    SCOPED_TRACE("step " + std::to_string(stepNo) + " op " + std::to_string(op));
    switch (op) {
      case 0: Move(1); break;
      case 1: Move(-1); break;
      case 2:
        FDataSet.First();
        FCur = n > 0 ? 0 : -1;
        FBof = true;
        FEof = n == 0;
        break;
      case 3:
        FDataSet.Last();
        FCur = n - 1;
        FEof = true;
        FBof = n == 0;
        break;
      case 4: Move(static_cast<int32_t>(FRandom() % 13) - 6); break;
      case 5:
      case 6: {  // insert, then post or cancel
        FDataSet.Insert();
        const int32_t id = NewId();
        const String name = u"i" + platform::IntToStr(id);
        FDataSet.FieldByName(u"ID").SetAsInteger(id);
        FDataSet.FieldByName(u"Name").SetAsString(name);
        if (op == 5) {
          FDataSet.Post();
          FCur = InsertModelRow(n == 0 ? 0 : FCur, id, name);
        } else {
          FDataSet.Cancel();
        }
        Resynced();
        break;
      }
      case 7:
      case 8: {  // append, then post or cancel
        FDataSet.Append();
        const int32_t id = NewId();
        const String name = u"a" + platform::IntToStr(id);
        FDataSet.FieldByName(u"ID").SetAsInteger(id);
        FDataSet.FieldByName(u"Name").SetAsString(name);
        if (op == 7) {
          FDataSet.Post();
          FCur = InsertModelRow(static_cast<int32_t>(FModel.size()), id, name);
        } else {
          FDataSet.Cancel();
          FCur = static_cast<int32_t>(FModel.size()) - 1;
        }
        Resynced();
        break;
      }
      case 9:
      case 10: {  // edit, then post or cancel
        if (n == 0) return;
        FDataSet.Edit();
        const String name = u"e" + platform::IntToStr(FNextName++);
        FDataSet.FieldByName(u"Name").SetAsString(name);
        if (op == 9) {
          FDataSet.Post();
          FModel[static_cast<size_t>(FCur)].Name = name;
        } else {
          FDataSet.Cancel();
        }
        Resynced();
        break;
      }
      case 11:
        if (n == 0) return;
        FDataSet.Delete();
        FModel.erase(FModel.begin() + FCur);
        FCur = std::min(FCur, static_cast<int32_t>(FModel.size()) - 1);
        Resynced();
        break;
      case 12: {  // keep a bookmark, or jump to one kept earlier
        if (FBookmarks.empty() || FRandom() % 2 == 0) {
          if (n > 0) FBookmarks.push_back({FModel[static_cast<size_t>(FCur)].Id, FDataSet.GetBookmark()});
          return;
        }
        const auto& [id, bookmark] = FBookmarks[FRandom() % FBookmarks.size()];
        const int32_t target = IndexOf(id);
        if (target < 0 && FTarget.ReusesBookmarks() && FDataSet.BookmarkValid(bookmark)) {
          // The row was deleted and its place taken by a later one: the jump lands there.
          FDataSet.GotoBookmark(bookmark);
          FCur = IndexOf(FDataSet.FieldByName(u"ID").GetAsInteger());
          ASSERT_GE(FCur, 0);
          Resynced();
          break;
        }
        if (target < 0) {
          // The row was deleted: the jump is refused and nothing moves.
          EXPECT_FALSE(FDataSet.BookmarkValid(bookmark));
          EXPECT_THROW(FDataSet.GotoBookmark(bookmark), platform::EDatabaseError);
          return;
        }
        FDataSet.GotoBookmark(bookmark);
        FCur = target;
        Resynced();
        break;
      }
      case 13: {  // another user changes a row; Refresh shows it
        if (n > 0) {
          const size_t row = FRandom() % FModel.size();
          const String name = u"x" + platform::IntToStr(FNextName++);
          FTarget.WriteNameDirect(row, FModel[row].Id, name);
          FModel[row].Name = name;
        }
        FDataSet.Refresh();
        Resynced();
        break;
      }
      case 14:
      case 15: {  // InsertRecord / AppendRecord
        const int32_t id = NewId();
        const String name = u"r" + platform::IntToStr(id);
        if (op == 14) {
          FDataSet.InsertRecord({TOleVariant::FromInteger(id), TOleVariant::FromOleStr(name)});
          FCur = InsertModelRow(n == 0 ? 0 : FCur, id, name);
        } else {
          FDataSet.AppendRecord({TOleVariant::FromInteger(id), TOleVariant::FromOleStr(name)});
          FCur = InsertModelRow(static_cast<int32_t>(FModel.size()), id, name);
        }
        Resynced();
        break;
      }
    }
    Check();
  }

  void Check() {
    const int32_t n = static_cast<int32_t>(FModel.size());
    ASSERT_EQ(FDataSet.GetState(), dsBrowse);
    EXPECT_EQ(FDataSet.GetBof(), FBof);
    EXPECT_EQ(FDataSet.GetEof(), FEof);
    EXPECT_EQ(FDataSet.IsEmpty(), n == 0);
    EXPECT_EQ(FDataSet.GetRecNo(), n == 0 ? FTarget.EmptyRecNo() : FCur + 1);
    EXPECT_EQ(FDataSet.GetRecordsInWindow(), std::min(n, FBufferCount));
    if (n == 0) return;
    ExpectRow(FCur);
    if (!FLink.GetActive()) return;
    // Every row of the link's window is the model's row at the same distance from the active one.
    const int32_t active = FLink.GetActiveRecord();
    ASSERT_GE(active, 0);
    ASSERT_LT(active, FLink.GetRecordCount());
    EXPECT_EQ(FLink.GetRecordCount(), std::min(n, FBufferCount));
    for (int32_t i = 0; i < FLink.GetRecordCount(); ++i) {
      FLink.SetActiveRecord(i);
      ExpectRow(FCur - active + i);
    }
    FLink.SetActiveRecord(active);
  }

 private:
  struct ModelRow {
    int32_t Id;
    String Name;
  };

  // A new ID: the next one, or, for a dataset in ID order, a random unused one (so that new rows
  // land anywhere in the order).
  int32_t NewId() {
    if (!FTarget.OrderedByID()) return FNextId++;
    for (;;) {
      const auto id = static_cast<int32_t>(1 + FRandom() % 1000000);
      if (FUsedIds.insert(id).second) return id;
    }
  }
  // Puts the row at the dataset's place for it (at, or its ID's place) and gives that position.
  int32_t InsertModelRow(int32_t at, int32_t id, const String& name) {
    if (FTarget.OrderedByID())
      at = static_cast<int32_t>(std::lower_bound(FModel.begin(), FModel.end(), id,
                                                 [](const ModelRow& r, int32_t v) { return r.Id < v; }) -
                                FModel.begin());
    FModel.insert(FModel.begin() + at, {id, name});
    return at;
  }
  void AddModelRow() {
    const int32_t id = NewId();
    const String name = u"d" + platform::IntToStr(id);
    FTarget.AddRowDirect(id, name);
    InsertModelRow(static_cast<int32_t>(FModel.size()), id, name);
  }
  void Move(int32_t k) {
    const int32_t n = static_cast<int32_t>(FModel.size());
    FDataSet.MoveBy(k);
    if ((k > 0 && FEof) || (k < 0 && FBof) || k == 0) return;
    FBof = FEof = false;
    const int32_t target = FCur + k;
    if (target >= n) {
      FCur = n - 1;
      FEof = true;
    } else if (target < 0) {
      FCur = 0;
      FBof = true;
    } else {
      FCur = target;
    }
  }
  void Resynced() {
    const bool empty = FModel.empty();
    FBof = FEof = empty;
    if (empty) FCur = -1;
  }
  int32_t IndexOf(int32_t id) const {
    for (size_t i = 0; i < FModel.size(); ++i)
      if (FModel[i].Id == id) return static_cast<int32_t>(i);
    return -1;
  }
  void ExpectRow(int32_t index) {
    ASSERT_GE(index, 0);
    ASSERT_LT(index, static_cast<int32_t>(FModel.size()));
    EXPECT_EQ(FDataSet.FieldByName(u"ID").GetAsInteger(), FModel[static_cast<size_t>(index)].Id);
    EXPECT_EQ(FDataSet.FieldByName(u"Name").GetAsString(), FModel[static_cast<size_t>(index)].Name);
  }

  std::mt19937_64 FRandom;
  TRandomWalkTarget& FTarget;
  TDataSet& FDataSet;
  TDataSource FSource;
  CountingLink FLink;
  std::vector<ModelRow> FModel;
  std::set<int32_t> FUsedIds;
  std::vector<std::pair<int32_t, TBookmark>> FBookmarks;
  int32_t FCur = -1;
  bool FBof = true, FEof = true;
  int32_t FNextId = 1;
  int32_t FNextName = 1;
  int32_t FBufferCount = 1;
};

}  // namespace vdb::testing
