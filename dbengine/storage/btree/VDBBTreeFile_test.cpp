// An Integer index committed to a database file through the disk page manager, read back by an
// independent Python reader (testdata/btree_walk.py) that walks the leaf chain with struct.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>

#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/btree/VDBBTreeTestUtil.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"

namespace vdb {
namespace {

// The output of a command and its exit status.
std::string RunPython(const std::string& command, int& status) {
  std::string out;
  status = -1;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  status = ::pclose(p);
  return out;
}

TEST(BTreeFileTest, PythonWalksTheLeafChainOfAnIntegerIndexInKeyOrder) {
  TestFolder folder;
  const std::string path = folder.Path("index.db");
  std::vector<std::string> expected;
  int32_t root = -1;
  {
    InitEngineMemoryManager();
    TVDBDiskPageManager disk(TVDBLockParams{});
    disk.CreateAndOpenDatabase("", folder.Name("index.db"), 4, 4096, 8, true);
    // The system pages are the database object's (directory, session and table lists); taken here.
    while (disk.DirectAddPage() < 6) {
    }
    {
      TVDBFieldDefs fields;
      AddTestField(fields, u"K", aftInteger);
      TVDBIndexDefs indexes;
      AddIndexDef(indexes, {u"K"}, {u"ASC"}, {u"CASE"});
      BTreeTable t(fields, indexes, &disk);
      std::vector<int32_t> values;
      for (int32_t i = 0; i < 1500; ++i) values.push_back((i * 7919) % 3001 - 1500);
      std::mt19937 rng(7);
      std::shuffle(values.begin(), values.end(), rng);
      for (int32_t v : values) t.InsertInt(v);
      t.NewRecord();
      t.Post();  // a NULL key sorts first
      for (int32_t i = 0; i < 300; ++i) t.Delete({i, 0});  // merges
      values.erase(values.begin(), values.begin() + 300);
      std::sort(values.begin(), values.end());
      expected.push_back("NULL");
      for (int32_t v : values) expected.push_back(std::to_string(v));
      t.Apply();
      t.Index()->CheckIntegrity(t.SessionID());
      root = t.Index()->GetRootPageNo();
      TVDBKeyPath path;
      ASSERT_TRUE(t.Index()->GetFirstPath(t.SessionID(), path));
      EXPECT_GE(path.Count, 2);
    }
    disk.CloseDatabase();
    DoneEngineMemoryManager();
  }
  int status;
  const std::string out = RunPython("python3 testdata/btree_walk.py '" + path + "' " + std::to_string(root), status);
  EXPECT_EQ(status, 0);
  std::vector<std::string> keys;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) keys.push_back(line);
  EXPECT_EQ(keys, expected);
}

}  // namespace
}  // namespace vdb
