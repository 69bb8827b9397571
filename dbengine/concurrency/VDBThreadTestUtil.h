// Helpers of the tests that run the engine in several threads at once: each thread's own session
// and database components on a shared database, the threads' failures collected under a lock, and
// running a body in N threads that start together.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dbengine/components/VDBDataSetTestUtil.h"
#include "dbengine/components/VDBQuery.h"
#include "dbengine/components/VDBSession.h"
#include "dbengine/statements/VDBSQLStatements.h"
#include "platform/Exceptions.h"

namespace vdb {

// The failures of the threads of one run, each with its thread's number.
class ThreadFailures {
 public:
  void Add(const std::string& text) {
    std::lock_guard<std::mutex> guard(FMutex);
    FTexts.push_back(text);
    FAny.store(true, std::memory_order_release);
  }
  bool Any() const { return FAny.load(std::memory_order_acquire); }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> guard(FMutex);
    return FTexts;
  }

 private:
  std::mutex FMutex;
  std::vector<std::string> FTexts;
  std::atomic<bool> FAny{false};
};

// Runs body(index, failures) in count threads that start together; an exception a body raises is a
// failure of its thread. Every failure is reported as a test failure once all threads have ended.
inline void RunThreads(int count, const std::function<void(int, ThreadFailures&)>& body) {
  ThreadFailures failures;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < count) std::this_thread::yield();
      try {
        body(i, failures);
      } catch (const platform::Exception& e) {
        failures.Add("thread " + std::to_string(i) + ": " + e.what());
      } catch (const std::exception& e) {
        failures.Add("thread " + std::to_string(i) + ": " + e.what());
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (const std::string& text : failures.Texts()) ADD_FAILURE() << text;
}

// One thread's session component "Thread<index>" and database component ("Thread<index>DB", or the
// in-memory database's name) on a database (a file, optionally encrypted, or an in-memory database), open while the object lives.
class ThreadSessionDatabase {
 public:
  struct Target {
    String FileName;           // a disk file, or empty for the in-memory database
    AnsiString MemoryName;     // the in-memory database's name
    AnsiString Password;       // AES-128 CBC when not empty
  };
  ThreadSessionDatabase(int index, const String& fileName) : ThreadSessionDatabase(index, Target{fileName, "", ""}) {}
  ThreadSessionDatabase(int index, const Target& target) {
    const AnsiString name = "Thread" + std::to_string(index);
    FSession = std::make_unique<TVDBSession>(nullptr);
    FSession->SetSessionName(name);
    FSession->Open();
    FDatabase = std::make_unique<TVDBDatabase>(nullptr);
    FDatabase->SetSessionName(name);
    if (target.FileName.empty()) {
      // An in-memory database is named by its component's name; sessions tell the components apart.
      FDatabase->SetInMemory(true);
      FDatabase->SetDatabaseName(target.MemoryName);
    } else {
      FDatabase->SetDatabaseName(name + "DB");
      FDatabase->SetDatabaseFileName(target.FileName);
    }
    if (!target.Password.empty()) {
      FDatabase->CryptoParams().SetCryptoAlgorithm(craRijndael_128);
      FDatabase->CryptoParams().SetCryptoMode(acmCBC);
      FDatabase->CryptoParams().SetPassword(target.Password);
    }
    FDatabase->Open();
  }
  ~ThreadSessionDatabase() {
    FDatabase.reset();
    FSession.reset();
  }
  ThreadSessionDatabase(const ThreadSessionDatabase&) = delete;
  ThreadSessionDatabase& operator=(const ThreadSessionDatabase&) = delete;

  TVDBDatabase& Database() { return *FDatabase; }
  // A query component of the thread's database with the text (not open).
  std::unique_ptr<TVDBQuery> Query(const String& text) {
    auto query = std::make_unique<TVDBQuery>(nullptr);
    query->SetSessionName(FSession->GetSessionName());
    query->SetDatabaseName(FDatabase->GetDatabaseName());
    if (FDatabase->GetInMemory()) query->SetInMemory(true);
    query->GetSQL().Add(text);
    return query;
  }
  // Runs a statement that gives no result.
  void Exec(const String& text) {
    auto query = Query(text);
    query->ExecSQL();
  }
  // A table component of the thread's database (not open).
  std::unique_ptr<TVDBTable> Table(const String& tableName) {
    auto table = std::make_unique<TVDBTable>(nullptr);
    table->SetSessionName(FSession->GetSessionName());
    table->SetDatabaseName(FDatabase->GetDatabaseName());
    if (FDatabase->GetInMemory()) table->SetInMemory(true);
    table->SetTableName(tableName);
    return table;
  }

 private:
  std::unique_ptr<TVDBSession> FSession;
  std::unique_ptr<TVDBDatabase> FDatabase;
};

// The components started and stopped around each test with the SQL statements installed, and a
// private folder.
class ThreadsFixture : public ComponentsFixture {
 protected:
  void SetUp() override {
    ComponentsFixture::SetUp();
    InstallSQLStatements();
  }
};

}  // namespace vdb
