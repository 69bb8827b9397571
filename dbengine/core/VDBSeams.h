// Stand-ins for routines of the engine core base (CRC-32, name hashes, wipes, the memory manager's
// growth step and blocks, the encryption-in-use flag) and of the engine cipher suite (HEX and MIME64
// text formats), used by the data types, containers and streams until those units are merged.
//
// Each routine keeps the contract of the routine it stands in for, so that replacing it changes no
// result. Thread safety: all routines may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/Types.h"

namespace vdb::seam {

using platform::AnsiString;
using platform::String;

// Reflected CRC-32 (polynomial EDB88320), no inversion, continued from start.
uint32_t CalcCRC32(uint32_t start, const void* data, size_t size);
// CRC-32 of a Windows-1252 name, upper-cased per character first when upperCase; 0 for "".
uint32_t HashNameAnsi(std::string_view name, bool upperCase);

// True once the engine has enciphered data; never cleared.
bool CryptoInUse();
void SetCryptoInUse();

// The step by which a buffer of size bytes grows.
int64_t GetMemoryGrowthStep(int64_t size);

// Engine memory blocks: the block remembers its size. GetMem leaves the bytes undefined, AllocMem
// zeroes them; ReallocMem keeps the common prefix; FreeMem of nullptr does nothing. A request the
// process cannot satisfy raises platform::EOutOfMemory.
void* GetMem(size_t size);
void* AllocMem(size_t size);
void* ReallocMem(void* p, size_t size);
void FreeMem(void* p);
size_t GetMemoryBufferSize(const void* p);

// Overwrite the characters with 0xFF and empty the string; with onlyWhenEncrypted and no encryption
// in use the string is only emptied.
void WipeWideString(String& s, bool onlyWhenEncrypted);
void WipeAnsiString(AnsiString& s, bool onlyWhenEncrypted);

// Byte texts: hexadecimal (two digits per byte, either case) and MIME base64 (with '=' padding;
// blanks and line breaks ignored when decoding). Decoding text that is not of the format raises
// platform::EConvertError "Input is not an valid HEX format." (or MIME64).
AnsiString HexDecode(std::string_view text);
AnsiString Mime64Decode(std::string_view text);
AnsiString Mime64Encode(const void* data, size_t size);

}  // namespace vdb::seam
