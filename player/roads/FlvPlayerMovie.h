// FlvPlayerMovie: the player's own FLV player movie, a small SWF 8 movie of 320 by 240 pixels that
// places a video object and plays "http://FLV/FlashVideo.flv" in it through a NetStream (the Flash
// road answers that request with the FLV start file).
#pragma once

#include <string>

namespace brv {

std::string FlvPlayerMovie();

}  // namespace brv
