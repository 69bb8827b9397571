/*
 * Copies the records of one dataset into another in a single pass and collects failures as text.
 * MapFields resolves the field pairs once; each record read then goes through insert, CopyValue
 * per pair, and post. Errors of one value or one record are caught inside the loop, while an abort
 * or a source that cannot advance leaves it. In both cases the closure finish runs last, handing
 * the extreme autoincrement values to the destination and putting the source back.
 */
#include "dbengine/components/VDBCopyRecords.h"

#include <cstdint>
#include <vector>

#include "dbengine/components/VDBAdvFieldDefs.h"
#include "dbengine/components/VDBDataSet.h"
#include "dbengine/table/session/VDBCursor.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace vdb {

namespace {

// One mapped field pair of a copy.
struct TVDBFieldCopyRecord {
  TField* Src = nullptr;
  TField* Dest = nullptr;
  int32_t Index = -1;                    // position of Dest among the destination's fields
  const TVDBAdvFieldDef* AdvFldDef = nullptr;  // the destination's extended definition, or nullptr
  bool Native = false;                   // copied as the native value (NativeCopy)
};

// The largest native value NativeCopy moves.
constexpr int32_t kNativeCopySize = 8;

// Whether a value goes from src to dest as its native bytes: both of one integer or float type
// and size, where reading the value and setting it again writes exactly those bytes (no range,
// rounding, text or date form in between).
bool NativeCopy(const TField& src, const TField& dest) {
  // The size limit matters beyond the type test: CopyValue reads into a stack array of
  // kNativeCopySize bytes, so a larger value must not be marked native.
  if (src.GetDataType() != dest.GetDataType() || src.GetDataSize() != dest.GetDataSize() ||
      src.GetDataSize() > kNativeCopySize)
    return false;
  switch (src.GetDataType()) {
    case ftShortint: case ftByte: case ftSmallint: case ftWord: case ftInteger: case ftAutoInc:
    case ftLongWord: case ftLargeint: case ftFloat:
      return true;
    default:
      return false;
  }
}

// The autoincrement values copied into one destination field.
struct AutoincSeen {
  // Largest and Smallest count only once this is true. Without it a first value of -5 would lose
  // against the initial 0 of Largest.
  bool Any = false;
  int64_t Largest = 0;
  int64_t Smallest = 0;
};

String MessageOf(const std::exception& e) {
  if (const auto* ex = dynamic_cast<const platform::Exception*>(&e)) return ex->Message();
  return platform::Utf8ToUtf16(e.what());
}

// The extended definition of a destination field (a TVDBDataSet only).
const TVDBAdvFieldDef* AdvDefOf(TDataSet& dest, const TField& field) {
  auto* vdb = dynamic_cast<TVDBDataSet*>(&dest);
  return vdb != nullptr ? vdb->GetAdvFieldDefs().Find(field.GetFieldName()) : nullptr;
}

// Resolving the pairs before the loop keeps name lookups out of the per-record work. Source fields
// without a target are left out. The field pointers are borrowed, so both datasets must keep their
// fields while the map is in use.
std::vector<TVDBFieldCopyRecord> MapFields(TDataSet& source, TDataSet& dest, bool mapByName,
                                           const TVDBWideStringList* mappings) {
  std::vector<TVDBFieldCopyRecord> map;
  for (int32_t i = 0; i < source.GetFieldCount(); ++i) {
    TField* src = source.GetField(i);
    TField* target = nullptr;
    if (mapByName) {
      // A field object of that name is not enough: without a definition in the destination the
      // source field is skipped.
      if (dest.GetFieldDefs().IndexOf(src->GetFieldName()) >= 0) target = dest.FindField(src->GetFieldName());
    } else {
      // Line i of mappings belongs to source field i. With the lines "" and "B", source field 0
      // goes to destination field 0 and source field 1 to B, wherever B stands. A name the
      // destination lacks gives -1 and drops the field; it does not fall back to the position.
      int32_t position = i;
      if (mappings != nullptr && i < mappings->GetCount() && !mappings->GetStrings(i).empty()) {
        TField* named = dest.FindField(mappings->GetStrings(i));
        position = named != nullptr ? named->GetIndex() : -1;
      }
      if (position >= 0 && position < dest.GetFieldCount()) target = dest.GetField(position);
    }
    if (target == nullptr) continue;
    map.push_back({src, target, target->GetIndex(), AdvDefOf(dest, *target), NativeCopy(*src, *target)});
  }
  return map;
}

// The null test stands before the converting branches, so that a null arrives as null and not as
// whatever an accessor would make of it.
void CopyValue(const TVDBFieldCopyRecord& pair) {
  if (pair.Native) {
    uint8_t value[kNativeCopySize];
    if (pair.Src->GetData(value, true))
      pair.Dest->SetData(value, true);
    else
      pair.Dest->Clear();
  } else if (pair.Src->GetIsNull()) {
    pair.Dest->Clear();
  } else if (pair.Dest->GetDataType() == ftLargeint) {
    pair.Dest->SetAsLargeInt(pair.Src->GetAsLargeInt());
  } else if (pair.Dest->GetDataType() == ftWideString) {
    pair.Dest->SetValue(TOleVariant::FromOleStr(pair.Src->GetAsString()));
  } else {
    pair.Dest->Assign(*pair.Src);
  }
}

}  // namespace

void CopyRecords(TDataSet& source, TDataSet& dest, bool progressOnSource, TVDBTableOperation operation,
                 bool mapByName, const TVDBWideStringList* mappings, String& log) {
  log.clear();
  int32_t recordNo = 1;
  auto* progressTable = dynamic_cast<TVDBTable*>(progressOnSource ? &source : &dest);
  // Returns whether the handler asked to abort. Without a TVDBTable on the chosen side nothing is
  // called and the answer stays false.
  auto progress = [&](double value) {
    bool abort = false;
    if (progressTable != nullptr) progressTable->DoProgress(operation, abort, value);
    return abort;
  };
  source.CheckBrowseMode();
  const int32_t recordCount = source.GetRecordCount();
  // Asked before the bookmark is taken and the autoincrement switch is set, so this return has
  // nothing to undo.
  if (progress(0)) {
    log = u"Operation aborted";
    return;
  }
  const TBookmark bookmark = source.GetBookmark();
  auto* destVDB = dynamic_cast<TVDBDataSet*>(&dest);
  TVDBCursor* destCursor = destVDB != nullptr ? destVDB->GetHandle() : nullptr;
  const bool directAutoinc = destCursor != nullptr &&
                             (operation == tbopImport || operation == tbopRestructure || operation == tbopRepair);
  std::vector<AutoincSeen> seen(static_cast<size_t>(dest.GetFieldCount()));
  bool anyAutoinc = false;
  if (directAutoinc) destCursor->SetDirectSetAutoInc(true);
  // Also runs after an abort or a failed Next, so the last values cover the records copied up to
  // then.
  auto finish = [&] {
    if (directAutoinc) destCursor->SetDirectSetAutoInc(false);
    if (anyAutoinc) {
      for (int32_t i = 0; i < dest.GetFieldCount(); ++i) {
        const AutoincSeen& s = seen[static_cast<size_t>(i)];
        if (!s.Any) continue;
        const TVDBAdvFieldDef* def = AdvDefOf(dest, *dest.GetField(i));
        // Copied values 5, 17, 9 give 17 for a field that counts up; -3, -8, -5 give -8 for one
        // that counts down.
        const int64_t last = def != nullptr && def->AutoincIncrement < 0 ? s.Smallest : s.Largest;
        // In the other branch destCursor cannot be null, because anyAutoinc is set only under
        // directAutoinc, which requires the cursor.
        if (auto* table = dynamic_cast<TVDBTable*>(&dest))
          table->SetLastAutoincValue(last, i);
        else
          destCursor->SetLastAutoincValue(last, i);
      }
    }
    try {
      if (!bookmark.empty()) source.GotoBookmark(bookmark);
    } catch (const std::exception&) {
      // The copy is done; where the source stands is not worth a failure.
    }
    progress(100);
  };

  try {
    source.First();
  } catch (const std::exception&) {
    // Nothing has been copied yet, so only the autoincrement switch is undone and finish is not
    // needed.
    log += u"Cannot retrieve first record";
    if (directAutoinc) destCursor->SetDirectSetAutoInc(false);
    return;
  }
  const std::vector<TVDBFieldCopyRecord> map = MapFields(source, dest, mapByName, mappings);
  int32_t lastPercent = 0;
  while (!source.GetEof()) {
    dest.Insert();
    for (const TVDBFieldCopyRecord& pair : map) {
      try {
        CopyValue(pair);
      } catch (const std::exception& e) {
        try {
          pair.Dest->Clear();
        } catch (const std::exception&) {
        }
        log += platform::Format(u"Error copying table. Record #%d, field '%s' was copied with Null value due to error: %s",
                                {recordNo, pair.Src->GetFieldName(), MessageOf(e)}) +
               u"\r\n";
        // Skips the autoincrement bookkeeping, since the field no longer holds a copied value.
        continue;
      }
      if (!directAutoinc || pair.AdvFldDef == nullptr || pair.AdvFldDef->DataType != aftAutoInc ||
          pair.Dest->GetIsNull())
        continue;
      AutoincSeen& s = seen[static_cast<size_t>(pair.Index)];
      // Read back from the destination, so the value is compared in the form it has after any
      // conversion.
      const int64_t value = pair.Dest->GetAsLargeInt();
      if (pair.AdvFldDef->AutoincIncrement >= 0) {
        if (!s.Any || value > s.Largest) s.Largest = value;
      } else if (!s.Any || value < s.Smallest) {
        s.Smallest = value;
      }
      s.Any = true;
      anyAutoinc = true;
    }
    try {
      dest.Post();
    } catch (const std::exception& e) {
      log += platform::Format(u"Error copying table. Record #%d was not imported due to error: %s",
                              {recordNo, MessageOf(e)}) +
             u"\r\n";
      // A refused record leaves the destination inserting: cancelled, the next Insert starts afresh
      // instead of posting this record again.
      try {
        dest.Cancel();
      } catch (const std::exception&) {
      }
    }
    ++recordNo;
    try {
      source.Next();
    } catch (const std::exception&) {
      log += u"\r\n" +
             platform::Format(u"Cannot retieve record #%d, operation aborted. %d records were successfully copied",
                              {recordNo, recordNo - 1}) +
             u"\r\n";
      break;
    }
    if (recordCount > 0) {
      // Widened before multiplying: 30,000,000 * 100 would not fit 32 bits. The handler is called
      // only when the whole percentage grows, not for each record.
      const auto percent = static_cast<int32_t>(static_cast<int64_t>(recordNo) * 100 / recordCount);
      if (percent > lastPercent) {
        lastPercent = percent;
        if (progress(percent)) {
          log += u"\r\nOperation aborted";
          break;
        }
      }
    }
  }
  finish();
}

}  // namespace vdb
