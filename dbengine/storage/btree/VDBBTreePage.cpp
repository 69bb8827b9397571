/*
 * Searches and edits the pages of a B-tree: leaf entries pair a key with a record id, node entries
 * pair a separator key with a child page number. A search or change descends from node to child
 * and notes each step in a key path; splits and merges climb back along that path to correct the
 * parents. Equal keys may spread over neighbouring pages, so look-ups try a range of children
 * until one succeeds. Entry 0 of a node has no separator of its own, which is why node searches
 * start at entry 1. Existing pages are marked updated before their bytes change.
 */
#include "dbengine/storage/btree/VDBBTreePage.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/storage/btree/VDBBTreeIndex.h"
#include "platform/Bytes.h"

namespace vdb {

namespace {

// Message numbers. Several failures share one text, and the native code passed first to
// RaiseVDBError tells them apart: kMsgIntegrityViolated goes with 20028 for leaf order and with
// 20029 for separator order, for example.
constexpr int32_t kMsgCircularLinks = 63952;
constexpr int32_t kMsgInvalidLeafLink = 63953;
constexpr int32_t kMsgInternalIndexError = 63974;
constexpr int32_t kMsgPageIsEmpty = 63975;
constexpr int32_t kMsgInvalidPageNumber = 63976;
constexpr int32_t kMsgInvalidPosition = 63978;
constexpr int32_t kMsgIntegrityViolated = 63983;

// Writes the reference of a node entry in the byte order GetChildPageNo reads back.
void EncodePageNo(int32_t pageNo, uint8_t out[BTreeNodeReferenceSize]) {
  platform::PutLE32(out, static_cast<uint32_t>(pageNo));
}

}  // namespace

// Raises when a page turns up twice or when more than Limit pages are met, so a walk over a
// damaged tree ends. With a Limit of 3, three different pages pass and a fourth raises.
void TVDBBTreeWalk::Visit(int32_t pageNo, int32_t entryNo) {
  if (static_cast<int64_t>(Visited.size()) >= Limit || !Visited.insert(pageNo).second)
    RaiseVDBError(20032, kMsgCircularLinks, {pageNo, entryNo});
}

// ---- TVDBBTreePage -------------------------------------------------------------------------------

TVDBBTreePage::TVDBBTreePage(TVDBBTreeIndex* btreeIndex, TVDBPage* page, int32_t sessionID)
    : TVDBPageController(page),
      FLeafController(this, btreeIndex->GetTableData()),
      FNodeController(this, btreeIndex->GetTableData()),
      FKeyRef(&btreeIndex->GetKeyRef()),
      LBTreeIndex(btreeIndex),
      FSessionID(sessionID) {}

namespace {

// Freed wrapper blocks of this thread, handed out again before new memory.
struct WrapperPool {
  // Raw memory without a live object in it: operator delete puts a block here after the destructor
  // has run, and operator new hands it out before the next constructor.
  std::vector<void*> Blocks;
  ~WrapperPool() {
    for (void* b : Blocks) ::operator delete(b);
  }
};
// One pool per thread, so no lock is needed. A block joins the pool of the thread that deletes it,
// whichever thread allocated it.
thread_local WrapperPool gWrapperPool;

}  // namespace

void* TVDBBTreePage::operator new(size_t size) {
  // Pooled blocks have exactly the size of this class, so a request of another size must go to the
  // global allocator.
  if (size == sizeof(TVDBBTreePage) && !gWrapperPool.Blocks.empty()) {
    void* block = gWrapperPool.Blocks.back();
    gWrapperPool.Blocks.pop_back();
    return block;
  }
  return ::operator new(size);
}

void TVDBBTreePage::operator delete(void* block) noexcept {
  if (block == nullptr) return;
  // At most 64 blocks are kept per thread. Growing the vector may throw, which a noexcept operator
  // must not let out, so the block is then freed in the ordinary way.
  if (gWrapperPool.Blocks.size() < 64) {
    try {
      gWrapperPool.Blocks.push_back(block);
      return;
    } catch (...) {
    }
  }
  ::operator delete(block);
}

// Clears only the header; the entry area keeps its old bytes. The links are set to -1 afterwards
// because 0 is a valid page number and the code takes every link >= 0 as a neighbour.
void TVDBBTreePage::Init() {
  std::memset(GetPageBuffer(), 0, BTreeNodeHeaderSize);
  SetLeftPageNo(-1);
  SetRightPageNo(-1);
}

// An empty tree is a single page that is both root and leaf. The prefix and suffix settings are
// the ones CheckLayout insists on, and later pages inherit them through CopyFrom.
void TVDBBTreePage::InitAsRoot() {
  Init();
  SetIsRoot(true);
  SetIsLeaf(true);
  SetHasKeys(true);
  SetHasSuffixes(false);
  SetPagePrefixSize(0);
  SetKeyPrefixSize(FKeyRef->GetKeySize());
}

// Makes this page a copy of the source with only count of its entries. The header must be copied
// first, as the entry positions and sizes used next come from it. It also brings the source's root
// flag and page links, which the split methods then correct.
void TVDBBTreePage::CopyFrom(const TVDBBTreePage& source, int32_t startNo, int32_t count) {
  std::memmove(GetPageBuffer(), source.GetPageBuffer(), static_cast<size_t>(source.GetEntriesOffset()));
  std::memmove(GetPKey(0), source.GetPKey(startNo), static_cast<size_t>(count) * static_cast<size_t>(GetEntrySize()));
  SetEntryCount(count);
}

// Needs the same entry layout in both pages and enough room here; merges check the room with
// CanMergeWith first.
void TVDBBTreePage::AppendFrom(const TVDBBTreePage& source, int32_t startNo, int32_t count) {
  const int32_t n = GetEntryCount();
  std::memmove(GetPKey(n), source.GetPKey(startNo), static_cast<size_t>(count) * static_cast<size_t>(GetEntrySize()));
  SetEntryCount(n + count);
}

// Puts entries of the source in front of this page's own. The own ones must move up first: with 3
// entries and a count of 2, entries 0 to 2 go to 2 to 4 before 0 and 1 are filled.
void TVDBBTreePage::InsertFrom(const TVDBBTreePage& source, int32_t startNo, int32_t count) {
  const int32_t n = GetEntryCount();
  const size_t entrySize = static_cast<size_t>(GetEntrySize());
  std::memmove(GetPKey(count), GetPKey(0), static_cast<size_t>(n) * entrySize);
  std::memmove(GetPKey(0), source.GetPKey(startNo), static_cast<size_t>(count) * entrySize);
  SetEntryCount(n + count);
}

// Replaces the key bytes only, so a node entry keeps its child. The key may lie in this same page,
// as when DeleteNodeEntry copies a separator one entry up.
void TVDBBTreePage::UpdateKey(int32_t position, const uint8_t* key) {
  std::memmove(GetPKey(position), key, static_cast<size_t>(GetKeyPrefixSize()));
}

// Stops a bad position or a negative page number here, before it is used to open a page.
int32_t TVDBBTreePage::GetChildPageNo(int32_t position) const {
  if (position < 0 || position >= GetEntryCount()) RaiseVDBError(20072, kMsgInvalidPageNumber);
  const int32_t pageNo = static_cast<int32_t>(platform::GetLE32(GetPReference(position)));
  if (pageNo < 0) RaiseVDBError(20072, kMsgInvalidPageNumber);
  return pageNo;
}

// Reads a 4-byte page number and then a 2-byte item number. The position is not checked, so the
// caller must pass an existing leaf entry.
TVDBRecordID TVDBBTreePage::GetRecordID(int32_t position) const {
  const uint8_t* p = GetPReference(position);
  return {static_cast<int32_t>(platform::GetLE32(p)), platform::GetLE16(p + 4)};
}

void TVDBBTreePage::CheckLayout() const {
  const int32_t count = GetEntryCount();
  // The fields the format fixes: the full key in every entry, no page prefix, no suffixes. A page
  // prefix would shift every entry, and pages split from this one inherit it.
  if (GetKeyPrefixSize() != FKeyRef->GetKeySize() || GetPagePrefixSize() != 0 || GetHasSuffixes())
    RaiseVDBError(20040, kMsgIntegrityViolated, {GetPageNo(), count});
  // Calculated in 64 bits, so that a damaged entry count cannot overflow and slip past the
  // comparison with the page size.
  const int64_t end = int64_t{GetEntriesOffset()} + int64_t{count} * GetEntrySize();
  if (end > GetPageSize()) RaiseVDBError(20041, kMsgIntegrityViolated, {GetPageNo(), count});
}

void TVDBBTreePage::MarkUpdated() { LBTreeIndex->UpdateBTreePage(*this); }

// Separators belong to inner pages only; on a leaf the call is an internal error.
void TVDBBTreePage::InsertNodeEntry(int32_t sessionID, const uint8_t* key, int32_t childPageNo, TVDBKeyPath& keyPath) {
  if (GetIsLeaf()) RaiseVDBError(20020, kMsgInternalIndexError);
  FNodeController.InsertNodeEntry(sessionID, key, childPageNo, keyPath);
}

void TVDBBTreePage::DeleteNodeEntry(int32_t sessionID, TVDBKeyPath& keyPath, bool mergeWithLeft) {
  if (GetIsLeaf()) RaiseVDBError(20024, kMsgInternalIndexError);
  FNodeController.DeleteNodeEntry(sessionID, keyPath, mergeWithLeft);
}

// The deleter of a page handle: when a handle goes out of scope, its page goes back to the index.
// Inner blocks in the split and merge code use this to release pages before they go on to the
// parent.
void TVDBBTreePagePutter::operator()(TVDBBTreePage* page) const noexcept {
  if (page != nullptr) page->GetBTreeIndex()->PutBTreePage(page);
}

// ---- Page steps ------------------------------------------------------------------------------------

TVDBBTreeIndex& TVDBBTreePageController::Index() const { return *FPage->GetBTreeIndex(); }
const TVDBBTreeKeyRef& TVDBBTreePageController::GetKeyRef() const { return FPage->GetKeyRef(); }

// Compares the key against the entry, so a positive result means that the key is above the entry.
// A negative fieldCount stands for the layout's own compare field count.
int32_t TVDBBTreePageController::CompareKeyAt(const uint8_t* key, int32_t position, int32_t fieldCount) const {
  const TVDBBTreeKeyRef& keyRef = GetKeyRef();
  return keyRef.CompareKeys(key, FPage->GetPKey(position), fieldCount < 0 ? keyRef.GetCompareFieldCount() : fieldCount);
}

bool TVDBBTreePageController::CompareReferenceAt(const void* reference, int32_t position) const {
  return TVDBBTreeKeyRef::CompareReferences(reference, FPage->GetPReference(position), FPage->GetReferenceSize());
}

namespace {

// The position of a key among n entries from startNo by compareAt(i) (the key against entry i):
// the contract of TVDBBTreePageController::FindKeyPosition.
template <typename CompareAt>
uint16_t KeyPosition(CompareAt compareAt, int32_t n, int32_t startNo, TVDBBTreeFindMode mode,
                     TVDBKeyPathPosition& positionType) {
  if (mode != bfmAny) {
    // One bisection: the first entry not below the key (bfmFirst) or above it (bfmLast). Without
    // an equal entry both are the insertion point.
    int32_t low = startNo, high = n;
    // Everything before low is known to lie before the wanted position and everything from high on
    // is not. With entries 10, 20, 20, 30 and key 20, bfmFirst narrows to 1, while bfmLast narrows
    // to 3 and steps back to 2 below.
    while (low < high) {
      const int32_t mid = low + (high - low) / 2;
      const int32_t c = compareAt(mid);
      if (c > 0 || (mode == bfmLast && c == 0)) low = mid + 1; else high = mid;
    }
    if (mode == bfmFirst) {
      positionType = low < n && compareAt(low) == 0 ? kppOnKey : kppBeforeKey;
      return static_cast<uint16_t>(low);
    }
    // The test against startNo comes first, so that no entry before the searched range is read,
    // such as entry 0 of a node.
    if (low > startNo && compareAt(low - 1) == 0) {
      positionType = kppOnKey;
      return static_cast<uint16_t>(low - 1);
    }
    positionType = kppBeforeKey;
    return static_cast<uint16_t>(low);
  }
  // Stops at the first equal entry it meets, which may be anywhere in a run of equal keys. Without
  // one, low ends at the insertion point.
  int32_t low = startNo, high = n - 1;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    const int32_t c = compareAt(mid);
    if (c < 0) {
      high = mid - 1;
    } else if (c > 0) {
      low = mid + 1;
    } else {
      positionType = kppOnKey;
      return static_cast<uint16_t>(mid);
    }
  }
  positionType = kppBeforeKey;
  return static_cast<uint16_t>(low);
}

}  // namespace

namespace {

// Ranks of one integer-like key part, compared as plain integers in the part's key order. NULL (any
// non-zero flag) ranks below every value; flip (-1 for a descending part, else 0) inverts every
// bit, which reverses the order.
int64_t Int8At(const uint8_t* p) { return static_cast<int8_t>(p[0]); }
int64_t Int16At(const uint8_t* p) { return static_cast<int16_t>(platform::GetLE16(p)); }
int64_t Int32At(const uint8_t* p) { return static_cast<int32_t>(platform::GetLE32(p)); }
int64_t UInt8At(const uint8_t* p) { return p[0]; }
int64_t UInt16At(const uint8_t* p) { return platform::GetLE16(p); }
int64_t UInt32At(const uint8_t* p) { return platform::GetLE32(p); }
// Any non-zero word counts as true, so 1 and 0xFFFF rank as equal.
int64_t LogicalAt(const uint8_t* p) { return platform::GetLE16(p) != 0; }
int64_t Int64At(const uint8_t* p) { return static_cast<int64_t>(platform::GetLE64(p)); }
// The date word, then the time word: both signed, one 64-bit order.
int64_t DateTimeAt(const uint8_t* p) {
  // Flipping the sign bit lets the signed time word be ordered as the unsigned low half: -1
  // becomes 7FFFFFFF and 0 becomes 80000000, so -1 stays below 0. The date word keeps its sign as
  // the top of the 64-bit value.
  return static_cast<int64_t>((uint64_t{platform::GetLE32(p)} << 32) | (platform::GetLE32(p + 4) ^ 0x80000000u));
}

// Values of at most 32 bits: one integer, NULL taking the lowest.
template <int64_t (*ValueAt)(const uint8_t*)>
struct NarrowRank {
  using Type = int64_t;
  // No 32-bit value reaches INT64_MIN, so NULL can use it. For a descending part the inversion
  // turns 5 into -6 and 7 into -8, putting 7 first, and NULL becomes INT64_MAX and comes last.
  static Type At(const uint8_t* part, int64_t flip) { return (part[0] != 0 ? INT64_MIN : ValueAt(part + 1)) ^ flip; }
  static bool Less(Type a, Type b) { return a < b; }
  static bool Equal(Type a, Type b) { return a == b; }
};

// 64-bit values: whether there is one, then the value.
struct WideRankValue {
  // A 64-bit value may use every bit pattern, so none is left over to mean NULL and a second
  // number has to say it.
  int64_t HasValue;
  int64_t Value;
};
template <int64_t (*ValueAt)(const uint8_t*)>
struct WideRank {
  using Type = WideRankValue;
  static Type At(const uint8_t* part, int64_t flip) {
    const bool null = part[0] != 0;
    // NULL gets the value 0 whatever its bytes hold, so two NULLs are equal. Inverted for a
    // descending part, HasValue is -2 for a value and -1 for NULL, which puts NULL last.
    return {int64_t{!null} ^ flip, (null ? 0 : ValueAt(part + 1)) ^ flip};
  }
  static bool Less(Type a, Type b) { return a.HasValue < b.HasValue || (a.HasValue == b.HasValue && a.Value < b.Value); }
  static bool Equal(Type a, Type b) { return a.HasValue == b.HasValue && a.Value == b.Value; }
};

// The first of n entries from startNo whose rank is not below the key's (Upper: not below nor
// equal), by a bisection without branches on the comparisons.
template <bool Upper, typename Rank, typename RankAt, typename Touch>
int32_t RankBound(typename Rank::Type key, RankAt rankAt, Touch touch, int32_t n, int32_t startNo) {
  // Tells whether entry i lies before the wanted bound: below the key, or for Upper also equal to
  // it.
  auto before = [&](int32_t i) {
    const typename Rank::Type r = rankAt(i);
    return Upper ? !Rank::Less(key, r) : Rank::Less(r, key);
  };
  int32_t base = startNo, length = n - startNo;
  if (length <= 0) return startNo;
  // The bound stays within base to base + length. For ranks 10, 20, 20, 30 and key 20, the lower
  // search rejects entry 2, then entry 1, and ends with base 0; entry 0 is below the key, so the
  // answer is 1.
  while (length > 1) {
    const int32_t half = length / 2;
    // Both entries the next step may compare are read ahead, so that their memory is on its way
    // while this step decides.
    const int32_t next = (length - half) / 2;
    // next is less than length - half, so both reads stay inside the range being searched.
    touch(base + next);
    touch(base + half + next);
    base = before(base + half) ? base + half : base;
    // The length shrinks by the same amount whichever way the comparison went, so the number of
    // rounds depends only on the number of entries: 7, 4, 2, 1.
    length -= half;
  }
  // One candidate is left. If it lies before the bound too, the bound is the position after it,
  // which may be n.
  return base + (before(base) ? 1 : 0);
}

// FindKeyPosition over ranks; the same answers as KeyPosition over CompareKeys.
template <typename Rank>
uint16_t RankedKeyPosition(const uint8_t* key, const uint8_t* entries, int32_t entrySize, bool descending, int32_t n,
                           int32_t startNo, TVDBBTreeFindMode mode, TVDBKeyPathPosition& positionType) {
  const int64_t flip = descending ? -1 : 0;
  const typename Rank::Type k = Rank::At(key, flip);
  auto rankAt = [&](int32_t i) { return Rank::At(entries + static_cast<ptrdiff_t>(i) * entrySize, flip); };
  auto touch = [&](int32_t i) {
    // Read through a volatile pointer, because the compiler could otherwise drop a load whose
    // value is not used.
    static_cast<void>(*static_cast<const volatile uint8_t*>(entries + static_cast<ptrdiff_t>(i) * entrySize));
  };
  // The upper bound is one past the last equal entry, so a hit lies just before it. The check
  // against startNo keeps a miss at the very start from reading the entry in front of the range.
  if (mode == bfmLast) {
    const int32_t upper = RankBound<true, Rank>(k, rankAt, touch, n, startNo);
    const bool onKey = upper > startNo && Rank::Equal(rankAt(upper - 1), k);
    positionType = onKey ? kppOnKey : kppBeforeKey;
    return static_cast<uint16_t>(onKey ? upper - 1 : upper);
  }
  const int32_t lower = RankBound<false, Rank>(k, rankAt, touch, n, startNo);
  const bool onKey = lower < n && Rank::Equal(rankAt(lower), k);
  if (onKey && mode == bfmAny) {
    // Which of several equal entries bfmAny answers is the plain bisection's choice.
    return KeyPosition(
        [&](int32_t i) {
          const typename Rank::Type r = rankAt(i);
          return Rank::Less(k, r) ? -1 : (Rank::Less(r, k) ? 1 : 0);
        },
        n, startNo, mode, positionType);
  }
  positionType = onKey ? kppOnKey : kppBeforeKey;
  return static_cast<uint16_t>(lower);
}

}  // namespace

uint16_t TVDBBTreePageController::FindKeyPosition(const uint8_t* key, int32_t startNo, TVDBBTreeFindMode mode,
                                                  TVDBKeyPathPosition& positionType, int32_t fieldCount) const {
  const int32_t n = FPage->GetEntryCount();
  // An empty page answers position 0 with kppEOF. InsertLeafEntry can use that position directly,
  // and callers that test for kppOnKey treat it as not found.
  if (n == 0) {
    positionType = kppEOF;
    return 0;
  }
  const TVDBBTreeKeyRef& keyRef = GetKeyRef();
  const int32_t parts = fieldCount < 0 ? keyRef.GetCompareFieldCount() : fieldCount;
  const uint8_t* entries = FPage->GetPKey(0);
  const int32_t entrySize = FPage->GetEntrySize();
  // A key compared over one integer-like part is searched by decoded integers.
  const TVDBBTreeRankKind kind = keyRef.GetRankKind(parts);
  if (kind != TVDBBTreeRankKind::None) {
    // A rank kind other than None means that exactly one part is compared, so the first part is
    // the whole comparison. The key may have more parts behind it, which is why the search still
    // steps by the full entry size.
    const TVDBBTreeKeyPart& part = keyRef.Parts[0];
    const uint8_t* first = entries + part.KeyOffset;
    // The argument only carries the rank type; its value is not used.
    auto search = [&](auto rank) {
      return RankedKeyPosition<decltype(rank)>(key + part.KeyOffset, first, entrySize, part.Descending, n, startNo, mode,
                                               positionType);
    };
    switch (kind) {
      case TVDBBTreeRankKind::Int8: return search(NarrowRank<Int8At>());
      case TVDBBTreeRankKind::Int16: return search(NarrowRank<Int16At>());
      case TVDBBTreeRankKind::Int32: return search(NarrowRank<Int32At>());
      case TVDBBTreeRankKind::UInt8: return search(NarrowRank<UInt8At>());
      case TVDBBTreeRankKind::UInt16: return search(NarrowRank<UInt16At>());
      case TVDBBTreeRankKind::UInt32: return search(NarrowRank<UInt32At>());
      case TVDBBTreeRankKind::Logical: return search(NarrowRank<LogicalAt>());
      case TVDBBTreeRankKind::Int64: return search(WideRank<Int64At>());
      case TVDBBTreeRankKind::DateTime: return search(WideRank<DateTimeAt>());
      case TVDBBTreeRankKind::None: break;
    }
  }
  // A key compared over one text part has its text decoded once.
  const TVDBBTreeTextProbe probe(keyRef, key, parts);
  if (probe.Usable())
    return KeyPosition([&](int32_t i) { return probe.Compare(entries + i * entrySize); }, n, startNo, mode,
                       positionType);
  return KeyPosition([&](int32_t i) { return keyRef.CompareKeys(key, entries + i * entrySize, parts); }, n, startNo,
                     mode, positionType);
}

// Opens a gap at position, which must lie between 0 and the entry count, and fills it. The page
// may end up one entry over its size: InsertLeafEntry and InsertNodeEntry test IsOverflow right
// afterwards and split.
void TVDBBTreePageController::InsertEntry(const uint8_t* key, const void* reference, int32_t position) {
  if (!HasRoomForEntry()) FPage->EnlargePageBuffer(FPage->GetPageSize() + FPage->GetEntrySize());
  const int32_t n = FPage->GetEntryCount();
  const size_t entrySize = static_cast<size_t>(FPage->GetEntrySize());
  std::memmove(FPage->GetPKey(position + 1), FPage->GetPKey(position), static_cast<size_t>(n - position) * entrySize);
  // Zeroed first, so that an entry inserted without a key has zero key bytes instead of leftovers.
  // SplitRoot inserts entry 0 of the new root in this way.
  std::memset(FPage->GetPKey(position), 0, entrySize);
  if (key != nullptr) std::memcpy(FPage->GetPKey(position), key, static_cast<size_t>(FPage->GetKeyPrefixSize()));
  std::memcpy(FPage->GetPReference(position), reference, static_cast<size_t>(FPage->GetReferenceSize()));
  FPage->SetEntryCount(n + 1);
}

void TVDBBTreePageController::DeleteEntry(int32_t position) {
  const int32_t n = FPage->GetEntryCount();
  if (n == 0) RaiseVDBError(20025, kMsgPageIsEmpty);
  if (position < 0 || position >= n) RaiseVDBError(20068, kMsgInvalidPosition);
  const size_t entrySize = static_cast<size_t>(FPage->GetEntrySize());
  std::memmove(FPage->GetPKey(position), FPage->GetPKey(position + 1), static_cast<size_t>(n - position - 1) * entrySize);
  FPage->SetEntryCount(n - 1);
}

// CompareKeyAt puts the search key on the left, so the signs are mirrored: for scLower the entry
// must be below the key, hence c > 0. Key 5 against entry 3 gives 1 and matches.
bool TVDBBTreePageController::KeyMatch(int32_t keyPosition, const uint8_t* searchKey,
                                       TVDBSearchCondition searchCondition, int32_t fieldCount) const {
  const int32_t c = CompareKeyAt(searchKey, keyPosition, fieldCount);
  switch (searchCondition) {
    case scEqual: return c == 0;
    case scLower: return c > 0;
    case scGreater: return c < 0;
    case scLowerEqual: return c >= 0;
    case scGreaterEqual: return c <= 0;
    default: return true;
  }
}

// Finds the entry of one record among equal keys: bisects to the first of them, then compares
// references until the key changes. Without a key it goes through the whole page. It looks at this
// page only; the node controller moves on to further children when the run continues there.
int32_t TVDBBTreePageController::FindReference(const uint8_t* key, const void* reference) const {
  const int32_t n = FPage->GetEntryCount();
  if (key == nullptr) {
    for (int32_t i = 0; i < n; ++i)
      if (CompareReferenceAt(reference, i)) return i;
    return -1;
  }
  TVDBKeyPathPosition type;
  const int32_t first = FindKeyPosition(key, 0, bfmFirst, type);
  if (type != kppOnKey) return -1;
  for (int32_t i = first; i < n && CompareKeyAt(key, i) == 0; ++i)
    if (CompareReferenceAt(reference, i)) return i;
  return -1;
}

bool TVDBBTreePageController::HasRoomForEntry() const {
  return int64_t{FPage->GetEntryCount() + 1} * FPage->GetEntrySize() + BTreeNodeHeaderSize + FPage->GetPagePrefixSize() <=
         FPage->GetPageSize();
}

// A page filled to the last byte is not over-full.
bool TVDBBTreePageController::IsOverflow() const {
  return int64_t{FPage->GetEntryCount()} * FPage->GetEntrySize() + BTreeNodeHeaderSize + FPage->GetPagePrefixSize() >
         FPage->GetPageSize();
}

// The root may hold any number of entries. Other pages count as too small when their entries take
// less than half of the usable space: with 4000 usable bytes and 20-byte entries, 99 entries are
// too few and 100 are enough.
bool TVDBBTreePageController::IsUnderflow() const {
  if (FPage->GetIsRoot()) return false;
  return int64_t{FPage->GetEntryCount()} * FPage->GetEntrySize() <
         (FPage->GetPageSize() - BTreeNodeHeaderSize - FPage->GetPagePrefixSize()) / 2;
}

bool TVDBBTreePageController::CanMergeWith(const TVDBBTreePage& other) const {
  // An empty page always goes: kept, it would leave a page without entries inside the chain.
  if (FPage->GetEntryCount() == 0) return true;
  // Strictly less, so a merge that would fill the neighbour exactly is refused. One entry size
  // serves for both pages, as neighbours share the same layout.
  return int64_t{FPage->GetEntryCount() + other.GetEntryCount()} * FPage->GetEntrySize() + FPage->GetEntriesOffset() <
         other.GetPageSize();
}

// ---- Splitting -------------------------------------------------------------------------------------

void TVDBBTreePageController::Split(int32_t sessionID, TVDBKeyPath& keyPath) {
  // The root keeps its page number when it splits, so there is no parent to tell and no path is
  // needed.
  if (FPage->GetIsRoot())
    SplitRoot(sessionID);
  else
    SplitPage(sessionID, keyPath);
}

void TVDBBTreePageController::SplitPage(int32_t sessionID, TVDBKeyPath& keyPath) {
  // A page below the root has its parent on the path.
  if (keyPath.ItemNo < 1) RaiseVDBError(20073, kMsgIntegrityViolated, {FPage->GetPageNo(), 0});
  // The upper half moves to a new right neighbour: of 5 entries, 0 and 1 stay and 2 to 4 move.
  const int32_t n = FPage->GetEntryCount();
  const int32_t half = n / 2;
  TVDBBTreeKeyBuffer separator(GetKeyRef());
  int32_t newPageNo;
  {
    TVDBBTreePageHandle fresh = Index().AddBTreePage(sessionID);
    newPageNo = fresh->GetPageNo();
    FPage->MarkUpdated();
    // This also copies the page's links, so the new page's own links have to be set after it.
    fresh->CopyFrom(*FPage, half, n - half);
    fresh->SetRightPageNo(FPage->GetRightPageNo());
    fresh->SetLeftPageNo(FPage->GetPageNo());
    // The old right neighbour must point back to the new page, or the chain would skip it when
    // read from right to left.
    if (FPage->GetRightPageNo() >= 0) {
      TVDBBTreePageHandle right = Index().GetBTreePage(sessionID, FPage->GetRightPageNo());
      right->MarkUpdated();
      right->SetLeftPageNo(newPageNo);
    }
    FPage->SetEntryCount(half);
    FPage->SetRightPageNo(newPageNo);
    fresh->MarkUpdated();
    // The first key of the new page becomes its separator in the parent. It is copied out because
    // the page is released at the end of this block. In a split node, the key left behind in entry
    // 0 no longer counts.
    std::memcpy(separator.Get(), fresh->GetPKey(0), static_cast<size_t>(fresh->GetKeyPrefixSize()));
  }
  // InsertNodeEntry takes the place of the new child from the path's current level, so the path
  // must stand on the parent during the call. It returns to this level afterwards for the caller.
  // The parent may overflow and split in turn.
  keyPath.DecLevel();
  {
    TVDBBTreePageHandle parent = Index().GetBTreePage(sessionID, keyPath.GetCurrentPageNo());
    parent->InsertNodeEntry(sessionID, separator.Get(), newPageNo, keyPath);
  }
  keyPath.IncLevel();
}

// Moves the root's entries into two new pages and makes the root a node above them, which adds a
// level while the root's page number stays the same.
void TVDBBTreePageController::SplitRoot(int32_t sessionID) {
  const int32_t n = FPage->GetEntryCount();
  const int32_t half = n / 2;
  TVDBBTreeKeyBuffer separator(GetKeyRef());
  TVDBBTreePageHandle left = Index().AddBTreePage(sessionID);
  TVDBBTreePageHandle right = Index().AddBTreePage(sessionID);
  FPage->MarkUpdated();
  // Both halves copy the root's header, including whether it is a leaf, so they take over its old
  // level; only the root flag has to be cleared.
  left->CopyFrom(*FPage, 0, half);
  left->SetIsRoot(false);
  right->CopyFrom(*FPage, half, n - half);
  right->SetIsRoot(false);
  left->SetRightPageNo(right->GetPageNo());
  right->SetLeftPageNo(left->GetPageNo());
  left->MarkUpdated();
  right->MarkUpdated();
  std::memcpy(separator.Get(), right->GetPKey(0), static_cast<size_t>(right->GetKeyPrefixSize()));
  FPage->SetIsLeaf(false);
  FPage->SetEntryCount(0);
  uint8_t reference[BTreeNodeReferenceSize];
  EncodePageNo(left->GetPageNo(), reference);
  // The left child needs no separator, so it goes in without a key. The right child follows with
  // the first key of its page.
  InsertEntry(nullptr, reference, 0);
  EncodePageNo(right->GetPageNo(), reference);
  InsertEntry(separator.Get(), reference, 1);
}

// ---- Merging ---------------------------------------------------------------------------------------

bool TVDBBTreePageController::TryMerge(int32_t sessionID, TVDBKeyPath& keyPath) {
  // A page joins at most one neighbour, the left one by preference. When neither has room the
  // answer is false and the page stays small, which the tree allows.
  if (FPage->GetIsRoot()) return false;
  const int32_t left = FPage->GetLeftPageNo();
  if (left >= 0 && MergeWithPage(sessionID, left, true, keyPath)) return true;
  const int32_t right = FPage->GetRightPageNo();
  return right >= 0 && MergeWithPage(sessionID, right, false, keyPath);
}

bool TVDBBTreePageController::MergeWithPage(int32_t sessionID, int32_t neighbourPageNo, bool left, TVDBKeyPath& keyPath) {
  // Checked before the neighbour is opened, since a page linked to itself would be merged into
  // itself and then removed.
  if (neighbourPageNo == FPage->GetPageNo()) RaiseVDBError(20032, kMsgCircularLinks, {FPage->GetPageNo(), 0});
  TVDBBTreePageHandle neighbour = Index().GetBTreePage(sessionID, neighbourPageNo);
  // Neighbours in the chain are on one level. Mixing record ids with child page numbers would ruin
  // the page that receives them.
  if (neighbour->GetIsLeaf() != FPage->GetIsLeaf())
    RaiseVDBError(left ? 20033 : 20034, kMsgInvalidLeafLink, {FPage->GetPageNo(), 0});
  if (!CanMergeWith(*neighbour)) return false;
  if (left)
    MergeIntoLeftPage(sessionID, *neighbour, keyPath);
  else
    MergeIntoRightPage(sessionID, *neighbour, keyPath);
  return true;
}

void TVDBBTreePageController::MergeIntoLeftPage(int32_t sessionID, TVDBBTreePage& left, TVDBKeyPath& keyPath) {
  // First the right neighbour is linked past this page, then the entries move, and only after that
  // is the page removed and its entry taken out of the parent.
  const int32_t rightPageNo = FPage->GetRightPageNo();
  if (rightPageNo >= 0) {
    TVDBBTreePageHandle right = Index().GetBTreePage(sessionID, rightPageNo);
    right->MarkUpdated();
    right->SetLeftPageNo(FPage->GetLeftPageNo());
  }
  if (!FPage->GetIsLeaf() && FPage->GetEntryCount() > 0) {
    // Entry 0 becomes a separator in the left page: it takes the first key below it.
    TVDBBTreeKeyBuffer first(GetKeyRef());
    // Has to happen before AppendFrom copies the entries. The key comes from the leftmost leaf
    // below, as entry 0 itself stores none that can be relied on.
    if (GetFirstKey(sessionID, first.Get())) {
      FPage->MarkUpdated();
      FPage->UpdateKey(0, first.Get());
    }
  }
  left.MarkUpdated();
  left.AppendFrom(*FPage, 0, FPage->GetEntryCount());
  left.SetRightPageNo(rightPageNo);
  Index().RemoveBTreePage(sessionID, FPage->GetPageNo());
  DeleteFromParent(sessionID, keyPath, true);
}

void TVDBBTreePageController::MergeIntoRightPage(int32_t sessionID, TVDBBTreePage& right, TVDBKeyPath& keyPath) {
  const int32_t leftPageNo = FPage->GetLeftPageNo();
  if (leftPageNo >= 0) {
    TVDBBTreePageHandle left = Index().GetBTreePage(sessionID, leftPageNo);
    left->MarkUpdated();
    left->SetRightPageNo(FPage->GetRightPageNo());
  }
  right.MarkUpdated();
  // Has to happen before InsertFrom, which moves the right page's entry 0 up among the others. The
  // entry 0 that arrives from this page needs no key, since it leads the joined page.
  if (!right.GetIsLeaf() && right.GetEntryCount() > 0) {
    // The right page's entry 0 becomes a separator behind the moved entries.
    TVDBBTreeKeyBuffer first(GetKeyRef());
    if (right.GetFirstKey(sessionID, first.Get())) right.UpdateKey(0, first.Get());
  }
  right.InsertFrom(*FPage, 0, FPage->GetEntryCount());
  right.SetLeftPageNo(leftPageNo);
  Index().RemoveBTreePage(sessionID, FPage->GetPageNo());
  DeleteFromParent(sessionID, keyPath, false);
}

// Lifts the path to the parent for the removal and lowers it again. The parent may become too
// small itself and merge, so a merge can travel up level by level.
void TVDBBTreePageController::DeleteFromParent(int32_t sessionID, TVDBKeyPath& keyPath, bool mergeWithLeft) {
  if (keyPath.ItemNo < 1) RaiseVDBError(20073, kMsgIntegrityViolated, {FPage->GetPageNo(), 0});
  keyPath.DecLevel();
  {
    TVDBBTreePageHandle parent = Index().GetBTreePage(sessionID, keyPath.GetCurrentPageNo());
    parent->DeleteNodeEntry(sessionID, keyPath, mergeWithLeft);
  }
  keyPath.IncLevel();
}

// ---- Leaf controller -------------------------------------------------------------------------------

void TVDBBTreeLeafController::InsertLeafEntry(int32_t sessionID, const uint8_t* key, const void* reference,
                                              TVDBKeyPath& keyPath) {
  TVDBKeyPathPosition type;
  // Any equal entry will do, as duplicates are allowed: the new entry goes directly in front of
  // the one found, or at the insertion point when there is none.
  const int32_t position = FindKeyPosition(key, 0, bfmAny, type);
  FPage->MarkUpdated();
  InsertEntry(key, reference, position);
  if (IsOverflow()) Split(sessionID, keyPath);
}

bool TVDBBTreeLeafController::DeleteLeafEntry(int32_t sessionID, const uint8_t* key, const void* reference,
                                              TVDBKeyPath& keyPath) {
  const int32_t position = FindReference(key, reference);
  // False tells the node above to try the next child, since the same key may go on in another
  // leaf.
  if (position < 0) return false;
  FPage->MarkUpdated();
  DeleteEntry(position);
  // The result is not needed: the deletion stands whether or not the page could be merged.
  if (IsUnderflow()) TryMerge(sessionID, keyPath);
  return true;
}

void TVDBBTreeLeafController::FreeAllPages(int32_t sessionID, int32_t rootPageNo, TVDBKeyPath&, TVDBBTreeWalk& walk) {
  walk.Visit(FPage->GetPageNo(), 0);
  // The root page is kept, so that its number stays valid for the emptied tree.
  if (FPage->GetPageNo() != rootPageNo) Index().RemoveBTreePage(sessionID, FPage->GetPageNo());
}

// Neighbouring entries may be equal but not descending. All parts are compared here, even when
// searches use fewer of them.
void TVDBBTreeLeafController::CheckIntegrity(int32_t, TVDBKeyPath&, TVDBBTreeWalk& walk) {
  walk.Visit(FPage->GetPageNo(), 0);
  const TVDBBTreeKeyRef& keyRef = GetKeyRef();
  for (int32_t i = 0; i + 1 < FPage->GetEntryCount(); ++i)
    if (keyRef.CompareKeys(FPage->GetPKey(i), FPage->GetPKey(i + 1), keyRef.GetPartCount()) > 0)
      RaiseVDBError(20028, kMsgIntegrityViolated, {FPage->GetPageNo(), i});
}

bool TVDBBTreeLeafController::FindEntry(int32_t, const uint8_t* key, const void* reference, TVDBKeyPath& keyPath) {
  const int32_t position = FindReference(key, reference);
  if (position < 0) return false;
  keyPath.AddItem(FPage->GetPageNo(), position, FPage->GetEntryCount());
  return true;
}

bool TVDBBTreeLeafController::GetFirstPosition(int32_t, TVDBKeyPath& keyPath) {
  if (FPage->GetEntryCount() == 0) return false;
  keyPath.AddItem(FPage->GetPageNo(), 0, FPage->GetEntryCount());
  return true;
}

bool TVDBBTreeLeafController::GetLastPosition(int32_t, TVDBKeyPath& keyPath) {
  const int32_t n = FPage->GetEntryCount();
  if (n == 0) return false;
  keyPath.AddItem(FPage->GetPageNo(), n - 1, n);
  return true;
}

int32_t TVDBBTreeLeafController::FindFirstByCondition(const uint8_t* key, TVDBSearchCondition condition,
                                                      int32_t fieldCount) const {
  const int32_t n = FPage->GetEntryCount();
  if (n == 0) return -1;
  if (key == nullptr) return 0;
  TVDBKeyPathPosition type;
  int32_t position;
  // With entries 10, 20, 20, 30 and key 20, scEqual and scGreaterEqual start at 1, while scGreater
  // finds the last 20 at 2 and steps to 3. The lower conditions can only start at entry 0.
  switch (condition) {
    case scEqual:
      position = FindKeyPosition(key, 0, bfmFirst, type, fieldCount);
      if (type != kppOnKey) return -1;
      break;
    case scGreater:
      position = FindKeyPosition(key, 0, bfmLast, type, fieldCount);
      if (type == kppOnKey) ++position;
      break;
    case scGreaterEqual:
      position = FindKeyPosition(key, 0, bfmFirst, type, fieldCount);
      break;
    default:  // scLower, scLowerEqual, scNone
      position = 0;
      break;
  }
  // A position past the end means that this leaf has no match, and the search may go on in the
  // next one. KeyMatch settles the lower conditions, where entry 0 was taken without looking at
  // the key.
  if (position >= n || !KeyMatch(position, key, condition, fieldCount)) return -1;
  return position;
}

int32_t TVDBBTreeLeafController::FindLastByCondition(const uint8_t* key, TVDBSearchCondition condition,
                                                     int32_t fieldCount) const {
  const int32_t n = FPage->GetEntryCount();
  if (n == 0) return -1;
  if (key == nullptr) return n - 1;
  TVDBKeyPathPosition type;
  int32_t position;
  // The mirror of FindFirstByCondition. With entries 10, 20, 20, 30, scLower for key 20 takes the
  // entry before the first 20, position 0; scLowerEqual for key 25 gets insertion point 3 and
  // steps back to 2.
  switch (condition) {
    case scEqual:
      position = FindKeyPosition(key, 0, bfmLast, type, fieldCount);
      if (type != kppOnKey) return -1;
      break;
    case scLower:
      position = FindKeyPosition(key, 0, bfmFirst, type, fieldCount) - 1;
      break;
    case scLowerEqual:
      position = FindKeyPosition(key, 0, bfmLast, type, fieldCount);
      if (type != kppOnKey) --position;
      break;
    default:  // scGreater, scGreaterEqual, scNone
      position = n - 1;
      break;
  }
  if (position < 0 || position >= n || !KeyMatch(position, key, condition, fieldCount)) return -1;
  return position;
}

// Finds the last position in scan direction that still matches, so that a scan can know its end in
// advance. The answer is -1 when this leaf cannot tell: there is no key, the condition has no far
// bound, or the matches reach the edge of the leaf.
int32_t TVDBBTreeLeafController::FindRunEnd(bool first, const uint8_t* key, TVDBSearchCondition condition,
                                            int32_t fieldCount, int32_t position) const {
  if (key == nullptr) return -1;
  // Only these conditions bound the run on the far side; the others match up to the tree's end.
  const bool bounded = first ? condition == scEqual || condition == scLower || condition == scLowerEqual
                             : condition == scEqual || condition == scGreater || condition == scGreaterEqual;
  if (!bounded) return -1;
  const int32_t n = FPage->GetEntryCount();
  const int32_t step = first ? 1 : -1;
  const int32_t next = position + step;
  if (next < 0 || next >= n) return -1;
  // Mostly the neighbour already fails (a unique key); else a search within the leaf.
  if (!KeyMatch(next, key, condition, fieldCount)) return position;
  const int32_t end = first ? FindLastByCondition(key, condition, fieldCount) : FindFirstByCondition(key, condition, fieldCount);
  // A run that touches the edge may continue in the neighbouring leaf. For key 20 with scEqual,
  // leaf 10, 20, 20, 30 gives 2, but leaf 10, 20, 20 gives -1.
  return end < 0 || end == (first ? n - 1 : 0) ? -1 : end;
}

bool TVDBBTreeLeafController::FindByCondition(int32_t, bool first, const uint8_t* key, TVDBSearchCondition condition,
                                              int32_t fieldCount, TVDBKeyPath& keyPath, TVDBBTreeFoundEntry* found) {
  const int32_t position =
      first ? FindFirstByCondition(key, condition, fieldCount) : FindLastByCondition(key, condition, fieldCount);
  if (position < 0) return false;
  // The leaf's item completes the path that the nodes above have built. It is added only on
  // success, so a failed try leaves the path unchanged.
  keyPath.AddItem(FPage->GetPageNo(), position, FPage->GetEntryCount());
  if (found != nullptr) {
    found->Found = true;
    found->RecordID = FPage->GetRecordID(position);
    found->RunEnd = FindRunEnd(first, key, condition, fieldCount, position);
  }
  return true;
}

bool TVDBBTreeLeafController::GetFirstKey(int32_t, uint8_t* key) {
  if (FPage->GetEntryCount() == 0) return false;
  // The buffer must have room for a whole key, as every entry stores the full one.
  std::memcpy(key, FPage->GetPKey(0), static_cast<size_t>(FPage->GetKeyPrefixSize()));
  return true;
}

bool TVDBBTreeLeafController::GetLastKey(int32_t, uint8_t* key) {
  const int32_t n = FPage->GetEntryCount();
  if (n == 0) return false;
  std::memcpy(key, FPage->GetPKey(n - 1), static_cast<size_t>(FPage->GetKeyPrefixSize()));
  return true;
}

// ---- Node controller -------------------------------------------------------------------------------

namespace {

// The child's page number, refused when it is on the path already (or the page itself).
int32_t ChildOnPath(const TVDBBTreePage& page, int32_t position, const TVDBKeyPath& keyPath) {
  const int32_t child = page.GetChildPageNo(position);
  // Without this test, a damaged page that names one of its ancestors as a child would make the
  // descent go round in a circle.
  if (child == page.GetPageNo() || keyPath.PageExists(child))
    RaiseVDBError(20032, kMsgCircularLinks, {page.GetPageNo(), position});
  return child;
}

}  // namespace

// Tries the children of a range in scan direction until one succeeds. The path item is added
// before the child is opened, because a split or merge below climbs by it, and it is taken off
// again after a failure. After a success nothing more is read from this page, as the change below
// may have altered it.
template <typename Try>
bool TVDBBTreeNodeController::SearchChildren(int32_t sessionID, int32_t firstChild, int32_t lastChild, bool forward,
                                             TVDBKeyPath& keyPath, Try tryChild) {
  const int32_t n = FPage->GetEntryCount();
  const int32_t step = forward ? 1 : -1;
  const int32_t end = forward ? lastChild + 1 : firstChild - 1;
  for (int32_t c = forward ? firstChild : lastChild; c != end; c += step) {
    const int32_t childPageNo = ChildOnPath(*FPage, c, keyPath);
    keyPath.AddItem(FPage->GetPageNo(), c, n);
    TVDBBTreePageHandle child = Index().GetBTreePage(sessionID, childPageNo);
    if (tryChild(*child)) return true;
    keyPath.DeleteLastItem();
  }
  return false;
}

// Chooses the children that can hold matches. A key equal to a separator may also end the child to
// its left, so that child is included. With separators 10, 20, 20, 30 in entries 1 to 4, key 20
// has f = 2 and l = 3: scEqual takes children 1 to 3, scLower 0 to 1 and scGreater 3 to 4. Key 25
// equals no separator and f is 4, so scEqual takes child 3 alone.
void TVDBBTreeNodeController::GetChildRange(const uint8_t* key, TVDBSearchCondition condition, int32_t fieldCount,
                                            int32_t& firstChild, int32_t& lastChild) const {
  const int32_t last = FPage->GetEntryCount() - 1;
  firstChild = 0;
  lastChild = last;
  if (key == nullptr || condition == scNone) return;
  TVDBKeyPathPosition typeFirst, typeLast;
  const int32_t f = FindKeyPosition(key, 1, bfmFirst, typeFirst, fieldCount);
  const bool onKey = typeFirst == kppOnKey;
  // The equal keys start at f; without one both ends are the same insertion point.
  const int32_t l = onKey ? FindKeyPosition(key, f, bfmLast, typeLast, fieldCount) : f;
  switch (condition) {
    case scEqual:
      if (onKey) {
        firstChild = f > 1 ? f - 1 : 0;
        lastChild = l;
      } else {
        firstChild = lastChild = f - 1;
      }
      break;
    case scLower: lastChild = f - 1; break;
    case scLowerEqual: lastChild = onKey ? l : l - 1; break;
    case scGreater: firstChild = onKey ? l : l - 1; break;
    case scGreaterEqual: firstChild = f - 1; break;
    default: break;
  }
}

void TVDBBTreeNodeController::InsertLeafEntry(int32_t sessionID, const uint8_t* key, const void* reference,
                                              TVDBKeyPath& keyPath) {
  const int32_t n = FPage->GetEntryCount();
  if (n == 0) RaiseVDBError(20042, kMsgIntegrityViolated, {FPage->GetPageNo(), 0});
  TVDBKeyPathPosition type;
  int32_t position = FindKeyPosition(key, 1, bfmAny, type);
  // Between separators the key belongs to the child before the insertion point; on an equal
  // separator, to that entry's own child. With separators 10 and 20 in entries 1 and 2, key 5 goes
  // to child 0, 15 to child 1 and 20 to child 2.
  if (type == kppBeforeKey) --position;
  const int32_t childPageNo = ChildOnPath(*FPage, position, keyPath);
  keyPath.AddItem(FPage->GetPageNo(), position, n);
  TVDBBTreePageHandle child = Index().GetBTreePage(sessionID, childPageNo);
  child->InsertLeafEntry(sessionID, key, reference, keyPath);
}

bool TVDBBTreeNodeController::DeleteLeafEntry(int32_t sessionID, const uint8_t* key, const void* reference,
                                              TVDBKeyPath& keyPath) {
  int32_t first, last;
  // The range covers every child that may hold the key, since only the reference tells which of
  // several equal entries is meant.
  GetChildRange(key, scEqual, -1, first, last);
  return SearchChildren(sessionID, first, last, true, keyPath, [&](TVDBBTreePage& child) {
    return child.DeleteLeafEntry(sessionID, key, reference, keyPath);
  });
}

// Frees the children before the page that names them, as their numbers are read from it. The walk
// stops the recursion if damaged links lead to one page twice.
void TVDBBTreeNodeController::FreeAllPages(int32_t sessionID, int32_t rootPageNo, TVDBKeyPath& keyPath,
                                           TVDBBTreeWalk& walk) {
  walk.Visit(FPage->GetPageNo(), 0);
  const int32_t n = FPage->GetEntryCount();
  for (int32_t i = 0; i < n; ++i) {
    const int32_t childPageNo = ChildOnPath(*FPage, i, keyPath);
    keyPath.AddItem(FPage->GetPageNo(), i, n);
    {
      TVDBBTreePageHandle child = Index().GetBTreePage(sessionID, childPageNo);
      child->FreeAllPages(sessionID, rootPageNo, keyPath, walk);
    }
    keyPath.DeleteLastItem();
  }
  if (FPage->GetPageNo() != rootPageNo) Index().RemoveBTreePage(sessionID, FPage->GetPageNo());
}

// For each child, checks its links to the children beside it, its own subtree and its separator:
// the last key below the child before it must not be above the separator, and its own first key
// not below it. Equal keys are allowed on both sides.
void TVDBBTreeNodeController::CheckIntegrity(int32_t sessionID, TVDBKeyPath& keyPath, TVDBBTreeWalk& walk) {
  walk.Visit(FPage->GetPageNo(), 0);
  const int32_t n = FPage->GetEntryCount();
  if (n == 0) RaiseVDBError(20042, kMsgIntegrityViolated, {FPage->GetPageNo(), 0});
  const TVDBBTreeKeyRef& keyRef = GetKeyRef();
  const int32_t parts = keyRef.GetPartCount();
  TVDBBTreeKeyBuffer bound(keyRef);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t childPageNo = ChildOnPath(*FPage, i, keyPath);
    {
      TVDBBTreePageHandle child = Index().GetBTreePage(sessionID, childPageNo);
      if (i > 0 && child->GetLeftPageNo() != FPage->GetChildPageNo(i - 1))
        RaiseVDBError(20033, kMsgInvalidLeafLink, {FPage->GetPageNo(), i});
      if (i + 1 < n && child->GetRightPageNo() != FPage->GetChildPageNo(i + 1))
        RaiseVDBError(20034, kMsgInvalidLeafLink, {FPage->GetPageNo(), i});
      keyPath.AddItem(FPage->GetPageNo(), i, n);
      child->CheckIntegrity(sessionID, keyPath, walk);
      keyPath.DeleteLastItem();
      if (i >= 1 && child->GetFirstKey(sessionID, bound.Get()) &&
          keyRef.CompareKeys(bound.Get(), FPage->GetPKey(i), parts) < 0)
        RaiseVDBError(20031, kMsgIntegrityViolated, {FPage->GetPageNo(), i});
    }
    if (i >= 1) {
      // Starts at the second separator, since entry 0 has none to compare with.
      if (i >= 2 && keyRef.CompareKeys(FPage->GetPKey(i - 1), FPage->GetPKey(i), parts) > 0)
        RaiseVDBError(20029, kMsgIntegrityViolated, {FPage->GetPageNo(), i});
      TVDBBTreePageHandle previous = Index().GetBTreePage(sessionID, FPage->GetChildPageNo(i - 1));
      if (previous->GetLastKey(sessionID, bound.Get()) && keyRef.CompareKeys(bound.Get(), FPage->GetPKey(i), parts) > 0)
        RaiseVDBError(20030, kMsgIntegrityViolated, {FPage->GetPageNo(), i});
    }
  }
}

bool TVDBBTreeNodeController::FindEntry(int32_t sessionID, const uint8_t* key, const void* reference,
                                        TVDBKeyPath& keyPath) {
  int32_t first, last;
  GetChildRange(key, scEqual, -1, first, last);
  return SearchChildren(sessionID, first, last, true, keyPath,
                        [&](TVDBBTreePage& child) { return child.FindEntry(sessionID, key, reference, keyPath); });
}

bool TVDBBTreeNodeController::GetFirstPosition(int32_t sessionID, TVDBKeyPath& keyPath) {
  const int32_t n = FPage->GetEntryCount();
  if (n == 0) return false;
  // Only the first child is tried, so an empty leaf at the start of the tree answers false without
  // looking further.
  return SearchChildren(sessionID, 0, 0, true, keyPath,
                        [&](TVDBBTreePage& child) { return child.GetFirstPosition(sessionID, keyPath); });
}

bool TVDBBTreeNodeController::GetLastPosition(int32_t sessionID, TVDBKeyPath& keyPath) {
  const int32_t n = FPage->GetEntryCount();
  if (n == 0) return false;
  return SearchChildren(sessionID, n - 1, n - 1, true, keyPath,
                        [&](TVDBBTreePage& child) { return child.GetLastPosition(sessionID, keyPath); });
}

bool TVDBBTreeNodeController::FindByCondition(int32_t sessionID, bool first, const uint8_t* key,
                                              TVDBSearchCondition condition, int32_t fieldCount, TVDBKeyPath& keyPath,
                                              TVDBBTreeFoundEntry* found) {
  int32_t firstChild, lastChild;
  GetChildRange(key, condition, fieldCount, firstChild, lastChild);
  // A child at the edge of the range may hold no match, for example when its last entries equal
  // the key and the condition is scGreater. The search then goes on with the next child in scan
  // direction.
  return SearchChildren(sessionID, firstChild, lastChild, first, keyPath, [&](TVDBBTreePage& child) {
    return child.FindByCondition(sessionID, first, key, condition, fieldCount, keyPath, found);
  });
}

// Goes down the first children to a leaf and copies its first key, because the nodes keep no
// usable key for their leftmost subtree. The loop is limited by MaxLevels, so circular links end
// in an error, not in an endless descent.
bool TVDBBTreeNodeController::GetFirstKey(int32_t sessionID, uint8_t* key) {
  if (FPage->GetEntryCount() == 0) return false;
  int32_t pageNo = FPage->GetChildPageNo(0);
  for (int32_t level = 1; level < TVDBKeyPath::MaxLevels; ++level) {
    TVDBBTreePageHandle page = Index().GetBTreePage(sessionID, pageNo);
    if (page->GetIsLeaf()) return page->GetFirstKey(sessionID, key);
    if (page->GetEntryCount() == 0) return false;
    pageNo = page->GetChildPageNo(0);
  }
  RaiseVDBError(20032, kMsgCircularLinks, {FPage->GetPageNo(), 0});
}

bool TVDBBTreeNodeController::GetLastKey(int32_t sessionID, uint8_t* key) {
  const int32_t n = FPage->GetEntryCount();
  if (n == 0) return false;
  // The mirror of GetFirstKey along the last children. The entry count is read afresh on each
  // page, as the last position differs from node to node.
  int32_t pageNo = FPage->GetChildPageNo(n - 1);
  for (int32_t level = 1; level < TVDBKeyPath::MaxLevels; ++level) {
    TVDBBTreePageHandle page = Index().GetBTreePage(sessionID, pageNo);
    if (page->GetIsLeaf()) return page->GetLastKey(sessionID, key);
    if (page->GetEntryCount() == 0) return false;
    pageNo = page->GetChildPageNo(page->GetEntryCount() - 1);
  }
  RaiseVDBError(20032, kMsgCircularLinks, {FPage->GetPageNo(), n - 1});
}

void TVDBBTreeNodeController::InsertNodeEntry(int32_t sessionID, const uint8_t* key, int32_t childPageNo,
                                              TVDBKeyPath& keyPath) {
  const int32_t n = FPage->GetEntryCount();
  // The new child goes right behind the one that was split, whose entry number is on the path:
  // after a split of entry 2 it becomes entry 3. Equal separators would make a search by key
  // ambiguous. With fewer than two entries it is simply appended.
  int32_t position = n >= 2 ? keyPath.Items[keyPath.ItemNo].EntryNo + 1 : n;
  if (position < 0 || position > n) RaiseVDBError(20068, kMsgInvalidPosition);
  uint8_t reference[BTreeNodeReferenceSize];
  EncodePageNo(childPageNo, reference);
  FPage->MarkUpdated();
  InsertEntry(key, reference, position);
  if (IsOverflow()) Split(sessionID, keyPath);
}

// Takes out the entry of a child that was merged away, after repairing the separator that divided
// it from the page that received its entries. When the child was not entry 0 and went to the left,
// nothing needs repair: its separator disappears with it.
void TVDBBTreeNodeController::DeleteNodeEntry(int32_t sessionID, TVDBKeyPath& keyPath, bool mergeWithLeft) {
  const int32_t level = keyPath.ItemNo;
  const int32_t n = FPage->GetEntryCount();
  const int32_t entry = keyPath.Items[level].EntryNo;
  if (entry < 0 || entry >= n) RaiseVDBError(20068, kMsgInvalidPosition);
  FPage->MarkUpdated();
  if (mergeWithLeft) {
    // The first child went into the last child of the node on the left: the separator above that
    // divides the two nodes rises to this node's next separator. A node left without entries
    // merges in turn and its parent repairs the level above.
    if (entry == 0 && level >= 1 && n >= 2) {
      for (int32_t j = level - 1; j >= 0; --j) {
        // An ancestor entered through its entry 0 has no separator there, so the dividing one is
        // higher up. For a node holding child 0 and separators 40 and 50 under an ancestor's 30,
        // losing child 0 to the left raises the 30 to 40.
        if (keyPath.Items[j].EntryNo == 0) continue;
        TVDBBTreePageHandle ancestor = Index().GetBTreePage(sessionID, keyPath.Items[j].PageNo);
        if (keyPath.Items[j].EntryNo >= ancestor->GetEntryCount()) RaiseVDBError(20068, kMsgInvalidPosition);
        ancestor->MarkUpdated();
        ancestor->UpdateKey(keyPath.Items[j].EntryNo, FPage->GetPKey(1));
        break;
      }
    }
  } else {
    // The child went into its right neighbour: that neighbour's separator falls to the child's.
    for (int32_t j = level; j >= 0; --j) {
      const int32_t count = j == level ? n : keyPath.Items[j].EntryCount;
      // A child in last place has its right neighbour under another node, so the climb goes on to
      // the first level with an entry to the right of the path.
      if (keyPath.Items[j].EntryNo >= count - 1) continue;
      if (j == level) {
        // With separators 20 and 40 in entries 1 and 2, a child 1 merged to the right lowers the
        // 40 to 20; deleting entry 1 then leaves 20 in front of the joined child.
        FPage->UpdateKey(entry + 1, FPage->GetPKey(entry));
      } else {
        TVDBBTreePageHandle ancestor = Index().GetBTreePage(sessionID, keyPath.Items[j].PageNo);
        const int32_t position = keyPath.Items[j].EntryNo + 1;
        if (position >= ancestor->GetEntryCount()) RaiseVDBError(20068, kMsgInvalidPosition);
        ancestor->MarkUpdated();
        if (entry >= 1) {
          ancestor->UpdateKey(position, FPage->GetPKey(entry));
        } else {
          // Entry 0 holds no separator; the moved entries now lead the neighbour's subtree.
          TVDBBTreeKeyBuffer first(GetKeyRef());
          TVDBBTreePageHandle subtree = Index().GetBTreePage(sessionID, ancestor->GetChildPageNo(position));
          // Gives the right answer only because the merge has already moved the entries into the
          // neighbour by the time the parent is changed.
          if (subtree->GetFirstKey(sessionID, first.Get())) ancestor->UpdateKey(position, first.Get());
        }
      }
      break;
    }
  }
  // Comes after the repairs, which still read the keys at the old positions. If the node is now
  // too small it merges as well, and the repair repeats one level up.
  DeleteEntry(entry);
  if (IsUnderflow()) TryMerge(sessionID, keyPath);
}

}  // namespace vdb
