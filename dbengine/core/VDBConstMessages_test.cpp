/*
 * Checks the message catalogue against a tab-separated copy kept as test data, and the exception
 * path that builds its messages from it. LoadCatalogueCopy parses the copy into a map, which the
 * first test compares with the table. The other tests pin the id range, a few exact texts and the
 * form of the message that RaiseVDBError throws.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBTestUtil.h"
#include "platform/Text.h"

namespace vdb {
namespace {

// Reads testdata/messages.txt (the catalogue transcribed text for text from its description): "id<TAB>text" per line, with \r \n \t \\ escapes; '#' starts a comment.
std::map<int32_t, String> LoadCatalogueCopy() {
  const std::string path = CoreTestDataPath("messages.txt");
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::map<int32_t, String> result;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    EXPECT_NE(tab, std::string::npos) << line;
    // EXPECT_NE only records the failure and goes on, so the line still has to be skipped before
    // tab is used as a position.
    if (tab == std::string::npos) continue;
    std::string text;
    // A backslash takes the next character with it: r, n and t become control characters and any
    // other character stands for itself, so two backslashes give one. A single backslash at the
    // end of the line is kept.
    for (size_t i = tab + 1; i < line.size(); ++i) {
      if (line[i] != '\\' || i + 1 == line.size()) {
        text += line[i];
        continue;
      }
      char e = line[++i];
      text += e == 'r' ? '\r' : e == 'n' ? '\n' : e == 't' ? '\t' : e;
    }
    int32_t id = std::stoi(line.substr(0, tab));
    EXPECT_TRUE(result.emplace(id, platform::Utf8ToUtf16(text)).second) << "id twice in the copy: " << id;
  }
  return result;
}

TEST(MessageCatalogueTest, EqualsTheCheckedInCopy) {
  std::map<int32_t, String> expected = LoadCatalogueCopy();
  ASSERT_EQ(expected.size(), 502u);

  size_t count = 0;
  const VDBMessageEntry* table = VDBMessageTable(count);
  ASSERT_EQ(count, static_cast<size_t>(MessageCount));
  std::map<int32_t, String> actual;
  for (size_t i = 0; i < count; ++i) EXPECT_TRUE(actual.emplace(table[i].Id, table[i].Text).second) << table[i].Id;
  // The loop tests the lookup by id; the map comparison after it also catches an id that the table
  // has and the copy lacks.
  for (const auto& [id, text] : expected) {
    EXPECT_EQ(GetVDBMessage(id), text) << id;
    EXPECT_TRUE(HasVDBMessage(id)) << id;
  }
  EXPECT_EQ(actual, expected);
}

TEST(MessageCatalogueTest, IdRangeAndCipherSuiteGap) {
  for (int32_t id = FirstMessageId; id <= LastMessageId; ++id) {
    // These ten ids lie inside the range but have no text. For such an id GetVDBMessage returns an
    // empty string and does not throw.
    bool cipherSuite = id >= 64336 && id <= 64345;
    EXPECT_EQ(HasVDBMessage(id), !cipherSuite) << id;
  }
  EXPECT_FALSE(HasVDBMessage(FirstMessageId - 1));
  EXPECT_FALSE(HasVDBMessage(LastMessageId + 1));
  EXPECT_EQ(GetVDBMessage(64340), u"");
  EXPECT_EQ(GetVDBMessage(0), u"");
}

TEST(MessageCatalogueTest, SampleTexts) {
  EXPECT_EQ(GetVDBMessage(64269),
            u"Commit operation failed - rollback called. Some of modified tables are locked by other sessions");
  EXPECT_EQ(GetVDBMessage(63840), u"Unknown Access mode: '%d'");
  EXPECT_EQ(GetVDBMessage(63944), u"Cannot alocate 0 bytes");
  EXPECT_EQ(GetVDBMessage(64274), u"Error - cannot convert BLOB value \"%s\", format = %d");
  EXPECT_EQ(GetVDBMessage(64321), u"Cannot add foreign key '%s' to table '%s' due to error: \r\n%s\r\n");
  const String& multi = GetVDBMessage(64180);
  size_t breaks = 0;
  for (size_t p = multi.find(u"\r\n"); p != String::npos; p = multi.find(u"\r\n", p + 2)) ++breaks;
  EXPECT_EQ(breaks, 8u);
  EXPECT_EQ(multi.substr(0, 33), u"Cannot open table or sub-query. \r");
}

TEST(RaiseVDBErrorTest, UsesCatalogueTextAndSiteCode) {
  try {
    // The first argument becomes NativeError, the second selects the text and the list fills its
    // placeholders.
    RaiseVDBError(30004, 63940, {int64_t{1000}});
    FAIL();
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.NativeError, 30004);
    EXPECT_EQ(e.Message(), u"Memory limit exceeded (Limit = 1000 bytes) - Native error: 30004");
  }
  try {
    RaiseVDBError(30001, 63938);
    FAIL();
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.Message(), u"Invalid pointer - Native error: 30001");
  }
  // Wrong arguments for the text never escape as another error.
  try {
    // A string cannot fill %d, so the text keeps its placeholder and gets a note about the
    // arguments before the native error code.
    RaiseVDBError(70733, 63840, {String(u"x")});
    FAIL();
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.Message(), u"Unknown Access mode: '%d' Arguments are invalid! - Native error: 70733");
  }
}

}  // namespace
}  // namespace vdb
