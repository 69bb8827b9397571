// The dataset class library: the base on which the engine's dataset components (tables, queries)
// stand, and the objects their users see (fields, parameters, data sources, links). It depends on
// platform only; nothing here knows the engine.
//
// Ownership. Components (TComponent) form an owner tree: an owner frees what it owns, the last added
// first, and a component tells those that asked (FreeNotification) when it goes. A dataset owns its
// fields, field definitions and record buffers; data sources and links are not owned by the dataset
// or by each other: whichever goes first detaches the other, so freeing an owner leaves no link to a
// freed child. A TMasterDataLink belongs to the dataset that follows through it.
//
// Threads. A dataset, its fields, sources and links are used by one thread at a time; nothing here
// locks.
//
// Errors. Misuse raises platform::EDatabaseError through DatabaseError ("Name: message" when the
// component has a name). A descendant's errors pass through unchanged. An operation that raises
// leaves the dataset in a state from which the user can go on: a failed open leaves it closed with
// every buffer freed, a failed post leaves it in edit or insert with nothing posted, a failed
// insert or delete restores the buffer window.
//
// When TDataSet calls the operations a descendant supplies:
// - Open: OpenCursor(false) -> InternalOpen (the descendant reads its definitions, makes default
//   fields with CreateFields when the dataset has none, binds them with BindFields and sets
//   BookmarkSize), then buffers are allocated (AllocRecordBuffer, BufferCount + 1) and filled by
//   GetRecord(gmNext). A raise anywhere closes again: CloseCursor frees every buffer
//   (FreeRecordBuffer) and calls InternalClose, which must cope with a half-made open.
// - Close: CloseCursor -> FreeRecordBuffer for every buffer, InternalClose (the descendant unbinds
//   fields, DestroyFields, releases its cursor). A descendant's destructor calls Destroying() and
//   Close() first: the base destructor can no longer reach the descendant.
// - InitFieldDefs (FieldDefs.Update): InternalInitFieldDefs with the cursor open, else through
//   OpenCursor(true) and CloseCursor.
// - Navigation: InternalFirst / InternalLast put the cursor before the first / after the last
//   record; GetRecord(buffer, gmNext / gmPrior / gmCurrent) fills a buffer from the cursor and moves
//   it (grOK, grBOF, grEOF; grError raises when doCheck); the descendant computes calculated fields
//   of a fetched buffer with GetCalcFields when CalcFieldsSize is positive. InternalSetToRecord
//   puts the cursor on a buffer's record (bookmark flag bfCurrent or bfInserted); bfBOF and bfEOF
//   buffers use InternalFirst / InternalLast.
// - Insert and Append: InitRecord (InternalInitRecord, ClearCalcFields, flag bfInserted; Insert
//   then stores the previous record's bookmark with SetBookmarkData, or flag bfBOF when empty;
//   Append flag bfEOF), then InternalInsert. Edit: the cursor is put on the active record, then
//   InternalEdit. Post: BeforePost, InternalPost (the insert or the change of the active buffer),
//   then the window is read again around the cursor (Resync). Cancel: the cursor is put on the
//   active record, InternalCancel, Resync: a cancelled insert shows the record it was made before.
//   Delete: the cursor on the active record, InternalDelete, Resync.
// - InsertRecord / AppendRecord: the record is built in the temporary buffer, OnNewRecord and the
//   values run in dsInsert, BeforePost, then InternalAddRecord(buffer, append) once; no InternalPost.
// - Bookmarks: GetBookmarkData / SetBookmarkData copy BookmarkSize bytes; GotoBookmark refuses a
//   bookmark that BookmarkValid rejects ("Record not found"), else InternalGotoBookmark and Resync.
// - Field values: GetFieldData / SetFieldData in the native form (Field.h) of the state's record
//   buffer: the active buffer in browse, edit and insert, CalcBuffer in dsCalcFields, the
//   descendant's own buffers in its own states. SetFieldData calls TField::Validate for data fields
//   and signals DataEvent(deFieldChange) outside dsCalcFields, dsFilter and dsNewValue.
// - Calculated and lookup fields live in a calculated-field area of each record buffer that the
//   descendant keeps: each field has a null byte and DataSize bytes at its Offset; CalcFieldsSize is
//   the area's size. ClearCalcFields empties it; lookups and OnCalcFields run in dsCalcFields.
#pragma once

#include "dbengine/dataset/Component.h"
#include "dbengine/dataset/DBTypes.h"
#include "dbengine/dataset/DataLink.h"
#include "dbengine/dataset/DataSet.h"
#include "dbengine/dataset/DataSource.h"
#include "dbengine/dataset/DatabaseError.h"
#include "dbengine/dataset/DetailDataLink.h"
#include "dbengine/dataset/Field.h"
#include "dbengine/dataset/FieldDefs.h"
#include "dbengine/dataset/FieldNames.h"
#include "dbengine/dataset/IndexDefs.h"
#include "dbengine/dataset/MasterDataLink.h"
#include "dbengine/dataset/OleVariant.h"
#include "dbengine/dataset/Params.h"
#include "dbengine/dataset/SQLTimeStamp.h"
#include "dbengine/dataset/StringList.h"
