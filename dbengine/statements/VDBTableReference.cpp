/*
 * Builds, copies and binds the tree of table references behind a FROM list. A join pushes the
 * present content of a reference down into a new left child, so the root object keeps its address
 * while the tree grows below it. Copying and binding both recurse through LeftTable and
 * RightTable. Each ON condition holds its own session and parameter bindings, which
 * UpdateExpressionParams replaces node by node.
 */
#include "dbengine/statements/VDBTableReference.h"

#include <typeinfo>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/dataset/Params.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/statements/VDBStatementMessages.h"
#include "dbengine/table/session/VDBBaseSession.h"

namespace vdb {

TVDBTableReference::TVDBTableReference() = default;
TVDBTableReference::~TVDBTableReference() = default;

void TVDBTableReference::MakeJoin(std::unique_ptr<TVDBTableReference> rightNode, TVDBJoinType joinType,
                                  bool isNatural, std::unique_ptr<TVDBWideStringList> fields,
                                  std::unique_ptr<TVDBExpression> onCondition) {
  // For A JOIN B JOIN C the first call turns A into (A, B) and the second into ((A, B), C). The
  // new node takes the join members too, because this reference may already be a join.
  auto former = std::make_unique<TVDBTableReference>();
  former->TableType = TableType;
  former->SessionName = std::move(SessionName);
  former->DatabaseName = std::move(DatabaseName);
  former->TableName = std::move(TableName);
  former->SubQuerySQL = std::move(SubQuerySQL);
  former->Params = std::move(Params);
  former->Pseudonym = std::move(Pseudonym);
  former->InMemory = InMemory;
  former->NaturalJoin = NaturalJoin;
  former->JoinType = JoinType;
  former->LeftTable = std::move(LeftTable);
  former->RightTable = std::move(RightTable);
  former->UsingFields = std::move(UsingFields);
  former->SearchCondition = std::move(SearchCondition);
  former->SystemTable = SystemTable;
  // A moved-from string has an unspecified value, so these are cleared explicitly.
  SubQuerySQL.clear();
  Pseudonym.clear();
  InMemory = false;
  SystemTable = false;
  // This must follow the moves above: former has to hold the old LeftTable before the member is
  // overwritten, or the earlier subtree would be destroyed.
  LeftTable = std::move(former);
  TableType = attJoinedTable;
  RightTable = std::move(rightNode);
  JoinType = joinType;
  NaturalJoin = isNatural;
  UsingFields = std::move(fields);
  SearchCondition = std::move(onCondition);
}

void TVDBTableReference::Assign(const TVDBTableReference* source) {
  if (source == nullptr) RaiseVDBError(12189, kMsgNilPointer);
  if (typeid(*source) != typeid(*this))
    RaiseVDBError(12190, kMsgInvalidClass,
                  {platform::Utf8ToUtf16(ClassName()), platform::Utf8ToUtf16(source->ClassName())});
  TableType = source->TableType;
  SessionName = source->SessionName;
  DatabaseName = source->DatabaseName;
  TableName = source->TableName;
  SubQuerySQL = source->SubQuerySQL;
  Params.reset();
  if (source->Params) {
    Params = std::make_unique<TParams>();
    Params->Assign(*source->Params);
  }
  Pseudonym = source->Pseudonym;
  InMemory = source->InMemory;
  NaturalJoin = source->NaturalJoin;
  JoinType = source->JoinType;
  SystemTable = source->SystemTable;
  // Copies one subtree by calling Assign on a fresh node, so the recursion goes as deep as the
  // join nesting. A missing child in the source leaves the target's child null.
  auto copyChild = [](const std::unique_ptr<TVDBTableReference>& from, std::unique_ptr<TVDBTableReference>& to) {
    to.reset();
    if (!from) return;
    to = std::make_unique<TVDBTableReference>();
    to->Assign(from.get());
  };
  copyChild(source->LeftTable, LeftTable);
  copyChild(source->RightTable, RightTable);
  UsingFields.reset();
  if (source->UsingFields) {
    UsingFields = std::make_unique<TVDBWideStringList>(0, 10, 100);
    UsingFields->Assign(source->UsingFields.get());
  }
  SearchCondition.reset();
  if (source->SearchCondition) {
    // The copy starts out with the source's session and local parameters; UpdateExpressionParams
    // can bind it to others later.
    SearchCondition = std::make_unique<TVDBExpression>(source->SearchCondition->GetSession(),
                                                       source->SearchCondition->GetLocalParams());
    SearchCondition->Assign(source->SearchCondition.get(), true);
  }
}

void TVDBTableReference::UpdateExpressionParams(TVDBStoredFunction* storedFunction, TVDBBaseSession* session,
                                                TVDBSQLParams* params) {
  if (LeftTable) LeftTable->UpdateExpressionParams(storedFunction, session, params);
  if (RightTable) RightTable->UpdateExpressionParams(storedFunction, session, params);
  // Conditions are bound before the null test on the session, so a null session is passed on to
  // them as well, while the names below stay unchanged.
  if (SearchCondition) {
    SearchCondition->SetStoredFunction(storedFunction);
    SearchCondition->SetSession(session);
    SearchCondition->SetLocalParams(params);
    SearchCondition->UpdateExpressionParams();
  }
  if (session == nullptr) return;
  SessionName = session->GetSessionName();
  // A reference not yet marked in-memory takes both the flag and the database name from the
  // session, replacing a name it already had. Once the flag is set, later calls keep the name.
  if (!InMemory) {
    InMemory = session->GetInMemory();
    DatabaseName = session->GetDatabaseName();
  }
  // Matters for a reference that was already in-memory on entry and has no database name.
  if (DatabaseName.empty()) DatabaseName = session->GetDatabaseName();
}

}  // namespace vdb
