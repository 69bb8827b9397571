/*
 * Checks that parameter markers are found in SQL text without altering it, and that values pass
 * between two lists by name.
 */
#include "dbengine/dataset/Params.h"

#include <gtest/gtest.h>

#include "platform/Exceptions.h"

namespace vdb {
namespace {

std::vector<String> Names(const TParams& p) {
  std::vector<String> names;
  for (int32_t i = 0; i < p.GetCount(); ++i) names.push_back(p.GetItem(i).GetName());
  return names;
}

TEST(Params, ParseSQLFindsMarkersAndLeavesTheTextAlone) {
  // The quoted ':x', both kinds of comment, the bracketed and back-quoted names and := give no
  // marker. The real ones include :a twice, because a repeated name gets a parameter of its own
  // each time.
  const String sql = u"select * from t where a = :a and b = : b and c = :\"c d\" and d = ':x' -- :y\n"
                     u"and [e:f] = :g /* :h */ and i := 1 and `j:k` = :a";
  TParams params;
  EXPECT_EQ(params.ParseSQL(sql, true), sql);
  EXPECT_EQ(Names(params), (std::vector<String>{u"a", u"b", u"c d", u"g", u"a"}));
  TParams none;
  none.ParseSQL(sql, false);
  EXPECT_EQ(none.GetCount(), 0);
}

TEST(Params, AssignValuesCopiesSameNamedOnlyAndParamByNameRaises) {
  TParams target, source;
  target.CreateParam(ftUnknown, u"A", ptInput);
  target.CreateParam(ftUnknown, u"B", ptInput);
  source.CreateParam(ftUnknown, u"b", ptInput).SetAsInteger(7);
  source.CreateParam(ftUnknown, u"c", ptInput).SetAsString(u"x");
  target.AssignValues(source);
  // A has no counterpart in source and stays null and unbound, while b matches B despite the case
  // and turns its unknown type into ftInteger.
  EXPECT_TRUE(target.ParamByName(u"a").IsNull());
  EXPECT_FALSE(target.ParamByName(u"a").GetBound());
  EXPECT_EQ(target.ParamByName(u"B").GetAsInteger(), 7);
  EXPECT_EQ(target.ParamByName(u"B").GetDataType(), ftInteger);
  EXPECT_EQ(target.GetCount(), 2);
  try {
    target.ParamByName(u"c");
    FAIL();
  } catch (const platform::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Parameter 'c' not found");
  }
}

}  // namespace
}  // namespace vdb
