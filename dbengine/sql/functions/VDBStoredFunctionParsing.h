// The definition parser of stored functions, shared by the manager and the CREATE statement.
//
// Errors: EVDBException with the parser's codes (12021 .. 12066, 12054, 12113, 12238); callers wrap
// them in 64049.
#pragma once

#include <cstdint>
#include <memory>

#include "dbengine/sql/lexer/VDBLexer.h"
#include "platform/Types.h"

namespace vdb {

class TVDBBaseSession;
class TVDBStoredFunction;

// Parses from the lexer's current token (FUNCTION or PROCEDURE of a CREATE command) through the END
// command of the body; the lexer is left in that command.
std::unique_ptr<TVDBStoredFunction> ParseStoredFunctionDefinition(TVDBBaseSession* session, TVDBLexer* lexer);
// Parses a whole definition text, which must begin with CREATE FUNCTION or CREATE PROCEDURE.
std::unique_ptr<TVDBStoredFunction> ParseStoredFunctionText(TVDBBaseSession* session, const String& sqlScript);
// The function of that name-CRC whose definition this thread is parsing now, or nullptr.
TVDBStoredFunction* FindFunctionBeingParsed(uint32_t nameCRC);
// True while this thread parses a definition's body.
bool ParsingStoredFunctionDefinition();

}  // namespace vdb
