// A writer of small PNG pictures in one colour (8-bit RGB, no interlace), compressed with zlib;
// used for the demonstration container's splash picture.
#pragma once

#include <cstdint>
#include <vector>

namespace brv {

std::vector<uint8_t> MakeSolidPng(uint32_t width, uint32_t height, uint8_t red, uint8_t green, uint8_t blue);

}  // namespace brv
