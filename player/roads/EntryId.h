// EntryId: the entry ID a request or an entry action names (lower-cased, '/' turned into '\'),
// shared by the Flash requests and the program road. Addresses (http, https, ftp) stay as they are.
#pragma once

#include "platform/Types.h"

namespace brv {

platform::String UrlToEntryID(const platform::String& url);

}  // namespace brv
