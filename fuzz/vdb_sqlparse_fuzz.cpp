// The SQL statement parsers over any script, parse only: every command is handed to the command
// parser, which builds its statement (parsing it whole) or refuses it; no statement is executed.
// The input is Windows-1252 text; the lexer gets a parameter list holding "lo", "hi" and "c". Errors
// must be engine exceptions; every command must be consumed.
#include <memory>
#include <string>

#include "VdbFuzzCommon.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/functions/VDBLocalSQLProcessor.h"
#include "dbengine/sql/functions/VDBStoredFunctionManager.h"
#include "dbengine/sql/functions/VDBStoredFunctionTestUtil.h"
#include "dbengine/statements/VDBSQLStatements.h"
#include "platform/Text.h"

using namespace vdb;
using vdbfuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vdbfuzz::EnsureEngine();
  InstallSQLStatements();
  const String sql = platform::Win1252ToUtf16(std::string(reinterpret_cast<const char*>(data), size));
  TVDBStoredFunctionManager manager(nullptr);
  SFTestSession session(&manager);
  TVDBSQLDatabaseParams databaseParams;
  session.SetDatabaseParams(databaseParams);
  TVDBLocalSQLProcessor processor(databaseParams, false);
  TVDBSQLParams params;
  const char16_t* names[] = {u"lo", u"hi", u"c"};
  for (int32_t i = 0; i < 3; ++i) {
    TVDBSQLParam* p = params.AddCreated();
    p->SetName(names[i]);
    p->SetAsInteger(i);
  }
  TVDBLexer lexer(sql, &params);
  try {
    for (size_t guard = 0;; ++guard) {
      Require(guard <= sql.size());  // every command consumes at least one character
      if (!lexer.GetNextCommand()) break;
      TToken token;
      if (!lexer.GetCurrentToken(token)) continue;
      vdbfuzz::Guard([&] { std::unique_ptr<TVDBSQLCommand>(processor.ParseSQLCommand(&lexer, token)); });
    }
  } catch (const EVDBException&) {
    // The lexer refused the script's text.
  }
  return 0;
}
