/*
 * Keeps four lists of shared algorithm objects and finds them by ProgId, falling back on chained
 * child libraries. Requests travel down the tree: a library searches its own list, then asks each
 * child, which does the same. News travels up: a change to a list or to the chaining calls
 * ProgIdsChanged, which tells the library's own watchers and then its parent's. Parent, child and
 * watcher links are raw pointers that own nothing, so the destructor and SetParentLibrary must
 * keep both ends of each link in step.
 */
#include "crypto/uCph_CryptographicLibrary.h"

#include <algorithm>

#include "crypto/uCph_3DES.h"
#include "crypto/uCph_AES.h"
#include "crypto/uCph_BlowFish.h"
#include "crypto/uCph_CBC.h"
#include "crypto/uCph_CFB_8Bit.h"
#include "crypto/uCph_SHA1.h"
#include "crypto/uCph_StreamToBlock.h"
#include "platform/Text.h"

namespace brv {

namespace {
constexpr int kMaxChainDepth = 10;

// Fills only the first "%d". A value of zero or less leaves the placeholder in the name.
String PutNumber(String name, int value) {
  size_t p = name.find(u"%d");
  if (p != String::npos && value > 0) name.replace(p, 2, platform::IntToStr(value));
  return name;
}

// The star goes on before the prefix, so a name X with both features reads "(not implemented yet!)
// X *".
String Decorate(String name, TAlgorithmicFeatureSet f) {
  if (f.Has(TAlgorithmicFeature::afStar)) name += u" *";
  if (f.Has(TAlgorithmicFeature::afNotImplementedYet)) name = u"(not implemented yet!) " + name;
  return name;
}
}  // namespace

TCryptographicLibrary::TCryptographicLibrary() {
  // Registration order is the order the ProgId lists report. The three TAES objects can stay side
  // by side only if their ProgIds differ, as Register drops an earlier entry with the same one.
  RegisterStreamCipher(std::make_shared<TStreamToBlock_Adapter>());
  RegisterBlockCipher(std::make_shared<TAES>(128));
  RegisterBlockCipher(std::make_shared<TAES>(192));
  RegisterBlockCipher(std::make_shared<TAES>(256));
  RegisterBlockCipher(std::make_shared<TDES>());
  RegisterBlockCipher(std::make_shared<T3DES>());
  RegisterBlockCipher(std::make_shared<T3DES_KO1>());
  RegisterBlockCipher(std::make_shared<TBlowFish>());
  RegisterHash(std::make_shared<TSHA1>());
  RegisterBlockChainingModel(std::make_shared<TCBC>());
  RegisterBlockChainingModel(std::make_shared<TCFB_8Bit>());
}

TCryptographicLibrary::~TCryptographicLibrary() {
  // Set before anyone is notified: a watcher that reacts by looking up an algorithm, here or
  // through the parent, then gets nothing from this library.
  FisDestroying = true;
  ProgIdsChanged(kMaxChainDepth * 10);
  // Loops over a copy, because a watcher may deregister itself during the call and so change
  // FWatchers.
  for (auto* w : std::vector<ICryptographicLibraryWatcher*>(FWatchers)) w->LibraryDestroyed();
  FWatchers.clear();
  if (FParentLibrary) {
    auto& siblings = FParentLibrary->FChildLibraries;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    FParentLibrary->ProgIdsChanged(kMaxChainDepth * 10);
  }
  // Children are not owned. They live on as roots, and must not keep a pointer to this library.
  for (auto* child : FChildLibraries) child->FParentLibrary = nullptr;
}

template <class T>
std::shared_ptr<T> TCryptographicLibrary::Find(const std::vector<std::shared_ptr<T>>& list, const String& progId) {
  for (const auto& a : list)
    if (platform::SameText(a->ProgId(), progId)) return a;
  return nullptr;
}

// Depth-first search: an algorithm in the library's own list hides one with the same ProgId in a
// child, and among children the one chained first wins. Null means no match.
template <class T, class F>
std::shared_ptr<T> TCryptographicLibrary::LookUp(const std::vector<std::shared_ptr<T>>& list, const String& progId,
                                                 F childLookUp) const {
  if (FisDestroying) return nullptr;
  if (auto a = Find(list, progId)) return a;
  for (auto* child : FChildLibraries)
    if (auto a = childLookUp(*child)) return a;
  return nullptr;
}

std::shared_ptr<IStreamCipher> TCryptographicLibrary::StreamCipherIntfc(const String& progId) const {
  return LookUp(FStreamCiphers, progId, [&](const TCryptographicLibrary& c) { return c.StreamCipherIntfc(progId); });
}
std::shared_ptr<IBlockCipher> TCryptographicLibrary::BlockCipherIntfc(const String& progId) const {
  return LookUp(FBlockCiphers, progId, [&](const TCryptographicLibrary& c) { return c.BlockCipherIntfc(progId); });
}
std::shared_ptr<IBlockChainingModel> TCryptographicLibrary::BlockChainingModelIntfc(const String& progId) const {
  return LookUp(FChainModes, progId,
                [&](const TCryptographicLibrary& c) { return c.BlockChainingModelIntfc(progId); });
}
std::shared_ptr<IHashDsc> TCryptographicLibrary::HashIntfc(const String& progId) const {
  return LookUp(FHashes, progId, [&](const TCryptographicLibrary& c) { return c.HashIntfc(progId); });
}

template <class T>
void TCryptographicLibrary::Register(std::vector<std::shared_ptr<T>>& list, std::shared_ptr<T> a) {
  // Registering the same object again keeps its place in the list and notifies nobody.
  if (!a || std::find(list.begin(), list.end(), a) != list.end()) return;
  String id = a->ProgId();
  // Another object under the same ProgId is removed first, so an id occurs once per list and the
  // replacement moves to the end.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const std::shared_ptr<T>& x) { return platform::SameText(x->ProgId(), id); }),
             list.end());
  list.push_back(std::move(a));
  ProgIdsChanged(100);
}

// Matches the object, not its ProgId, so deregistering an algorithm that has since been replaced
// leaves its successor in place.
template <class T>
void TCryptographicLibrary::Deregister(std::vector<std::shared_ptr<T>>& list, const std::shared_ptr<T>& a) {
  auto it = std::find(list.begin(), list.end(), a);
  if (it == list.end()) return;
  list.erase(it);
  ProgIdsChanged(100);
}

void TCryptographicLibrary::RegisterStreamCipher(std::shared_ptr<IStreamCipher> a) { Register(FStreamCiphers, std::move(a)); }
void TCryptographicLibrary::RegisterBlockCipher(std::shared_ptr<IBlockCipher> a) { Register(FBlockCiphers, std::move(a)); }
void TCryptographicLibrary::RegisterBlockChainingModel(std::shared_ptr<IBlockChainingModel> a) {
  Register(FChainModes, std::move(a));
}
void TCryptographicLibrary::RegisterHash(std::shared_ptr<IHashDsc> a) { Register(FHashes, std::move(a)); }
void TCryptographicLibrary::DeregisterStreamCipher(const std::shared_ptr<IStreamCipher>& a) { Deregister(FStreamCiphers, a); }
void TCryptographicLibrary::DeregisterBlockCipher(const std::shared_ptr<IBlockCipher>& a) { Deregister(FBlockCiphers, a); }
void TCryptographicLibrary::DeregisterBlockChainingModel(const std::shared_ptr<IBlockChainingModel>& a) {
  Deregister(FChainModes, a);
}
void TCryptographicLibrary::DeregisterHash(const std::shared_ptr<IHashDsc>& a) { Deregister(FHashes, a); }

namespace {
template <class T>
std::vector<String> IdsOf(const std::vector<std::shared_ptr<T>>& list) {
  std::vector<String> ids;
  for (const auto& a : list) ids.push_back(a->ProgId());
  return ids;
}
}  // namespace

std::vector<String> TCryptographicLibrary::StreamCipherProgIds() const { return IdsOf(FStreamCiphers); }
std::vector<String> TCryptographicLibrary::BlockCipherProgIds() const { return IdsOf(FBlockCiphers); }
std::vector<String> TCryptographicLibrary::ChainModeProgIds() const { return IdsOf(FChainModes); }
std::vector<String> TCryptographicLibrary::HashProgIds() const { return IdsOf(FHashes); }

// Null and duplicates are ignored, so a watcher is told once per change. The pointer is not owned:
// a watcher must deregister before it dies.
void TCryptographicLibrary::RegisterWatcher(ICryptographicLibraryWatcher* watcher) {
  if (watcher && std::find(FWatchers.begin(), FWatchers.end(), watcher) == FWatchers.end())
    FWatchers.push_back(watcher);
}

void TCryptographicLibrary::DegisterWatcher(ICryptographicLibraryWatcher* watcher) {
  FWatchers.erase(std::remove(FWatchers.begin(), FWatchers.end(), watcher), FWatchers.end());
}

// Climbs towards the root, since a parent's look-ups also see this library's algorithms. Children
// are not told, as their look-ups never go up. The depth bounds the climb.
void TCryptographicLibrary::ProgIdsChanged(int depth) {
  if (depth <= 0) return;
  for (auto* w : std::vector<ICryptographicLibraryWatcher*>(FWatchers)) w->ProgIdsChanged();
  if (FParentLibrary) FParentLibrary->ProgIdsChanged(depth - 1);
}

// Counts the links on the longest path down; a library without children gives 0. With A above B
// above C, A gives 2 for a limit of 10, but -1 for a limit of 1, because C is then called with -1.
int TCryptographicLibrary::DepthBelow(int limit) const {
  if (limit < 0) return -1;
  int deepest = 0;
  for (auto* child : FChildLibraries) {
    int d = child->DepthBelow(limit - 1);
    if (d < 0) return -1;
    deepest = std::max(deepest, d + 1);
  }
  return deepest;
}

void TCryptographicLibrary::SetParentLibrary(TCryptographicLibrary* parent) {
  if (parent == FParentLibrary) return;
  if (parent) {
    // The depth first, then a circle: walking up from the new parent must not meet this library.
    int below = DepthBelow(kMaxChainDepth);
    // Taken as well because the parent may already have a deeper branch than the one being added.
    int belowParent = parent->DepthBelow(kMaxChainDepth);
    int ancestors = 0;
    for (auto* p = parent->FParentLibrary; p && ancestors <= kMaxChainDepth; p = p->FParentLibrary) ++ancestors;
    // The sum is the longest path in links, at most 10. With below 4, belowParent 2 and 5
    // ancestors it is max(5, 2) + 5 = 10 and passes; a sixth ancestor makes 11 and throws. Both
    // checks come before any change, so a throw leaves the links untouched.
    if (below < 0 || belowParent < 0 || std::max(below + 1, belowParent) + ancestors >= kMaxChainDepth + 1)
      throw ECipherError(("TCryptographicLibrarys cannot chain more than " + std::to_string(kMaxChainDepth) +
                          " deep.").c_str());
    int steps = 0;
    // Step 0 catches a library chained to itself, later steps a parent that sits below this
    // library. The step limit ends the walk in any case.
    for (auto* p = parent; p && steps <= 2 * kMaxChainDepth; p = p->FParentLibrary, ++steps)
      if (p == this || (steps > 0 && p == parent))
        throw ECipherError("Circular TCryptographicLibrary chaining is prohibited.");
  }
  if (FParentLibrary) {
    auto& siblings = FParentLibrary->FChildLibraries;
    // Unlinked before the old parent's watchers are told, so their look-ups no longer reach this
    // library.
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    FParentLibrary->ProgIdsChanged(100);
  }
  FParentLibrary = parent;
  if (parent) {
    if (std::find(parent->FChildLibraries.begin(), parent->FChildLibraries.end(), this) == parent->FChildLibraries.end())
      parent->FChildLibraries.push_back(this);
    parent->ProgIdsChanged(100);
  }
}

String TCryptographicLibrary::ComputeCipherDisplayName(const IStreamCipher* stream, const IBlockCipher* block) {
  if (!stream) return String();
  bool adapter = stream->Features().Has(TAlgorithmicFeature::afBlockAdapter);
  String name = stream->DisplayName();
  TAlgorithmicFeatureSet f = stream->Features();
  // An adapter takes its name and features from the block cipher. Without a block cipher it keeps
  // its own, still in brackets.
  if (adapter && block) {
    name = block->DisplayName();
    f = block->Features();
    // For a block cipher named "X-%d" with key size 256, this feature gives "[X-256]"; without it
    // the block size is put in.
    int size = f.Has(TAlgorithmicFeature::afDisplayNameOnKeySize) ? block->KeySize() : block->BlockSize();
    name = PutNumber(name, size);
  }
  name = Decorate(name, f);
  return adapter ? u"[" + name + u"]" : name;
}

String TCryptographicLibrary::ComputeChainDisplayName(const IBlockChainingModel* chain) {
  return chain ? Decorate(chain->DisplayName(), chain->Features()) : String();
}

}  // namespace brv
