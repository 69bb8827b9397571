// Whole pages enciphered and written, read and deciphered, by the disk page manager of an encrypted
// database (AES-128, CBC, raw key) against OpenSSL's AES-128-CBC doing the same work on the same
// pages: a copy enciphered with a freshly keyed context and written with pwrite, or read with pread
// and deciphered (counter vs_openssl = our time per page / OpenSSL's). Both files stay in the page
// cache, so the ratio is the cost of the cipher path, not of the disk.
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "PeerTiming.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace {

constexpr int32_t kPageSize = 4096;
constexpr int32_t kPages = 64;

// Both files hold 64 copies of one page body under the same key and IV. The constructor fills them
// before any timing, so reads find whole pages. Our side works through page; the peer keeps plain
// bytes in peerPage and enciphered ones in copy.
struct EncryptedDatabase {
  EncryptedDatabase() {
    vdb::InitEngineMemoryManager();
    std::string pattern = platform::TempDirectory() + "/disk_page_cipher_bench-XXXXXX";
    // mkdtemp replaces the X's inside pattern's own buffer, so dir can be taken from it only after
    // the call.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(0x21 + 7 * i);
    for (int i = 0; i < 16; ++i) iv[i] = static_cast<uint8_t>(0x90 - 3 * i);
    vdb::TVDBCryptoInfo& info = manager.CryptoInfo();
    info.CryptoAlgorithm = vdb::craRijndael_128;
    info.CryptoMode = vdb::acmCBC;
    std::memcpy(info.KeyInfo.Key.data(), key, 16);
    info.KeyInfo.KeySize = 16;
    info.UseInitVector = true;
    info.InitVectorSize = 16;
    std::memcpy(info.InitVector.data(), iv, 16);
    manager.CreateAndOpenDatabase("", platform::Utf8ToUtf16(dir + "/e.db"), 4, kPageSize, 8, false);
    for (int32_t i = 0; i < kPages; ++i) pageNos.push_back(manager.DirectAddPage());
    page = std::make_unique<vdb::TVDBPage>(&manager, nullptr);
    page->SetPageNo(pageNos[0]);
    page->SetStateType(vdb::dbstData);
    manager.InitPage(page.get());
    // Bytes 0 to 20 keep what they held after InitPage. The others get the low eight bits of i *
    // 31: byte 21 becomes 651 mod 256 = 139.
    for (int32_t i = 21; i < kPageSize; ++i) page->GetPageBuffer()[i] = static_cast<uint8_t>(i * 31);
    for (int32_t p : pageNos) {
      page->SetPageNo(p);
      manager.InternalWritePage(page.get());
    }
    fd = ::open((dir + "/peer.db").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    peerPage.assign(page->GetPageBuffer(), page->GetPageBuffer() + kPageSize);
    // PeerWrite enciphers into copy.data(), so copy needs its full size before the loop below.
    copy.resize(kPageSize);
    for (int32_t i = 0; i < kPages; ++i) PeerWrite(i);
    ctx = EVP_CIPHER_CTX_new();
  }
  ~EncryptedDatabase() {
    EVP_CIPHER_CTX_free(ctx);
    ::close(fd);
    page.reset();
    manager.CloseDatabase();
    // With an error_code, remove_all reports a failed removal without throwing an exception out of
    // the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  void PeerCipher(bool encrypt, const uint8_t* in, uint8_t* out) {
    int n = 0;
    // Setting key and IV again makes each page a CBC chain of its own, so a page can be deciphered
    // without the one before it.
    EVP_CipherInit_ex2(ctx, EVP_aes_128_cbc(), key, iv, encrypt ? 1 : 0, nullptr);
    // 4096 bytes are exactly 256 AES blocks, so the single update yields the whole page. With
    // padding on, deciphering would hold back the last block until a final call.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out, &n, in, kPageSize);
  }
  void PeerWrite(int32_t i) {
    if (ctx == nullptr) ctx = EVP_CIPHER_CTX_new();
    PeerCipher(true, peerPage.data(), copy.data());
    if (::pwrite(fd, copy.data(), kPageSize, static_cast<off_t>(i) * kPageSize) != kPageSize) std::abort();
  }
  void PeerRead(int32_t i) {
    if (::pread(fd, copy.data(), kPageSize, static_cast<off_t>(i) * kPageSize) != kPageSize) std::abort();
    // This overwrites peerPage, the source for PeerWrite, but with the same plain bytes, since
    // every peer page was enciphered from them.
    PeerCipher(false, copy.data(), peerPage.data());
  }

  std::string dir;
  uint8_t key[16], iv[16];
  vdb::TVDBDiskPageManager manager{vdb::TVDBLockParams{}};
  std::vector<int32_t> pageNos;
  std::unique_ptr<vdb::TVDBPage> page;
  std::vector<uint8_t> peerPage, copy;
  EVP_CIPHER_CTX* ctx = nullptr;
  int fd = -1;
};

// Built on the first call and shared by both benchmarks, which fetch it before their timed work.
EncryptedDatabase& Db() {
  static EncryptedDatabase db;
  return db;
}

void BM_WritePage(benchmark::State& state) {
  EncryptedDatabase& db = Db();
  int32_t i = 0, j = 0;
  bench::RunAgainstPeer(
      state,
      [&] {
        db.page->SetPageNo(db.pageNos[static_cast<size_t>(i++ % kPages)]);
        db.manager.InternalWritePage(db.page.get());
      },
      "vs_openssl", [&] { db.PeerWrite(j++ % kPages); });
  bench::CountWork(state, kPageSize);
}
BENCHMARK(BM_WritePage);

void BM_ReadPage(benchmark::State& state) {
  EncryptedDatabase& db = Db();
  // Each side has its own counter, so both walk their 64 pages in order and wrap: a count of 64
  // gives index 0 again.
  int32_t i = 0, j = 0;
  bench::RunAgainstPeer(
      state,
      [&] {
        db.page->SetPageNo(db.pageNos[static_cast<size_t>(i++ % kPages)]);
        db.manager.InternalReadPage(db.page.get());
      },
      "vs_openssl", [&] { db.PeerRead(j++ % kPages); });
  bench::CountWork(state, kPageSize);
}
BENCHMARK(BM_ReadPage);

}  // namespace
