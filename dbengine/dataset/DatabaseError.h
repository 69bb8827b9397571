// DatabaseError: the dataset library's error routine. Raises platform::EDatabaseError whose text is
// the component's Name, ": " and the message, or the message alone when there is no component or it
// has no name.
//
// The texts of the library's own errors are below; the "%s" in them is filled with platform::Format.
#pragma once

#include "dbengine/dataset/Component.h"

namespace vdb {

[[noreturn]] void DatabaseError(const String& message, const TComponent* component = nullptr);

namespace dbconsts {
inline constexpr char16_t SDataSetClosed[] = u"Cannot perform this operation on a closed dataset";
inline constexpr char16_t SDataSetOpen[] = u"Cannot perform this operation on an open dataset";
inline constexpr char16_t SNotEditing[] = u"Dataset not in edit or insert mode";
inline constexpr char16_t SDataSetReadOnly[] = u"Cannot modify a read-only dataset";
inline constexpr char16_t SDataSetEmpty[] = u"Cannot perform this operation on an empty dataset";
inline constexpr char16_t SRecordNotFound[] = u"Record not found";
inline constexpr char16_t SFieldNotFound[] = u"Field '%s' not found";
inline constexpr char16_t SFieldRequired[] = u"Field '%s' must have a value";
inline constexpr char16_t SFieldAccessError[] = u"Cannot access field '%s' as type %s";
inline constexpr char16_t SFieldReadOnly[] = u"Field '%s' cannot be modified";
inline constexpr char16_t SNotIndexField[] = u"No index for fields '%s'";
inline constexpr char16_t SIndexNotFound[] = u"Index '%s' not found";
inline constexpr char16_t SParameterNotFound[] = u"Parameter '%s' not found";
inline constexpr char16_t SCircularDataLink[] = u"Circular datalinks are not allowed";
inline constexpr char16_t SLookupInfoError[] = u"Lookup information for field '%s' is incomplete";
inline constexpr char16_t SDuplicateFieldName[] = u"Duplicate field name '%s'";
}  // namespace dbconsts

}  // namespace vdb
