// InfoRecord: the information record that tells a started program or a Flash movie where its
// container and its player are, as XML ("vx2flash-info.xml", "vx-config.xml") and as INI
// ("vx-config.txt").
//
// Both are UTF-8 without a byte-order mark, lines ended by CR LF. XML values are escaped ("&", "<",
// ">", quotes), so a path holding them stays one well-formed value; INI values are written as they
// are, with line breaks turned into blanks so a value stays on its line. Any thread.
#pragma once

#include <string>

#include "platform/Types.h"

namespace brv {

struct TRoadState;

// The lines of the XML record.
void GetInfoAsXML(const TRoadState& state, platform::StringList& sl);
// The lines of the INI record.
void GetInfoAsIni(const TRoadState& state, platform::StringList& sl);
// Text with "&", "<", ">", '"' and "'" written as XML entities.
platform::String XmlEscaped(const platform::String& text);
// The lines joined with CR LF after each, as UTF-8 bytes.
std::string InfoRecordText(const platform::StringList& sl);

}  // namespace brv
