// Records and data items read from fuzzed pages of a small disk table. Byte 0 picks the page the
// rest overwrites from its first data byte (0: the row page, 1: the string page, 2: the BLOB page, 3:
// the PFS page; bit 2 also damages the next page header); then every record is fetched in both
// directions, tested, numbered, updated and deleted, and the items are read and deleted. Every
// failure must be an engine error; the session's changes are dropped after each input. A record or
// item read twice gives the same bytes; scans that end in both directions name the same records in
// opposite orders, whatever the damage.
#include <algorithm>

#include "VdbFuzzDiskTable.h"

using namespace vdb;
using vdbfuzz::Guard;
using vdbfuzz::Require;

namespace {

std::vector<int64_t> Keys(const std::vector<TVDBRecordID>& ids) {
  std::vector<int64_t> keys;
  for (const TVDBRecordID& id : ids) keys.push_back(static_cast<int64_t>(id.PageNo) << 16 | id.PageItemNo);
  return keys;
}

// Runs read twice; when both succeed they must agree.
template <typename Read>
void ReadTwice(Read read) {
  decltype(read()) first, second;
  if (Guard([&] { first = read(); }) && Guard([&] { second = read(); })) Require(first == second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  vdbfuzz::FuzzDiskTable& f = vdbfuzz::DiskTable();
  const int32_t s = TestDiskTable::kSession;
  TestDiskTable& t = *f.table;
  const int32_t pages[4] = {f.rows[0].PageNo, f.text.PageNo, f.blob.PageNo, f.pfs};
  const TVDBDBStateType types[4] = {dbstRow, dbstVarchar, dbstBLOB, dbstTablePFS};
  const int which = data[0] & 3;
  Guard([&] {
    TVDBPage* page = t.Table().GetPage(s, pages[which], types[which], t.Table().GetTableState().TableState, true,
                                       true, true);
    const size_t n = std::min<size_t>(size - 1, static_cast<size_t>(page->GetPageDataSize()));
    std::memcpy(page->GetPageData(), data + 1, n);
    if (data[0] & 4) SetPageNextPageNo(page, size > 5 ? static_cast<int32_t>(platform::GetLE32(data + 1)) : 0);
    t.Table().PutPage(page);
  });
  std::vector<TVDBRecordID> forward, backward;
  if (Guard([&] { forward = t.Scan(true); }) && Guard([&] { backward = t.Scan(false); })) {
    std::reverse(backward.begin(), backward.end());
    Require(Keys(forward) == Keys(backward));
  }
  for (const TVDBRecordID& row : f.rows) {
    TVDBRecordID id = row;
    Guard([&] { t.Records().IsRecordExists(id, s); });
    ReadTwice([&] { return t.Read(id); });
    Guard([&] { t.Records().GetRecNoByRecordID(id, s); });
    Guard([&] { t.Records().GetRecordIDByRecNo(t.Records().GetRecNoByRecordID(id, s), s); });
  }
  for (const TVDBRecordID& item : {f.text, f.blob}) {
    ReadTwice([&] { return t.ReadBLOB(item); });
    ReadTwice([&] {
      platform::Bytes bytes;
      TVDBDataItemHeader header;
      t.Records().ReadDataItem(s, item, bytes, header, true);
      return bytes;
    });
  }
  Guard([&] {
    auto r = t.NewRecord();
    t.SetText(r, 1, "new");
    t.Records().UpdateRecord(r.data(), f.rows[1], s);
  });
  Guard([&] {
    TVDBRecordID id = f.rows[2];
    t.Records().DeleteRecord(id, s);
  });
  Guard([&] { t.Records().DeleteDataItem(s, f.blob, false, u"B"); });
  vdbfuzz::RestoreDiskTable(f);
  return 0;
}
