/*
 * Throws the library's database exception, adding the component's name in front only when there is
 * one to add.
 */
#include "dbengine/dataset/DatabaseError.h"

#include "platform/Exceptions.h"

namespace vdb {

void DatabaseError(const String& message, const TComponent* component) {
  if (component != nullptr && !component->GetName().empty())
    throw platform::EDatabaseError(component->GetName() + u": " + message);
  throw platform::EDatabaseError(message);
}

}  // namespace vdb
