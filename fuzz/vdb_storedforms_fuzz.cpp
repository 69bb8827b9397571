// Stored forms of the engine containers, read from a memory stream and then used. Byte 0 picks the
// container (mod 5); the rest is its stored form (or, for the value arrays, a list of operations).
//   0 object-name array, 1 bit array, 2 wide-string list, 3 block headers, 4 integer arrays.
// What loaded must save back to its stored form and load again by the container's own rules.
#include <vector>

#include "VdbFuzzCommon.h"
#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/compression/VDBCompression.h"

using namespace vdb;
using vdbfuzz::Guard;
using vdbfuzz::Require;

namespace {

void ObjectNames(const uint8_t* data, size_t size) {
  auto in = vdbfuzz::StreamOf(data, size);
  TVDBObjectNameArray names;
  if (!Guard([&] { names.LoadFromStream(*in); })) {
    Require(names.GetCount() == 0);  // a bad form leaves the array as it was
    return;
  }
  String all;
  for (int32_t i = 0; i < names.GetCount(); ++i) all += names.GetString(i);
  TVDBMemoryStream out;
  const int32_t used = names.SaveToStream(out, false);
  Require(used == names.GetUsedSize() && out.GetSize() == (used > 0 ? used : 0));
  if (used > 0) {
    out.SetPosition(0);
    TVDBObjectNameArray again;
    again.LoadFromStream(out);
    Require(again.GetCount() == names.GetCount());
    for (int32_t i = 0; i < names.GetCount(); ++i) Require(again.GetString(i) == names.GetString(i));
  }
  if (names.GetCount() > 0) {
    names.SetString(0, u"renamed");
    names.Delete(names.GetCount() - 1);
    names.Add(u"added");
  }
}

void Bits(const uint8_t* data, size_t size) {
  auto in = vdbfuzz::StreamOf(data, size);
  TVDBBitsArray bits;
  if (!Guard([&] { bits.LoadFromStream(*in); })) return;
  const int32_t n = bits.GetSize();
  Require(n >= 0);
  for (int32_t i = 0; i < n && i < 4096; ++i) (void)bits.GetBit(i);
  int32_t at = 0;
  (void)bits.Find(true, at);
  Guard([&] { (void)bits.GetBitNoByBitPosition(bits.GetNonZeroBitCount() / 2); });
  if (n > 0) Guard([&] { (void)bits.GetBitPositionByBitNo(n - 1); });
  TVDBMemoryStream out;
  bits.SaveToStream(out);
  Require(out.GetSize() == 8 + (int64_t(n) + 7) / 8);
  if (n > 0) bits.SetBit(n - 1, true);
  bits.SetSize(n / 2);
}

// The lines of a text by the list's Text rule: a line ends at CR, LF or NUL; after it one CR, then
// one LF, then one NUL are skipped; a final line break adds no empty line.
std::vector<String> LinesOf(const String& v) {
  std::vector<String> lines;
  for (size_t i = 0; i < v.size();) {
    const size_t start = i;
    while (i < v.size() && v[i] != u'\r' && v[i] != u'\n' && v[i] != 0) ++i;
    lines.push_back(v.substr(start, i - start));
    if (i < v.size() && v[i] == u'\r') ++i;
    if (i < v.size() && v[i] == u'\n') ++i;
    if (i < v.size() && v[i] == 0) ++i;
  }
  return lines;
}

// Saving writes either FF FE and the UTF-16LE text without its final CR LF, or the 8-bit text with
// it; loading gives the lines of what was written. So a list whose strings hold no line break and
// whose last string is not empty (in the UTF-16 form: there the final empty line is not written)
// comes back string for string; any other comes back as the lines of its text.
void WideStrings(const uint8_t* data, size_t size) {
  auto in = vdbfuzz::StreamOf(data, size);
  TVDBWideStringList list;
  if (!Guard([&] { list.LoadFromStream(*in); })) return;
  for (int32_t i = 0; i < list.GetCount(); ++i) (void)list.GetStrings(i);
  Guard([&] { list.Sort(); });
  const String text = list.GetText();
  TVDBMemoryStream out;
  list.SaveToStream(out);
  std::vector<uint8_t> bytes(static_cast<size_t>(out.GetSize()));
  out.SetPosition(0);
  if (!bytes.empty()) out.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  const bool wide = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
  if (wide) {
    Require(bytes.size() % 2 == 0);
    String written((bytes.size() - 2) / 2, u'\0');
    for (size_t i = 0; i < written.size(); ++i) written[i] = char16_t(bytes[2 + 2 * i] | (bytes[3 + 2 * i] << 8));
    Require(written == (text.empty() ? text : text.substr(0, text.size() - 2)));
  } else {
    Require(bytes.size() == text.size());  // one 8-bit character per UTF-16 unit, final CR LF kept
  }
  out.SetPosition(0);
  TVDBWideStringList again;
  again.LoadFromStream(out);
  const std::vector<String> expected = LinesOf(wide ? text.substr(0, text.empty() ? 0 : text.size() - 2) : text);
  Require(again.GetCount() == static_cast<int32_t>(expected.size()));
  if (wide) {
    for (int32_t i = 0; i < again.GetCount(); ++i) Require(again.GetStrings(i) == expected[static_cast<size_t>(i)]);
  }
}

void BlockHeaders(const uint8_t* data, size_t size) {
  TVDBCompressedStreamBlockHeadersArray headers;
  int64_t pos = 0;
  for (size_t at = 0; at + CompressedStreamBlockHeaderSize <= size && at < 4000; at += CompressedStreamBlockHeaderSize) {
    const TVDBCompressedStreamBlockHeader h = DecodeBlockHeader(data + at);
    uint8_t raw[CompressedStreamBlockHeaderSize];
    EncodeBlockHeader(h, raw);
    for (size_t k = 0; k < CompressedStreamBlockHeaderSize; ++k) Require(raw[k] == data[at + k]);
    headers.AppendItem(h, pos);
    if (h.OffsetToNextHeader > 0 && h.OffsetToNextHeader < (int64_t(1) << 40)) pos += h.OffsetToNextHeader;
  }
  Require(headers.Positions.size() >= size_t(headers.ItemCount));
  for (int64_t probe : {int64_t(0), pos / 2, pos, pos + 1}) {
    const int32_t i = headers.FindPosition(probe);
    Require(i >= 0 && (headers.ItemCount == 0 || i < headers.ItemCount));
  }
  headers.SetSize(headers.ItemCount / 2);
}

// Operations on the value arrays, three bytes each: opcode, then two operands.
void IntegerArrays(const uint8_t* data, size_t size) {
  TVDBIntegerArray ints(0, 10, 100);
  TVDBInt64Array longs(0, 10, 100);
  for (size_t at = 0; at + 3 <= size && at < 3000; at += 3) {
    const int32_t a = data[at + 1], b = data[at + 2];
    Guard([&] {
      switch (data[at] % 9) {
        case 0: ints.Append(a); longs.Append(int64_t(a) << 33); break;
        case 1: ints.Insert(a % (ints.ItemCount + 1), b); longs.Insert(a % (longs.ItemCount + 1), b); break;
        case 2: ints.Delete(a - 8); longs.Delete(a - 8); break;
        case 3: ints.Remove(a); longs.Remove(a); break;
        case 4: ints.Add(a); longs.Add(b); break;
        case 5: ints.MoveTo(a - 8, b - 8); longs.MoveTo(a - 8, b - 8); break;
        case 6: ints.SetSize(a); longs.SetSize(b); break;
        case 7: ints.Realloc(a, b); longs.Realloc(b, a); break;
        default: {
          std::vector<int32_t> dest(static_cast<size_t>(b) + 1);
          if (a <= ints.ItemCount && b <= ints.ItemCount - a) ints.CopyTo(dest.data(), a, b);
          break;
        }
      }
    });
    Require(ints.ItemCount >= 0 && ints.ItemCount <= ints.AllocItemCount &&
            size_t(ints.AllocItemCount) <= ints.Items.size());
    Require(longs.ItemCount >= 0 && longs.ItemCount <= longs.AllocItemCount &&
            size_t(longs.AllocItemCount) <= longs.Items.size());
  }
  TVDBIntegerArray copy(0, 10, 100);
  copy.Assign(ints);
  Require(copy.ItemCount == ints.ItemCount);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  vdbfuzz::EnsureEngine();
  switch (data[0] % 5) {
    case 0: ObjectNames(data + 1, size - 1); break;
    case 1: Bits(data + 1, size - 1); break;
    case 2: WideStrings(data + 1, size - 1); break;
    case 3: BlockHeaders(data + 1, size - 1); break;
    default: IntegerArrays(data + 1, size - 1); break;
  }
  return 0;
}
