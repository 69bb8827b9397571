// TVDBBatchMove: moves the records of a source dataset (a table or query component) into a
// destination table: appending them, updating the destination records of the same key, doing
// either, recreating the destination with the source's structure and then appending, or deleting
// the destination records of the source's keys. Update, append-update and delete need an active
// index on the destination; the key is the source's values of that index's fields.
//
// With UseTransactions the work runs in transactions of its own on the destination's database,
// committed every CommitCount records (the last commit flushes the file buffers); a transaction the
// caller has open there raises 10814 before anything moves; a failure rolls back the open
// transaction and passes on, so records of earlier commits stay. Without UseTransactions the move
// runs in whatever transaction the caller has open and never ends it. RecordCount above 0 moves at most
// that many records from the source's current one. Fields pair by Mappings lines ("dest=source", or
// one name for both), else by position. Three optional side tables (created in the destination's
// database under the names given) receive source records whose values did not survive the copy
// (ProblemTableName), destination records replaced or deleted (ChangedTableName) and source records
// the destination refused (KeyViolTableName). A refused or trimmed record raises unless
// AbortOnKeyViol / AbortOnProblem are off; a change that is abandoned is cancelled first, so it never
// reaches the destination. OnProgress receives the fraction of records done (0 to 1) and may abort:
// the open transaction is rolled back and Execute returns.
//
// Source and destination are links, dropped when those components go away; the side tables belong
// to the component during Execute only. Misuse raises database errors (the component's name in
// front); engine failures pass on. Execute puts both datasets back as they were (open or closed; the
// source on its record, the destination on its first). One thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "dbengine/components/VDBProgress.h"
#include "dbengine/dataset/Component.h"
#include "dbengine/dataset/StringList.h"
#include "platform/Types.h"

namespace vdb {

class TField;
class TVDBDataSet;
class TVDBTable;

enum TVDBBatchMode : uint8_t { batAppend, batUpdate, batAppendUpdate, batCopy, batDelete };

class TVDBBatchMove : public TComponent {
 public:
  explicit TVDBBatchMove(TComponent* owner);
  ~TVDBBatchMove() override;

  // ---- Properties ----
  TVDBTableProgress OnProgress;
  TVDBTable* GetDestination() const { return FDestination; }
  void SetDestination(TVDBTable* value);
  TVDBDataSet* GetSource() const { return FSource; }
  void SetSource(TVDBDataSet* value);
  TVDBBatchMode GetMode() const { return FMode; }
  void SetMode(TVDBBatchMode value) { FMode = value; }
  bool GetAbortOnKeyViol() const { return FAbortOnKeyViol; }
  void SetAbortOnKeyViol(bool value) { FAbortOnKeyViol = value; }
  bool GetAbortOnProblem() const { return FAbortOnProblem; }
  void SetAbortOnProblem(bool value) { FAbortOnProblem = value; }
  bool GetUseTransactions() const { return FUseTransactions; }
  void SetUseTransactions(bool value) { FUseTransactions = value; }
  int64_t GetCommitCount() const { return FCommitCount; }
  void SetCommitCount(int64_t value) { FCommitCount = value; }
  int64_t GetRecordCount() const { return FRecordCount; }
  void SetRecordCount(int64_t value) { FRecordCount = value; }
  TStringList& GetMappings() { return FMappings; }
  void SetMappings(const TStringList& value) { FMappings.Assign(value); }
  const String& GetKeyViolTableName() const { return FKeyViolTableName; }
  void SetKeyViolTableName(const String& value) { FKeyViolTableName = value; }
  const String& GetProblemTableName() const { return FProblemTableName; }
  void SetProblemTableName(const String& value) { FProblemTableName = value; }
  const String& GetChangedTableName() const { return FChangedTableName; }
  void SetChangedTableName(const String& value) { FChangedTableName = value; }

  // ---- Results of the last run ----
  int64_t GetMovedCount() const { return FMovedCount; }
  int64_t GetKeyViolCount() const { return FKeyViolCount; }
  int64_t GetProblemCount() const { return FProblemCount; }
  int64_t GetChangedCount() const { return FChangedCount; }

  void Execute();
  void Notification(TComponent* component, TOperation operation) override;

 private:
  struct FieldPair {
    TField* Dest = nullptr;
    TField* Source = nullptr;
  };

  void RecreateDestination();
  void MakeSideTables();
  TVDBTable* MakeSideTable(const String& name, TVDBDataSet& structure);
  void FreeSideTables();
  void PairFields();
  void MoveRecords();
  // The step of the mode for the current source record.
  void MoveRecord(TVDBBatchMode mode);
  // Sets the destination's key from the source and looks it up.
  bool FindDestinationKey();
  // Copies the pairs into the pending destination record; false (the change cancelled) when a value
  // did not survive and AbortOnProblem is off.
  bool CopyFields();
  // Posts the pending destination record; false (the change cancelled) when it was refused and
  // AbortOnKeyViol is off.
  bool PostDestination();
  // Runs a destination change; a refusal raises with AbortOnKeyViol, else counts and logs it.
  template <typename Fn>
  bool Refusable(Fn change);
  void CancelPendingChange();
  // With UseTransactions the move runs in transactions of its own: one the caller left open on the
  // destination's database raises 10814 before anything moves.
  void RefuseCallersTransaction();
  void StartTransactionIfNone();
  void RollbackIfOpen();
  void ReportProgress(double value, bool& abort);

  TVDBTable* FDestination = nullptr;  // link
  TVDBDataSet* FSource = nullptr;     // link
  TVDBTable* FProblemTable = nullptr;   // owned during Execute
  TVDBTable* FChangedTable = nullptr;   // owned during Execute
  TVDBTable* FKeyViolTable = nullptr;   // owned during Execute
  TVDBBatchMode FMode = batAppend;
  bool FAbortOnKeyViol = true;
  bool FAbortOnProblem = true;
  bool FUseTransactions = true;
  int64_t FCommitCount = 1000;
  int64_t FRecordCount = 0;
  int64_t FMovedCount = 0;
  int64_t FKeyViolCount = 0;
  int64_t FProblemCount = 0;
  int64_t FChangedCount = 0;
  TStringList FMappings;
  String FKeyViolTableName;
  String FProblemTableName;
  String FChangedTableName;
  std::vector<FieldPair> FPairs;
};

}  // namespace vdb
