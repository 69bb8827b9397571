// SwfWriter: the few parts of an uncompressed SWF movie that the player writes itself (its FLV player
// movie, the self-test's movie): tags with their record headers, the header with the stage rectangle,
// and the ActionGetURL record.
#pragma once

#include <cstdint>
#include <string>

namespace brv {

void SwfU8(std::string& out, unsigned v);
void SwfU16(std::string& out, unsigned v);
void SwfU32(std::string& out, uint32_t v);
// A tag: code and length in one 16-bit word, or 0x3F and a 32-bit length for longer bodies.
std::string SwfTag(unsigned code, const std::string& body);
// ActionGetURL: the address and the target, each NUL-terminated.
std::string SwfGetUrl(const std::string& url, const std::string& target);
// The whole movie: "FWS", version, length, the stage in twips, frame rate, frame count, then tags
// (which end with the End tag).
std::string SwfMovie(unsigned version, int widthPx, int heightPx, unsigned fps, unsigned frames,
                     const std::string& tags);

inline constexpr unsigned kSwfEnd = 0, kSwfShowFrame = 1, kSwfSetBackgroundColor = 9, kSwfDoAction = 12,
                          kSwfPlaceObject2 = 26, kSwfDefineVideoStream = 60;

}  // namespace brv
