// Engine-wide constants, flags and small routines, and the engine's message catalogue.
//
// Everything here is safe to call from any thread. The flags are single atomic Booleans written by
// their owners (CryptoInUse by the database encryption, DesignTime by the data-access components);
// the tables are constant. The tick source can be replaced for tests (SetTickSource); set it before
// other threads use the engine.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "platform/Format.h"
#include "platform/Types.h"

namespace vdb {

using platform::AnsiString;
using platform::String;

// ---- Message catalogue -------------------------------------------------------------------------

// Message ids run from 63840 to 64351; 64336..64345 belong to the cipher suite and are not here.
constexpr int32_t FirstMessageId = 63840;
constexpr int32_t LastMessageId = 64351;
constexpr int32_t MessageCount = 502;

// True when id names a text of the catalogue.
bool HasVDBMessage(int32_t id);
// The text of message id, exactly as the catalogue holds it; an empty text for an unknown id.
const String& GetVDBMessage(int32_t id);
// Every (id, text) pair of the catalogue in id order.
struct VDBMessageEntry {
  int32_t Id;
  const char16_t* Text;
};
const VDBMessageEntry* VDBMessageTable(size_t& count);

// ---- Engine-wide constants ---------------------------------------------------------------------

constexpr int32_t HashValueSize = 4;
constexpr int32_t HashValueBits = 32;
constexpr int32_t BlockPointerSize = 4;
constexpr uint32_t NullValueHash = 0x73B58EAF;
constexpr uint32_t BinaryHashSeed = 0xDE3C6A08;
constexpr int32_t ShortValueHashLimit = 10;
constexpr uint32_t ParamsHashSeed = 0xF37ADE3B;
// Milliseconds a reader/writer lock waits before it gives up.
constexpr uint32_t CriticalSectionTimeout = 40960;
constexpr int32_t MemoryDatabasePageSize = 4096;
constexpr int32_t TemporaryDatabasePageSize = 4096;
constexpr int32_t DatabaseFileSizeThreshold = 1433;
constexpr int32_t CacheManagerInterval = 10000;
constexpr int32_t CacheManagerPause = 100;
constexpr int64_t PageCacheMaxSize = 20971520;
constexpr uint32_t PageCacheMaxAge = 3600000;
constexpr int32_t DefaultMaxSessionCount = 405;
// Four bytes that mark the start of a file structure.
using TVDBSignature = std::array<uint8_t, 4>;
// The signature of database files (41 43 52 35). The program image holds it with a zero first byte
// that start-up completes, so a scan of an executable for an appended database never meets it.
const TVDBSignature& DatabaseSignature();
constexpr unsigned char UnicodeBOM[2] = {0xFF, 0xFE};
constexpr std::string_view AnsiLF = "\n";
constexpr std::string_view AnsiCR = "\r";
constexpr std::string_view AnsiCRLF = "\r\n";
constexpr std::string_view AnsiTab = "\t";
constexpr std::u16string_view WideCRLF = u"\r\n";
constexpr std::u16string_view GuidText = u"GUID";

// ---- Engine-wide flags -------------------------------------------------------------------------

// Turned on (never off) the first time the engine enciphers data; from then on texts that may hold
// secrets are wiped before release.
extern std::atomic<bool> CryptoInUse;
// Set by the data-access components when a dataset's owner is being designed.
extern std::atomic<bool> DesignTime;
// The storage layer's file locking: Linux offers byte-range locks with wait options, so always true.
constexpr bool IsNTFamily = true;
// Start-up classification of the operating system. Linux is one family whose byte-range locks
// (fcntl) do what the NT family's calls do, so IsNTFamily is fixed and there is nothing to set.
constexpr void ClassifyWindowsVersion() {}
// The temporary folder of the engine's temporary streams; set at start, before threads use it.
extern String EngineTempDirectory;

// ---- CRC-32 and name hashes ---------------------------------------------------------------------

// The engine's CRC-32 register update (reflected 0xEDB88320 table) with no inversion: the caller's
// value is the register, and engine callers start at 0. Null buffer or size < 1 returns crc.
uint32_t CalcCRC32(uint32_t crc, const void* buffer, int32_t size);
// The cipher suite's CRC-32: standard CRC-32 (init and final XOR 0xFFFFFFFF) continued from crc.
uint32_t CipherSuiteCRC32(uint32_t crc, const void* buffer, size_t size);

// CRC-32 of a Windows-1252 name, upper-cased first when upperCase; 0 for an empty name.
uint32_t HashNameAnsi(std::string_view name, bool upperCase);
// CRC-32 of a name's UTF-16LE bytes, upper-cased first when upperCase; 0 for an empty name.
uint32_t HashNameWide(std::u16string_view name, bool upperCase);

// ---- Reserved words and operation names --------------------------------------------------------

constexpr int32_t ReservedWordCount = 379;
// TReservedWord: rwABSOLUTE (0) .. rwDIV (378); rwNone = 379.
using TReservedWord = int32_t;
constexpr TReservedWord rwNone = 379;
// The word's text; a value outside 0..378 raises ERangeError.
String GetReservedWordName(TReservedWord word);
// HashNameWide(word, false) of each reserved word, in word order.
const uint32_t* ReservedWordHashes();
// The index of the first reserved word whose hash equals HashNameWide(token, true), or -1.
int32_t FindReservedWordByHash(uint32_t hash);

enum class TVDBLastTableOperation : int32_t {
  ltoCreateTable,
  ltoInsert,
  ltoUpdate,
  ltoDelete,
  ltoCommit,
  ltoEmpty,
  ltoAddIndex,
  ltoDeleteIndex,
  ltoEmptyIndex,
  ltoAddForeignKey,
  ltoDeleteConstraint,
  ltoRenameReferencedTableName,
  ltoRename,
  ltoRenameField,
  ltoSetAutoInc,
  ltoCreateView,
};
// The operation's name; values above 15 give "UNKNOWN OPERATION".
String GetOperationName(TVDBLastTableOperation operation);
// The length of the longest operation name (23).
int32_t LongestOperationNameLength();

// ---- Clock and waiting --------------------------------------------------------------------------

struct TVDBLockParams {
  int32_t RetryCount = 0;
  int32_t Delay = 0;  // milliseconds per retry
};

// The engine's millisecond tick (32 bits, wraps about every 49.7 days).
uint32_t GetCurrentTickCount();
// The tick at the system timer's resolution (a few milliseconds, never ahead of GetCurrentTickCount),
// cheaper to read; an injected tick source is asked exactly as GetCurrentTickCount asks it.
uint32_t GetCoarseTickCount();
// Replaces the tick source (nullptr restores the system tick). For tests.
void SetTickSource(std::function<uint32_t()> source);
// Milliseconds from earlier to later, correct across one wrap.
uint32_t GetTickCountDiff(uint32_t later, uint32_t earlier);
// RetryCount x Delay (or RetryCount when Delay is 0). ERangeError when negative, EIntOverflow on overflow.
int32_t GetLockTimeout(const TVDBLockParams& lockParams);
// 0..255, growing with the time waited since startTick; 255 once timeOut has passed (or timeOut is 0).
uint8_t GetWaitLevel(uint32_t startTick, uint32_t timeOut);

// ---- Names and texts ----------------------------------------------------------------------------

// Prefix + a random signed number + "_" + the calling thread's id.
AnsiString GenerateUniqueName(const AnsiString& prefix);

// Splits s at ';' and ',' into trimmed pieces (see the implementation for the exact rules).
std::vector<String> SplitNameList(std::u16string_view s);
// The same, appended to any list with Add(String) (such as TVDBWideStringList).
template <class List>
void SplitNameList(std::u16string_view s, List& list) {
  for (auto& piece : SplitNameList(s)) list.Add(piece);
}

// When onlyWhenEncrypted and CryptoInUse is off, s is just emptied; otherwise its characters are
// overwritten with 0xFF bytes first.
void WipeAnsiString(AnsiString& s, bool onlyWhenEncrypted);
void WipeWideString(String& s, bool onlyWhenEncrypted);

// True when some character of s is above U+00FF.
bool IsWideStringUnicode(std::u16string_view s);

// Combines two hash words: each byte of a is XORed with a byte of b picked by selector mod 12.
uint32_t MixWordBytes(uint32_t a, uint32_t b, uint8_t selector);

// Days of a month by the Gregorian rule; any month value other than 2, 4, 6, 9, 11 gives 31.
int32_t GetDaysInMonth(int32_t month, int32_t year);

}  // namespace vdb
