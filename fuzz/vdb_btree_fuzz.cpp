// B-tree index pages as they come from a file: the input's pages (VdbBTreeFuzz.h) become the pages of
// an index rooted at page 0, which is then checked, scanned both ways, searched by condition,
// mapped by record number and changed by inserts and deletes. Every failure must be an engine
// error; scans stop after a fixed number of steps (each step returns on its own).
#include "VdbBTreeFuzz.h"
#include "VdbFuzzCommon.h"

using namespace vdb;
using vdbfuzz::Guard;

namespace {

void Scan(TVDBBTreeIndex& index, bool forward, TVDBScanSearchCondition* start) {
  void* info = index.CreateSearchInfo();
  TVDBRecordID id{0, 0};
  Guard([&] {
    for (int step = 0; step < 800; ++step)
      if (!index.FindRecord(vdbfuzz::BTreeFuzzTable::SessionID, step == 0, forward, start, nullptr, nullptr, id, info))
        break;
  });
  index.FreeSearchInfo(info);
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
  Guard([&] { index.CheckIntegrity(session); });
  Scan(index, true, nullptr);
  Scan(index, false, nullptr);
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
  for (uint32_t n = 0; n < 12; ++n)
    if (!Guard([&] { index.InsertKey(session, t.Record(probe + n).data(), TVDBRecordID{1000000 + static_cast<int32_t>(n), 0}); }))
      break;
  for (uint32_t n = 0; n < 12; ++n)
    if (!Guard([&] { index.DeleteKey(session, t.Record(probe + n).data(), TVDBRecordID{1000000 + static_cast<int32_t>(n), 0}); }))
      break;
  Guard([&] { index.CheckIntegrity(session); });
  Guard([&] { index.DropIndex(session, true); });
  return 0;
}
