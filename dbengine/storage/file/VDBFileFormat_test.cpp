/*
 * Checks the codecs and offset arithmetic against literal bytes, hand-computed positions, and a
 * Python script that reads and writes the same layout on its own. Two tests run
 * testdata/dbformat.py through the shell, one reading a file encoded here and one writing a file
 * decoded here, so they need python3 and a working directory that contains testdata. The literal
 * numbers stand for bytes in stored files, so a failure after an edit means a layout or placement
 * changed. The tests share no variables and do not depend on their order.
 */
#include "dbengine/storage/file/VDBFileFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dbengine/core/VDBTestUtil.h"

namespace vdb {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- Layout facts from the published tables -------------------------------------------------------

TEST(FileFormatTest, NewHeaderStartsWithSignatureAndVersionSix) {
  const TVDBDBHeader h = NewDBHeader(4096, 8, 405, true);
  // Filling with 0xEE makes a byte that Encode skips show up, where a zeroed buffer would hide it.
  Bytes raw(TVDBDBHeader::StoredSize, 0xEE);
  h.Encode(raw.data());
  // The signature, then 6.0 as a double: 0x4018000000000000 with its low byte first.
  const Bytes start{0x41, 0x43, 0x52, 0x35, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0x40};
  EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 12), start);
  // Page size, header size, extent, sessions, reserved size.
  const Bytes sizes{0x00, 0x10, 0x2A, 0x01, 0x08, 0x00, 0x95, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // 4096 is 0x1000, 298 is 0x12A and 405 is 0x195, each stored low byte first.
  EXPECT_EQ(Bytes(raw.begin() + 12, raw.begin() + 26), sizes);
  // An unencrypted check block is all zeros; then 12, 12, 3 and the Unicode flag.
  EXPECT_EQ(Bytes(raw.begin() + 26, raw.begin() + 294), Bytes(268, 0));
  EXPECT_EQ(Bytes(raw.begin() + 294, raw.end()), (Bytes{12, 12, 3, 1}));
  // Only the low 16 bits of the session count are kept.
  EXPECT_EQ(NewDBHeader(4096, 8, 0x12345, false).MaxSessionCount, 0x2345u);
}

TEST(FileFormatTest, AcceptedVersions) {
  // Both ends of the accepted range are included, so each bound is paired with a value just
  // outside it; NaN and infinity cover doubles that are not finite.
  const struct {
    double version;
    bool accepted;
  } cases[] = {{4.9, false}, {4.999999, false}, {5.0, true}, {5.05, true}, {6.0, true},
               {6.999999, true}, {6.9999991, false}, {7.0, false}, {std::nan(""), false},
               {-6.0, false}, {std::numeric_limits<double>::infinity(), false}};
  for (const auto& c : cases) EXPECT_EQ(IsDBVersionAccepted(c.version), c.accepted) << c.version;
}

TEST(FileFormatTest, RegionsOfBothVersions) {
  // The headers take 298, 12, 12 and 8 bytes, then come 3 locked bytes: 298, 310, 322, 330 and 333
  // are the running sums.
  TVDBDBHeader h = NewDBHeader(4096, 8, 10, false);
  TVDBRegionOffsets r = GetRegionOffsets(0, h);
  EXPECT_EQ(r.OffsetToFSMHeader, 298);
  EXPECT_EQ(r.OffsetToTLHeader, 310);
  EXPECT_EQ(r.OffsetToSFMHeader, 322);
  EXPECT_EQ(r.OffsetToLockedBytes, 330);
  EXPECT_EQ(r.OffsetToFirstPage, 333);
  EXPECT_EQ(GetPageFileOffset(r.OffsetToFirstPage, 2, 4096), 333 + 8192);

  // Below the version limit the 8-byte header drops out, so what follows it moves from 330 to 322
  // and from 333 to 325.
  h.Version = 5.05;
  r = GetRegionOffsets(0, h);
  EXPECT_EQ(r.OffsetToSFMHeader, -1);
  EXPECT_EQ(r.OffsetToLockedBytes, 322);
  EXPECT_EQ(r.OffsetToFirstPage, 325);

  // Behind an executable of 1234 bytes, with reserved bytes and other recorded sizes.
  h.Version = 6.0;
  // h still carries the table-list header size of 12 from above. From 1234 the steps are + 300, +
  // 16, + 12, + 8 and + 3 + 100.
  h.ReservedSize = 100;
  h.HeaderSize = 300;
  h.FSMHeaderSize = 16;
  r = GetRegionOffsets(1234, h);
  EXPECT_EQ(r.OffsetToDBHeader, 1234);
  EXPECT_EQ(r.OffsetToFSMHeader, 1534);
  EXPECT_EQ(r.OffsetToTLHeader, 1550);
  EXPECT_EQ(r.OffsetToSFMHeader, 1562);
  EXPECT_EQ(r.OffsetToLockedBytes, 1570);
  EXPECT_EQ(r.OffsetToFirstPage, 1673);
}

TEST(FileFormatTest, SystemPages) {
  // Page 6 is the only number whose answer depends on the version.
  EXPECT_TRUE(IsSystemPageNo(6, 6.0));
  EXPECT_FALSE(IsSystemPageNo(7, 6.0));
  EXPECT_TRUE(IsSystemPageNo(5, 5.05));
  EXPECT_FALSE(IsSystemPageNo(6, 5.05));
  EXPECT_TRUE(IsSystemPageNo(0, 5.0));
}

TEST(FileFormatTest, InternalFilePageArithmetic) {
  const int32_t d = 4096 - DiskPageHeaderSize;
  EXPECT_EQ(InternalFilePageCount(0, d), 1);
  // 4065 content bytes and the 10-byte header fill the 4075 data bytes of one page exactly; one
  // more byte opens a second page.
  EXPECT_EQ(InternalFilePageCount(4065, d), 1);
  EXPECT_EQ(InternalFilePageCount(4066, d), 2);
  EXPECT_EQ(InternalFilePageCount(2 * 4075 - 10, d), 2);
  EXPECT_EQ(InternalFilePageCount(2 * 4075 - 9, d), 3);
  // This is the largest value the 32-bit Size field holds; adding 10 to it would wrap in 32-bit
  // arithmetic.
  EXPECT_EQ(InternalFilePageCount(int64_t{0xFFFFFFFF}, d), (int64_t{0xFFFFFFFF} + 10 + d - 1) / d);
  EXPECT_EQ(InternalFilePageCount(-1, d), -1);
  EXPECT_EQ(InternalFilePageCount(5, 0), -1);

  // Byte 0 lies behind both headers, 21 + 10 = 31. Later pages have no internal-file header, so
  // byte 4065 lies at 21, and a further 4075 bytes move on one page.
  const struct {
    int64_t n;
    int64_t chain;
    int32_t offset;
  } cases[] = {{0, 0, 31}, {4064, 0, 4095}, {4065, 1, 21}, {4066, 1, 22}, {4065 + 4075, 2, 21}};
  for (const auto& c : cases) {
    const TVDBInternalFilePosition p = InternalFileBytePosition(c.n, d);
    EXPECT_EQ(p.ChainIndex, c.chain) << c.n;
    EXPECT_EQ(p.PageOffset, c.offset) << c.n;
  }
  EXPECT_EQ(InternalFileBytePosition(-1, d).ChainIndex, -1);
}

TEST(FileFormatTest, BitmapPositions) {
  const int32_t b = BitmapBitsPerPage(4096 - DiskPageHeaderSize);
  // 4075 * 8 = 32600. The table below is worked out for this number, so the test stops here if it
  // differs.
  ASSERT_EQ(b, 32600);
  // The rows sit on both sides of each edge: the PFS page changes at 32600, the GAM page at 32600
  // * 8 = 260800. Page 32599 is in extent 4074 and page 32600 in extent 4075.
  const struct {
    int32_t page, pfs, pfsBit, gam, gamBit;
  } cases[] = {
      {0, 0, 0, 1, 0},
      {2, 0, 2, 1, 0},
      {15, 0, 15, 1, 1},
      {32599, 0, 32599, 1, 4074},
      {32600, 32600, 0, 1, 4075},
      {32601, 32600, 1, 1, 4075},
      {260799, 228200, 32599, 1, 32599},
      {260800, 260800, 0, 260801, 0},
      {260809, 260800, 9, 260801, 1},
  };
  for (const auto& c : cases) {
    const TVDBBitmapPosition pfs = GetPFSPosition(c.page, b);
    const TVDBBitmapPosition gam = GetGAMPosition(c.page, b, 8);
    const TVDBBitmapPosition sgam = GetSGAMPosition(c.page, b, 8);
    EXPECT_EQ(pfs.PageNo, c.pfs) << c.page;
    EXPECT_EQ(pfs.BitNo, c.pfsBit) << c.page;
    EXPECT_EQ(gam.PageNo, c.gam) << c.page;
    EXPECT_EQ(gam.BitNo, c.gamBit) << c.page;
    EXPECT_EQ(sgam.PageNo, c.gam + 1) << c.page;
    EXPECT_EQ(sgam.BitNo, c.gamBit) << c.page;
  }
  // Each call breaks a different precondition. The last shows that the SGAM step leaves -1 alone
  // instead of making it 0.
  EXPECT_EQ(GetPFSPosition(-1, b).PageNo, -1);
  EXPECT_EQ(GetGAMPosition(5, b, 0).PageNo, -1);
  EXPECT_EQ(GetSGAMPosition(5, 0, 8).PageNo, -1);

  // Least significant bit first: pages 0, 1, 2 in use give 0x07; bit 9 is bit 1 of byte 1.
  uint8_t data[4] = {};
  for (int n : {0, 1, 2, 9, 31}) SetBitmapBit(data, n, true);
  EXPECT_EQ(data[0], 0x07);
  EXPECT_EQ(data[1], 0x02);
  EXPECT_EQ(data[3], 0x80);
  EXPECT_TRUE(GetBitmapBit(data, 9));
  EXPECT_FALSE(GetBitmapBit(data, 8));
  // Clearing bit 1 of 0x07 leaves 0x05, so bits 0 and 2 are untouched.
  SetBitmapBit(data, 1, false);
  EXPECT_EQ(data[0], 0x05);
}

TEST(FileFormatTest, PageTypesAndClearPages) {
  EXPECT_EQ(PageTypeIDTableLocks, 9);
  EXPECT_EQ(VDBPageTypeIDTableMostUpdated, 15);
  EXPECT_EQ(StoredFunctionsPageTypeID, 17);
  // The loop goes past the named types, so unlisted numbers such as 16 and 18 have to give false
  // too.
  for (uint16_t t = 0; t < 20; ++t) EXPECT_EQ(IsClearPageType(t), t == 6 || t == 9) << t;
  EXPECT_EQ(TableStatesPerPage(4096), 256);
}

TEST(FileFormatTest, PageAndInternalFileHeaderBytes) {
  TVDBDiskPageHeader p;
  p.Signature = PageSignature;
  p.NextPageNo = -1;
  // Four different bytes make a wrong byte order visible: the output has 04 03 02 01.
  p.ObjectID = 0x01020304;
  p.PageType = VDBPageTypeIDTableMetadata;
  uint8_t raw[TVDBDiskPageHeader::StoredSize];
  p.Encode(raw);
  const Bytes expected{0x41, 0x43, 0x53, 0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02,
                       0x01, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(Bytes(raw, raw + sizeof raw), expected);
  EXPECT_TRUE(HasPageSignature(raw));
  // The page and internal-file signatures differ in the fourth byte alone, so the comparison has
  // to reach it.
  raw[3] = 0x46;
  EXPECT_FALSE(HasPageSignature(raw));

  TVDBInternalFileHeader f;
  f.Signature = InternalFileSignature;
  f.Size = 0;
  uint8_t fraw[TVDBInternalFileHeader::StoredSize];
  f.Encode(fraw);
  EXPECT_EQ(Bytes(fraw, fraw + sizeof fraw), (Bytes{0x41, 0x43, 0x53, 0x46, 0, 0, 0, 0, 0, 0}));
}

// ---- Against an independent struct reader and writer ----------------------------------------------

std::map<std::string, std::string> RunReader(const std::string& args) {
  // Runs the script's read command and returns its name=value lines as a map. If the pipe cannot
  // be opened the map is empty, and the caller's lookups then yield empty strings that fail the
  // comparisons.
  std::map<std::string, std::string> values;
  const std::string cmd = "python3 testdata/dbformat.py read " + args;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return values;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  // The output is read to its end before pclose, so the script is not left blocked on a full pipe.
  // A nonzero exit status fails the test, yet the parsed values are still returned.
  EXPECT_EQ(::pclose(p), 0) << cmd;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

TEST(FileFormatTest, StructReaderParsesWhatWeWrite) {
  TestFolder dir;
  const uint16_t pageSize = 256;
  TVDBDBHeader h = NewDBHeader(pageSize, 4, 405, true);
  h.CryptoHeader.ControlBlockCRC = 0xDEADBEEF;
  h.CryptoHeader.CryptoAlgorithm = 3;
  h.CryptoHeader.CryptoMode = 1;
  h.CryptoHeader.CryptoAskPassword = 1;
  const TVDBRegionOffsets r = GetRegionOffsets(0, h);
  // Room for two pages behind the regions, 333 + 512 = 845 bytes, so that page 1 exists; page 0
  // stays zero.
  Bytes file(static_cast<size_t>(r.OffsetToFirstPage) + 2u * pageSize, 0);
  h.Encode(file.data());
  // State has its top bit set and Count below is negative, so mixing up signed and unsigned would
  // change the text the script prints.
  TVDBFSMHeader{7, 2, 0xFFFFFFFE}.Encode(file.data() + r.OffsetToFSMHeader);
  TVDBTLHeader{3, 11, 1}.Encode(file.data() + r.OffsetToTLHeader);
  TVDBSFMHeader{-2, 5}.Encode(file.data() + r.OffsetToSFMHeader);
  uint8_t* page1 = file.data() + GetPageFileOffset(r.OffsetToFirstPage, 1, pageSize);
  TVDBDiskPageHeader ph;
  ph.Signature = PageSignature;
  ph.NextPageNo = 9;
  ph.ObjectID = -1;
  ph.PageType = PageTypeIDTableList;
  ph.Reserved = 0;
  ph.Encode(page1);
  TVDBInternalFileHeader fh{InternalFileSignature, 123456, 1, 6};
  fh.Encode(page1 + DiskPageHeaderSize);
  // The two items are packed back to back behind both headers, ending at 21 + 10 + 5 + 34 = 70 of
  // the page's 256 bytes.
  uint8_t* item = page1 + DiskPageHeaderSize + TVDBInternalFileHeader::StoredSize;
  TVDBSystemDirectoryListItem{-7, dbftStoredFunctionManager}.Encode(item);
  TVDBTableListItem t;
  t.TableNameCRC = 0x80000001;
  t.TableID = -3;
  t.TableStateAddress = {12, 48};
  t.CreationDate = 45123.5;
  t.MetaDataFilePageNo = 20;
  t.MostUpdatedDataFilePageNo = 21;
  t.LockFilePageNo = -1;
  t.Encode(item + TVDBSystemDirectoryListItem::StoredSize);
  WriteWholeFile(dir.Path("db"), std::string(file.begin(), file.end()));

  auto v = RunReader(dir.Path("db") + " 1");
  EXPECT_EQ(v["Signature"], "41435235");
  EXPECT_EQ(v["Version"], "6.0");
  EXPECT_EQ(v["PageSize"], "256");
  EXPECT_EQ(v["HeaderSize"], "298");
  EXPECT_EQ(v["ExtentPageCount"], "4");
  EXPECT_EQ(v["MaxSessionCount"], "405");
  EXPECT_EQ(v["ReservedSize"], "0");
  EXPECT_EQ(v["ControlBlockCRC"], "3735928559");
  EXPECT_EQ(v["CryptoAlgorithm"], "3");
  EXPECT_EQ(v["CryptoMode"], "1");
  EXPECT_EQ(v["CryptoAskPassword"], "1");
  EXPECT_EQ(v["FSMHeaderSize"], "12");
  EXPECT_EQ(v["TLHeaderSize"], "12");
  EXPECT_EQ(v["LockedBytesCount"], "3");
  EXPECT_EQ(v["FUnicodeNames"], "1");
  EXPECT_EQ(v["LockedOffset"], "330");
  EXPECT_EQ(v["FirstPageOffset"], "333");
  EXPECT_EQ(v["FSM"], "7,2,4294967294");
  EXPECT_EQ(v["TL"], "3,11,1");
  EXPECT_EQ(v["SFM"], "-2,5");
  EXPECT_EQ(v["Page1"], "41435350,9,-1,0,7,0,0,0");
  EXPECT_EQ(v["File1"], "41435346,123456,1,6");
  EXPECT_EQ(v["Dir1"], "-7,3");
  EXPECT_EQ(v["Table1"], "2147483649,-3,12,48,45123.5,20,21,-1");
}

TEST(FileFormatTest, WeReadWhatTheStructWriterWrites) {
  TestFolder dir;
  const std::string path = dir.Path("py.db");
  ASSERT_EQ(std::system(("python3 testdata/dbformat.py write " + path).c_str()), 0);
  const std::string raw = ReadWholeFile(path);
  // No stored-function header and one 128-byte page, 453 bytes in all. The size is asserted
  // because the pointers below go into this buffer.
  ASSERT_EQ(raw.size(), 298u + 12 + 12 + 3 + 128);
  const auto* p = reinterpret_cast<const uint8_t*>(raw.data());

  const TVDBDBHeader h = TVDBDBHeader::Decode(p);
  EXPECT_TRUE(HasDBSignature(p));
  EXPECT_EQ(h.Signature, DatabaseSignature());
  EXPECT_EQ(h.Version, 5.05);
  EXPECT_EQ(h.PageSize, 128);
  EXPECT_EQ(h.HeaderSize, 298);
  EXPECT_EQ(h.ExtentPageCount, 8);
  EXPECT_EQ(h.MaxSessionCount, 405u);
  EXPECT_EQ(h.ReservedSize, 0u);
  EXPECT_EQ(h.CryptoHeader.ControlBlock.Data[0], 0);
  EXPECT_EQ(h.CryptoHeader.ControlBlock.Data[255], 255);
  EXPECT_EQ(h.CryptoHeader.ControlBlockCRC, 0x89ABCDEFu);
  EXPECT_EQ(h.CryptoHeader.CryptoAlgorithm, 3);
  EXPECT_EQ(h.CryptoHeader.CryptoMode, 1);
  EXPECT_EQ(h.CryptoHeader.CryptoAskPassword, 1);
  EXPECT_TRUE(h.FUnicodeNames);

  const TVDBRegionOffsets r = GetRegionOffsets(0, h);
  EXPECT_EQ(r.OffsetToSFMHeader, -1);
  EXPECT_EQ(r.OffsetToLockedBytes, 322);
  ASSERT_EQ(r.OffsetToFirstPage, 325);
  const TVDBFSMHeader fsm = TVDBFSMHeader::Decode(p + r.OffsetToFSMHeader);
  EXPECT_EQ(fsm.TotalPageCount, 4);
  EXPECT_EQ(fsm.FreePageCount, 1);
  EXPECT_EQ(fsm.State, 77u);
  const TVDBTLHeader tl = TVDBTLHeader::Decode(p + r.OffsetToTLHeader);
  EXPECT_EQ(tl.TableCount, 2u);
  EXPECT_EQ(tl.State, 9u);
  EXPECT_EQ(tl.StatePageCount, 1u);

  const uint8_t* page = p + r.OffsetToFirstPage;
  const TVDBDiskPageHeader ph = TVDBDiskPageHeader::Decode(page);
  EXPECT_EQ(ph.Signature, PageSignature);
  EXPECT_EQ(ph.NextPageNo, -1);
  EXPECT_EQ(ph.ObjectID, 42);
  EXPECT_EQ(ph.PageType, PageTypeIDTableList);
  const TVDBInternalFileHeader fh = TVDBInternalFileHeader::Decode(page + DiskPageHeaderSize);
  EXPECT_EQ(fh.Signature, InternalFileSignature);
  // The 39 content bytes are the 5-byte directory item plus the 34-byte table item.
  EXPECT_EQ(fh.Size, 39u);
  EXPECT_EQ(fh.CompressionAlgorithm, 1);
  EXPECT_EQ(fh.CompressionMode, 6);
  const uint8_t* item = page + DiskPageHeaderSize + TVDBInternalFileHeader::StoredSize;
  const TVDBSystemDirectoryListItem d = TVDBSystemDirectoryListItem::Decode(item);
  EXPECT_EQ(d.FirstPageNo, 5);
  EXPECT_EQ(d.FileID, dbftActiveSessionsList);
  const TVDBTableListItem t = TVDBTableListItem::Decode(item + TVDBSystemDirectoryListItem::StoredSize);
  EXPECT_EQ(t.TableNameCRC, 0xCAFEBABEu);
  EXPECT_EQ(t.TableID, 42);
  EXPECT_EQ(t.TableStateAddress.PageNo, 6);
  EXPECT_EQ(t.TableStateAddress.PageItemNo, 32);
  EXPECT_EQ(t.CreationDate, 45000.25);
  EXPECT_EQ(t.MetaDataFilePageNo, 7);
  EXPECT_EQ(t.MostUpdatedDataFilePageNo, 8);
  EXPECT_EQ(t.LockFilePageNo, -1);

  // Encoding what was decoded gives the writer's bytes back.
  Bytes again(raw.size(), 0);
  // The buffer starts as zeros and just the decoded structures are written, so a match also shows
  // that the other bytes of the file are zero. At version 5.05 there is no stored-function header
  // to encode.
  h.Encode(again.data());
  fsm.Encode(again.data() + r.OffsetToFSMHeader);
  tl.Encode(again.data() + r.OffsetToTLHeader);
  uint8_t* out = again.data() + r.OffsetToFirstPage;
  ph.Encode(out);
  fh.Encode(out + DiskPageHeaderSize);
  d.Encode(out + DiskPageHeaderSize + TVDBInternalFileHeader::StoredSize);
  t.Encode(out + DiskPageHeaderSize + TVDBInternalFileHeader::StoredSize + TVDBSystemDirectoryListItem::StoredSize);
  EXPECT_EQ(std::string(again.begin(), again.end()), raw);
}

TEST(FileFormatTest, UnicodeFlagReadsAnyNonzeroByte) {
  Bytes raw(TVDBDBHeader::StoredSize, 0);
  // 0x80 has its low bit clear, so a check of that bit, or for exactly 1, would fail here.
  raw[297] = 0x80;
  EXPECT_TRUE(TVDBDBHeader::Decode(raw.data()).FUnicodeNames);
  raw[297] = 0;
  EXPECT_FALSE(TVDBDBHeader::Decode(raw.data()).FUnicodeNames);
}

}  // namespace
}  // namespace vdb
