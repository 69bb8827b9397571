/*
 * Gives the name under which a link's column appears in results.
 */
#include "dbengine/query/VDBFieldLink.h"

namespace vdb {

const String& TVDBFieldLink::ResultName() const { return DisplayName.empty() ? FieldName : DisplayName; }

}  // namespace vdb
