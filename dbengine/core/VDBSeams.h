// Shorthands for engine memory blocks (forwarding to EngineMemoryManager, see VDBMemory.h) and a
// stand-in for the cipher suite's HEX and MIME64 text formats, used by the data types, containers
// and streams until the cipher suite is merged.
//
// Thread safety: all routines may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/Types.h"

namespace vdb::seam {

using platform::AnsiString;

// Engine memory blocks: GetMem leaves the bytes undefined, AllocMem zeroes them; ReallocMem keeps the
// common prefix; FreeMem of nullptr does nothing. Errors are the memory manager's.
void* GetMem(size_t size);
void* AllocMem(size_t size);
void* ReallocMem(void* p, size_t size);
void FreeMem(void* p);
size_t GetMemoryBufferSize(const void* p);

// Byte texts: hexadecimal (two digits per byte, either case) and MIME base64 (with '=' padding;
// blanks and line breaks ignored when decoding). Decoding text that is not of the format raises
// platform::EConvertError "Input is not an valid HEX format." (or MIME64).
AnsiString HexDecode(std::string_view text);
AnsiString Mime64Decode(std::string_view text);
AnsiString Mime64Encode(const void* data, size_t size);

}  // namespace vdb::seam
