#include "player/roads/MovieAddresses.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <string>

#include "platform/Text.h"

namespace brv {
namespace {

std::string Le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i, v >>= 8) s += char(v & 0xFF);
  return s;
}

// An uncompressed movie around body (not a playable one: the rewrite looks at bytes only).
std::string Fws(const std::string& body) { return "FWS\x08" + Le32(uint32_t(8 + body.size())) + body; }

// The same movie packed by zlib.
std::string Cws(const std::string& fws) {
  uLongf size = compressBound(uLong(fws.size()));
  std::string packed(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                      reinterpret_cast<const Bytef*>(fws.data()) + 8, uLong(fws.size() - 8), 9),
            Z_OK);
  packed.resize(size);
  return "CWS" + fws.substr(3, 5) + packed;
}

// The same movie packed by liblzma: its "LZMA_Alone" output is 5 property bytes, 8 bytes of size and
// the data, of which a "ZWS" movie keeps the properties and the data.
std::string Zws(const std::string& fws) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  lzma_stream s = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_alone_encoder(&s, &options), LZMA_OK);
  std::string alone(fws.size() + 1024, '\0');
  s.next_in = reinterpret_cast<const uint8_t*>(fws.data()) + 8;
  s.avail_in = fws.size() - 8;
  s.next_out = reinterpret_cast<uint8_t*>(alone.data());
  s.avail_out = alone.size();
  EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
  alone.resize(alone.size() - s.avail_out);
  lzma_end(&s);
  const std::string data = alone.substr(13);
  return "ZWS" + fws.substr(3, 5) + Le32(uint32_t(data.size())) + alone.substr(0, 5) + data;
}

const std::string kBody = std::string("\x78\x00\x05\x5F", 4) + "getURL http://FILE:doc.txt$$COPYKEEP\0 HTTP://file:a b\0" +
                          std::string(300, 'x') + "http://FILE/kept http://FILEX: http://files: ttp://FILE:" +
                          std::string("\0\x01\x02", 3) + "http://File:end";
const std::string kOpened = std::string("\x78\x00\x05\x5F", 4) + "getURL http://FILE/doc.txt$$COPYKEEP\0 HTTP://file/a b\0" +
                            std::string(300, 'x') + "http://FILE/kept http://FILEX: http://files: ttp://FILE:" +
                            std::string("\0\x01\x02", 3) + "http://File/end";

TEST(OpenEntryActionAddressesTest, EveryPackingComesOutUncompressedWithThePrefixOpened) {
  const std::string fws = Fws(kBody);
  for (const std::string& packed : {fws, Cws(fws), Zws(fws)}) {
    SCOPED_TRACE(packed.substr(0, 3));
    std::string movie = packed;
    ASSERT_TRUE(OpenEntryActionAddresses(movie));
    EXPECT_EQ(movie, Fws(kOpened));
    // Opened once, nothing is left to open.
    EXPECT_FALSE(OpenEntryActionAddresses(movie));
  }
}

TEST(OpenEntryActionAddressesTest, WhatItCannotOpenStaysAsItWas) {
  const std::string plain = Fws(std::string(100, 'a') + "http://FILE/x");
  const std::string withPrefix = Fws(std::string(100, 'a') + "http://FILE:x");
  const std::string cws = Cws(withPrefix), zws = Zws(withPrefix);
  std::string lyingLength = cws;
  lyingLength.replace(4, 4, Le32(uint32_t(withPrefix.size() + 50)));
  const std::string cases[] = {
      Cws(plain),                         // nothing to open: the packed bytes are served
      Zws(plain),                         //
      cws.substr(0, cws.size() / 2),      // cut short
      zws.substr(0, zws.size() / 2),      //
      lyingLength,                        // promises more than its stream holds
      "CWS\x08" + Le32(4) + "xyz",        // a length shorter than the header
      "GIF89a http://FILE:x",             // not a movie
      "FWS",                              // too short for a header
      "text: http://FILE:doc.txt$$COPY",  //
  };
  for (const std::string& c : cases) {
    std::string movie = c;
    EXPECT_FALSE(OpenEntryActionAddresses(movie)) << c.substr(0, 8);
    EXPECT_EQ(movie, c);
  }
  // Over the unpacking limit: left packed.
  std::string big = cws;
  EXPECT_FALSE(OpenEntryActionAddresses(big, withPrefix.size() - 9));
  EXPECT_EQ(big, cws);
  EXPECT_TRUE(OpenEntryActionAddresses(big, withPrefix.size() - 8));
}

TEST(EntryActionRequestTest, HostFileComesBackAsTheMoviesAddress) {
  const std::pair<platform::String, platform::String> cases[] = {
      {u"http://file/doc.txt$$COPYKEEP", u"http://FILE:doc.txt$$COPYKEEP"},
      {u"HTTP://File/tools/setup.exe%20/quiet$$STARTKEEP$$x.exe", u"http://FILE:tools/setup.exe /quiet$$STARTKEEP$$x.exe"},
      {u"http://file/%C3%A4rger%20%E2%82%AC.txt$$COPY?DIRECTLOAD", u"http://FILE:\u00e4rger \u20ac.txt$$COPY?DIRECTLOAD"},
      {u"http://file/\u00e4%2", u"http://FILE:\u00e4%2"},          // a broken escape stays
      {u"http://file/50%zz$$RUN", u"http://FILE:50%zz$$RUN"},      //
      {u"http://file/a%00b", u"http://FILE:a%00b"},                // no NUL comes in
      {u"http://file/", u"http://FILE:"},                          //
      {u"http://files/a.txt", u"http://files/a.txt"},              // other hosts are left alone
      {u"http://FILE:doc.txt", u"http://FILE:doc.txt"},            //
      {u"http://movehome", u"http://movehome"},                    //
      {u"media/a.txt?x=%41", u"media/a.txt?x=%41"},                //
  };
  for (const auto& [request, expected] : cases) {
    EXPECT_EQ(EntryActionRequest(request), expected) << platform::Utf16ToUtf8(request);
  }
}

}  // namespace
}  // namespace brv
