/*
 * Lends out parsed search conditions and takes them back, with UseCount as the mark of whether an
 * item is free. A request first looks for a free item with the same key hash and options and
 * rebinds its field nodes; failing that, it parses a new one. The vector owns the items and
 * borrowers hold bare pointers.
 */
#include "dbengine/sql/expr/VDBFindRecordCache.h"

#include "dbengine/sql/expr/VDBExprNodeField.h"
#include "dbengine/table/session/VDBCursor.h"

namespace vdb {

namespace {

// Points the item's field nodes at the borrower's cursor; the nodes' own options stay.
void BindFields(TVDBExprNode* node, TVDBCursor* cursor) {
  if (node == nullptr) return;
  // A field node ends the descent; other nodes only pass the cursor on to their children.
  if (auto* f = dynamic_cast<TVDBExprNodeField*>(node)) {
    f->AssignCursor(cursor);
    return;
  }
  for (int32_t i = 0; i < node->GetChildrenCount(); ++i) BindFields(node->GetChild(i), cursor);
}

}  // namespace

TVDBFindRecordCache::TVDBFindRecordCache(TVDBTableData* tableData) : FTableData(tableData) {}

TVDBFindRecordCache::~TVDBFindRecordCache() { Clear(true); }

TVDBFindRecordCacheItem* TVDBFindRecordCache::GetCacheItem(TVDBCursor* cursor, const String& keyFields,
                                                          bool caseInsensitive, bool partialKey) {
  std::lock_guard<std::recursive_mutex> lock(FSync);
  const uint32_t crc = HashNameWide(keyFields, true);
  for (auto& item : FItems) {
    if (item->KeyCRC != crc || item->CaseInsensitive != caseInsensitive || item->PartialKey != partialKey ||
        item->UseCount != 0)
      continue;
    BindFields(item->Expression->GetRootExprNode(), cursor);
    item->UseCount = 1;
    return item.get();
  }
  auto item = std::make_unique<TVDBFindRecordCacheItem>();
  item->KeyCRC = crc;
  item->CaseInsensitive = caseInsensitive;
  item->PartialKey = partialKey;
  item->Params = std::make_unique<TVDBSQLParams>();
  TVDBWideStringList names;
  SplitNameList(keyFields, names);
  for (int32_t i = 0; i < names.GetCount(); ++i) item->Params->AddCreated();
  item->Expression = std::make_unique<TVDBExpression>(cursor != nullptr ? cursor->GetSession() : nullptr,
                                                      item->Params.get());
  // A parse error leaves here before the item joins FItems, so a bad field name adds nothing to
  // the cache.
  item->Expression->ParseForLocate(cursor, names, caseInsensitive, partialKey);
  item->UseCount = 1;
  // Growth of the vector moves the owning pointers, not the items, so pointers already lent stay
  // valid.
  FItems.push_back(std::move(item));
  return FItems.back().get();
}

void TVDBFindRecordCache::PutCacheItem(TVDBFindRecordCacheItem* item) {
  std::lock_guard<std::recursive_mutex> lock(FSync);
  // Only addresses are compared, and the count test stops a second return from wrapping the
  // unsigned count below zero.
  for (auto& own : FItems)
    if (own.get() == item && own->UseCount > 0) --own->UseCount;
}

void TVDBFindRecordCache::Clear(bool clearAll) {
  std::lock_guard<std::recursive_mutex> lock(FSync);
  // Lent items go too, so no borrower may use its pointer afterwards.
  if (clearAll) {
    FItems.clear();
    return;
  }
  std::erase_if(FItems, [](const std::unique_ptr<TVDBFindRecordCacheItem>& item) { return item->UseCount == 0; });
}

int32_t TVDBFindRecordCache::GetCount() {
  std::lock_guard<std::recursive_mutex> lock(FSync);
  return static_cast<int32_t>(FItems.size());
}

}  // namespace vdb
