// B-tree index pages as they come from a file: the input's pages (VdbBTreeFuzz.h) become the pages of
// an index rooted at page 0, which is then checked, scanned both ways, searched by condition,
// mapped by record number and changed by inserts and deletes. Every failure must be an engine
// error; scans stop after a fixed number of steps (each step returns on its own). An index that
// passes the integrity check gives the same record ids forward and backward, and still passes it,
// with the same ids, after keys were inserted and deleted again.
#include <algorithm>
#include <optional>

#include "VdbBTreeFuzz.h"
#include "VdbFuzzCommon.h"

using namespace vdb;
using vdbfuzz::Guard;
using vdbfuzz::Require;

namespace {

constexpr int kScanSteps = 800;

// The ids in scan order, or nothing when the scan failed or did not end within kScanSteps.
std::optional<std::vector<int64_t>> Scan(TVDBBTreeIndex& index, bool forward, TVDBScanSearchCondition* start) {
  void* info = index.CreateSearchInfo();
  TVDBRecordID id{0, 0};
  std::vector<int64_t> ids;
  bool ended = false;
  const bool ok = Guard([&] {
    for (int step = 0; step < kScanSteps; ++step) {
      if (!index.FindRecord(vdbfuzz::BTreeFuzzTable::SessionID, step == 0, forward, start, nullptr, nullptr, id,
                            info)) {
        ended = true;
        break;
      }
      ids.push_back(static_cast<int64_t>(id.PageNo) << 16 | id.PageItemNo);
    }
  });
  index.FreeSearchInfo(info);
  if (!ok || !ended) return std::nullopt;
  return ids;
}

// Forward and backward scans of a sound index name the same records in opposite orders.
std::optional<std::vector<int64_t>> ScanBothWays(TVDBBTreeIndex& index, bool sound) {
  auto forward = Scan(index, true, nullptr);
  auto backward = Scan(index, false, nullptr);
  if (!sound) return std::nullopt;
  Require(forward.has_value() == backward.has_value());
  if (!forward) return std::nullopt;
  std::reverse(backward->begin(), backward->end());
  Require(*forward == *backward);
  return forward;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  vdbfuzz::EnsureEngine();
  vdbfuzz::BTreeFuzzTable t(data[0]);
  const int32_t pageCount = data[1] % 16 + 1;
  t.LoadPages(data + 2, size - 2, pageCount);
  if (!Guard([&] { t.Open(); })) return 0;
  TVDBBTreeIndex& index = *t.Index;
  const int32_t session = vdbfuzz::BTreeFuzzTable::SessionID;
  const bool sound = Guard([&] { index.CheckIntegrity(session); });
  const auto before = ScanBothWays(index, sound);
  const uint32_t probe = size > 8 ? platform::GetLE32(data + size - 4) : 17;
  std::vector<uint8_t> bound = t.Record(probe);
  for (TVDBSearchCondition condition : {scEqual, scLower, scGreaterEqual}) {
    TVDBScanSearchCondition start;
    start.Condition = condition;
    start.KeyRecordBuffer = bound.data();
    start.KeyFieldCount = 1;
    Scan(index, condition != scLower, &start);
    Guard([&] { index.GetApproxRangeRecordCount(session, 1000, &start, &start); });
  }
  Guard([&] { index.CanInsertRecord(session, bound.data()); });
  for (int64_t recNo : {1, 2, 500}) {
    Guard([&] {
      const TVDBRecordID id = index.GetRecordIDByRecNo(session, recNo, nullptr);
      TVDBKeyPath path;
      index.GetRecNoByRecordID(session, id, bound.data(), nullptr);
      index.GetIndexPosition(session, id, bound.data(), &path);
    });
  }
  // Changes: new keys with splits, then deletes of what went in (merges), on the damaged tree.
  bool changed = true;
  for (uint32_t n = 0; n < 12 && changed; ++n)
    changed = Guard([&] { index.InsertKey(session, t.Record(probe + n).data(), TVDBRecordID{1000000 + static_cast<int32_t>(n), 0}); });
  if (sound && changed) {
    // A sound index keeps sound through the inserts.
    Require(Guard([&] { index.CheckIntegrity(session); }));
    const auto inserted = ScanBothWays(index, true);
    if (before && inserted) Require(inserted->size() == before->size() + 12);
  }
  for (uint32_t n = 0; n < 12 && changed; ++n)
    changed = Guard([&] { index.DeleteKey(session, t.Record(probe + n).data(), TVDBRecordID{1000000 + static_cast<int32_t>(n), 0}); });
  const bool soundAfter = Guard([&] { index.CheckIntegrity(session); });
  if (sound && changed) {
    // ... and through the deletes, back to the same records.
    Require(soundAfter);
    const auto after = ScanBothWays(index, true);
    if (before && after) Require(*after == *before);
  }
  Guard([&] { index.DropIndex(session, true); });
  return 0;
}
