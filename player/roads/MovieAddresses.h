// MovieAddresses: how entry-action addresses ("http://FILE:" + entry + "$$" + action) get from a movie
// played by Ruffle back to the Flash road unchanged.
//
// Ruffle parses every address before it asks for it, and "http://FILE:doc.txt" is no valid address
// (the text after "FILE:" would be a port number). So the movies the bridge serves carry the prefix
// as "http://FILE/" instead: the same number of bytes, so no action record, jump offset or tag length
// of the movie moves. Ruffle then asks for "http://file/doc.txt", which EntryActionRequest turns back
// into the address the movie wrote.
#pragma once

#include <string>

#include "platform/Types.h"

namespace brv {

// When movie is a SWF file (uncompressed "FWS", zlib "CWS" or LZMA "ZWS") holding "http://FILE:"
// (any case), every such prefix becomes "http://FILE/" (the letters keep their case) and the movie
// becomes its uncompressed form ("FWS", same version and length); true then. Anything else, a movie
// that cannot be unpacked, or one whose unpacked size is over maxUnpacked bytes, stays as it is.
bool OpenEntryActionAddresses(std::string& movie, size_t maxUnpacked = size_t(256) << 20);

// A request for "http://file/..." (any case) as "http://FILE:" + the rest with its percent escapes
// decoded (Ruffle escapes blanks and non-ASCII letters when it parses the address); any other
// request unchanged.
platform::String EntryActionRequest(const platform::String& request);

// in with its percent escapes decoded into out. Strict: false on a broken escape or an escaped NUL;
// otherwise such an escape stays as it is and the result is true.
bool PercentDecode(const std::string& in, std::string& out, bool strict);

}  // namespace brv
