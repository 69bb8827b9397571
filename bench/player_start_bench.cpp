// The player's start on a container whose start file is a 100 MB PDF entry: from making the player
// (the engine started, the main window, its roads and watch) until its start-up has handed the
// document to the PDF viewer, that is until the viewer child has been spawned. The default PDF
// application lives in private XDG folders and is /bin/true, so the figure is the player's own work:
// opening the container, extracting the entry and starting the viewer. After each start (not timed)
// the viewer is waited for, the watch closes the player and the extracted file is removed.
//
// Two floors beside it: SQLite copying the same 100 MB out of a BLOB into a file (a fresh read-only
// connection, incremental BLOB reads of 1 MiB, write(2) to a new file), and the disk's own floor, a
// plain copy of 100 MB of the container file into a new file through a 1 MiB buffer. All sides run
// in alternation in every iteration; the counters report the median and the best time of each in ms
// and the ratios of ours over each floor. The untimed first start runs on an empty settings profile, as a
// player's first start on a machine does (its settings and desktop files are written then); its time
// is reported as first_start_ms. The benchmark runs once on one processor and once on two (the
// argument; the process's affinity is narrowed for the run), each with a first start of its own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/PeerTiming.h"
#include "bench/SqlitePeer.h"
#include "config/clQREConfig.h"
#include "dbengine/components/VDBMain.h"
#include "dbengine/statements/VDBSQLStatements.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/UserInterface.h"
#include "player/container/ContainerBuilder.h"
#include "player/EventLoop.h"
#include "player/HeadlessWindows.h"
#include "player/PlayerApp.h"
#include "player/PlayerLifecycle.h"
#include "player/roads/DesktopRoads.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kEntryBytes = size_t(100) << 20;
constexpr size_t kChunkBytes = size_t(1) << 20;
constexpr const char* kEntryName = "big.pdf";

// "%PDF-" and then pseudo-random bytes, so that nothing on either side gains from repetition.
std::vector<uint8_t> PdfBytes() {
  std::vector<uint8_t> bytes(kEntryBytes);
  const std::string header = "%PDF-1.4\n";
  std::copy(header.begin(), header.end(), bytes.begin());
  uint64_t x = 0x9e3779b97f4a7c15ull;
  for (size_t i = header.size(); i < bytes.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    bytes[i] = uint8_t(x >> 24);
  }
  return bytes;
}

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// The private folders, the container, the SQLite file and this program's path; made once.
struct Setup {
  std::string root, container, peerDb, peerCopy, self;

  Setup() {
    char tmpl[] = "/tmp/player_start_bench_XXXXXX";
    Check(mkdtemp(tmpl) != nullptr, "cannot make a private folder");
    root = tmpl;
    for (const char* sub : {"/data/applications", "/config", "/tmp", "/run", "/media"}) fs::create_directories(root + sub);
    fs::permissions(root + "/run", fs::perms::owner_all, fs::perm_options::replace);
    // The default PDF application: /bin/true through a desktop entry.
    std::ofstream(root + "/data/applications/bench-viewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Bench viewer\nExec=/bin/true %f\nMimeType=application/pdf;\n";
    std::ofstream(root + "/config/mimeapps.list") << "[Default Applications]\napplication/pdf=bench-viewer.desktop\n";
    setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root + "/none").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root + "/none").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    self = fs::read_symlink("/proc/self/exe").string();

    const std::vector<uint8_t> pdf = PdfBytes();
    container = root + "/media/bench.brv";
    brv::TContainerContents contents;
    contents.Entries.push_back({platform::Utf8ToUtf16(kEntryName), pdf});
    brv::TQREConfig config;
    config.Productname = u"Start bench";
    config.StartFile = platform::Utf8ToUtf16(kEntryName);
    config.UseVXPDFViewer = true;
    platform::String xml;
    Check(config.SaveToXMLString(xml, false) == 0, "cannot write the configuration");
    contents.XML = xml;
    vdb::InstallSQLStatements();
    vdb::InitializeVDBMain();
    brv::BuildContainer(platform::Utf8ToUtf16(container), contents);
    vdb::FinalizeVDBMain();

    peerDb = root + "/peer.sqlite";
    peerCopy = root + "/peer-copy.pdf";
    sqlite3* db = nullptr;
    Check(sqlite3_open(peerDb.c_str(), &db) == SQLITE_OK, "cannot make the SQLite file");
    bench::Exec(db, "CREATE TABLE B(data BLOB)");
    sqlite3_stmt* insert = bench::Prepare(db, "INSERT INTO B(rowid, data) VALUES (1, ?)");
    sqlite3_bind_blob64(insert, 1, pdf.data(), pdf.size(), SQLITE_STATIC);
    Check(sqlite3_step(insert) == SQLITE_DONE, sqlite3_errmsg(db));
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// One start of the player; returns the seconds until the viewer child was spawned. Closes the
// player afterwards and checks that the extracted document was whole and has been removed.
double StartPlayerOnce(const Setup& s) {
  const auto t0 = bench::Clock::now();
  vdb::InitializeVDBMain();
  double seconds = 0;
  std::string extracted;
  {
    brv::ManualEventLoop loop;
    brv::HeadlessPlayerWindows windows(loop);
    brv::PlayerServices services;
    services.loop = &loop;
    services.windows = &windows;
    services.ui = std::make_shared<platform::HeadlessUserInterface>();
    services.argv = {s.self, s.container};
    brv::PlayerApp app(std::move(services));
    brv::DesktopRoads roads(app.Form(), loop, [&app] { app.StopProgress(); });
    app.SetRoads(&roads);
    brv::PlayerLifecycle lifecycle(app);
    lifecycle.DeleteVideoPlayerInstallPath = [&roads] { roads.DeleteVideoPlayerInstallPath(); };
    roads.ConnectOffice(lifecycle.Office);
    app.FormCreate();
    seconds = bench::SecondsSince(t0);

    brv::TFormMain& form = app.Form();
    Check(form.hProcess != 0, "the viewer was not started");
    Check(!form.slFilesToRemove.empty(), "no extracted document listed");
    extracted = platform::Utf16ToUtf8(form.slFilesToRemove.back());
    std::error_code ec;
    Check(fs::file_size(extracted, ec) == kEntryBytes, "the extracted document is not whole: " + extracted);
    // The watch sees the viewer end and closes the player, as in the headless program.
    loop.Run();
    for (int i = 0; i < 2000 && !loop.HasEnded() && form.hProcess != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      loop.Advance(50);
    }
    if (!loop.HasEnded()) {
      loop.PostMessage(brv::WM_CLOSE);
      loop.Run();
    }
  }
  vdb::FinalizeVDBMain();
  Check(!fs::exists(extracted), "the extracted document was left behind: " + extracted);
  return seconds;
}

// SQLite's copy of the BLOB into a new file; returns the seconds taken.
double CopyBlobOnce(const Setup& s, std::vector<char>& buffer) {
  ::unlink(s.peerCopy.c_str());
  const auto t0 = bench::Clock::now();
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(s.peerDb.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK, "cannot open SQLite");
  sqlite3_blob* blob = nullptr;
  Check(sqlite3_blob_open(db, "main", "B", "data", 1, 0, &blob) == SQLITE_OK, sqlite3_errmsg(db));
  const int fd = ::open(s.peerCopy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Check(fd >= 0, "cannot create the copy");
  const int size = sqlite3_blob_bytes(blob);
  bool ok = true;
  for (int at = 0; ok && at < size;) {
    const int n = std::min(int(buffer.size()), size - at);
    ok = sqlite3_blob_read(blob, buffer.data(), n, at) == SQLITE_OK && ::write(fd, buffer.data(), size_t(n)) == n;
    at += n;
  }
  ok = ::close(fd) == 0 && ok;
  sqlite3_blob_close(blob);
  sqlite3_close(db);
  const double seconds = bench::SecondsSince(t0);
  Check(ok && size_t(size) == kEntryBytes, "the SQLite copy failed");
  return seconds;
}

// A plain copy of the first 100 MB of the container file into a new file; returns the seconds taken.
double CopyFileOnce(const Setup& s, std::vector<char>& buffer) {
  const std::string copy = s.root + "/plain-copy.bin";
  ::unlink(copy.c_str());
  const auto t0 = bench::Clock::now();
  const int in = ::open(s.container.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  size_t done = 0;
  while (in >= 0 && out >= 0 && done < kEntryBytes) {
    const ssize_t n = ::read(in, buffer.data(), std::min(buffer.size(), kEntryBytes - done));
    if (n <= 0 || ::write(out, buffer.data(), size_t(n)) != n) break;
    done += size_t(n);
  }
  bool closed = in < 0 || ::close(in) == 0;
  closed = (out < 0 || ::close(out) == 0) && closed;
  const double seconds = bench::SecondsSince(t0);
  ::unlink(copy.c_str());
  Check(closed && done == kEntryBytes, "the plain file copy failed");
  return seconds;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Narrows the process to the first n processors it may use; gives the old set back when it goes.
class Processors {
 public:
  explicit Processors(int n) {
    Check(sched_getaffinity(0, sizeof old_, &old_) == 0, "cannot read the processor set");
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; ++cpu) {
      if (CPU_ISSET(cpu, &old_)) {
        CPU_SET(cpu, &set);
        ++taken;
      }
    }
    Check(CPU_COUNT(&set) == n, "fewer processors than asked for");
    Check(sched_setaffinity(0, sizeof set, &set) == 0, "cannot narrow the processor set");
  }
  ~Processors() { sched_setaffinity(0, sizeof old_, &old_); }

 private:
  cpu_set_t old_;
};

// An empty settings profile: the player's settings and desktop files go, the default PDF
// application stays.
void EmptyProfile(const Setup& s) {
  std::error_code ec;
  for (const char* sub : {"/data", "/config"}) {
    for (const auto& entry : fs::directory_iterator(s.root + sub, ec)) {
      const std::string name = entry.path().filename().string();
      if (name == "applications" || name == "mimeapps.list") continue;
      fs::remove_all(entry.path(), ec);
    }
  }
  for (const auto& entry : fs::directory_iterator(s.root + "/data/applications", ec)) {
    if (entry.path().filename().string() != "bench-viewer.desktop") fs::remove(entry.path(), ec);
  }
  std::ofstream(s.root + "/config/mimeapps.list") << "[Default Applications]\napplication/pdf=bench-viewer.desktop\n";
}

void BM_PlayerStartToViewer(benchmark::State& state) {
  static const Setup setup;
  std::vector<char> buffer(kChunkBytes);
  try {
    const Processors processors(int(state.range(0)));
    EmptyProfile(setup);
    // One start and one copy before timing: the capabilities probe and the page cache are warm.
    const double first = StartPlayerOnce(setup);
    CopyBlobOnce(setup, buffer);
    CopyFileOnce(setup, buffer);
    std::vector<double> ours, peer, disk;
    for (auto _ : state) {
      ours.push_back(StartPlayerOnce(setup));
      state.SetIterationTime(ours.back());
      peer.push_back(CopyBlobOnce(setup, buffer));
      disk.push_back(CopyFileOnce(setup, buffer));
    }
    const double bestOurs = *std::min_element(ours.begin(), ours.end());
    const double bestPeer = *std::min_element(peer.begin(), peer.end());
    state.counters["first_start_ms"] = first * 1e3;
    state.counters["ours_ms"] = bestOurs * 1e3;
    state.counters["sqlite_ms"] = bestPeer * 1e3;
    state.counters["ratio_vs_sqlite"] = bestOurs / bestPeer;
    state.counters["ours_median_ms"] = Median(ours) * 1e3;
    state.counters["sqlite_median_ms"] = Median(peer) * 1e3;
    state.counters["median_ratio_vs_sqlite"] = Median(ours) / Median(peer);
    state.counters["file_copy_median_ms"] = Median(disk) * 1e3;
    state.counters["median_ratio_vs_file_copy"] = Median(ours) / Median(disk);
    bench::CountWork(state, int64_t(kEntryBytes));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_PlayerStartToViewer)->ArgName("processors")->Arg(1)->Arg(2)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace
