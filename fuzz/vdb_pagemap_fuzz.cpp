// A table's page-map stream, loaded over a small disk table and then used: counts, row-start scans
// in both directions, record numbers, and a save that must give back the bytes it read.
#include "VdbFuzzDiskTable.h"

using namespace vdb;
using vdbfuzz::Guard;
using vdbfuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vdbfuzz::FuzzDiskTable& f = vdbfuzz::DiskTable();
  const int32_t s = TestDiskTable::kSession;
  auto in = vdbfuzz::StreamOf(data, size);
  TVDBTablePageMapsManager map(&f.table->Table(), 4);
  if (!Guard([&] { map.LoadFileFromStream(*in); })) {
    Require(map.GetTablePFSPageCount() == 0 && map.GetPageCount() == 0);
    return 0;
  }
  const int64_t consumed = in->GetPosition();
  TVDBMemoryStream out;
  map.SaveFileToStream(out);
  Require(out.GetSize() == consumed);
  platform::Bytes back(static_cast<size_t>(consumed));
  out.SetPosition(0);
  if (consumed > 0) out.Read(back.data(), static_cast<int32_t>(consumed));
  Require(std::equal(back.begin(), back.end(), data));
  const int64_t count = map.GetRecordCount();
  Require(count >= 0);
  Guard([&] {
    int32_t steps = 0;
    for (int32_t p = map.GetFirstRowBeginPageNo(s); p >= 0 && steps < 100; p = map.GetNextRowBeginPageNo(s, p), ++steps)
      Require(p < map.GetPageCount());
    steps = 0;
    for (int32_t p = map.GetLastRowBeginPageNo(s); p >= 0 && steps < 100; p = map.GetPriorRowBeginPageNo(s, p), ++steps)
      Require(p < map.GetPageCount());
  });
  for (int64_t recNo : {int64_t{0}, count / 2, count - 1, count}) {
    Guard([&] {
      const TVDBRecordID id = map.GetRecordIDByRecNo(s, recNo);
      if (id.PageNo >= 0) Require(map.GetRecNoByRecordID(s, id) <= recNo);
    });
  }
  Guard([&] {
    uint16_t room = 0;
    // The page comes with a use, given back before the table's changes are dropped.
    TVDBTablePageHolder page(&f.table->Table(), map.GetPageForAddingNewData(s, tptVarchar, 100, room));
  });
  vdbfuzz::RestoreDiskTable(f);
  return 0;
}
