// The local engine: the engine's start and end (the list of database objects with the "MEMORY" and
// "TEMP" databases, the B-tree index factory, the services the table engines ask of this layer) and,
// gathered here, its classes: the local session (VDBLocalSession.h), the local cursor
// (VDBLocalCursor.h) and the local BLOB stream (VDBLocalBLOBStream.h).
//
// StartEngine runs once (later calls do nothing until StopEngine); StopEngine frees every database
// object still in the list, then the list. Both are for one thread at a time (the program's start and
// end, tests).
#pragma once

#include "dbengine/access/VDBLocalBLOBStream.h"
#include "dbengine/access/VDBLocalCursor.h"
#include "dbengine/access/VDBLocalSession.h"

namespace vdb {

class TVDBMemoryDatabaseData;
class TVDBTemporaryDatabaseData;

// Creates the list of database objects and the "MEMORY" and "TEMP" databases (entered in the list),
// installs the B-tree index factory, the local BLOB stream hook and the local engine's hooks.
void StartEngine();
// Frees every database object of the list and the list; StartEngine may run again.
void StopEngine();
// The number of the engine's run: StopEngine, which frees every database object, begins a new one.
uint32_t EngineGeneration();
// The databases made at start-up (nullptr before StartEngine).
TVDBMemoryDatabaseData* MemoryDatabase();
TVDBTemporaryDatabaseData* TemporaryDatabase();

// Installs the local engine's services for the table engines (LocalEngineHooks); StartEngine runs it,
// and so does loading the local engine into a program. Later calls do nothing.
void InstallLocalEngineHooks();

}  // namespace vdb
