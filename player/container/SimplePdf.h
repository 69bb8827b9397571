// A small writer of one-page PDF documents: the given lines in Helvetica on an A4 page, with a
// cross-reference table whose offsets point at each object ("n 0 obj"), a trailer and "%%EOF".
// Used for the demonstration container; characters outside printable ASCII become '?'.
#pragma once

#include <string>
#include <vector>

namespace brv {

std::string MakeSimplePdf(const std::string& title, const std::vector<std::string>& lines);

}  // namespace brv
