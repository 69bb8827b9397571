/*
 * Runs the chaining modes of a block cipher over single-block calls and keeps the state that links
 * one call to the next. Init sets up the key and start vector, Encode and Decode may then be
 * called repeatedly in one direction, and Done closes the message and rewinds to the start vector.
 * Strings, streams and files go through the same Code method, which checks the state and picks the
 * routine for the current mode. The chaining register, scratch block and key data share one
 * allocation, so an object handles one message at a time.
 */
#include "dbengine/core/cipher/VDBCSCipher.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "platform/Format.h"

namespace vdb {

namespace {
// Size of the local block copies in DoCBC and DoCTS. bufferSize_ must not exceed it, or those
// copies would overrun.
constexpr int kMaxBlock = 32;
}

// Carves a single allocation into vector, feedback, scratch block, key data and, if requested, a
// saved copy of the key data. With a buffer of 16, key data of 100 and a saved copy, that is 48 +
// 200 = 248 bytes. One block lets Protect wipe everything in one call.
TCSCipher::TCSCipher(const TCipherContext& context)
    : context_(context), bufferSize_(context.BufferSize), userSize_(context.UserSize) {
  dataSize_ = 3 * bufferSize_ + userSize_ + (context.UserSave ? userSize_ : 0);
  // Allocated as 32-bit words, rounded up: 149 bytes take 38 words.
  data_ = std::make_unique<uint32_t[]>(static_cast<size_t>(dataSize_ + 3) / 4);
  auto* base = reinterpret_cast<uint8_t*>(data_.get());
  vector_ = base;
  feedback_ = vector_ + bufferSize_;
  buffer_ = feedback_ + bufferSize_;
  user_ = buffer_ + bufferSize_;
  userSave_ = context.UserSave ? user_ + userSize_ : nullptr;
  Protect();
}

// The wipe has to come before the release, while data_ still points to the key material.
TCSCipher::~TCSCipher() {
  Protect();
  data_.reset();
  vector_ = feedback_ = buffer_ = user_ = userSave_ = nullptr;
}

// Clears the key along with the chaining state, and CheckState then refuses to process data until
// Init has run again. The mode is kept.
void TCSCipher::Protect() {
  state_ = TCipherState::csNew;
  WipeBuffer(data_.get(), dataSize_);
}

// The order matters: the key must be ready before E can derive a vector, and the vector must be
// final before it is copied to the feedback register.
void TCSCipher::Init(const void* key, int32_t keySize, const void* iv, int32_t ivSize, uint8_t filler) {
  Protect();
  uint8_t none = 0;
  // A missing key is passed on as a valid pointer with length 0, and a negative length is raised
  // to 0.
  InitKey(key ? static_cast<const uint8_t*>(key) : &none, key ? std::max(keySize, 0) : 0);
  // Keeps the key data as InitKey left it, so that Done can put it back for the next message.
  if (userSave_) std::memcpy(userSave_, user_, static_cast<size_t>(userSize_));
  // The filler remains wherever the given vector is too short. With an 8-byte buffer, a 5-byte
  // vector is followed by 3 filler bytes, and a longer vector is cut at 8.
  std::memset(vector_, filler, static_cast<size_t>(bufferSize_));
  if (iv != nullptr && ivSize > 0) {
    std::memcpy(vector_, iv, static_cast<size_t>(std::min(ivSize, bufferSize_)));
  } else {
    // Without a vector, one is derived from the filler block under the current key. The key data
    // is then restored, so the first message starts from the same state as later ones.
    E(vector_, vector_);
    if (userSave_) std::memcpy(user_, userSave_, static_cast<size_t>(userSize_));
  }
  // Processing changes feedback_ only. vector_ stays untouched as the starting point that Done
  // returns to.
  std::memcpy(feedback_, vector_, static_cast<size_t>(bufferSize_));
  state_ = TCipherState::csInitialized;
  // A re-keyed cipher starts a new message: a position left inside a block by a resumable mode
  // must not carry over (its key-stream bytes were wiped and would pass plain text through).
  bufferIndex_ = 0;
}

// An empty iv string has size 0 and so takes the path that derives the vector from the filler.
void TCSCipher::Init(const AnsiString& key, const AnsiString& iv, uint8_t filler) {
  Init(key.data(), static_cast<int32_t>(key.size()), iv.data(), static_cast<int32_t>(iv.size()), filler);
}

// Ends the message and prepares the next one under the same key, without a new Init. A second call
// returns at once, which leaves the final block in buffer_ available to CalcMAC.
void TCSCipher::Done() {
  if (state_ == TCipherState::csDone) return;
  state_ = TCipherState::csDone;
  bufferIndex_ = 0;
  // Must run before the register is rewound, because it condenses the end state of the message
  // into buffer_.
  E(feedback_, buffer_);
  std::memcpy(feedback_, vector_, static_cast<size_t>(bufferSize_));
  if (userSave_) std::memcpy(user_, userSave_, static_cast<size_t>(userSize_));
}

// A change of mode in the middle of a message closes that message first, since the modes use the
// register and the block position differently. Setting the same mode again disturbs nothing.
void TCSCipher::SetMode(TCipherMode mode) {
  if (mode != mode_ && (state_ == TCipherState::csEncode || state_ == TCipherState::csDecode ||
                        state_ == TCipherState::csPadded))
    Done();
  mode_ = mode;
}

// A message keeps its direction until Done, because the register has already been fed for that
// direction. After a partial last block the state is csPadded, and more data is refused until Done
// starts a new message.
void TCSCipher::CheckState(bool encode) {
  const TCipherState running = encode ? TCipherState::csEncode : TCipherState::csDecode;
  if (state_ == TCipherState::csInitialized || state_ == running || state_ == TCipherState::csDone) return;
  if (state_ == TCipherState::csPadded) throw ECSException("Cipher has already been padded, cannot process message");
  throw ECSException("Cipher is not in valid state for this action");
}

void TCSCipher::Encode(const void* source, void* dest, ptrdiff_t size) { Code(source, dest, size, true); }
void TCSCipher::Decode(const void* source, void* dest, ptrdiff_t size) { Code(source, dest, size, false); }

void TCSCipher::Code(const void* source, void* dest, ptrdiff_t size, bool encode) {
  CheckState(encode);
  if (size < 0) throw ECSException("Invalid data size");
  const auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<uint8_t*>(dest);
  // The block modes handle a short tail in their own way, the 8-bit modes advance the register for
  // each byte, and the last group can stop inside a block and resume in the next call.
  switch (mode_) {
    case TCipherMode::cmECBx: DoECB(s, d, size, encode); break;
    case TCipherMode::cmCBCx: DoCBC(s, d, size, encode); break;
    case TCipherMode::cmCTSx: DoCTS(s, d, size, encode); break;
    case TCipherMode::cmCFB8:
    case TCipherMode::cmOFB8:
    case TCipherMode::cmCFS8: DoByteMode(s, d, size, encode, mode_); break;
    case TCipherMode::cmCFBx:
    case TCipherMode::cmOFBx:
    case TCipherMode::cmCFSx: DoResumable(s, d, size, encode); break;
  }
}

// A hook for processing many blocks at once. False means that nothing was touched, and the caller
// then runs its own loop. An override that returns true must have handled every block and also
// brought the register up to date, as the caller skips its loop.
bool TCSCipher::CodeBlocks(TCipherMode, bool, const uint8_t*, uint8_t*, size_t, uint8_t*) { return false; }

// False must leave the data unchanged, because EncodeMessages then encodes the same bytes message
// by message.
bool TCSCipher::EncodeMessageBlocks(TCipherMode, uint8_t*, size_t, size_t, const uint8_t*) { return false; }

// Encodes count messages of equal size lying back to back, in place, each one starting from the
// same vector. The result does not depend on which of the two paths is taken.
void TCSCipher::EncodeMessages(void* data, ptrdiff_t size, size_t count) {
  if (state_ == TCipherState::csNew) throw ECSException("Cipher is not in valid state for this action");
  if (size < 0) throw ECSException("Invalid data size");
  auto* d = static_cast<uint8_t*>(data);
  const ptrdiff_t B = bufferSize_;
  // The shortcut is limited to whole blocks in the two modes that chain them, so no short tail can
  // occur.
  if (count > 1 && size > 0 && size % B == 0 && (mode_ == TCipherMode::cmCBCx || mode_ == TCipherMode::cmCTSx)) {
    Done();
    if (EncodeMessageBlocks(mode_, d, static_cast<size_t>(size / B), count, vector_)) return;
  }
  for (size_t i = 0; i < count; ++i, d += size) {
    Done();
    Encode(d, d, size);
  }
  Done();
}

// The last byte keeps its old value: 1 2 3 4 becomes 2 3 4 4. The 8-bit modes then overwrite it
// or, in cmCFS8, combine it with the cipher byte.
void TCSCipher::ShiftFeedback() {
  std::memmove(feedback_, feedback_ + 1, static_cast<size_t>(bufferSize_ - 1));
}

void TCSCipher::DoECB(const uint8_t* s, uint8_t* d, ptrdiff_t size, bool encode) {
  const TCipherState running = encode ? TCipherState::csEncode : TCipherState::csDecode;
  // With a block size of 1 any length is valid, so the whole input goes out in a single call.
  if (context_.BlockSize == 1) {
    if (encode)
      EncodeBlock(s, d, static_cast<int32_t>(size));
    else
      DecodeBlock(s, d, static_cast<int32_t>(size));
    state_ = running;
    return;
  }
  const ptrdiff_t B = bufferSize_;
  ptrdiff_t off = 0;
  if (size >= B && CodeBlocks(TCipherMode::cmECBx, encode, s, d, static_cast<size_t>(size / B), nullptr))
    off = size / B * B;
  for (; off + B <= size; off += B) encode ? E(s + off, d + off) : D(s + off, d + off);
  const ptrdiff_t r = size - off;
  if (r == 0) return;
  // The buffer may span several cipher blocks. With a buffer of 16 and blocks of 8, 40 bytes leave
  // a rest of 8, which is still valid. With 41 the rest is 9 and the call throws, by which time
  // the first 32 bytes have been written.
  if (r % context_.BlockSize == 0) {
    if (encode)
      EncodeBlock(s + off, d + off, static_cast<int32_t>(r));
    else
      DecodeBlock(s + off, d + off, static_cast<int32_t>(r));
    state_ = running;
    return;
  }
  state_ = TCipherState::csPadded;
  throw ECSException(platform::Format(u"Message length for %s must be a multiple of %d bytes",
                                      {platform::String(u"8"), context_.BlockSize}));
}

void TCSCipher::DoCBC(const uint8_t* s, uint8_t* d, ptrdiff_t size, bool encode) {
  const ptrdiff_t B = bufferSize_;
  ptrdiff_t off = 0;
  if (size >= B && CodeBlocks(TCipherMode::cmCBCx, encode, s, d, static_cast<size_t>(size / B), feedback_)) {
    off = size / B * B;
  } else if (encode) {
    // Points at the previous cipher block in the output, which saves a copy for each block. Only
    // the last one goes into the register, and only if a block was processed at all.
    const uint8_t* r = feedback_;
    for (; off + B <= size; off += B) {
      XorBytes(s + off, r, static_cast<size_t>(B), d + off);
      E(d + off, d + off);
      r = d + off;
    }
    if (off > 0) std::memcpy(feedback_, r, static_cast<size_t>(B));
  } else {
    uint8_t c[kMaxBlock];
    for (; off + B <= size; off += B) {
      // Source and destination may be the same memory, so the cipher block is saved before D
      // overwrites it. It is needed as the next feedback.
      std::memcpy(c, s + off, static_cast<size_t>(B));
      D(s + off, d + off);
      XorBytes(d + off, feedback_, static_cast<size_t>(B), d + off);
      std::memcpy(feedback_, c, static_cast<size_t>(B));
    }
    WipeBuffer(c, sizeof c);
  }
  if (off < size) {
    // The tail is coded byte by byte, so the output is as long as the input: with 16-byte blocks,
    // 20 bytes are 16 chained and 4 in cmCFB8. csPadded has to be set afterwards, because
    // DoByteMode sets a running state itself.
    DoByteMode(s + off, d + off, size - off, encode, TCipherMode::cmCFB8);
    state_ = TCipherState::csPadded;
  } else {
    state_ = encode ? TCipherState::csEncode : TCipherState::csDecode;
  }
}

void TCSCipher::DoCTS(const uint8_t* s, uint8_t* d, ptrdiff_t size, bool encode) {
  const ptrdiff_t B = bufferSize_;
  ptrdiff_t off = 0;
  if (size >= B && CodeBlocks(TCipherMode::cmCTSx, encode, s, d, static_cast<size_t>(size / B), feedback_))
    off = size / B * B;
  uint8_t c[kMaxBlock];
  for (; off + B <= size; off += B) {
    if (encode) {
      XorBytes(s + off, feedback_, static_cast<size_t>(B), d + off);
      E(d + off, d + off);
      // The cipher block is folded into the register instead of replacing it, so each block
      // depends on all the earlier ones. The decoding branch folds in the saved copy c and arrives
      // at the same register.
      XorBytes(feedback_, d + off, static_cast<size_t>(B), feedback_);
    } else {
      std::memcpy(c, s + off, static_cast<size_t>(B));
      D(s + off, d + off);
      XorBytes(d + off, feedback_, static_cast<size_t>(B), d + off);
      XorBytes(feedback_, c, static_cast<size_t>(B), feedback_);
    }
  }
  WipeBuffer(c, sizeof c);
  if (off < size) {
    DoByteMode(s + off, d + off, size - off, encode, TCipherMode::cmCFS8);
    state_ = TCipherState::csPadded;
  } else {
    state_ = encode ? TCipherState::csEncode : TCipherState::csDecode;
  }
}

// Calls E once for each byte, so a 16-byte block costs 16 calls. Both directions use E, never D.
// Reading x before writing d[k] allows coding in place.
void TCSCipher::DoByteMode(const uint8_t* s, uint8_t* d, ptrdiff_t size, bool encode, TCipherMode mode) {
  const ptrdiff_t last = bufferSize_ - 1;
  for (ptrdiff_t k = 0; k < size; ++k) {
    const uint8_t x = s[k];
    uint8_t y;
    E(feedback_, buffer_);
    const uint8_t w = buffer_[0];
    if (mode == TCipherMode::cmCFB8) {
      ShiftFeedback();
      y = static_cast<uint8_t>(x ^ w);
      // Encoding and decoding must feed the same byte back, the cipher byte, which is the output
      // in one direction and the input in the other.
      feedback_[last] = encode ? y : x;
    } else if (mode == TCipherMode::cmOFB8) {
      ShiftFeedback();
      // The register takes the key byte, not the data, so both directions do exactly the same
      // work.
      feedback_[last] = w;
      y = static_cast<uint8_t>(x ^ w);
    } else {  // cmCFS8: the last register byte keeps its value and takes the cipher byte in
      y = static_cast<uint8_t>(x ^ w);
      ShiftFeedback();
      feedback_[last] = static_cast<uint8_t>(feedback_[last] ^ (encode ? y : x));
    }
    d[k] = y;
  }
  state_ = encode ? TCipherState::csEncode : TCipherState::csDecode;
}

// Splitting a message over several calls gives the same result as one call, because bufferIndex_
// remembers how much of the current block has been used. With 16-byte blocks, 40 bytes leave it at
// 8, and the next 10 bytes use up 8 of the old block and 2 of a new one.
void TCSCipher::DoResumable(const uint8_t* s, uint8_t* d, ptrdiff_t size, bool encode) {
  state_ = encode ? TCipherState::csEncode : TCipherState::csDecode;
  const TCipherMode mode = mode_;
  const ptrdiff_t B = bufferSize_;
  auto keyStream = [&] {
    if (mode == TCipherMode::cmOFBx)
      E(feedback_, feedback_);
    else
      E(feedback_, buffer_);
  };
  // Turns n bytes at block position pos.
  auto turn = [&](const uint8_t* in, uint8_t* out, ptrdiff_t pos, ptrdiff_t n) {
    for (ptrdiff_t k = 0; k < n; ++k) {
      const uint8_t x = in[k];
      const ptrdiff_t j = pos + k;
      uint8_t y;
      switch (mode) {
        case TCipherMode::cmCFBx:
          y = static_cast<uint8_t>(x ^ buffer_[j]);
          feedback_[j] = encode ? y : x;
          break;
        case TCipherMode::cmOFBx:
          y = static_cast<uint8_t>(x ^ feedback_[j]);
          break;
        default:  // cmCFSx
          y = static_cast<uint8_t>(x ^ buffer_[j]);
          feedback_[j] = static_cast<uint8_t>(feedback_[j] ^ (encode ? y : x));
          break;
      }
      out[k] = y;
    }
  };
  ptrdiff_t pos = 0;
  ptrdiff_t remaining = size;
  if (bufferIndex_ > 0) {
    const ptrdiff_t n = std::min<ptrdiff_t>(B - bufferIndex_, remaining);
    turn(s, d, bufferIndex_, n);
    bufferIndex_ += static_cast<int32_t>(n);
    if (bufferIndex_ < B) return;
    pos = n;
    remaining -= n;
    bufferIndex_ = 0;
  }
  ptrdiff_t off = 0;
  // The strict comparison leaves the last block to the code below, even a full one. bufferIndex_
  // can then equal B, and the next call resets it to 0 without using a byte.
  for (; off < remaining - B; off += B) {
    keyStream();
    turn(s + pos + off, d + pos + off, 0, B);
  }
  const ptrdiff_t r = remaining - off;
  if (r <= 0) return;
  keyStream();
  turn(s + pos + off, d + pos + off, 0, r);
  bufferIndex_ = static_cast<int32_t>(r);
}

// Works on a copy because coding happens in place. The formatted result is built before the copy
// is wiped.
AnsiString TCSCipher::EncodeBinary(const AnsiString& data, const TCSFormat* format) {
  AnsiString work = data;
  Encode(work.data(), work.data(), static_cast<ptrdiff_t>(work.size()));
  AnsiString result = FormatOrCopy(format).Encode(work);
  WipeBinary(work);
  return result;
}

// The reverse order of EncodeBinary: the text format is removed first, then the bytes are decoded.
AnsiString TCSCipher::DecodeBinary(const AnsiString& text, const TCSFormat* format) {
  AnsiString work = FormatOrCopy(format).Decode(text);
  Decode(work.data(), work.data(), static_cast<ptrdiff_t>(work.size()));
  return work;
}

void TCSCipher::EncodeStream(TStream& source, TStream& dest, int64_t dataSize, ICSProgress* progress) {
  CodeStream(source, dest, dataSize, progress, true);
}

void TCSCipher::DecodeStream(TStream& source, TStream& dest, int64_t dataSize, ICSProgress* progress) {
  CodeStream(source, dest, dataSize, progress, false);
}

void TCSCipher::EncodeFile(const String& source, const String& dest, ICSProgress* progress) {
  CodeFile(source, dest, progress, true);
}

void TCSCipher::DecodeFile(const String& source, const String& dest, ICSProgress* progress) {
  CodeFile(source, dest, progress, false);
}

void TCSCipher::CodeStream(TStream& source, TStream& dest, int64_t dataSize, ICSProgress* progress, bool encode) {
  // Whole chaining units per chunk, so that the chunks chain exactly as one call over all the data.
  const int32_t unit = std::lcm(std::max(context_.BlockSize, 1), std::max(bufferSize_, 1));
  CodeStreamChunks(source, &dest, dataSize, StreamChunkSize(StreamBufferSize, unit), progress, false,
                   [&](uint8_t* chunk, int32_t size) { Code(chunk, chunk, size, encode); });
}

void TCSCipher::CodeFile(const String& source, const String& dest, ICSProgress* progress, bool encode) {
  // Creating a destination that is the source would empty the source before it is read.
  if (IsSameFile(source, dest)) {
    auto file = OpenFileToUpdate(source);
    CodeStream(*file, *file, -1, progress, encode);
    return;
  }
  // The source is opened first, so if that throws, no destination file has been created.
  auto in = OpenFileToRead(source);
  auto out = CreateFileToWrite(dest);
  CodeStream(*in, *out, -1, progress, encode);
}

// Done leaves the condensed register in buffer_, and that block is the result. Asking twice gives
// the same value, as the second Done does nothing. ECB never feeds the register, so its value
// would not depend on the message.
AnsiString TCSCipher::CalcMAC(const TCSFormat* format) {
  Done();
  if (mode_ == TCipherMode::cmECBx) throw ECSException("Invalid Cipher mode to compute MAC");
  return FormatOrCopy(format).Encode(buffer_, bufferSize_);
}

}  // namespace vdb
