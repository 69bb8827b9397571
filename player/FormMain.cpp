/*
 * Defines TFormMain's constructor and destructor where its forward-declared owned types are
 * complete.
 */
#include "player/FormMain.h"

#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBTable.h"
#include "player/SaveThread.h"

namespace brv {

TFormMain::TFormMain() = default;
TFormMain::~TFormMain() = default;

}  // namespace brv
