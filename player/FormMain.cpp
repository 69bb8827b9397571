#include "player/FormMain.h"

#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBTable.h"

namespace brv {

TFormMain::TFormMain() = default;
TFormMain::~TFormMain() = default;

}  // namespace brv
