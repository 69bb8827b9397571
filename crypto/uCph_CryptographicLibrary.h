// TCryptographicLibrary: the registry of stream ciphers, block ciphers, chaining modes and hashes by
// ProgId. A new library registers the algorithms built here. Look-ups ignore letter case and go on
// into child libraries; registering a ProgId again replaces the earlier algorithm. Watchers (codecs)
// are told when ProgIds change or the library goes away. One thread; not locked.
#pragma once

#include <memory>
#include <vector>

#include "crypto/uCph_BlockCipher.h"
#include "crypto/uCph_Hash.h"

namespace brv {

class ICryptographicLibraryWatcher {
 public:
  virtual ~ICryptographicLibraryWatcher() = default;
  virtual void ProgIdsChanged() = 0;
  // The library is being destroyed; the watcher must forget it.
  virtual void LibraryDestroyed() = 0;
};

class TCryptographicLibrary {
 public:
  TCryptographicLibrary();
  ~TCryptographicLibrary();
  TCryptographicLibrary(const TCryptographicLibrary&) = delete;
  TCryptographicLibrary& operator=(const TCryptographicLibrary&) = delete;

  String About() const { return u"About ..."; }

  std::shared_ptr<IStreamCipher> StreamCipherIntfc(const String& progId) const;
  std::shared_ptr<IBlockCipher> BlockCipherIntfc(const String& progId) const;
  std::shared_ptr<IBlockChainingModel> BlockChainingModelIntfc(const String& progId) const;
  std::shared_ptr<IHashDsc> HashIntfc(const String& progId) const;

  void RegisterStreamCipher(std::shared_ptr<IStreamCipher> a);
  void RegisterBlockCipher(std::shared_ptr<IBlockCipher> a);
  void RegisterBlockChainingModel(std::shared_ptr<IBlockChainingModel> a);
  void RegisterHash(std::shared_ptr<IHashDsc> a);
  void DeregisterStreamCipher(const std::shared_ptr<IStreamCipher>& a);
  void DeregisterBlockCipher(const std::shared_ptr<IBlockCipher>& a);
  void DeregisterBlockChainingModel(const std::shared_ptr<IBlockChainingModel>& a);
  void DeregisterHash(const std::shared_ptr<IHashDsc>& a);

  // The ProgIds of each kind, in registration order.
  std::vector<String> StreamCipherProgIds() const;
  std::vector<String> BlockCipherProgIds() const;
  std::vector<String> ChainModeProgIds() const;
  std::vector<String> HashProgIds() const;

  void RegisterWatcher(ICryptographicLibraryWatcher* watcher);
  void DegisterWatcher(ICryptographicLibraryWatcher* watcher);
  void ProgIdsChanged(int depth);

  // Chains this library below parent (or unchains it with null). Raises ECipherError
  // "TCryptographicLibrarys cannot chain more than 10 deep." or
  // "Circular TCryptographicLibrary chaining is prohibited."; the library then stays as it was.
  void SetParentLibrary(TCryptographicLibrary* parent);
  TCryptographicLibrary* ParentLibrary() const { return FParentLibrary; }

  // Display names: key or block size put into "%d", " *" for afStar, the not-implemented marker, and
  // "[...]" around block adapters.
  static String ComputeCipherDisplayName(const IStreamCipher* stream, const IBlockCipher* block);
  static String ComputeChainDisplayName(const IBlockChainingModel* chain);

 private:
  template <class T>
  static std::shared_ptr<T> Find(const std::vector<std::shared_ptr<T>>& list, const String& progId);
  template <class T>
  void Register(std::vector<std::shared_ptr<T>>& list, std::shared_ptr<T> a);
  template <class T>
  void Deregister(std::vector<std::shared_ptr<T>>& list, const std::shared_ptr<T>& a);
  template <class T, class F>
  std::shared_ptr<T> LookUp(const std::vector<std::shared_ptr<T>>& list, const String& progId, F childLookUp) const;
  int DepthBelow(int limit) const;  // -1 when deeper than limit

  std::vector<std::shared_ptr<IStreamCipher>> FStreamCiphers;
  std::vector<std::shared_ptr<IBlockCipher>> FBlockCiphers;
  std::vector<std::shared_ptr<IBlockChainingModel>> FChainModes;
  std::vector<std::shared_ptr<IHashDsc>> FHashes;
  std::vector<ICryptographicLibraryWatcher*> FWatchers;
  TCryptographicLibrary* FParentLibrary = nullptr;
  std::vector<TCryptographicLibrary*> FChildLibraries;
  bool FisDestroying = false;
};

}  // namespace brv
