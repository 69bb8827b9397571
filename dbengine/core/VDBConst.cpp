/*
 * Implements the engine's shared routines: signature, message lookup, checksums and name hashes,
 * reserved words, ticks and wait levels, and small text helpers. The checksum entry points differ
 * only in how they frame the register; they meet in CrcUpdate, which picks a table, folding or
 * zlib path by length and processor. Name hashes build on it, and the reserved-word table is made
 * of such hashes. Lookup tables are either compile-time constants or function-local statics built
 * on first use. Both tick readers share one replaceable source, which GetWaitLevel and
 * GenerateUniqueName therefore follow too.
 */
#include "dbengine/core/VDBConst.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include <zlib.h>

#include "dbengine/core/VDBCrcFold.h"
#include "platform/Cpu.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Random.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace vdb {

// Constant-initialized, so the flag can already be read while other units run their static
// initializers.
std::atomic<bool> CryptoInUse{false};
std::atomic<bool> DesignTime{false};
String EngineTempDirectory;

// ---- Database signature --------------------------------------------------------------------------

namespace {
// The stored image of the signature: read through volatile so that no compiler folds the completed
// bytes back into the image.
volatile uint8_t gSignatureImage[4] = {0x00, 0x43, 0x52, 0x35};
}  // namespace

const TVDBSignature& DatabaseSignature() {
  static const TVDBSignature signature = [] {
    TVDBSignature s{};
    // Starts at 1 because the stored byte 0 is only a placeholder.
    for (size_t i = 1; i < s.size(); ++i) s[i] = gSignatureImage[i];
    // Derives the first byte from the second: 0x43 - 2 = 0x41.
    s[0] = static_cast<uint8_t>(gSignatureImage[1] - 2);
    return s;
  }();
  return signature;
}

namespace {
// Completes the signature at start-up, before any thread of the program runs.
[[maybe_unused]] const bool gSignatureCompleted = (DatabaseSignature(), true);
}  // namespace

// ---- Message catalogue -------------------------------------------------------------------------

// Every text of the catalogue is non-empty, so an empty text marks an id without one.
bool HasVDBMessage(int32_t id) { return !GetVDBMessage(id).empty(); }

const String& GetVDBMessage(int32_t id) {
  // One String per id, built on first use; the table never changes.
  static const std::vector<String> texts = [] {
    size_t count = 0;
    const VDBMessageEntry* table = VDBMessageTable(count);
    // The id range spans 512 slots, more than there are messages; slots that no table entry fills
    // stay empty strings. Id 63840 lands in slot 0 and 64351 in slot 511.
    std::vector<String> v(LastMessageId - FirstMessageId + 1);
    for (size_t i = 0; i < count; ++i) v[table[i].Id - FirstMessageId] = table[i].Text;
    return v;
  }();
  // Static because the function returns a reference, which must outlive the call.
  static const String empty;
  // Must come before the subscript, which does no range check of its own.
  if (id < FirstMessageId || id > LastMessageId) return empty;
  return texts[id - FirstMessageId];
}

// ---- CRC-32 and name hashes ---------------------------------------------------------------------

namespace {
bool CrcFoldingAllowed() {
#if defined(__x86_64__)
  return platform::CpuHasCarrylessMultiply();
#else
  return false;
#endif
}
// Set by a processor query during start-up. A checksum asked for earlier, from another unit's
// initializer, reads the zeroed flag and goes through zlib if it is long.
std::atomic<bool> crcFolding{CrcFoldingAllowed()};
}  // namespace

// Relaxed order is enough here and in the setter, since the flag only selects a path and publishes
// no other data.
bool CrcFoldingEnabled() { return crcFolding.load(std::memory_order_relaxed); }
// Enabling is a request: where the processor lacks the instruction the flag stays off, so
// CrcUpdate cannot reach the folding code there.
void UseCrcFolding(bool enable) { crcFolding.store(enable && CrcFoldingAllowed(), std::memory_order_relaxed); }

namespace {
// The register update of the reflected CRC-32 (polynomial 0xEDB88320) without any inversion.
// Slicing-by-8 tables: kCrcTables[0] is the classic byte table; kCrcTables[k][n] is the register
// change of byte n followed by k zero bytes, so eight bytes fold into the register in one step.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;
constexpr CrcTables MakeCrcTables() {
  CrcTables t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // Eight shifts run the byte through the register, lowest bit first; the polynomial is XORed in
    // whenever a 1 bit leaves.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][n] = c;
  }
  // Each table is the one before it advanced by one more zero byte, so table k - 1 must be
  // complete before table k is filled.
  for (size_t k = 1; k < 8; ++k)
    for (size_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  return t;
}
constexpr CrcTables kCrcTables = MakeCrcTables();
// Checks the generator at compile time against the well-known entry for byte 1.
static_assert(kCrcTables[0][1] == 0x77073096u);

// Assembling the word from bytes gives the same value on any host byte order and needs no
// alignment of p.
inline uint32_t LoadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t SlicingCrcUpdate(uint32_t crc, const uint8_t* p, size_t n) {
  const auto& t = kCrcTables;
  for (; n >= 8; n -= 8, p += 8) {
    // The register is 32 bits wide, so it is XORed into the first four bytes only; the next four
    // enter unchanged.
    const uint32_t lo = crc ^ LoadLE32(p), hi = LoadLE32(p + 4);
    // The table index is the number of bytes that still follow in the group: the first byte has
    // seven after it and uses t[7], the last has none and uses t[0].
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  // Takes the remaining 0 to 7 bytes one at a time.
  for (; n > 0; --n) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
  return crc;
}

// zlib's crc32 is the same register update framed by an inversion on entry and on exit; inverting
// around it cancels the framing. Its loop is faster than the tables above on long buffers.
uint32_t ZlibCrcUpdate(uint32_t crc, const uint8_t* p, size_t n) {
  return ~static_cast<uint32_t>(crc32_z(~crc & 0xFFFFFFFFu, p, n));
}

// Short buffers go through the tables. Long ones fold 64 bytes a step with carry-less
// multiplication where the processor has it (the folded block and the tail of under 16 bytes then
// go through the tables), and through zlib elsewhere.
uint32_t CrcUpdate(uint32_t crc, const uint8_t* p, size_t n) {
  if (n < 256) return SlicingCrcUpdate(crc, p, n);
  if (!CrcFoldingEnabled()) return ZlibCrcUpdate(crc, p, n);
  uint8_t folded[16];
  // Only whole 16-byte blocks are folded. For n = 1000 that is 62 blocks or 992 bytes, which
  // leaves a tail of 8; the 256-byte minimum means at least 16 blocks.
  const size_t blocks = n / 16;
  FoldCrcBlocks(crc, p, blocks, folded);
  // Starts from 0 because the caller's register already went into FoldCrcBlocks; passing it again
  // would count it twice.
  crc = SlicingCrcUpdate(0, folded, 16);
  return SlicingCrcUpdate(crc, p + blocks * 16, n - blocks * 16);
}
}  // namespace

uint32_t CalcCRC32(uint32_t crc, const void* buffer, int32_t size) {
  if (buffer == nullptr || size < 1) return crc;
  return CrcUpdate(crc, static_cast<const uint8_t*>(buffer), static_cast<size_t>(size));
}

uint32_t CipherSuiteCRC32(uint32_t crc, const void* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return crc;
  // The inversion on exit is undone by the one on entry of the next call, so a buffer may be
  // checksummed in parts by passing each result on. A crc of 0 starts a standard CRC-32.
  return ~CrcUpdate(~crc, static_cast<const uint8_t*>(buffer), size);
}

namespace {
// CRC over any length (names may exceed what one CalcCRC32 call takes).
uint32_t CrcOfBytes(const void* data, size_t size) {
  return CrcUpdate(0, static_cast<const uint8_t*>(data), size);
}
}  // namespace

uint32_t HashNameAnsi(std::string_view name, bool upperCase) {
  if (name.empty()) return 0;
  if (!upperCase) return CrcOfBytes(name.data(), name.size());
  // Upper-casing is done in UTF-16, so accented Windows-1252 letters take part as well as ASCII
  // ones.
  AnsiString upper = platform::Utf16ToWin1252(platform::WideUpperCase(platform::Win1252ToUtf16(name)));
  // The hash covers as many bytes as the name as given.
  upper.resize(name.size(), '\0');
  return CrcOfBytes(upper.data(), upper.size());
}

uint32_t HashNameWide(std::u16string_view name, bool upperCase) {
  if (name.empty()) return 0;
  // Folding case before the bytes are split keeps it working on whole characters; with upperCase,
  // names that differ only in case hash alike.
  String text = upperCase ? platform::WideUpperCase(name) : String(name);
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    // Low byte first whatever the host's order, so the hash is the same on each platform: u"A"
    // contributes 41 00.
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return CrcOfBytes(bytes.data(), bytes.size());
}

// ---- Reserved words and operation names --------------------------------------------------------

namespace {
// A word's position is its TReservedWord value, so reordering or inserting words changes the
// values of those after it. The list is not in alphabetical order and cannot be searched by
// bisection. Words must be upper case, because they are hashed as written while tokens are
// upper-cased first. ReservedWordCount and rwNone have to grow with the list: a missing entry
// would be a null pointer.
constexpr const char16_t* kReservedWords[ReservedWordCount] = {
    u"ABSOLUTE", u"ACTION", u"ADD", u"ALL", u"ALLOCATE", u"ALTER", u"AND", u"ANY", u"ARE", u"AS", u"ASC",
    u"ASSERTION", u"AT", u"AUTHORIZATION", u"AVG", u"BEGIN", u"BETWEEN", u"BIT", u"BIT_LENGTH", u"BOTH",
    u"BY", u"CASCADE", u"CASCADED", u"CASE", u"CAST", u"CATALOG", u"CHAR", u"CHARACTER", u"CHAR_LENGTH",
    u"CHARACTER_LENGTH", u"CHECK", u"CLOSE", u"COALESCE", u"COLLATE", u"COLLATION", u"COLUMN", u"COMMIT",
    u"CONNECT", u"CONNECTION", u"CONSTRAINT", u"CONSTRAINTS", u"CONTINUE", u"CONVERT", u"CORRESPONDING",
    u"COUNT", u"CREATE", u"CROSS", u"CURRENT", u"CURRENT_DATE", u"CURRENT_TIME", u"CURRENT_TIMESTAMP",
    u"CURRENT_USER", u"CURSOR", u"DATE", u"DAY", u"DEALLOCATE", u"DEC", u"DECIMAL", u"DECLARE", u"DEFAULT",
    u"DEFERRABLE", u"DEFERRED", u"DELETE", u"DESC", u"DESCRIBE", u"DESCRIPTOR", u"DIAGNOSTICS", u"DISCONNECT",
    u"DISTINCT", u"DOMAIN", u"DOUBLE", u"DROP", u"ELSE", u"END", u"END-EXEC", u"ESCAPE", u"EXCEPT",
    u"EXCEPTION", u"EXEC", u"EXECUTE", u"EXISTS", u"EXTERNAL", u"EXTRACT", u"FALSE", u"FETCH", u"FIRST",
    u"FLOAT", u"FOR", u"FOREIGN", u"FOUND", u"FROM", u"FULL", u"GET", u"GLOBAL", u"GO", u"GOTO", u"GRANT",
    u"GROUP", u"HEX", u"HAVING", u"HOUR", u"IDENTITY", u"IF", u"IMMEDIATE", u"IN", u"INDICATOR", u"INITIALLY",
    u"INNER", u"INPUT", u"INSENSITIVE", u"INSERT", u"INT", u"INTEGER", u"INTERSECT", u"INTERVAL", u"INTO",
    u"IS", u"ISNULL", u"ISOLATION", u"JOIN", u"KEY", u"LANGUAGE", u"LAST", u"LEADING", u"LEFT", u"LEVEL",
    u"LIKE", u"LOCAL", u"LOWER", u"MATCH", u"MAX", u"MEMORY", u"MIME64", u"MIN", u"MINUS", u"MINUTE",
    u"MODULE", u"MONTH", u"NAMES", u"NATIONAL", u"NATURAL", u"NCHAR", u"NEXT", u"NO", u"NOFLUSH", u"NOT",
    u"NULL", u"NULLIF", u"NUMERIC", u"OCTET_LENGTH", u"OF", u"ON", u"ONLY", u"OPEN", u"OPTION", u"OR",
    u"ORDER", u"OUTER", u"OUTPUT", u"OVERLAPS", u"PAD", u"PARTIAL", u"POSITION", u"PRECISION", u"PREPARE",
    u"PRESERVE", u"PRIMARY", u"PRIOR", u"PRIVILEGES", u"PROCEDURE", u"PUBLIC", u"READ", u"REAL",
    u"REFERENCES", u"RELATIVE", u"RESTRICT", u"REVOKE", u"RIGHT", u"ROLLBACK", u"ROWS", u"SCHEMA", u"SCROLL",
    u"SECOND", u"SECTION", u"SELECT", u"SESSION", u"SESSION_USER", u"SET", u"SIZE", u"SMALLINT", u"SOME",
    u"SPACE", u"SQL", u"SQLCODE", u"SQLERROR", u"SQLSTATE", u"START", u"SUBSTRING", u"SUM", u"SYSTEM_USER",
    u"TABLE", u"TEMPORARY", u"THEN", u"TIME", u"TIMESTAMP", u"TIMEZONE_HOUR", u"TIMEZONE_MINUTE", u"TO",
    u"TOP", u"TRAILING", u"TRANSACTION", u"TRANSLATE", u"TRANSLATION", u"TRIM", u"TRUE", u"UNION", u"UNIQUE",
    u"UNKNOWN", u"UPDATE", u"UPPER", u"USAGE", u"USER", u"USING", u"VALUE", u"VALUES", u"VARCHAR", u"VARYING",
    u"VIEW", u"WHEN", u"WHENEVER", u"WHERE", u"WITH", u"WORK", u"WRITE", u"YEAR", u"ZONE", u"PASSWORD",
    u"BLOBBLOCKSIZE", u"BLOBCOMPRESSIONMODE", u"BLOBCOMPRESSIONALGORITHM", u"LASTAUTOINC", u"MODIFY", u"NEW",
    u"INDEX", u"NOCASE", u"LTRIM", u"RTRIM", u"POS", u"LENGTH", u"SYSDATE", u"NOW", u"TOBLOB", u"TODATE",
    u"TOSTRING", u"AUTOINDEXES", u"NOAUTOINDEXES", u"INCREMENT", u"LASTVALUE", u"MAXVALUE", u"MINVALUE",
    u"CYCLED", u"NOMAXVALUE", u"NOMINVALUE", u"NOCYCLED", u"INITIALVALUE", u"RENAME", u"QUARTER", u"WEEKDAY",
    u"DAYOFWEEK", u"DAYNAME", u"MONTHNAME", u"MSECOND", u"ABS", u"CEILING", u"CEIL", u"FLOOR", u"MOD",
    u"POWER", u"POW", u"RANDOM", u"RAND", u"ROUND", u"SIGN", u"TRUNCATE", u"TRUNC", u"SHL", u"SHR", u"XOR",
    u"DATABASE", u"FILE", u"PAGESIZE", u"MAXSESSIONSCOUNT", u"CUMSUM", u"CUMPROD", u"GROUP_CONCAT",
    u"COMMENT", u"TABLES", u"FUNCTION", u"VAR", u"RESULT", u"FIXEDCHAR", u"VARCHAR2", u"STRING", u"WIDECHAR",
    u"FIXEDWIDECHAR", u"WIDESTRING", u"WIDEVARCHAR", u"SIGNEDINT16", u"SIGNEDINT32", u"SIGNEDINT64",
    u"LARGEINT", u"INT64", u"UNSIGNEDINT16", u"WORD", u"SIGNEDINT8", u"SHORTINT", u"UNSIGNEDINT8", u"BYTE",
    u"UNSIGNEDINT32", u"CARDINAL", u"AUTOINC", u"AUTOINCSHORTINT", u"AUTOINCSMALLINT", u"AUTOINCINTEGER",
    u"AUTOINCLARGEINT", u"AUTOINCBYTE", u"AUTOINCWORD", u"AUTOINCCARDINAL", u"SINGLE", u"EXTENDED",
    u"LOGICAL", u"BOOLEAN", u"BOOL", u"CURRENCY", u"MONEY", u"DATETIME", u"BYTES", u"VARBYTES", u"GRAPHIC",
    u"MEMO", u"CLOB", u"FORMATTEDMEMO", u"WIDEMEMO", u"WIDECLOB", u"DATEADD", u"DATEDIFF", u"WEEK",
    u"MILLISECOND", u"FLUSH", u"EMPTY", u"IFNULL", u"DAYOFYEAR", u"ISOWEEK", u"STDDEV", u"STDEV", u"CONCAT",
    u"ASCII", u"CHR", u"REPEAT", u"REPLACE", u"EXP", u"LOG", u"LN", u"LOG10", u"COS", u"SIN", u"ACOS",
    u"ASIN", u"ATAN", u"ATAN2", u"COT", u"TAN", u"SQR", u"SQRT", u"SQUARE", u"DEGREES", u"RADIANS", u"PI",
    u"DIV",
};

// Hashes the list once, on the first call; initialization of a local static is thread-safe, and
// later calls only read it.
const std::array<uint32_t, ReservedWordCount>& ReservedHashTable() {
  static const std::array<uint32_t, ReservedWordCount> hashes = [] {
    std::array<uint32_t, ReservedWordCount> h{};
    for (int32_t i = 0; i < ReservedWordCount; ++i) h[i] = HashNameWide(kReservedWords[i], false);
    return h;
  }();
  return hashes;
}

// Indexed by TVDBLastTableOperation, so the order must match the enumeration: ltoCreateTable is 0
// and ltoCreateView is 15.
constexpr const char16_t* kOperationNames[] = {
    u"CREATE TABLE",    u"INSERT",          u"UPDATE",       u"DELETE",
    u"COMMIT",          u"EMPTY TABLE",     u"ADD INDEX",    u"DELETE INDEX",
    u"EMPTY INDEX",     u"ADD FOREIGN KEY", u"DROP CONSTRAINT", u"RENAME REFERENCED TABLE",
    u"RENAME TABLE",    u"RENAME FIELD",    u"SET AUTO-INC VALUE", u"CREATE VIEW",
};
constexpr int32_t kOperationCount = sizeof(kOperationNames) / sizeof(kOperationNames[0]);
}  // namespace

String GetReservedWordName(TReservedWord word) {
  // TReservedWord is a plain integer, so negative values and rwNone itself can arrive here and
  // have to be caught before the subscript.
  if (word < 0 || word >= ReservedWordCount) throw platform::ERangeError("Range check error");
  return kReservedWords[word];
}

// The pointer leads into a static array: it stays valid until the program ends, and the caller
// must not free it.
const uint32_t* ReservedWordHashes() { return ReservedHashTable().data(); }

// Scans in word order and compares hashes only, not text. The -1 for no match differs from rwNone,
// so callers must not mix the two.
int32_t FindReservedWordByHash(uint32_t hash) {
  const auto& hashes = ReservedHashTable();
  for (int32_t i = 0; i < ReservedWordCount; ++i)
    if (hashes[i] == hash) return i;
  return -1;
}

String GetOperationName(TVDBLastTableOperation operation) {
  auto i = static_cast<int32_t>(operation);
  // An enum class variable can hold values outside its named ones, hence the check on both sides.
  if (i < 0 || i >= kOperationCount) return u"UNKNOWN OPERATION";
  return kOperationNames[i];
}

int32_t LongestOperationNameLength() {
  // Measured from the table once, so a longer name added there is picked up without a constant to
  // update.
  static const int32_t longest = [] {
    int32_t m = 1;
    for (const char16_t* name : kOperationNames) m = std::max(m, static_cast<int32_t>(std::u16string_view(name).size()));
    return m;
  }();
  return longest;
}

// ---- Clock and waiting --------------------------------------------------------------------------

namespace {
using TickSource = std::function<uint32_t()>;
std::shared_ptr<const TickSource> gTickSource;
// Whether a source may be installed: without one, reading the tick skips the shared pointer's lock.
std::atomic<bool> gHasTickSource{false};

uint32_t InjectedTickOr(uint32_t (*systemTick)()) {
  // Takes a shared reference of its own, so a source replaced by another thread during the call
  // stays alive until the call returns.
  auto source = std::atomic_load(&gTickSource);
  // The null case matters while a source is being removed: the pointer is cleared before the flag,
  // so a reader may still see the flag set and then gets the system tick.
  return source ? (*source)() : systemTick();
}
}  // namespace

uint32_t GetCurrentTickCount() {
  // Acquire pairs with the release store in SetTickSource: a reader that sees the flag also sees
  // the pointer stored before it.
  if (!gHasTickSource.load(std::memory_order_acquire)) return platform::GetTickCount();
  return InjectedTickOr(platform::GetTickCount);
}

uint32_t GetCoarseTickCount() {
  if (!gHasTickSource.load(std::memory_order_acquire)) return platform::GetCoarseTickCount();
  return InjectedTickOr(platform::GetCoarseTickCount);
}

void SetTickSource(std::function<uint32_t()> source) {
  // An empty std::function becomes a null pointer, which is how the system tick is restored.
  std::shared_ptr<const TickSource> next = source ? std::make_shared<const TickSource>(std::move(source)) : nullptr;
  const bool installed = next != nullptr;
  // Published before the flag, so a reader that sees the flag finds the source.
  std::atomic_store(&gTickSource, next);
  gHasTickSource.store(installed, std::memory_order_release);
}

// The subtraction works modulo 2^32: from 0xFFFFFFF0 to 0x00000010 gives 0x20, that is 32 ms
// across the wrap.
uint32_t GetTickCountDiff(uint32_t later, uint32_t earlier) {
  // Unsigned subtraction is later - earlier, or 0xFFFFFFFF - earlier + 1 + later after a wrap.
  return later - earlier;
}

int32_t GetLockTimeout(const TVDBLockParams& lockParams) {
  int32_t result = lockParams.RetryCount;
  // The builtin stores the product in result and reports whether it overflowed. 100 retries of 50
  // ms give 5000; 50000 of 50000 ms exceed 2147483647 and raise. With Delay 0 the multiplication
  // is skipped and result keeps RetryCount.
  if (lockParams.Delay != 0 && __builtin_mul_overflow(lockParams.RetryCount, lockParams.Delay, &result))
    throw platform::EIntOverflow("Integer overflow");
  if (result < 0) throw platform::ERangeError("Range check error");
  return result;
}

uint8_t GetWaitLevel(uint32_t startTick, uint32_t timeOut) {
  // Returning early for 0 reports a caller that may not wait as timed out, whatever the clock
  // says.
  if (timeOut == 0) return 255;
  uint32_t elapsed = GetTickCountDiff(GetCurrentTickCount(), startTick);
  if (elapsed < 2) return 0;
  if (elapsed >= timeOut) return 255;
  // The step is rounded up so that the quotient stays below 255, which is left to mean timed out.
  // For timeOut 1000 the step is 1000 / 255 + 1 = 4: 500 ms give level 125 and 999 ms give 249.
  // Timeouts up to 255 use the milliseconds themselves.
  uint32_t step = static_cast<int32_t>(timeOut) >= 0 && timeOut <= 255 ? 1 : timeOut / 255 + 1;
  return static_cast<uint8_t>(elapsed / step);
}

// ---- Names and texts ----------------------------------------------------------------------------

AnsiString GenerateUniqueName(const AnsiString& prefix) {
  uint32_t r1 = static_cast<uint32_t>(platform::SharedRandom(2147483647)) ^ GetCurrentTickCount();
  uint32_t r2 = static_cast<uint32_t>(platform::SharedRandom(2147483647)) ^ r1 ^ GetCurrentTickCount();
  // The signed cast means the number may carry a minus sign, so the name can contain '-'. The
  // thread id keeps names made by two running threads apart even if their numbers agree.
  return prefix + std::to_string(static_cast<int32_t>(r2)) + "_" + std::to_string(platform::CurrentThreadId());
}

// Pieces are trimmed once the text holds a separator. Adjacent separators add no piece, but blanks
// between two separators do, as an empty string; a blank last piece is dropped. For example "a;;b,
// " gives "a" and "b", while "a; ;b" gives "a", "" and "b".
std::vector<String> SplitNameList(std::u16string_view s) {
  std::vector<String> list;
  size_t start = 0;
  bool anySeparator = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != u';' && s[i] != u',') continue;
    anySeparator = true;
    if (i > start) list.push_back(platform::Trim(s.substr(start, i - start)));
    start = i + 1;
  }
  if (!anySeparator) {
    // Without any separator the text is a single name and is kept as it is, outer blanks included.
    if (!s.empty()) list.emplace_back(s);
  } else {
    String last = platform::Trim(s.substr(start));
    if (!last.empty()) list.push_back(std::move(last));
  }
  return list;
}

namespace {
void FillFF(void* p, size_t n) {
  // Volatile keeps the writes from being optimized away, as the string is cleared right after
  // them.
  volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = 0xFF;
}
}  // namespace

void WipeAnsiString(AnsiString& s, bool onlyWhenEncrypted) {
  // Overwriting is skipped only if the caller asked for wiping under encryption and CryptoInUse is
  // still off. It has to come before clear(), which would reset the size to 0.
  if (!(onlyWhenEncrypted && !CryptoInUse.load()) && !s.empty()) FillFF(s.data(), s.size());
  s.clear();
}

void WipeWideString(String& s, bool onlyWhenEncrypted) {
  // FillFF counts bytes, so the length is scaled by the two bytes of a char16_t.
  if (!(onlyWhenEncrypted && !CryptoInUse.load()) && !s.empty()) FillFF(s.data(), s.size() * sizeof(char16_t));
  s.clear();
}

// Tests single UTF-16 units; surrogates start at 0xD800, so characters outside the basic plane
// count as above the limit too.
bool IsWideStringUnicode(std::u16string_view s) {
  for (char16_t c : s)
    if (c > 0xFF) return true;
  return false;
}

uint32_t MixWordBytes(uint32_t a, uint32_t b, uint8_t selector) {
  // Each row is a permutation of 0 to 3, so every byte of b enters the result exactly once. An
  // entry numbers a byte of b from the lowest, and the first entry serves the result's top byte.
  static constexpr uint8_t kPick[12][4] = {
      {0, 1, 2, 3}, {0, 3, 1, 2}, {3, 1, 2, 0}, {2, 3, 1, 0}, {2, 0, 3, 1}, {2, 1, 0, 3},
      {3, 0, 2, 1}, {1, 3, 0, 2}, {1, 0, 3, 2}, {0, 3, 2, 1}, {2, 1, 3, 0}, {1, 0, 2, 3},
  };
  // Selector 13 uses row 1: with a = 0 and b = 0x44332211 the picks 0, 3, 1, 2 give 0x11442233,
  // while selector 0 gives 0x11223344.
  const uint8_t* p = kPick[selector % 12];
  auto byteOf = [](uint32_t v, int k) { return (v >> (8 * k)) & 0xFFu; };
  return ((byteOf(a, 3) ^ byteOf(b, p[0])) << 24) | ((byteOf(a, 2) ^ byteOf(b, p[1])) << 16) |
         ((byteOf(a, 1) ^ byteOf(b, p[2])) << 8) | (byteOf(a, 0) ^ byteOf(b, p[3]));
}

// The year is looked at for February only; month numbers count from 1.
int32_t GetDaysInMonth(int32_t month, int32_t year) {
  switch (month) {
    case 2:
      return platform::IsLeapYear(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}

}  // namespace vdb
