/*
 * Combines and overwrites raw byte buffers, keeps a process-wide list of class names, and passes
 * stream data through a caller's callback in chunks. A name joins the list under a mutex, after
 * its CRC identity has been compared with those already held. StreamChunkSize turns an adjustable
 * setting into a chunk length suited to CodeStreamChunks, which tracks both stream positions
 * itself and keeps the data in a buffer wiped on leaving. The file helpers open those streams and
 * tell whether two names reach one file.
 */
#include "dbengine/core/cipher/VDBCSUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace vdb {

// Each output byte is written after its own two inputs are read, so full coincidence works; an
// output starting inside an input would feed results back in.
void XorBytes(const void* in1, const void* in2, size_t size, void* output) {
  const auto* a = static_cast<const uint8_t*>(in1);
  const auto* b = static_cast<const uint8_t*>(in2);
  auto* o = static_cast<uint8_t*>(output);
  for (size_t i = 0; i < size; ++i) o[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

namespace {
// Called through a volatile pointer, so the compiler can neither drop a pass as a dead store nor
// merge the passes; each pass runs at memset's speed.
void* (*volatile wipePass)(void*, int, size_t) = std::memset;
}  // namespace

void WipeBuffer(void* buffer, ptrdiff_t size) {
  // A negative size must stop here, because the cast to size_t would make it enormous.
  if (buffer == nullptr || size < 1) return;
  for (int fill : {0x55, 0xAA, 0xFF, 0x00}) wipePass(buffer, fill, static_cast<size_t>(size));
}

void WipeBinary(AnsiString& data) {
  // Wiping comes before clear, which sets the size to zero and would leave nothing to wipe.
  WipeBuffer(data.data(), static_cast<ptrdiff_t>(data.size()));
  data.clear();
}

uint32_t SwapBytes32(uint32_t value) { return __builtin_bswap32(value); }

namespace {
struct Registry {
  std::mutex lock;
  std::vector<std::string> names;
};
// Built on first use, so registration works even during static initialisation of another unit.
Registry& TheRegistry() {
  static Registry r;
  return r;
}
}  // namespace

uint32_t TCSObject::Identity(const char* className) {
  std::string name = platform::UpperCaseA(className);
  // A 5-character name gets 251 leading 'Z's; a name beyond 256 characters counts by its first 256
  // alone.
  if (name.size() < 256) name.insert(0, 256 - name.size(), 'Z');
  name.resize(256);
  uint8_t bytes[512];
  for (size_t i = 0; i < 256; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(name[i]);
    bytes[2 * i + 1] = 0;
  }
  return CipherSuiteCRC32(0x25844852u, bytes, sizeof bytes);
}

void TCSObject::Register(const char* className) {
  auto& reg = TheRegistry();
  std::lock_guard<std::mutex> guard(reg.lock);
  const uint32_t id = Identity(className);
  for (const auto& known : reg.names) {
    if (known == className) return;
    // Identity ignores letter case but the comparison above does not, so names differing only in
    // case raise here.
    if (Identity(known.c_str()) == id)
      throw ECSException(platform::Format(
          u"Another class \"%s\" with the same identity as \"%s\" has already been registered.",
          {platform::Utf8ToUtf16(known), platform::Utf8ToUtf16(className)}));
  }
  reg.names.emplace_back(className);
}

bool TCSObject::IsRegistered(const char* className) {
  auto& reg = TheRegistry();
  std::lock_guard<std::mutex> guard(reg.lock);
  for (const auto& known : reg.names)
    if (known == className) return true;
  return false;
}

// --- Stream and file forms

namespace {
constexpr int32_t kDefaultStreamBufferSize = 8192;
// Chunks stay well inside the 32-bit counts of TStream::Read and Write.
constexpr int64_t kMaxChunkSize = int64_t{1} << 30;

// A chunk buffer that is wiped before it is released.
struct WipedChunk {
  explicit WipedChunk(size_t n) : bytes(std::make_unique<uint8_t[]>(n)), size(n) {}
  ~WipedChunk() { WipeBuffer(bytes.get(), static_cast<ptrdiff_t>(size)); }
  WipedChunk(const WipedChunk&) = delete;
  WipedChunk& operator=(const WipedChunk&) = delete;
  std::unique_ptr<uint8_t[]> bytes;
  size_t size;
};
}  // namespace

std::atomic<int32_t> StreamBufferSize{kDefaultStreamBufferSize};
std::atomic<int32_t> HashStreamBufferSize{kDefaultStreamBufferSize};

int32_t StreamChunkSize(std::atomic<int32_t>& setting, int32_t unit) {
  int32_t size = setting.load();
  if (size <= 0) {
    size = kDefaultStreamBufferSize;
    setting.store(size);
  }
  const int64_t u = std::max(unit, 1);
  // Rounds up in 64 bits, as a setting near the int32 limit would overflow: 8192 with unit 24
  // gives 8215 / 24 = 342 units, or 8208. Above the cap it rounds down instead, but never below
  // one unit.
  int64_t chunk = (int64_t{size} + u - 1) / u * u;
  if (chunk > kMaxChunkSize) chunk = std::max(kMaxChunkSize / u * u, u);
  return static_cast<int32_t>(chunk);
}

int64_t CodeStreamChunks(TStream& source, TStream* dest, int64_t size, int32_t chunkSize, ICSProgress* progress,
                         bool stopAtEnd, const std::function<void(uint8_t* chunk, int32_t size)>& code) {
  int64_t sourcePos = source.GetPosition();
  int64_t destPos = dest != nullptr ? dest->GetPosition() : 0;
  if (size < 0) size = std::max<int64_t>(source.GetSize() - sourcePos, 0);
  const int64_t start = sourcePos;
  const int64_t end = start + size;
  const int32_t chunk = std::max(chunkSize, 1);
  // The buffer is never larger than the data.
  WipedChunk buffer(static_cast<size_t>(std::min<int64_t>(chunk, std::max<int64_t>(size, 1))));
  int64_t done = 0;
  while (done < size) {
    if (progress != nullptr) progress->Process(start, end, sourcePos);
    const auto want = static_cast<int32_t>(std::min<int64_t>(chunk, size - done));
    // When dest is the source, the previous write moved the shared position, so it is set again
    // before each read and write.
    source.SetPosition(sourcePos);
    int32_t got;
    if (stopAtEnd) {
      got = source.Read(buffer.bytes.get(), want);
      if (got <= 0) break;
    } else {
      source.ReadBuffer(buffer.bytes.get(), want);
      got = want;
    }
    sourcePos += got;
    code(buffer.bytes.get(), got);
    if (dest != nullptr) {
      dest->SetPosition(destPos);
      dest->WriteBuffer(buffer.bytes.get(), got);
      destPos += got;
    }
    done += got;
    // Reached only with stopAtEnd; a full request of 20000 bytes in chunks of 8192 runs as 8192,
    // 8192 and 3616.
    if (got < want) break;
  }
  // Leave both streams after the bytes they gave and took, as a plain copy loop would.
  source.SetPosition(sourcePos);
  if (dest != nullptr) dest->SetPosition(destPos);
  if (progress != nullptr) progress->Process(start, end, end);
  return done;
}

std::unique_ptr<TVDBFileStream> OpenFileToRead(const String& fileName) {
  return std::make_unique<TVDBFileStream>(fileName, fmOpenRead | fmShareDenyNone);
}

std::unique_ptr<TVDBFileStream> OpenFileToUpdate(const String& fileName) {
  return std::make_unique<TVDBFileStream>(fileName, fmOpenReadWrite | fmShareDenyNone);
}

std::unique_ptr<TVDBFileStream> CreateFileToWrite(const String& fileName) {
  const std::string path = WideFileNameToPath(fileName);
  int fd;
  do {
    // A signal can interrupt open before it yields a descriptor, so EINTR retries rather than
    // raising.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw EVDBException(10104, u"Cannot create file. FileName = %s", {fileName});
  return std::make_unique<TVDBFileStream>(fd, fileName);
}

bool IsSameFile(const String& a, const String& b) {
  struct stat sa;
  struct stat sb;
  // A name that cannot be examined, such as a target not yet created, counts as different.
  if (::stat(WideFileNameToPath(a).c_str(), &sa) != 0 || ::stat(WideFileNameToPath(b).c_str(), &sb) != 0) return false;
  // Inode numbers are unique only within one device, so both must agree.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace vdb
