/*
 * Feeds input of any length to a running hash in whole blocks and collects the digest. Begin_Hash,
 * UpdateMemory and End_Hash run in that order; the HashXxx methods wrap this sequence around
 * memory, text, streams and files. FHasher doubles as the started flag: it is null before
 * Begin_Hash and again after End_Hash, an abort or Burn.
 */
#include "crypto/uCph_Hash.h"

#include <algorithm>
#include <cstring>

namespace brv {

void TSimpleHash::Begin_Hash() {
  if (!FHashDsc) throw ECipherError("TSimpleHash.Begin_Hash - without undefined hash algorithm.");
  FHasher = FHashDsc->MakeHasher();
  FInputBufferLen = size_t(FHashDsc->UpdateSize()) / 8;
  FInputBuffer.assign(FInputBufferLen, 0);
  FInputFill = 0;
  FOutputValue.assign(size_t(FHashDsc->DigestSize()) / 8, 0);
  FCount = 0;
  FisUserAborted = false;
}

void TSimpleHash::UpdateMemory(const Byte* data, size_t count) {
  if (!FHasher) throw ECipherError("TSimpleHash.UpdateMemory - hashing not started.");
  while (count > 0 && !FisUserAborted) {
    // Between calls FInputFill stays below the block length. With 64-byte blocks, a first call of
    // 100 bytes hashes 64 and buffers 36; a second one adds 28 to complete that block, hashes 64
    // directly and buffers 8.
    if (FInputFill == 0 && count >= FInputBufferLen) {
      // A whole block straight from the caller's bytes.
      FHasher->Update(data);
      data += FInputBufferLen;
      count -= FInputBufferLen;
      FCount += int64_t(FInputBufferLen);
      if (OnProgress && !OnProgress(FCount)) FisUserAborted = true;
      continue;
    }
    size_t n = std::min(count, FInputBufferLen - FInputFill);
    std::memcpy(FInputBuffer.data() + FInputFill, data, n);
    FInputFill += n;
    data += n;
    count -= n;
    if (FInputFill == FInputBufferLen) {
      FHasher->Update(FInputBuffer.data());
      FInputFill = 0;
      FCount += int64_t(FInputBufferLen);
      if (OnProgress && !OnProgress(FCount)) FisUserAborted = true;
    }
  }
  if (FisUserAborted) {
    FHasher->Burn();
    // Without a hasher a further UpdateMemory throws, while End_Hash may still be called and
    // leaves the output empty.
    FHasher.reset();
    FOutputValue.clear();
  }
}

void TSimpleHash::End_Hash() {
  if (FHasher && !FisUserAborted) {
    FHasher->End(FInputBuffer.data(), FInputFill, FOutputValue.data());
    FCount += int64_t(FInputFill);
  } else {
    FOutputValue.clear();
  }
  if (FHasher) FHasher->Burn();
  FHasher.reset();
  WipeBytes(FInputBuffer.data(), FInputBuffer.size());
  FInputFill = 0;
}

void TSimpleHash::HashMemory(const Byte* data, size_t count) {
  Begin_Hash();
  UpdateMemory(data, count);
  End_Hash();
}

void TSimpleHash::HashString(const String& text) {
  const SecureBytes bytes = Utf16LEBytes(text);
  HashMemory(bytes.data(), bytes.size());
}

void TSimpleHash::HashAnsiString(const AnsiString& text) {
  HashMemory(reinterpret_cast<const Byte*>(text.data()), text.size());
}

void TSimpleHash::HashStream(platform::TStream& stream) {
  constexpr int32_t kReadSize = 129;
  Begin_Hash();
  SecureBytes buffer(kReadSize);
  stream.SetPosition(0);
  int32_t n;
  do {
    // A full read may not be the last: 258 bytes take two full reads and one of 0 bytes. After an
    // abort the loop has to stop, since UpdateMemory would throw.
    n = stream.Read(buffer.data(), kReadSize);
    UpdateMemory(buffer.data(), size_t(n));
  } while (n == kReadSize && !FisUserAborted);
  End_Hash();
}

void TSimpleHash::HashFile(const String& fileName) {
  platform::TFileStream file(fileName, platform::TFileStream::fmOpenRead);
  HashStream(file);
}

void TSimpleHash::Burn() {
  if (FHasher) FHasher->Burn();
  FHasher.reset();
  WipeBytes(FInputBuffer.data(), FInputBuffer.size());
  WipeBytes(FOutputValue.data(), FOutputValue.size());
  FInputFill = 0;
  FCount = 0;
}

}  // namespace brv
