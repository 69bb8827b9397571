#!/usr/bin/env bash
# Builds the engine's thread tests with ThreadSanitizer (in build-tsan, apart from the sanitizer
# build of test.sh) and runs them: the concurrency folder's tests and every engine test that starts
# threads of its own. Exits non-zero on any failure or reported data race.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/setup.sh

BUILD=${TSAN_BUILD_DIR:-build-tsan}
TARGETS=(vdb_concurrency_tests vdb_core_tests vdb_core_cipher_tests vdb_storage_pages_tests
         vdb_storage_records_tests vdb_storage_tempdb_tests vdb_table_finding_tests vdb_table_session_tests
         vdb_table_locking_tests vdb_sql_functions_tests vdb_components_tests vdb_integration_tests)
# The tests of those programs that run threads (ctest names are Suite.Test).
TESTS='^(SharedFileTest|Databases/ThreadStressTest|StoredFunctionLifetime|TableLockManager|ReadWriteLockTest|LockStressTest)\.'
TESTS+='|^PlayerRoadTest\.FindReadPostFromAnotherThreadAndReopen$'
TESTS+='|^MaintenanceTest\.BackupWhileAnotherThreadCommitsHoldsAPrefixOfWholeCommits$'
TESTS+='|^TxFixture\.FailedInsertLeavesNoTraceAndReleasesTheTable$|^DiskRecords\.SeveralThreadsReadAtOnce$'
TESTS+='|^TemporaryDatabase\.CreateTableRefusalsSessionsAndNames$|^MemoryCacheTest\.ReadersAndTheSweeperRunTogether$'
TESTS+='|^RecordBufferCacheTest\.BuffersAreReusedAndNeverShared$|^DatabaseDataTest\.AnEmptyTableNameIsAnsweredWithoutTheLock$'
TESTS+='|^VDBContainersTest\.WideStringList|^DatabaseEncryptionTest\.KeptCipher|^MemoryManagerTest\.ConcurrentUseKeepsTotalsExact$'
TESTS+='|^LikeCaseFoldTest\.FirstUseFromManyThreadsGivesOneAnswer$'

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRV_TSAN=ON -DBRV_BENCH=OFF
cmake --build "$BUILD" -j "$(nproc)" --target "${TARGETS[@]}"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp"
cd "$BUILD"
ctest --output-on-failure --timeout 900 -j "$(nproc)" -R "$TESTS"
