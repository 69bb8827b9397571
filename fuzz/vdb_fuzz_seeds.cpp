// Writes the seed corpora of the engine fuzz targets (vdb_*_fuzz.cpp) with the engine's own writers:
//   vdb_fuzz_seeds <corpus folder>     (normally fuzz/corpus)
// Each seed is small so that the replay in the normal build stays quick. The file layouts are the
// ones the targets' headers describe.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>

#include "VdbBTreeFuzz.h"
#include "VdbFuzzDiskTable.h"
#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/cipher/VDBCrypto.h"
#include "dbengine/core/cipher/VDBRng.h"
#include "dbengine/core/compression/VDBCompression.h"
#include "dbengine/core/compression/VDBPPM.h"
#include "dbengine/core/values/VDBVariant.h"
#include "dbengine/sql/functions/VDBStoredFunctionManager.h"
#include "dbengine/sql/functions/VDBStoredFunctionTestUtil.h"
#include "dbengine/storage/disk/VDBActiveSessionFile.h"
#include "dbengine/storage/disk/VDBInternalDBFile.h"
#include "dbengine/storage/disk/VDBTableListFile.h"
#include "dbengine/storage/file/VDBCommitJournal.h"
#include "dbengine/storage/file/VDBDatabaseFile.h"
#include "dbengine/storage/file/VDBFileFormat.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"
#include "dbengine/storage/pages/VDBPageManager.h"
#include "dbengine/table/definitions/VDBBase.h"
#include "dbengine/table/definitions/VDBBufferCodecs.h"
#include "platform/Bytes.h"
#include <algorithm>
#include "dbengine/storage/diskdb/VDBDiskDatabaseData.h"
#include "dbengine/storage/diskdb/VDBDiskTableData.h"
#include "dbengine/storage/memorydb/VDBMemoryRecordManager.h"
#include "dbengine/storage/memorydb/VDBMemoryTableData.h"
#include "dbengine/storage/tempdb/VDBTemporaryRecordManager.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/table/tabledata/VDBBLOBBuffers.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "platform/System.h"
#include "platform/Text.h"
#include <tuple>
#include "dbengine/access/VDBLocalEngine.h"
#include "dbengine/storage/btree/VDBBTreeIndex.h"
#include "dbengine/storage/memorydb/VDBMemoryDatabaseData.h"

using namespace vdb;
using Seed = std::vector<uint8_t>;
namespace fs = std::filesystem;

namespace {

// Builds small engine objects, lets them serialise themselves into memory streams or temporary
// files, often puts selector or length bytes in front, and hands the bytes to Put, which writes
// them to gRoot/target/name. main sets gRoot once and then runs the seed functions between
// InitEngineMemoryManager and DoneEngineMemoryManager. The seed functions share no other state
// except through the corpus itself: WritableDatabaseSeeds reads back container-2, so
// ContainerSeeds has to run first. A new seed needs the leading bytes its target expects, since
// Put adds nothing of its own.
fs::path gRoot;

// Creates the target's folder with any missing parents, and accepts one that already exists.
// Truncation makes a rerun replace a seed instead of appending to it, and binary mode keeps 0x0A
// bytes from being translated on platforms that do so.
void Put(const std::string& target, const std::string& name, const Seed& bytes) {
  const fs::path dir = gRoot / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies GetSize() bytes from the start of the buffer whatever the stream's position is, so
// callers need no rewind after writing. The copy stays valid when the stream is gone.
Seed Contents(TVDBMemoryStream& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.GetBuffer());
  return Seed(p, p + s.GetSize());
}

// Takes the first part by value, so a temporary is moved in and extended while a named vector of
// the caller stays unchanged. Nested calls thus build a seed from left to right.
Seed Cat(Seed a, const Seed& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Low byte first, and bits above the sixteenth are dropped: 161 gives A1 00.
Seed Le16(uint32_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

// 161 bytes with a long repeated phrase, so the compressors find matches. Other functions depend
// on the length: 64-byte blocks split it into 64, 64 and 33, DiskDatabaseSeeds takes the first 150
// bytes, and ContainerSeeds cuts 25-byte pieces from it. Shortening it below 150 would make that
// read run past the end.
const std::string kText =
    "Brelvane stores its media tables in pages; the same words come back again and again, "
    "the same words come back again and again, and the BLOB blocks compress them.";

// Runs the same text through each algorithm twice: as a chain of blocks written by the BLOB stream
// and, unless the algorithm is acaNone, as one buffer from CompressBuffer. The PPM buffer is
// reused as a seed for the PPM target.
void BlobSeeds() {
  const Seed text(kText.begin(), kText.end());
  const struct {
    TVDBCompressionAlgorithm alg;
    uint8_t mode;
    const char* name;
  } kinds[] = {{TVDBCompressionAlgorithm::acaNone, 0, "none"},
               {TVDBCompressionAlgorithm::acaZLIB, 6, "zlib"},
               {TVDBCompressionAlgorithm::acaBZIP, 1, "bzip"},
               {TVDBCompressionAlgorithm::acaPPM, 1, "ppm"}};
  for (const auto& k : kinds) {
    TVDBMemoryStream under;
    TVDBBLOBDescriptor d;
    d.CompressionAlgorithm = k.alg;
    d.CompressionMode = k.mode;
    d.BlockSize = 64;  // several blocks, the last one short
    TVDBCompressedBLOBStream blob(under, d, true, false);
    blob.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
    uint8_t raw[TVDBBLOBDescriptor::StoredSize];
    // The descriptor is asked from the stream after the write rather than taken from d, so it
    // belongs to the blocks that now lie in the underlying stream.
    blob.GetBLOBDescriptor().Encode(raw);
    Put("vdb_blob_fuzz", std::string("chain-") + k.name, Cat(Cat({0x0E}, Seed(raw, raw + sizeof raw)), Contents(under)));
    if (k.alg != TVDBCompressionAlgorithm::acaNone) {
      platform::Bytes packed;
      CompressBuffer(k.alg, k.mode, text.data(), static_cast<int32_t>(text.size()), packed);
      // The first byte is the algorithm number with the top bit set. The next two hold the text
      // size less one, 160 for 161 bytes, and the packed data follows.
      Put("vdb_blob_fuzz", std::string("buffer-") + k.name,
          Cat(Cat({static_cast<uint8_t>(0x80 | static_cast<uint8_t>(k.alg))}, Le16(text.size() - 1)), packed));
      if (k.alg == TVDBCompressionAlgorithm::acaPPM) Put("vdb_ppm_fuzz", "text", Cat(Le16(text.size()), packed));
    }
  }
  // PPM blocks of the other orders, and an empty block.
  for (uint32_t order : {2u, 6u, 16u}) {
    // PPMCompress gets no capacity argument, so the buffer must have the worst-case size before
    // the call. It is cut to the returned length afterwards.
    std::vector<uint8_t> out(PPMCompressBound(static_cast<uint32_t>(text.size())));
    const uint32_t n = PPMCompress(text.data(), static_cast<uint32_t>(text.size()), out.data(), order, 1);
    out.resize(n);
    // The leading size is 168 here, seven more than the 161 bytes packed, while the seed named
    // text carries the exact size.
    Put("vdb_ppm_fuzz", "order" + std::to_string(order), Cat(Le16(text.size() + 7), out));
  }
  std::vector<uint8_t> out(PPMCompressBound(0));
  // The argument is evaluated before resize runs, so the compressor still writes into the full
  // bound-sized buffer. Even empty input needs that buffer, because the result is stored as a
  // block of its own.
  out.resize(PPMCompress(nullptr, 0, out.data(), 4, 1));
  // Announces 16 bytes although the block was packed from none.
  Put("vdb_ppm_fuzz", "empty", Cat(Le16(16), out));
}

// The first byte of each seed picks the stored form: 0 names, 1 bits, 2 string lists, 3 block
// headers, 4 integer operations. The rest is what the form's own writer produced, except for the
// last seed, which is written out by hand.
void StoredFormSeeds() {
  {
    TVDBObjectNameArray names;
    // Includes an empty name and one with a letter outside ASCII, so the stream holds a zero
    // length and a non-ASCII character.
    for (const char16_t* n : {u"Tracks", u"Albums", u"", u"Ärger"}) names.Add(n);
    TVDBMemoryStream s;
    names.SaveToStream(s, false);
    Put("vdb_storedforms_fuzz", "names", Cat({0}, Contents(s)));
  }
  {
    TVDBBitsArray bits;
    // 37 is not a multiple of 8, so a packed form ends in a partly used unit. Bit 36 is the last
    // index in range, and bit 0 the first.
    bits.SetSize(37);
    for (int32_t i : {0, 3, 8, 20, 36}) bits.SetBit(i, true);
    TVDBMemoryStream s;
    bits.SaveToStream(s);
    Put("vdb_storedforms_fuzz", "bits", Cat({1}, Contents(s)));
  }
  for (const bool wide : {false, true}) {
    TVDBWideStringList list;
    list.Add(u"SELECT *");
    list.Add(u"FROM Tracks");
    // Two of the letters in the wide text lie above U+00FF and fit no single-byte Latin-1
    // character, while the other list is pure ASCII. The two seeds therefore differ in what their
    // characters need.
    list.Add(wide ? u"WHERE Title = 'Łódź'" : u"WHERE Year > 1990");
    TVDBMemoryStream s;
    list.SaveToStream(s);
    Put("vdb_storedforms_fuzz", wide ? "strings-wide" : "strings", Cat({2}, Contents(s)));
  }
  {
    Seed headers = {3};
    for (int32_t c : {40, 52, 17}) {
      // The headers follow each other with no separator. Their first fields are 40, 52 and 17, and
      // the last field is 20 more: 60, 72 and 37. The multiplication is unsigned, so a larger
      // value would wrap instead of being undefined.
      TVDBCompressedStreamBlockHeader h{c, 64, 0x1234567u * static_cast<uint32_t>(c), int64_t{c} + 20};
      uint8_t raw[CompressedStreamBlockHeaderSize];
      EncodeBlockHeader(h, raw);
      headers = Cat(headers, Seed(raw, raw + sizeof raw));
    }
    Put("vdb_storedforms_fuzz", "headers", headers);
  }
  Put("vdb_storedforms_fuzz", "intops", {4, 0, 5, 0, 0, 7, 0, 1, 9, 1, 0, 3, 4, 7, 7, 5, 8, 9, 2, 9, 0, 8, 0, 2, 6, 3, 3});
}

// Writes variants back to back into one stream, two to a seed, behind a leading byte that differs
// for each pair of types. The parameter list is a separate form with leading byte 1.
void ValueSeeds() {
  TVDBMemoryStream pair;
  {
    TVDBVariant a(bftWideVarchar), b(bftSignedInt32);
    a.SetAsWideString(u"Track 12");
    b.SetAsInteger(12);
    a.SaveToStream(pair);
    b.SaveToStream(pair);
  }
  Put("vdb_values_fuzz", "text-int", Cat({0x8C}, Contents(pair)));
  TVDBMemoryStream more;
  {
    TVDBVariant a(bftDouble), b(bftVarchar), c(bftDateTime), d(bftBlob);
    // The same value once as a double and once as text. 2.5 is exact in binary, so the pair has no
    // rounding difference.
    a.SetAsDouble(2.5);
    b.SetAsString("2.5");
    a.SaveToStream(more);
    b.SaveToStream(more);
    Put("vdb_values_fuzz", "double-text", Cat({0x24}, Contents(more)));
    TVDBMemoryStream s;
    c.SetAsTDateTime(45000.25);
    d.SetAsString("blob bytes");
    c.SaveToStream(s);
    d.SaveToStream(s);
    Put("vdb_values_fuzz", "datetime-blob", Cat({0x1A}, Contents(s)));
  }
  TVDBSQLParams params;
  const char16_t* names[] = {u"ID", u"TITLE", u"EMPTY"};
  // Creates three named parameters, but only the first two get a value below. EMPTY is saved as it
  // was created.
  for (int i = 0; i < 3; ++i) params.AddCreated()->SetName(names[i]);
  params[0]->SetAsInt64(42);
  params[1]->SetAsWideString(u"Ode");
  TVDBMemoryStream s;
  params.SaveToStream(s);
  Put("vdb_values_fuzz", "params", Cat({1}, Contents(s)));
}

// Gives each cipher and mode pair a header seed and a decrypt seed, then adds text for the
// decoders and saved generator states. The first byte selects among them: 0 header, 1 decrypt, 2
// text decoding, 3 generator state.
void CryptoSeeds() {
  const std::string password = "fuzz seed";  // test data only: a throw-away control block
  const struct {
    uint8_t alg, mode;
  } kinds[] = {{craRijndael_128, acmCTS}, {craBlowfish, acmCBC}, {craDES_Triple_24, acmCFB8}, {craSquare, acmECB}};
  for (const auto& k : kinds) {
    TVDBCryptoInfo info;
    info.Password = password;
    info.CryptoAlgorithm = k.alg;
    info.CryptoMode = k.mode;
    TVDBCryptoHeader h;
    // Derives the control block from the password, algorithm and mode set above, so those fields
    // have to be filled in first.
    MakeCryptoControlBlock(info, h);
    uint8_t raw[TVDBCryptoHeader::kSize];
    h.WriteTo(raw);
    const std::string tag = std::to_string(k.alg) + "-" + std::to_string(k.mode);
    // The password goes behind the fixed-size header with a one-byte length in front, 9 here. A
    // test password longer than 255 bytes would not fit this layout.
    Put("vdb_crypto_fuzz", "header-" + tag,
        Cat(Cat({0}, Seed(raw, raw + sizeof raw)), Cat({static_cast<uint8_t>(password.size())}, Seed(password.begin(), password.end()))));
    // The first 32 bytes of the control block serve as input to decrypt. The slice needs a header
    // of at least that size.
    Seed data(raw, raw + 32);
    // Six bytes lead: selector, algorithm, mode, 1, the password length 9, and 8. Then come the
    // password, eight bytes of 0x5A and the 32 data bytes. The 8 equals the number of 0x5A bytes,
    // so change the two together.
    Put("vdb_crypto_fuzz", "decrypt-" + tag,
        Cat(Cat({1, k.alg, k.mode, 1, static_cast<uint8_t>(password.size()), 8}, Seed(password.begin(), password.end())),
            Cat(Seed(8, 0x5A), data)));
  }
  const std::string hex = "X0123456789abcdefABCDEF $ff";
  const std::string mime = "QnJlbHZhbmUgc3RvcmVzIGl0cw==";
  Put("vdb_crypto_fuzz", "hex", Cat({2}, Seed(hex.begin(), hex.end())));
  Put("vdb_crypto_fuzz", "mime64", Cat({2}, Seed(mime.begin(), mime.end())));
  // Saved generator states, as the target's generators (same passwords) would write them.
  for (uint8_t flags : {0, 1, 3}) {
    std::shared_ptr<TProtection> protection;
    if (flags & 2) protection = std::make_shared<TRandom_LFSR>("fuzz protection", 128, false);
    std::unique_ptr<TRandom> g;
    if (flags & 1)
      g = std::make_unique<TRandom_LFSR>("fuzz", 128, false, protection);
    else
      g = std::make_unique<TRandom>("fuzz", 32, false, protection);
    uint8_t drawn[10];
    // Draws ten bytes first, so the saved state is that of a generator in use and not one just
    // seeded.
    g->Buffer(drawn, sizeof drawn);
    TVDBMemoryStream s;
    g->SaveToStream(s);
    Put("vdb_crypto_fuzz", "random-state-" + std::to_string(flags), Cat({3, flags}, Contents(s)));
  }
}

void LikeSeeds() {
  const char* const cases[][2] = {{"Brelvane player", "Brel%pl_yer"}, {"abcabcabd", "%abc%abd"},
                                  {"track", "%%"}, {"Ärger", "ä%"}};
  uint8_t flags = 0;
  for (const auto& c : cases) {
    // The post-increment gives the four seeds the flag bytes 0, 1, 0, 1, while the file names
    // already use the raised counter: ansi1 to ansi4.
    Seed s = {static_cast<uint8_t>(flags++ & 1)};
    s.insert(s.end(), c[0], c[0] + std::char_traits<char>::length(c[0]));
    // A zero byte ends the text and starts the pattern. Both are inserted by explicit length
    // without their own terminators, so this is the sole separator.
    s.push_back(0);
    s.insert(s.end(), c[1], c[1] + std::char_traits<char>::length(c[1]));
    Put("vdb_like_fuzz", "ansi" + std::to_string(flags), s);
  }
  // Text, separator and pattern in order. The separator is built with a count because a literal
  // holding just a zero character would convert to an empty string, and text and pattern would run
  // together.
  const std::u16string wide[] = {u"Łódź_sound", std::u16string(1, u'\0'), u"ŁÓDŹ%"};
  Seed s = {3};
  for (const auto& w : wide)
    for (char16_t c : w) s = Cat(s, Le16(c));
  Put("vdb_like_fuzz", "wide", s);
}

// Metadata streams: the selector byte (see vdb_metadata_fuzz.cpp), then a collection's stream.
template <typename T>
Seed MetadataSeed(uint8_t selector, T& object) {
  TVDBMemoryStream s;
  object.SaveToStream(s);
  return Cat({selector}, Contents(s));
}

// The selectors run from 0 to 5: field definitions at engine version 6.0 and at 2.0, indexes,
// constraints, views and sequences. Both field seeds describe the same five fields, so they differ
// by version alone.
void MetadataSeeds() {
  const std::string target = "vdb_metadata_fuzz";
  for (const auto& [selector, version] : {std::pair{uint8_t(0), 6.0}, std::pair{uint8_t(1), 2.0}}) {
    TVDBFieldDefs fields;
    // Set before the first field is added, so the collection has its version while it is filled
    // and saved.
    fields.SetEngineVersion(version);
    TVDBFieldDef* id = fields.AddCreated();
    id->SetName(u"ID");
    id->SetFieldDefDataType(aftAutoIncInteger, 0);
    id->SetAutoincCycled(true);
    TVDBFieldDef* name = fields.AddCreated();
    name->SetName(u"Name");
    name->SetFieldDefDataType(aftString, 12);
    name->GetDefaultValue()->SetAsString("none");
    TVDBFieldDef* wide = fields.AddCreated();
    wide->SetName(u"Title");
    wide->SetFieldDefDataType(aftWideString, 6);
    TVDBFieldDef* photo = fields.AddCreated();
    photo->SetName(u"Photo");
    photo->SetFieldDefDataType(aftBlob, 0);
    photo->SetBLOBCompressionAlgorithm(TVDBCompressionAlgorithm::acaZLIB);
    TVDBFieldDef* amount = fields.AddCreated();
    amount->SetName(u"Amount");
    amount->SetFieldDefDataType(aftDouble, 0);
    amount->GetDefaultValue()->SetAsDouble(1.5);
    Put(target, "fields-v" + std::to_string(int(version)), MetadataSeed(selector, fields));
  }
  TVDBIndexDefs indexes;
  TVDBIndexDef* pk = indexes.AddCreated();
  pk->SetName(u"PK");
  pk->SetObjectID(1);
  pk->SetPrimary(true);
  pk->SetUnique(true);
  pk->AssignByNames({u"ID"}, {u""}, {u""});
  TVDBIndexDef* ix = indexes.AddCreated();
  ix->SetName(u"ByName");
  ix->SetObjectID(2);
  // The three lists run in parallel, one entry per column: Name is paired with DESC and NO_CASE.
  // Lists of different lengths would break that pairing.
  ix->AssignByNames({u"Name", u"Amount"}, {u"DESC", u""}, {u"NO_CASE", u""});
  Put(target, "indexes", MetadataSeed(2, indexes));
  TVDBConstraintDefs constraints;
  TVDBConstraintDefNotNull* nn = constraints.AddNotNull();
  nn->SetName(u"C");
  nn->SetNames(u"ID");
  constraints.AddCheck()->GetMinValue()->SetAsInteger(0);
  // The numbers beside the column names match the one-based places of those fields in the list
  // above: ID 1, Name 2 and Amount 5. Keep them in step when fields are added or moved.
  constraints.AddPK()->Columns = {{u"ID", 1}};
  constraints.AddUnique()->Columns = {{u"Name", 2}};
  TVDBConstraintDefForeignKey* fk = constraints.AddFK();
  fk->ReferencedTableName = u"Owner";
  fk->Columns = {{u"Amount", 5}};
  constraints.AddFKAction()->DeleteAction = cfkaCascade;
  Put(target, "constraints", MetadataSeed(3, constraints));
  TVDBViewDefs views;
  const std::vector<String> columns{u"A", u"B"};
  views.Add(std::make_unique<TVDBViewDef>(u"V1", u"SELECT * FROM T1", std::vector<String>{u"T1"}, nullptr, true, u"c"));
  // The column list goes in by address, so columns has to live until the constructor has run. V1
  // passes null and has no list. V2 also names the view V1 among its sources, so one view refers
  // to another.
  views.Add(std::make_unique<TVDBViewDef>(u"V2", u"SELECT A, B FROM T2", std::vector<String>{u"T2", u"V1"}, &columns,
                                          false, u""));
  Put(target, "views", MetadataSeed(4, views));
  TVDBSequenceDef seq;
  seq.SetName(u"T$ID");
  seq.MaxValue = 3;
  seq.Cycled = false;
  // The second sequence counts down with a negative minimum and keeps its default name. Both go
  // into one stream, so a reader has to find where the first one ends.
  TVDBSequenceDef down;
  down.Increment = -1;
  down.MinValue = -2;
  TVDBMemoryStream s;
  seq.SaveToStream(s);
  down.SaveToStream(s);
  Put(target, "sequences", Cat({5}, Contents(s)));
}

// A small database file: header, control headers, locked bytes and `pages` pages of 128 bytes,
// each with a page header and an internal-file header.
Seed DatabaseFile(double version, int32_t pages) {
  constexpr uint16_t kPageSize = 128;
  TVDBDBHeader h = NewDBHeader(kPageSize, 4, 16, true);
  // Has to be set before the offsets are computed from h, because the regions of a file may depend
  // on its header.
  h.Version = version;
  const TVDBRegionOffsets r = GetRegionOffsets(0, h);
  Seed file(static_cast<size_t>(r.OffsetToFirstPage) + static_cast<size_t>(pages) * kPageSize, 0);
  h.Encode(file.data());
  TVDBFSMHeader{pages, 0, 1}.Encode(file.data() + r.OffsetToFSMHeader);
  TVDBTLHeader{1, 2, 0}.Encode(file.data() + r.OffsetToTLHeader);
  // An offset of zero means the layout has no such region. Encoding there would overwrite the
  // database header at the start of the file.
  if (r.OffsetToSFMHeader > 0) TVDBSFMHeader{0, 0}.Encode(file.data() + r.OffsetToSFMHeader);
  for (int32_t p = 0; p < pages; ++p) {
    uint8_t* page = file.data() + GetPageFileOffset(r.OffsetToFirstPage, p, kPageSize);
    TVDBDiskPageHeader ph;
    ph.Signature = PageSignature;
    // Links the pages into a single chain in file order and ends it with -1: with seven pages, 0
    // leads to 1 and so on up to 6.
    ph.NextPageNo = p + 1 < pages ? p + 1 : -1;
    // Pages 0 to 2 have type 0, and the later ones count upward from 5: page 3 has type 5 and page
    // 6 type 8.
    ph.PageType = static_cast<uint16_t>(p < 3 ? 0 : p + 2);
    ph.Encode(page);
    TVDBInternalFileHeader{InternalFileSignature, static_cast<uint32_t>(p * 100), 0, 0}.Encode(page + DiskPageHeaderSize);
    // Page 3 alone gets a directory entry, so a file of fewer than four pages has none. The
    // one-page file of the stale-header seed is such a case.
    if (p == 3) {
      TVDBSystemDirectoryListItem{4, dbftActiveSessionsList}.Encode(page + DiskPageHeaderSize + 10);
    }
  }
  return file;
}

void FileFormatSeeds() {
  Put("vdb_fileformat_fuzz", "version6", DatabaseFile(6.0, 7));
  Put("vdb_fileformat_fuzz", "version505", DatabaseFile(5.05, 6));
  // A database behind an executable of 4095 bytes, and a stale header before a real one.
  Put("vdb_fileformat_fuzz", "appended", Cat(Seed(4095, 0x41), DatabaseFile(6.0, 4)));
  // Two whole files back to back: one page of version 4.9, then four pages of a version just below
  // 7.
  Put("vdb_fileformat_fuzz", "stale-header", Cat(DatabaseFile(4.9, 1), DatabaseFile(6.999999, 4)));
}

// The memory store's form cut down to its first `keep` page numbers (the store itself always grows by
// 50 pages), so that a seed holds a few pages instead of fifty.
Seed CompactMemoryForm(const Seed& full, int32_t keep) {
  Seed s(full.begin(), full.begin() + 28);
  // The three counts in the head have to agree with the shortened bitmap and page area. The other
  // head fields are copied unchanged.
  platform::PutLE32(s.data(), static_cast<uint32_t>(keep));      // FAllocatedPageCount
  platform::PutLE32(s.data() + 8, static_cast<uint32_t>(keep));  // FAllocateBy
  platform::PutLE32(s.data() + 20, static_cast<uint32_t>(keep)); // bitmap size
  const int32_t fullBits = static_cast<int32_t>(platform::GetLE32(full.data() + 20));
  const size_t bitmapAt = 28, fullBitmapBytes = static_cast<size_t>(fullBits + 7) / 8;
  s.insert(s.end(), full.begin() + bitmapAt, full.begin() + bitmapAt + (keep + 7) / 8);
  const size_t pagesAt = bitmapAt + fullBitmapBytes;
  s.insert(s.end(), full.begin() + static_cast<long>(pagesAt), full.begin() + static_cast<long>(pagesAt) + keep * 4096L);
  return s;
}

void PageStoreSeeds() {
  TVDBMemoryPageManager memory;
  for (int i = 0; i < 3; ++i) memory.DirectAddPage();
  // Leaves a hole between two pages in use, so the bitmap is not one unbroken run.
  memory.InternalRemovePage(1);
  TVDBMemoryStream ms;
  memory.SaveToStream(ms);
  const Seed memoryForm = Contents(ms);
  // Keeps four page places, one more than the three pages added.
  Put("vdb_pagestore_fuzz", "memory", Cat({0}, CompactMemoryForm(memoryForm, 4)));

  TVDBTemporaryPageManager temporary(2);
  for (int i = 0; i < 3; ++i) temporary.DirectAddPage();
  TVDBPage page(&temporary, nullptr);
  // The page number and state are set before InitPage attaches the page, and the buffer is filled
  // after it, since the buffer is obtained through the initialised page.
  page.SetPageNo(2);
  page.SetStateType(dbstIndex);
  temporary.InitPage(&page);
  std::memset(page.GetPageBuffer(), 0x5A, 4096);
  temporary.DirectWritePage(&page);
  TVDBMemoryStream ts;
  temporary.SaveToStream(ts);
  const Seed full = Contents(ts);
  // The temporary store's stream begins with a memory form of 50 pages: 28 + 7 + 204800 = 204835
  // bytes. What follows is kept as it is, and just this front part is cut down, to two pages. The
  // figure holds as long as the store grows by 50 pages.
  const size_t memoryPart = 28 + (50 + 7) / 8 + 50 * 4096;
  const Seed rest(full.begin() + static_cast<long>(memoryPart), full.end());
  Put("vdb_pagestore_fuzz", "temporary",
      Cat(Cat({1}, CompactMemoryForm(Seed(full.begin(), full.begin() + static_cast<long>(memoryPart)), 2)), rest));
  // Removes the added pages again before both managers are destroyed. Page 1 of the memory store
  // is already gone, so only 0 and 2 are left there.
  for (int i = 0; i < 3; ++i) temporary.InternalRemovePage(i);
  memory.InternalRemovePage(0);
  memory.InternalRemovePage(2);
}

// Buffers and block streams of every compression, with and without encryption (the fuzz target's
// test key), in the layout of vdb_buffercodec_fuzz.cpp.
void BufferCodecSeeds() {
  const Seed text(kText.begin(), kText.end());
  TVDBCryptoInfo key;
  key.CryptoAlgorithm = craRijndael_128;
  key.CryptoMode = acmCTS;
  // The bytes run from 0x30 to 0x99 in steps of 7. They must equal the target's test key, or the
  // encrypted seeds would decode to noise.
  for (uint16_t i = 0; i < 16; ++i) key.KeyInfo.Key[i] = static_cast<uint8_t>(0x30 + 7 * i);
  key.KeyInfo.KeySize = 16;
  const char* const names[4] = {"none", "zlib", "bzip", "ppm"};
  for (uint8_t alg = 0; alg < 4; ++alg) {
    const auto a = static_cast<TVDBCompressionAlgorithm>(alg);
    const uint8_t mode = a == TVDBCompressionAlgorithm::acaBZIP ? 1 : 6;
    for (bool encrypt : {false, true}) {
      // With neither step applied there is nothing to decode, so this one combination is left out.
      if (alg == 0 && !encrypt) continue;
      const TVDBCryptoInfo info = encrypt ? key : TVDBCryptoInfo{};
      const std::string name = std::string(names[alg]) + (encrypt ? "-encrypted" : "");
      // The buffer comes from the engine's memory manager because the codec may hand the input
      // itself back as the output, and both are freed through that manager below.
      void* in = EngineMemoryManager->GetMem(static_cast<int64_t>(text.size()));
      std::memcpy(in, text.data(), text.size());
      void* out = nullptr;
      int32_t outSize = 0;
      CompressAndEncryptBuffer(info, a, mode, outSize, out, static_cast<int32_t>(text.size()), in);
      const auto* o = static_cast<const uint8_t*>(out);
      // The low two bits hold the algorithm and bit 2 the encryption: encrypted zlib gives 1 | 4 =
      // 5.
      const uint8_t sel = static_cast<uint8_t>(alg | (encrypt ? 4 : 0));
      Put("vdb_buffercodec_fuzz", "buffer-" + name, Cat({sel}, Seed(o, o + outSize)));
      // When both pointers are the same block, freeing each of them would free it twice.
      if (out != in) EngineMemoryManager->FreeAndNilMem(out);
      EngineMemoryManager->FreeAndNilMem(in);

      TVDBMemoryStream source, coded;
      source.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
      // The write leaves the position at the end, so the stream is rewound to have the encoder
      // start at the first byte.
      source.SetPosition(0);
      CompressAndEncryptStream(info, a, mode, nullptr, coded, source, 64);
      // Bit 3 marks the stream form and 3 << 4 sets the upper bits. Plain zlib thus gives 0x01 |
      // 0x08 | 0x30 = 0x39, the byte that also opens the huge-announced-block seed.
      Put("vdb_buffercodec_fuzz", "stream-" + name, Cat({static_cast<uint8_t>(sel | 8 | (3 << 4))}, Contents(coded)));
    }
  }
  // A size or a block announcing 2147483647 bytes that are not there.
  Put("vdb_buffercodec_fuzz", "huge-announced-buffer", Cat({0x01, 0xFF, 0xFF, 0xFF, 0x7F}, Seed(16, 0x78)));
  Put("vdb_buffercodec_fuzz", "huge-announced-block",
      Cat({0x39, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F}, Seed(12, 0x78)));
}

// The page-map stream of the disk-record targets' table, its empty form, and pages of that table
// in the layout of vdb_records_fuzz.cpp (selector, then the page's data area).
void DiskRecordSeeds() {
  vdbfuzz::FuzzDiskTable& f = vdbfuzz::DiskTable();
  Put("vdb_pagemap_fuzz", "table", Contents(f.table->MapStream()));
  Put("vdb_pagemap_fuzz", "empty", Seed(8, 0));
  // The three arrays go together by index: page number, the state type it is fetched with, and the
  // seed name. The index is the selector byte as well.
  const int32_t pages[4] = {f.rows[0].PageNo, f.text.PageNo, f.blob.PageNo, f.pfs};
  const TVDBDBStateType types[4] = {dbstRow, dbstVarchar, dbstBLOB, dbstTablePFS};
  const char* const names[4] = {"rows", "strings", "blobs", "pfs"};
  TVDBTableData& table = f.table->Table();
  for (uint8_t k = 0; k < 4; ++k) {
    TVDBPage* page = table.GetPage(TestDiskTable::kSession, pages[k], types[k], 0, true, false, false);
    // The data area is copied before PutPage gives the page back. After that the buffer is no
    // longer ours to read.
    const Seed area(page->GetPageData(), page->GetPageData() + page->GetPageDataSize());
    table.PutPage(page);
    Put("vdb_records_fuzz", names[k], Cat({k}, area));
  }
  // Behind selector 5 stand the four bytes of 2147483647, low byte first.
  Put("vdb_records_fuzz", "chain-out", Cat({0x05}, Seed{0xFF, 0xFF, 0xFF, 0x7F}));
}

// Memory-table streams (a table without records, one with deleted records and BLOB values, a
// compressed one) and the two record managers' streams.
void MemTableSeeds() {
  TVDBDatabaseData db;
  TVDBCursor cursor;
  cursor.SetTableName(u"SEED");
  TVDBFieldDefs fields;
  // Recalculates the offsets after each field, so the definitions are usable at any point, and
  // returns the field for further settings.
  auto add = [&](const String& name, TVDBAdvancedFieldType type, int32_t size) {
    TVDBFieldDef* field = fields.AddCreated();
    field->SetName(name);
    field->SetFieldDefDataType(type, size);
    fields.RecalcFieldOffsets();
    return field;
  };
  add(u"ID", aftInteger, 0);
  add(u"NAME", aftString, 12);
  add(u"DATA", aftBlob, 0)->SetBLOBBlockSize(64);
  TVDBMemoryTableData table(&db, 4);
  table.CreateTable(&cursor, &fields, nullptr, nullptr);
  // Captures the table by reference, so each call saves the state of that moment: without records
  // first, and later the same records uncompressed and with zlib.
  auto save = [&](const std::string& name, TVDBCompressionAlgorithm algorithm) {
    TVDBMemoryStream s;
    table.SaveTableToStream(s, algorithm, 6, 0, false);
    Put("vdb_memtable_fuzz", name, Cat({0x00}, Contents(s)));
  };
  save("table-empty", TVDBCompressionAlgorithm::acaNone);
  TVDBMemoryRecordManager& records = *table.MemoryRecords();
  // The definition is taken from the table's own field manager and not from the local list,
  // because its memory offset is used to place the BLOB handle in a record.
  const TVDBFieldDef& data = *table.GetFieldManager()->GetFieldDefs().GetDef(2);
  Seed record(static_cast<size_t>(records.GetRecordBufferSize()), 0);
  for (int i = 0; i < 6; ++i) {
    std::fill(record.begin(), record.end(), 0);
    // The ID field follows the null bitmap of the three fields. Writing its lowest byte is enough
    // for the values 0 to 5, as the rest of the record was just cleared.
    record[GetNullBitmapSize(3)] = static_cast<uint8_t>(i);
    if (i % 2 == 0) {
      // Bit 2 stands for the third field. Records 0, 2 and 4 thus have no BLOB, and 1, 3 and 5 get
      // one.
      record[0] = 0x04;  // DATA is NULL
    } else {
      // A value block: NumBlocks 1, UncompressedSize 3, then its bytes.
      auto* block = static_cast<uint8_t*>(EngineMemoryManager->GetMem(15));
      // Four bytes for the block count, eight for the size and three of data make 15. Record 3,
      // for example, holds ab3.
      const uint8_t value[15] = {1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', static_cast<uint8_t>('0' + i)};
      std::memcpy(block, value, sizeof value);
      // The record stores a 32-bit handle from the value table and not the bytes or a pointer.
      platform::PutLE32(record.data() + data.GetMemoryOffset(), TVDBBLOBValueTable::Add(block, 15));
      TVDBTableData::SetBLOBModified(false, record.data(), data);
    }
    TVDBRecordID id{};
    records.AddRecord(record.data(), id, 0);
  }
  // Deletes one record without a BLOB and one with a BLOB, so the saved table has gaps of both
  // kinds.
  for (int32_t gone : {0, 3}) {
    TVDBRecordID id{gone, 0};
    if (const uint8_t* stored = records.GetRecordAddress(gone)) {
      // The copy keeps the BLOB handle reachable after the record has been deleted, so that the
      // value can then be released through it.
      Seed copy(stored, stored + records.GetRecordBufferSize());
      records.DeleteRecord(id, 0);
      table.ClearBLOBFieldsInRecordBuffer(copy.data());
    }
  }
  save("table-blobs", TVDBCompressionAlgorithm::acaNone);
  save("table-zlib", TVDBCompressionAlgorithm::acaZLIB);
  {
    TVDBMemoryStream s;
    records.SaveToStream(s);
    Seed stream = Contents(s);
    // Appends the raw buffers of the live records behind the manager's own stream. Deleted IDs
    // give a null address and are skipped.
    for (int32_t id = records.GetFirstRecordID(); id <= records.GetLastRecordID(); ++id)
      if (const uint8_t* stored = records.GetRecordAddress(id))
        stream.insert(stream.end(), stored, stored + records.GetRecordBufferSize());
    // The second byte is the record size less one, so sizes from 1 to 256 fit. The temporary seed
    // follows the same rule with 8 for its 9-byte rows.
    Put("vdb_memtable_fuzz", "memory-records", Cat({0x02, static_cast<uint8_t>(records.GetRecordBufferSize() - 1)}, stream));
  }
  {
    TVDBTemporaryRecordManager temporary(9, 10, 3);
    Seed row(9, 0);
    for (int i = 0; i < 7; ++i) {
      row[0] = static_cast<uint8_t>(i);
      TVDBRecordID id{};
      temporary.AddRecord(row.data(), id, 0);
    }
    TVDBMemoryStream s;
    temporary.SaveToStream(s);
    Put("vdb_memtable_fuzz", "temporary-records", Cat({0x01, 8}, Contents(s)));
  }
}

// Small disk databases (128-byte pages) made by the engine itself: directory, session list, a table
// list of two tables and a view, a stored-function file and one metadata file; plain and enciphered
// with the key of vdb_diskdatabase_fuzz.cpp.
void DiskDatabaseSeeds() {
  std::string pattern = platform::TempDirectory() + "/vdb_fuzz_seeds-XXXXXX";
  // mkdtemp replaces the six X in place, so pattern is the real folder name afterwards. If it
  // fails, this function writes nothing and the other seed functions still run.
  if (::mkdtemp(pattern.data()) == nullptr) return;
  const std::string path = pattern + "/seed.db";
  for (const bool encrypted : {false, true}) {
    {
      TVDBDiskPageManager m(TVDBLockParams{});
      // The cipher settings have to be in place before the database is created, so that the first
      // pages written already use them.
      if (encrypted) {
        m.CryptoInfo().CryptoAlgorithm = craRijndael_128;
        m.CryptoInfo().CryptoMode = acmCBC;
        for (uint16_t i = 0; i < 16; ++i) m.CryptoInfo().KeyInfo.Key[i] = static_cast<uint8_t>(0x40 + 5 * i);
        m.CryptoInfo().KeyInfo.KeySize = 16;
      }
      m.CreateAndOpenDatabase("", platform::Utf8ToUtf16(path), 4, 128, 8, true);
      TVDBSystemDirectory dir(&m);
      dir.CreateDirectory();
      TVDBActiveSessionFile sessions(&m, TVDBLockParams{});
      // Each internal file is created first, and its start page is then entered in the directory
      // under its type. SaveDirectory follows once the three entries exist.
      dir.CreateFile(dbftActiveSessionsList, sessions.CreateFile(4));
      TVDBTableListFile tables(&m);
      dir.CreateFile(dbftTablesList, tables.CreateFile());
      TVDBInternalDBFile functions(&m, StoredFunctionsPageTypeID, -1, false, true, nullptr);
      functions.CreateFile(0, -1, dbstNone, 0);
      dir.CreateFile(dbftStoredFunctionManager, functions.GetStartPageNo());
      dir.SaveDirectory();
      for (const char16_t* name : {u"Tracks", u"tblSetting"}) {
        TVDBInternalDBFile metadata(&m, VDBPageTypeIDTableMetadata, 7, false, false, nullptr);
        metadata.CreateFile(0, -1, dbstNone, 0);
        // 150 bytes exceed a 128-byte page, so the metadata file needs more than one page and a
        // link between them.
        metadata.GetDataStream()->WriteBuffer(kText.data(), 150);
        metadata.WriteFile(-1, dbstNone, 0);
        TVDBTableListItem item;
        item.TableID = 7;
        // The table list finds the metadata through this start page, so the file is created and
        // written before the item is added.
        item.MetaDataFilePageNo = metadata.GetStartPageNo();
        TVDBTableState state;
        tables.CreateTable(item, state, name, u"c");
        tables.SaveTableState(item, state);
      }
      tables.CreateView(u"V", std::make_unique<TVDBViewDef>(u"V", u"SELECT * FROM Tracks",
                                                           std::vector<String>{u"Tracks"}, nullptr, false, u""));
      tables.Save();
      m.CloseDatabase();
    }
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep the line from being parsed as a function declaration.
    const Seed bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Put("vdb_diskdatabase_fuzz", encrypted ? "encrypted" : "plain", bytes);
  }
  std::error_code ignored;
  // The overload with an error code does not throw, so a folder that can't be removed does not end
  // the run.
  fs::remove_all(pattern, ignored);
}

// Stored-function streams with and without the manager header (byte 0 of vdb_storedfunc_fuzz).
void StoredFunctionSeeds() {
  TVDBStoredFunctionManager m(nullptr);
  TVDBMemoryStream empty;
  m.Save(empty, false);
  Put("vdb_storedfunc_fuzz", "empty", Cat({0}, Contents(empty)));
  // The cast gives the null session a type, which overload resolution needs to choose among the
  // forms of this method.
  m.CreateStoredFunction(static_cast<TVDBBaseSession*>(nullptr),
                         u"CREATE FUNCTION Twice(x : INTEGER) : INTEGER; BEGIN RESULT := x; END;");
  m.CreateStoredFunction(static_cast<TVDBBaseSession*>(nullptr),
                         u"CREATE PROCEDURE p(a : INTEGER = 5; b : VARCHAR(10)); VAR c : INTEGER; BEGIN "
                         u"IF a = 5 THEN BEGIN c := a; END ELSE @v := b; END;");
  TVDBMemoryStream two;
  m.Save(two, false);
  Put("vdb_storedfunc_fuzz", "two", Cat({0}, Contents(two)));
  TVDBMemoryStream headless;
  m.Save(headless, true);
  // The flag byte is 2 << 1 | 1 = 5: bit 0 says the header is left out, and the bits above it give
  // the number of functions, which the header would otherwise tell.
  Put("vdb_storedfunc_fuzz", "two-headless", Cat({static_cast<uint8_t>(2 << 1 | 1)}, Contents(headless)));
  // Bodies with every other statement kind: calls in expressions, EXECUTE, DROP, ALTER (new text and
  // rename), nested blocks, session variables. Parsed with a session, which EXECUTE needs.
  TVDBStoredFunctionManager s(nullptr);
  SFTestSession session(&s);
  // Inc and Spare are created before Chain because its body names them. Chain also calls itself,
  // and it renames Spare before changing and dropping it under the new name.
  s.CreateStoredFunction(&session, u"CREATE FUNCTION Inc(x : INTEGER) : INTEGER; BEGIN RESULT := x + 1; END;");
  s.CreateStoredFunction(&session, u"CREATE FUNCTION Spare : VARCHAR(5); BEGIN RESULT := 'x'; END;");
  s.CreateStoredFunction(
      &session,
      u"CREATE PROCEDURE Chain(n : INTEGER = 2; t : VARCHAR(20) = 'a'); VAR k : INTEGER; w : VARCHAR(20); BEGIN "
      u"k := Inc(n) * 2 - ABS(n); w := t || UPPER(Spare()); @total := k; "
      u"IF k > 3 THEN BEGIN EXECUTE FUNCTION Inc(k - 1); IF @total IS NULL THEN k := 0; END ELSE k := -k; "
      u"EXECUTE PROCEDURE Chain(n - 1, w); "
      u"ALTER FUNCTION Spare RENAME TO Spare2; "
      u"ALTER FUNCTION Spare2 'CREATE FUNCTION Spare2 : VARCHAR(5); BEGIN RESULT := ''y''; END;'; "
      u"DROP FUNCTION Spare2; END;");
  TVDBMemoryStream statements;
  s.Save(statements, false);
  Put("vdb_storedfunc_fuzz", "statement-kinds", Cat({0}, Contents(statements)));
}

// B-tree indexes of the three layouts of vdb_btree_fuzz.cpp made by the engine: a full leaf split
// under a root, two levels of text keys, and a deep tree of long keys after deletes that merged.
void BTreeSeeds() {
  const struct {
    uint8_t layout;
    // The insert counts bound the deletes: every third key is removed, so the highest is 99 * 3 =
    // 297 of 450, and 7 * 3 = 21 of 30. Each deleted key was therefore inserted before.
    uint32_t inserts, deletes;
    const char* name;
  } trees[] = {{0, 800, 0, "integer-two-levels"}, {1, 450, 100, "text-integer-merged"}, {2, 30, 8, "long-text-deep"}};
  for (const auto& tree : trees) {
    vdbfuzz::BTreeFuzzTable t(tree.layout);
    t.Create();
    // The same number makes the key's record and its record ID, which lets the delete loop rebuild
    // both from n.
    for (uint32_t n = 0; n < tree.inserts; ++n) t.Index->InsertKey(1, t.Record(n).data(), TVDBRecordID{static_cast<int32_t>(n), 0});
    for (uint32_t n = 0; n < tree.deletes; ++n) t.Index->DeleteKey(1, t.Record(n * 3).data(), TVDBRecordID{static_cast<int32_t>(n * 3), 0});
    // Pages are read straight from the store below, so the changes of the index have to be applied
    // to it first.
    t.Apply();
    // At most 16 pages go into a seed, and the count is stored less one. A store whose last page
    // is 20 gives 21, cut to 16, and the byte 15.
    const int32_t pages = std::min(t.Store().GetLastAllocatedPageNo() + 1, 16);
    Seed bytes = {tree.layout, static_cast<uint8_t>(pages - 1)};
    for (int32_t no = 0; no < pages; ++no) {
      TVDBPage page(&t.Store(), nullptr);
      page.SetPageNo(no);
      t.Store().InitPage(&page);
      bytes.insert(bytes.end(), page.GetPageBuffer(), page.GetPageBuffer() + t.PageSize());
    }
    Put("vdb_btree_fuzz", tree.name, bytes);
  }
}


// Small containers made through the disk database object and its tables (1024-byte pages): a
// settings table of texts and a data table of zlib BLOBs, for vdb_container_fuzz.
class SeedSession : public TVDBBaseSession {
 public:
  // Connection follows the session ID, with no flag of its own: any ID from 0 up counts as
  // connected. SetConnected therefore does nothing, and the session reports no transaction at any
  // time.
  bool GetConnected() override { return GetSessionID() >= 0; }
  void SetConnected(bool) override {}
  bool GetInTransaction() override { return false; }
};

void AddSeedField(TVDBFieldDefs& defs, const String& name, TVDBAdvancedFieldType type, int32_t size) {
  TVDBFieldDef* f = defs.AddCreated();
  f->SetName(name);
  f->SetFieldDefDataType(type, size);
  if (type == aftBlob) {
    f->SetBLOBCompressionAlgorithm(TVDBCompressionAlgorithm::acaZLIB);
    f->SetBLOBCompressionMode(6);
    f->SetBLOBBlockSize(64);
  }
  // Repeated after each field because ContainerSeeds sizes its record buffer and places values by
  // these offsets.
  defs.RecalcFieldOffsets();
}

void ContainerSeeds() {
  std::string pattern = platform::TempDirectory() + "/vdb_fuzz_seeds-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return;
  const std::string path = pattern + "/container.db";
  // Both rounds use one path, and each reads its file before the next round creates it again. The
  // two-row result is the file WritableDatabaseSeeds starts from.
  for (const int rows : {2, 5}) {
    {
      TVDBDiskDatabaseData db;
      SeedSession session;
      session.SetDatabaseFileNameUnicode(platform::Utf8ToUtf16(path));
      TVDBOptions options;
      options.MaxSessionCount = 4;
      options.PageSize = 1024;
      options.ExtentPageCount = 8;
      session.SetOptions(options);
      db.CreateDatabase(&session);
      db.ConnectSession(&session);
      TVDBFieldDefs settings, data;
      AddSeedField(settings, u"SettingName", aftString, 30);
      AddSeedField(settings, u"Setting", aftString, 60);
      AddSeedField(data, u"ID", aftInteger, 0);
      AddSeedField(data, u"Data", aftBlob, 0);
      for (const auto& [name, defs] : {std::pair<const char16_t*, TVDBFieldDefs*>{u"tblSetting", &settings},
                                       std::pair<const char16_t*, TVDBFieldDefs*>{u"tblData", &data}}) {
        TVDBCursor cursor;
        cursor.SetTableName(name);
        cursor.SetSession(&session);
        auto* table = static_cast<TVDBDiskTableData*>(db.FindOrCreateTableData(&cursor));
        table->CreateTable(&cursor, defs, nullptr, nullptr);
        // Opening and closing a table change its list of cursors, so both calls are made with that
        // list locked.
        table->LockCursorList(true);
        table->OpenTable(&cursor);
        table->UnlockCursorList();
        std::vector<uint8_t> record(static_cast<size_t>(defs->GetMemoryRecordBufferSize()));
        for (int i = 0; i < rows; ++i) {
          std::fill(record.begin(), record.end(), 0);
          // Starts with each field marked as null. The calls below then supply both fields of the
          // row.
          std::memset(record.data(), 255, static_cast<size_t>(GetNullBitmapSize(defs->GetCount())));
          cursor.SetCurrentRecordBuffer(record.data());
          const std::string text = kText.substr(static_cast<size_t>(i) * 7, 25);
          if (defs == &settings) {
            SetFieldDataToRecordBuffer(0, *defs, ("Key" + std::to_string(i)).c_str(), record.data());
            SetFieldDataToRecordBuffer(1, *defs, text.c_str(), record.data());
          } else {
            const int32_t id = i;
            SetFieldDataToRecordBuffer(0, *defs, &id, record.data());
            std::unique_ptr<TVDBStream> blob(table->InternalCreateBlobStream(&cursor, true, 1, bomWrite));
            // Row i gets i + 1 copies of the text, from 161 bytes in row 0 to 805 in row 4. With
            // 64-byte blocks that is 3 to 13 blocks, so the chains differ in length.
            for (int k = 0; k <= i; ++k) blob->WriteBuffer(kText.data(), static_cast<int32_t>(kText.size()));
            blob->SetModified(true);
            table->WriteBLOBFieldToRecordBuffer(&cursor, 1, blob.get());
          }
          TVDBCursor* c = &cursor;
          table->InsertRecord(c);
          // Releases the BLOB value the buffer still refers to. The next round clears the buffer
          // with zeros and would lose the reference.
          table->ClearBLOBFieldsInRecordBuffer(record.data());
        }
        // record is declared after cursor and so destroyed before it. Clearing the pointer keeps
        // the cursor from holding a dead buffer while the table is closed and the cursor goes
        // away.
        cursor.SetCurrentRecordBuffer(nullptr);
        table->LockCursorList(true);
        table->CloseTable(&cursor);
        table->UnlockCursorList();
      }
      db.DisconnectSession(&session);
    }
    std::ifstream in(path, std::ios::binary);
    const Seed bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Put("vdb_container_fuzz", "container-" + std::to_string(rows), bytes);
  }
  std::error_code ignored;
  fs::remove_all(pattern, ignored);
}

// Inputs of vdb_writabledb_fuzz from the two-row container: the file alone, and the file with a
// journal of a commit that died after overwriting one page (its old bytes in the journal).
void WritableDatabaseSeeds() {
  std::ifstream in(gRoot / "vdb_container_fuzz" / "container-2", std::ios::binary);
  const Seed file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Also ends the function when container-2 is absent, as the read then gives no bytes. The
  // minimum size ensures that the page chosen below lies inside the file.
  if (file.size() < 4096) return;
  // The four-byte length in front tells where the database ends and an appended journal begins.
  auto withLength = [](const Seed& db) {
    Seed out(4);
    platform::PutLE32(out.data(), static_cast<uint32_t>(db.size()));
    return Cat(out, db);
  };
  Put("vdb_writabledb_fuzz", "container", withLength(file));
  std::string pattern = platform::TempDirectory() + "/vdb_fuzz_seeds-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return;
  const std::string path = pattern + "/dead-commit.db";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  {
    TVDBDatabaseFile f;
    TVDBAccessMode access = amReadWrite;
    TVDBShareMode share = smShared;
    f.OpenFile("", platform::Utf8ToUtf16(path), access, share, false);
    TVDBCommitJournal journal(platform::PosixDbFileSystem());
    journal.Start(f, TVDBCommitJournal::JournalPathFor(path), false, 0, 1024);
    // Rounds the middle of the file down to a page start: a 50000-byte file gives 25000, then page
    // 24 at 24576. The 1024 is the page size ContainerSeeds sets.
    const int64_t pos = static_cast<int64_t>(file.size() / 2 / 1024 * 1024);
    // Must come before the overwrite, since the journal saves the bytes the page holds at this
    // moment.
    journal.BeforeWrite(pos, 1024);
    const Seed junk(1024, 0x77);
    f.WriteBuffer(junk.data(), 1024, pos, 1, false);
    f.CloseFile();
  }  // not finished: the journal stays
  auto read = [](const std::string& name) {
    std::ifstream s(name, std::ios::binary);
    return Seed((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
  };
  // Read after the scope has ended, so the file is closed and both parts are complete. The journal
  // comes last without a length and takes the rest of the seed.
  Put("vdb_writabledb_fuzz", "container-dead-commit",
      Cat(withLength(read(path)), read(TVDBCommitJournal::JournalPathFor(path))));
  std::error_code ignored;
  fs::remove_all(pattern, ignored);
}

// Memory-database streams: two tables (one with indexes, a deleted record and BLOB values, one
// empty) and a stored function, plain and with zlib-compressed tables.
void MemoryDatabaseSeeds() {
  // Needed before a table with an index is created, because the table gets its B-tree indexes from
  // the installed factory.
  InstallBTreeIndexFactory();
  TVDBMemoryDatabaseData db;
  TVDBLocalSession session;
  session.ConnectTo(&db);
  TVDBFieldDefs fields;
  for (auto [name, type, size] : {std::tuple<const char16_t*, TVDBAdvancedFieldType, int32_t>{u"ID", aftInteger, 0},
                                  {u"NAME", aftString, 12},
                                  {u"DATA", aftBlob, 0}}) {
    TVDBFieldDef* field = fields.AddCreated();
    field->SetName(name);
    field->SetFieldDefDataType(type, size);
    field->SetBLOBBlockSize(64);
    fields.RecalcFieldOffsets();
  }
  TVDBIndexDefs indexes;
  TVDBIndexDef* primary = indexes.AddCreated();
  primary->SetName(u"PK");
  primary->AssignByNames({u"ID"}, {u"ASC"}, {u"CASE"});
  primary->SetUnique(true);
  primary->SetPrimary(true);
  TVDBLocalCursor rows(&session, u"ROWS");
  rows.CreateTable(&fields, &indexes, nullptr);
  rows.OpenTable();
  for (int i = 0; i < 4; ++i) {
    rows.NewRecord();
    TVDBVariant id(bftSignedInt64);
    // The IDs fall from 10 to 7 as the rows are added, so the primary key's order is the reverse
    // of the insertion order.
    id.SetAsInt64(10 - i);
    rows.SetFieldValue(id, 0, true);
    // Rows with odd i get the five bytes of the text without its terminator. The others keep the
    // BLOB field as NewRecord left it.
    if (i % 2 == 1) rows.SetBLOBBytes(2, "value", 5);
    rows.Post();
  }
  // Sets the cursor's position by hand instead of navigating, so DeleteRecord acts on record
  // number 1.
  rows.CurrentRecordID = {1, 0};
  rows.GetTableData()->DeleteRecord(&rows);
  TVDBLocalCursor none(&session, u"NONE");
  none.CreateTable(&fields, nullptr, nullptr);
  session.CreateStoredFunction(u"CREATE FUNCTION twice(a : INTEGER) : INTEGER; BEGIN RESULT := a * 2; END;");
  for (auto [name, algorithm] : {std::pair<const char*, TVDBCompressionAlgorithm>{"database-plain", TVDBCompressionAlgorithm::acaNone},
                                 {"database-zlib", TVDBCompressionAlgorithm::acaZLIB}}) {
    TVDBMemoryStream s;
    session.SaveDatabaseToStream(s, algorithm, 6, 0);
    // Shares its corpus with MemTableSeeds, whose seeds use the selectors 0 to 2, so whole
    // databases take 3.
    Put("vdb_memtable_fuzz", name, Cat({0x03}, Contents(s)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  gRoot = argv[1];
  // Has to precede the seed functions, as several of them allocate through EngineMemoryManager
  // directly.
  InitEngineMemoryManager();
  BlobSeeds();
  StoredFormSeeds();
  ValueSeeds();
  CryptoSeeds();
  LikeSeeds();
  MetadataSeeds();
  FileFormatSeeds();
  PageStoreSeeds();
  BufferCodecSeeds();
  MemTableSeeds();
  DiskDatabaseSeeds();
  StoredFunctionSeeds();
  DiskRecordSeeds();
  BTreeSeeds();
  ContainerSeeds();
  WritableDatabaseSeeds();
  MemoryDatabaseSeeds();
  DoneEngineMemoryManager();
  return 0;
}
