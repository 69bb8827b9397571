#include "dbengine/sql/expr/VDBFindRecordCache.h"

#include <gtest/gtest.h>

#include "dbengine/sql/expr/VDBExprTestUtil.h"

namespace vdb {
namespace {

TEST(FindRecordCacheTest, ItemsAreKeyedByFieldsAndOptionsAndLentToOneCallerAtATime) {
  ExprTestCursor a({{u"Name", aftString, 20}, {u"Id", aftInteger, 0}});
  ExprTestCursor b({{u"Name", aftString, 20}, {u"Id", aftInteger, 0}});
  a.SetText(u"Name", u"Settings");
  b.SetText(u"Name", u"Other");
  TVDBFindRecordCache cache(nullptr);
  TVDBFindRecordCacheItem* first = cache.GetCacheItem(&a, u"Name", false, false);
  // The same fields in another letter case, while the first item is out: a second item.
  TVDBFindRecordCacheItem* second = cache.GetCacheItem(&b, u"NAME", false, false);
  EXPECT_NE(first, second);
  TVDBVariant settings(bftWideVarchar);
  settings.SetAsWideString(u"Settings");
  first->Expression->SetLocateParams({&settings});
  second->Expression->SetLocateParams({&settings});
  EXPECT_TRUE(first->Expression->GetResult());
  EXPECT_FALSE(second->Expression->GetResult());
  // Other options never share an item.
  TVDBFindRecordCacheItem* partial = cache.GetCacheItem(&a, u"Name", false, true);
  EXPECT_NE(partial, first);
  EXPECT_NE(partial, second);
  cache.PutCacheItem(partial);
  EXPECT_EQ(cache.GetCount(), 3);
  // Given back, an item is lent again, bound to the new borrower's cursor.
  cache.PutCacheItem(first);
  TVDBFindRecordCacheItem* again = cache.GetCacheItem(&b, u"name", false, false);
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->UseCount, 1u);
  again->Expression->SetLocateParams({&settings});
  EXPECT_FALSE(again->Expression->GetResult());
  b.SetText(u"Name", u"Settings");
  EXPECT_TRUE(again->Expression->GetResult());
  // Clear without clear-all keeps what is still lent.
  cache.Clear(false);
  EXPECT_EQ(cache.GetCount(), 2);
  cache.PutCacheItem(again);
  cache.PutCacheItem(second);
  cache.PutCacheItem(second);  // already back: nothing changes
  EXPECT_EQ(second->UseCount, 0u);
  cache.Clear(false);
  EXPECT_EQ(cache.GetCount(), 0);
  EXPECT_EQ(ExprErrorOf([&] { cache.GetCacheItem(&a, u"Nope", false, false); }), 30115);
  EXPECT_EQ(cache.GetCount(), 0);
}

}  // namespace
}  // namespace vdb
