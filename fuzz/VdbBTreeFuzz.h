// The B-tree index of vdb_btree_fuzz.cpp and of its seed writer: a table object over a memory page
// store with one of three key layouts, its index on root page 0, and record buffers made from a
// number. Input and seed form: byte 0 the layout (mod 3), byte 1 the page count (mod 16, plus 1),
// then the pages' bytes in page order (4096 each, missing bytes zero).
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "dbengine/storage/btree/VDBBTree.h"
#include "dbengine/storage/pages/VDBPageManager.h"
#include "dbengine/table/session/VDBBaseEngine.h"
#include "platform/Bytes.h"

namespace vdbfuzz {

class BTreeFuzzTable {
 public:
  static constexpr int32_t SessionID = 1;

  explicit BTreeFuzzTable(uint8_t layout) : FLayout(layout % 3) {
    FDatabase.SetPageManager(&FStore);
    FTable = std::make_unique<vdb::TVDBTableData>(&FDatabase);
    FTable->CreateSequenceManager();
    vdb::TVDBFieldDefs fields;
    auto add = [&](const char16_t* name, vdb::TVDBAdvancedFieldType type, int32_t size) {
      vdb::TVDBFieldDef* f = fields.AddCreated();
      f->SetName(name);
      f->SetFieldDefDataType(type, size);
      fields.RecalcFieldOffsets();
    };
    vdb::TVDBIndexDefs indexes;
    vdb::TVDBIndexDef* def = indexes.AddCreated();
    def->SetName(u"IDX");
    if (FLayout == 0) {
      add(u"K", vdb::aftInteger, 0);
      def->AssignByNames({u"K"}, {u"ASC"}, {u"CASE"});
    } else if (FLayout == 1) {
      add(u"T", vdb::aftWideString, 8);
      add(u"K", vdb::aftInteger, 0);
      def->AssignByNames({u"T", u"K"}, {u"DESC", u"ASC"}, {u"NO_CASE", u"CASE"});
    } else {
      add(u"S", vdb::aftString, 600);
      def->AssignByNames({u"S"}, {u"ASC"}, {u"CASE"});
    }
    FTable->CreateFieldManager(fields);
    FTable->CreateIndexManager(indexes);
    FDef.Assign(*FTable->GetIndexManager()->GetIndexDefs().GetIndexDef(0));
    Index = std::make_unique<vdb::TVDBBTreeIndex>(FTable->GetIndexManager());
  }
  ~BTreeFuzzTable() {
    Index.reset();
    try {
      FTable->CancelChanges();
    } catch (...) {
    }
    FTable.reset();
  }

  // An empty index whose root is the first page of the store (page 0 of a new store).
  void Create() {
    const std::vector<int32_t> pages = FTable->AllocateIndexPages(SessionID, 1);
    Index->CreateIndex(SessionID, pages[0], FDef);
  }
  // The index over pages already in the store, rooted at page 0.
  void Open() {
    FDef.SetRootPageNo(0);
    Index->OpenIndex(FDef);
  }
  // Writes pages into the store (allocating them) from page 0 on.
  void LoadPages(const uint8_t* data, size_t size, int32_t pageCount) {
    for (int32_t no = 0; no < pageCount; ++no) {
      const int32_t page = FStore.DirectAddPage();
      vdb::TVDBPage p(&FStore, nullptr);
      p.SetPageNo(page);
      FStore.InitPage(&p);
      const size_t at = static_cast<size_t>(no) * PageSize();
      if (at < size) std::memcpy(p.GetPageBuffer(), data + at, std::min(size - at, PageSize()));
    }
  }
  void Apply() { FTable->ApplyChanges(FTable->GetTableState().TableState, vdb::dbstNone, 0); }
  size_t PageSize() const { return static_cast<size_t>(FStore.GetPageSize()); }
  vdb::TVDBMemoryPageManager& Store() { return FStore; }

  // A record whose key columns come from n (every 11th one NULL).
  const std::vector<uint8_t>& Record(uint32_t n) {
    FRecord.assign(static_cast<size_t>(FTable->GetMemoryRecordSize()), 0);
    const vdb::TVDBFieldDefs& fields = FTable->GetFieldManager()->GetFieldDefs();
    for (int32_t i = 0; i < fields.GetCount(); ++i) {
      const vdb::TVDBFieldDef& f = *fields.GetDef(i);
      uint8_t* p = FRecord.data() + f.GetMemoryOffset();
      if ((n + static_cast<uint32_t>(i)) % 11 == 0) {
        vdb::SetNullBit(FRecord.data(), i, true);
        continue;
      }
      if (f.GetBaseFieldType() == vdb::bftSignedInt32) {
        platform::PutLE32(p, n * 7919u % 1000u);
      } else if (f.GetBaseFieldType() == vdb::bftWideVarchar) {
        for (uint32_t k = 0; k < 1 + n % 7; ++k) platform::PutLE16(p + 2 * k, static_cast<uint16_t>(u'a' + (n / (k + 1)) % 5));
      } else {
        const uint32_t length = 1 + n % static_cast<uint32_t>(f.GetMemoryDataSize() - 1);
        for (uint32_t k = 0; k < length; ++k) p[k] = static_cast<uint8_t>('A' + (n >> (k % 5)) % 3);
      }
    }
    return FRecord;
  }

  std::unique_ptr<vdb::TVDBBTreeIndex> Index;

 private:
  uint8_t FLayout;
  vdb::TVDBMemoryPageManager FStore;
  vdb::TVDBDatabaseData FDatabase;
  std::unique_ptr<vdb::TVDBTableData> FTable;
  vdb::TVDBIndexDef FDef;
  std::vector<uint8_t> FRecord;
};

}  // namespace vdbfuzz
