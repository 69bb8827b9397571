// The enumerations of the dataset library: field types, dataset states, data events, fetch modes and
// results, bookmark flags, and the option sets (as enum class flags with |, & and HasFlag).
//
// Plain declarations; no state, nothing raises. The ordinal numbers are part of the contract (field
// types and states are stored and compared by number).
#pragma once

#include <cstdint>
#include <type_traits>

namespace vdb {

// The dataset layer's field types, with their ordinal numbers.
enum TFieldType : uint8_t {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate,
  ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic, ftFmtMemo,
  ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint, ftADT,
  ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant, ftInterface, ftIDispatch, ftGuid,
  ftTimeStamp, ftFMTBcd, ftFixedWideChar, ftWideMemo, ftOraTimeStamp, ftOraInterval, ftLongWord,
  ftShortint, ftByte, ftExtended
};

enum TDataSetState : uint8_t {
  dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue, dsOldValue,
  dsCurValue, dsBlockRead, dsInternalCalc, dsOpening
};

enum TDataEvent : uint8_t {
  deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange, deUpdateRecord,
  deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange, deFocusControl
};

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };
enum TParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };
enum TUpdateKind : uint8_t { ukModify, ukInsert, ukDelete };
enum TUpdateAction : uint8_t { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };

// Sets.
enum class TResyncMode : uint8_t { None = 0, rmExact = 1, rmCenter = 2 };
enum class TLocateOptions : uint8_t { None = 0, loCaseInsensitive = 1, loPartialKey = 2 };
enum class TFilterOptions : uint8_t { None = 0, foCaseInsensitive = 1, foNoPartialCompare = 2 };
enum class TIndexOptions : uint8_t {
  None = 0, ixPrimary = 1, ixUnique = 2, ixDescending = 4, ixCaseInsensitive = 8, ixExpression = 16,
  ixNonMaintained = 32
};

template <typename E>
concept DBFlagSet = std::is_same_v<E, TResyncMode> || std::is_same_v<E, TLocateOptions> ||
                    std::is_same_v<E, TFilterOptions> || std::is_same_v<E, TIndexOptions>;

template <DBFlagSet E>
constexpr E operator|(E a, E b) {
  return static_cast<E>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
template <DBFlagSet E>
constexpr E operator&(E a, E b) {
  return static_cast<E>(static_cast<uint8_t>(a) & static_cast<uint8_t>(b));
}
template <DBFlagSet E>
constexpr bool HasFlag(E set, E flag) {
  return (static_cast<uint8_t>(set) & static_cast<uint8_t>(flag)) != 0;
}

}  // namespace vdb
