// Test helper of the function node tests: a value expression parsed over a cursor.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dbengine/sql/expr/VDBExpressions.h"
#include "platform/Text.h"

namespace vdb {

inline std::unique_ptr<TVDBExpression> ParseValueOver(TVDBCursor* cursor, const std::string& text) {
  TVDBLexer lexer(platform::Utf8ToUtf16(text), nullptr);
  EXPECT_TRUE(lexer.GetNextCommand());
  auto e = std::make_unique<TVDBExpression>(nullptr, nullptr);
  e->SetCursor(cursor);
  e->ParseForValueExpression(&lexer);
  return e;
}

}  // namespace vdb
