/*
 * Keeps a list of select-list items and the expressions they point to. Assign replaces the whole
 * list with deep copies, emptying it through Clear first, and the destructor ends in Clear too, so
 * that is where expressions still held by the list are freed. UpdateExpressionParams rebinds the
 * expressions in place.
 */
#include "dbengine/query/VDBFields.h"

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "platform/Text.h"

namespace vdb {

TVDBFields::~TVDBFields() { Clear(); }

void TVDBFields::Append(const TVDBSelectListItem& item) { Items.push_back(item); }

void TVDBFields::Clear() {
  for (TVDBSelectListItem& item : Items) {
    delete item.ValueExpr;
    item.ValueExpr = nullptr;
    WipeWideString(item.TableName, true);
    WipeWideString(item.FieldName, true);
    WipeWideString(item.Pseudonym, true);
  }
  Items.clear();
}

void TVDBFields::Assign(const TVDBFields* source) {
  if (source == nullptr) throw EVDBException(12196, u"Nil pointer occured");
  // Compares the class names as text, since equal names need not share one address.
  if (std::string_view(source->ClassName()) != ClassName())
    throw EVDBException(12197,
                        u"Error in Assign method - invalid source class. Self.ClassName = %s, Source.ClassName = %s",
                        {platform::Utf8ToUtf16(ClassName()), platform::Utf8ToUtf16(source->ClassName())});
  // Must come before Clear, which would otherwise free the very expressions about to be copied.
  if (source == this) return;
  Clear();
  Items.resize(source->Items.size());
  for (size_t i = 0; i < Items.size(); ++i) {
    const TVDBSelectListItem& from = source->Items[i];
    TVDBSelectListItem& to = Items[i];
    if (from.ValueExpr != nullptr) {
      auto copy = std::make_unique<TVDBExpression>(from.ValueExpr->GetSession(), from.ValueExpr->GetLocalParams());
      // The flag is this list's own, not the source's, so it has to be set before Assign is
      // called.
      copy->SetCaseInsensitive(CaseInsensitive);
      // Until release the unique_ptr owns the copy, so an exception here leaks nothing.
      copy->Assign(from.ValueExpr, true);
      to.ValueExpr = copy.release();
    }
    to.TableName = from.TableName;
    to.AllFields = from.AllFields;
    to.FieldName = from.FieldName;
    to.IsExpression = from.IsExpression;
    to.Pseudonym = from.Pseudonym;
  }
}

void TVDBFields::UpdateExpressionParams(TVDBStoredFunction* storedFunction, TVDBBaseSession* session,
                                        TVDBSQLParams* params) {
  for (TVDBSelectListItem& item : Items) {
    if (item.ValueExpr == nullptr) continue;
    item.ValueExpr->SetStoredFunction(storedFunction);
    item.ValueExpr->SetSession(session);
    item.ValueExpr->SetLocalParams(params);
  }
}

}  // namespace vdb
