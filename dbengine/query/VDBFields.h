// TVDBFields: the list of select-list items (TVDBSelectListItem) that a SELECT statement parses and
// hands to an operator's SetResultFields; also GROUP BY lists and the field lists of join keys.
//
// Ownership: the list owns the expressions of its items (ValueExpr) until an operator takes one
// over and clears the item's reference. Append copies an item's reference, not its expression;
// Assign copies every expression with its whole node tree.
// Errors: EVDBException 12196 (Assign from nullptr), 12197 (Assign from another class).
// One thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "dbengine/sql/expr/VDBExprNode.h"

namespace vdb {

class TVDBBaseSession;
class TVDBStoredFunction;

class TVDBFields {
 public:
  TVDBFields() = default;
  virtual ~TVDBFields();
  TVDBFields(const TVDBFields&) = delete;
  TVDBFields& operator=(const TVDBFields&) = delete;
  virtual const char* ClassName() const { return "TVDBFields"; }

  void Append(const TVDBSelectListItem& item);
  // Frees the items' expressions, wipes their names and empties the list.
  void Clear();
  void Assign(const TVDBFields* source);
  // Sets the stored function, session and parameters of every item's expression.
  void UpdateExpressionParams(TVDBStoredFunction* storedFunction, TVDBBaseSession* session, TVDBSQLParams* params);

  int32_t GetItemCount() const { return static_cast<int32_t>(Items.size()); }

  std::vector<TVDBSelectListItem> Items;
  bool CaseInsensitive = false;
};

}  // namespace vdb
