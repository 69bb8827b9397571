#include "player/roads/FlvPlayerMovie.h"

#include <cstdint>

#include "player/roads/SwfWriter.h"

namespace brv {

namespace {

constexpr int kWidth = 320, kHeight = 240;
constexpr uint16_t kVideoId = 1;

// ActionScript 1 byte code.
enum : unsigned { kPush = 0x96, kPop = 0x17, kGetVariable = 0x1C, kSetVariable = 0x1D, kNewObject = 0x40,
                  kCallMethod = 0x52 };

struct Actions {
  std::string code;
  void Op(unsigned op) { SwfU8(code, op); }
  // One ActionPush per value: a string, an integer or null.
  void Push(const std::string& s) {
    Op(kPush);
    SwfU16(code, unsigned(s.size() + 2));
    SwfU8(code, 0);
    code += s + '\0';
  }
  void Push(int32_t n) {
    Op(kPush);
    SwfU16(code, 5);
    SwfU8(code, 7);
    SwfU32(code, uint32_t(n));
  }
  void PushNull() {
    Op(kPush);
    SwfU16(code, 1);
    SwfU8(code, 2);
  }
  // object.method(one argument on the stack below): the result dropped.
  void CallWithOne(const std::string& object, const std::string& method) {
    Push(1), Push(object), Op(kGetVariable), Push(method), Op(kCallMethod), Op(kPop);
  }
};

}  // namespace

std::string FlvPlayerMovie() {
  Actions a;
  // nc = new NetConnection(); nc.connect(null);
  a.Push("nc"), a.Push(0), a.Push("NetConnection"), a.Op(kNewObject), a.Op(kSetVariable);
  a.PushNull(), a.CallWithOne("nc", "connect");
  // ns = new NetStream(nc);
  a.Push("ns"), a.Push("nc"), a.Op(kGetVariable), a.Push(1), a.Push("NetStream"), a.Op(kNewObject),
      a.Op(kSetVariable);
  // video.attachVideo(ns); ns.play("http://FLV/FlashVideo.flv");
  a.Push("ns"), a.Op(kGetVariable), a.CallWithOne("video", "attachVideo");
  a.Push("http://FLV/FlashVideo.flv"), a.CallWithOne("ns", "play");
  a.Op(0);  // end of the actions

  std::string video;
  SwfU16(video, kVideoId), SwfU16(video, 0), SwfU16(video, kWidth), SwfU16(video, kHeight);
  SwfU8(video, 0x01);  // smoothing on, no deblocking filter
  SwfU8(video, 2);     // Sorenson H.263, the codec FLV files carry most
  std::string place;
  SwfU8(place, 0x26);  // PlaceObject2 with a character, a matrix and a name
  SwfU16(place, 1), SwfU16(place, kVideoId);
  SwfU8(place, 0);  // identity matrix
  place += std::string("video") + '\0';
  const std::string tags = SwfTag(kSwfSetBackgroundColor, std::string(3, '\0')) +
                           SwfTag(kSwfDefineVideoStream, video) + SwfTag(kSwfPlaceObject2, place) +
                           SwfTag(kSwfDoAction, a.code) + SwfTag(kSwfShowFrame, "") + SwfTag(kSwfEnd, "");
  return SwfMovie(8, kWidth, kHeight, 24, 1, tags);
}

}  // namespace brv
