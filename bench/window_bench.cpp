// The window's speed as a user meets it:
// - ListFolder: the listing engine alone on a folder of 10,000 files
//   (5,000 of them pictures);
// - WindowListing: the same folder shown by the real window, from the
//   request to the filled File Name list (listing thread, hand-over, fill);
// - FirstPaint: a whole conveyor-window process, from fork to its first
//   paint of the main window (on $DISPLAY when there is one, else on Qt's
//   offscreen platform), with a fresh home and settings;
// - BatchFromWindow beside BatchFromCommandLine: six 3000 x 2250 photos
//   converted with the automatic size, from the window's convert command
//   (destination known) to its unlocking, and by a whole `conveyor convert`
//   process;
// - PreviewLoad: a 4000 x 3000 photo selected with the preview on, to the
//   window painted with it.
//
// Run: build/bench/window_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAbstractItemView>

#include "BenchMain.h"
#include "app/Settings.h"
#include "app/Strings.h"
#include "formats/JpegWriter.h"
#include "imaging/Operations.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/preview/PreviewPane.h"
#include "support/PictureFiles.h"
#include "window/ControlIds.h"
#include "window/FolderListing.h"

// Fixtures are built on first use under one scratch folder, which RunBenchmarks deletes at the
// end. The in-process window benchmarks start an action on a MainWindow, then run a nested
// QEventLoop until the window's finishing signal quits it, while StallWatch ticks in that same
// loop. The process benchmarks spawn a program with a prepared environment and report the wall
// time until it is reaped. main creates the QApplication before any of this, since the windows and
// timers depend on it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace conveyor;

// The process id in the name keeps two simultaneous runs apart. The first call makes the folder,
// so RunBenchmarks can call this for its clean-up even if no benchmark did.
fs::path Scratch() {
  static const fs::path dir = [] {
    fs::path d =
        fs::temp_directory_path() / ("conveyor-window-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

const fs::path& BigFolder() {
  static const fs::path folder = [] {
    const fs::path f = Scratch() / "big";
    fs::create_directories(f);
    for (int i = 0; i < 10000; ++i) {
      // 2,500 empty files of each kind. The upper-case .BMP files count as pictures only if the
      // filter ignores case: 5,000 matches for "*.jpg;*.bmp;" then, 2,500 otherwise.
      const char* ext = i % 4 == 0 ? ".jpg" : i % 4 == 1 ? ".BMP" : i % 4 == 2 ? ".txt" : ".png";
      std::ofstream(f / ("picture-" + std::to_string(i) + ext));
    }
    for (int i = 0; i < 50; ++i) fs::create_directories(f / ("folder-" + std::to_string(i)));
    return f;
  }();
  return folder;
}

// The longest time the window's thread went without turning its event loop
// while watched: a 2 ms timer that notes the largest gap between its ticks.
class StallWatch {
 public:
  StallWatch() {
    timer_.setInterval(2);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = std::chrono::steady_clock::now();
      // An idle loop already shows a gap of about 2 ms, the timer's own interval; a handler that
      // blocks for 50 ms shows as at least about 50.
      worst_ = std::max(worst_, std::chrono::duration<double, std::milli>(now - last_).count());
      last_ = now;
    });
  }
  void Start() {
    // Restarting the gap here keeps the time between Stop and Start out of the figure. worst_ is
    // not reset, so it is the maximum over all rounds.
    last_ = std::chrono::steady_clock::now();
    timer_.start();
  }
  void Stop() { timer_.stop(); }
  double worstMs() const { return worst_; }

 private:
  QTimer timer_;
  std::chrono::steady_clock::time_point last_;
  double worst_ = 0;
};

void ListFolder(benchmark::State& state) {
  // Building the folder here, ahead of the loop, keeps the creation of 10,000 files out of the
  // measured time.
  const std::string folder = BigFolder().string();
  std::size_t files = 0;
  for (auto _ : state) {
    const window::FolderListing listing = window::ListFolder(folder, "*.jpg;*.bmp;");
    files = listing.files.size();
    benchmark::DoNotOptimize(listing);
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(ListFolder)->Unit(benchmark::kMillisecond);

void WindowListing(benchmark::State& state) {
  app::AppSettings settings;
  settings.PathSelect = Scratch().string();
  settings.PathCapture = Scratch().string();
  settings.Filter = std::string(app::LoadString(app::strings::kFileTypes));
  mainwindow::MainWindow window(settings);
  window.show();
  // Connects before it navigates, so the signal cannot slip by. A quit() before exec() has no
  // effect, so this relies on listingShown being emitted while the loop runs; otherwise exec()
  // would not return.
  const auto showFolder = [&](const std::string& folder) {
    QEventLoop loop;
    QObject::connect(&window, &mainwindow::MainWindow::listingShown, &loop, &QEventLoop::quit);
    window.NavigateTo(folder);
    loop.exec();
  };
  showFolder(Scratch().string());
  StallWatch stalls;
  for (auto _ : state) {
    stalls.Start();
    showFolder(BigFolder().string());
    stalls.Stop();
    state.PauseTiming();
    showFolder(Scratch().string());  // back to a small folder between rounds
    state.ResumeTiming();
  }
  state.counters["max_ui_stall_ms"] = stalls.worstMs();
}
// Real time, because this thread mostly waits for the listing thread, and its CPU time alone would
// leave that work out.
BENCHMARK(WindowListing)->Unit(benchmark::kMillisecond)->UseRealTime();

void FirstPaint(benchmark::State& state) {
  const fs::path program = fs::path(CONVEYOR_WINDOW_EXE);
  const fs::path home = Scratch() / "home";
  const fs::path runtime = Scratch() / "runtime";
  fs::create_directories(home);
  fs::create_directories(runtime);
  // The XDG rules want the runtime directory accessible to its owner alone.
  fs::permissions(runtime, fs::perms::owner_all);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Dropping these lets the fresh HOME decide where settings live, and keeps an inherited Qt
    // platform choice from overriding the one made below.
    if (entry.starts_with("HOME=") || entry.starts_with("XDG_") || entry.starts_with("QT_QPA"))
      continue;
    env.push_back(entry);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  // Makes the program end by itself, which the waitpid below depends on.
  env.push_back("CONVEYOR_EXIT_AFTER_FIRST_PAINT=1");
  const bool display = std::getenv("DISPLAY") != nullptr;
  if (!display) env.push_back("QT_QPA_PLATFORM=offscreen");
  // These pointers lead into the strings of env, so env must be complete by now: a later push_back
  // could move the strings and leave the pointers dangling.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>("conveyor-window"), nullptr};

  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
      state.SkipWithError("cannot start conveyor-window");
      return;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Taken after the child is reaped, so the time includes the program's shutdown as well as its
    // first paint.
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("conveyor-window failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetLabel(display ? "X display" : "offscreen");
}
const fs::path& PhotoFolder() {
  static const fs::path folder = [] {
    const fs::path f = Scratch() / "photos";
    fs::create_directories(f);
    const auto write = [](const fs::path& path, int width, int height) {
      imaging::Picture p = imaging::CreatePicture(width, height, 0x00406080);
      // Overwrites every byte of bgr, so the colour given to CreatePicture does not remain. Byte
      // 300, for example, is 2100 + 100 + 17 = 2217, which & 0xFF makes 169. The variation gives
      // the JPEG coder more to do than a flat area would.
      for (std::size_t i = 0; i < p.bgr.size(); ++i)
        p.bgr[i] = static_cast<std::uint8_t>((i * 7 + (i / 3) % 251 + i % 13 * 17) & 0xFF);
      // The two flags tell the writer that the rows are bottom-up and the bytes in B, G, R order.
      test::WriteJpegFile(path, {p.pixels(), p.width, p.height, true, true}, {}, 92);
    };
    for (int i = 0; i < 6; ++i) write(f / ("photo-" + std::to_string(i) + ".jpg"), 3000, 2250);
    // A folder of its own holds just this one photo, so PreviewLoad can select it by row 0.
    fs::create_directories(f / "large");
    write(f / "large" / "large.jpg", 4000, 3000);
    return f;
  }();
  return folder;
}

app::AppSettings WindowSettings(const fs::path& folder, int viewMode) {
  app::AppSettings settings;
  settings.PathSelect = folder.string();
  settings.PathCapture = folder.string();
  settings.PathSave = (Scratch() / "out").string();
  settings.Filter = std::string(app::LoadString(app::strings::kFileTypes));
  settings.JpegSize = static_cast<int>(convert::kTagAutomatic);
  settings.CehckViewMode = viewMode;
  return settings;
}

// For a signal still to come: one emitted before exec() starts is missed, and the wait would then
// not end. The connection goes away with the local loop.
void WaitFor(mainwindow::MainWindow* sender, void (mainwindow::MainWindow::*signal)()) {
  QEventLoop loop;
  QObject::connect(sender, signal, &loop, &QEventLoop::quit);
  loop.exec();
}

// Gives each round an empty output folder, so no conversion meets the files of the round before. A
// folder that does not exist yet is fine too.
void EmptyFolder(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
}

void BatchFromWindow(benchmark::State& state) {
  const fs::path out = Scratch() / "out-window";
  mainwindow::MainWindow window(WindowSettings(PhotoFolder(), 0));
  window.show();
  WaitFor(&window, &mainwindow::MainWindow::listingShown);
  // Queues the six photos once, before the loop; each round converts this same selection again.
  qobject_cast<QAbstractButton*>(window.Control(window::id::kAddAll))->click();
  StallWatch stalls;
  for (auto _ : state) {
    state.PauseTiming();
    EmptyFolder(out);
    state.ResumeTiming();
    QEventLoop loop;
    // Connected before ConvertInto so that the end of the batch cannot be missed.
    QObject::connect(&window, &mainwindow::MainWindow::batchDone, &loop, &QEventLoop::quit);
    stalls.Start();
    window.ConvertInto(out.string() + "/");
    loop.exec();
    stalls.Stop();
  }
  state.counters["max_ui_stall_ms"] = stalls.worstMs();
}
BENCHMARK(BatchFromWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BatchFromCommandLine(benchmark::State& state) {
  const fs::path out = Scratch() / "out-cli";
  std::vector<std::string> args = {"conveyor", "convert", "--to", out.string(), "--size", "auto"};
  for (int i = 0; i < 6; ++i)
    args.push_back((PhotoFolder() / ("photo-" + std::to_string(i) + ".jpg")).string());
  // args must not grow after this, since argv points into its strings; likewise profile has to
  // outlive envp.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // An own configuration folder keeps the user's saved settings from influencing the conversion.
  const std::string profile = "XDG_CONFIG_HOME=" + (Scratch() / "config").string();
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e)
    if (!std::string_view(*e).starts_with("XDG_CONFIG_HOME=")) envp.push_back(*e);
  envp.push_back(const_cast<char*>(profile.c_str()));
  envp.push_back(nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    EmptyFolder(out);
    state.ResumeTiming();
    // The reported time is the one set by hand from this start, so emptying the folder is not part
    // of it.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    ::posix_spawn(&pid, CONVEYOR_EXE, nullptr, nullptr, argv.data(), envp.data());
    int status = 0;
    ::waitpid(pid, &status, 0);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      state.SkipWithError("conveyor convert failed");
  }
}
BENCHMARK(BatchFromCommandLine)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void PreviewLoad(benchmark::State& state) {
  mainwindow::MainWindow window(WindowSettings(PhotoFolder() / "large", 1));
  window.show();
  WaitFor(&window, &mainwindow::MainWindow::listingShown);
  auto* names = qobject_cast<QAbstractItemView*>(window.Control(window::id::kFileNameList));
  StallWatch stalls;
  for (auto _ : state) {
    // From the second round on, row 0 is already current and selected. Without clearing it,
    // selecting it again would change nothing, and the wait for previewDone could last forever.
    names->clearSelection();
    QEventLoop loop;
    QObject::connect(&window, &mainwindow::MainWindow::previewDone, &loop, &QEventLoop::quit);
    stalls.Start();
    names->selectionModel()->setCurrentIndex(names->model()->index(0, 0),
                                             QItemSelectionModel::Select);
    loop.exec();
    // repaint() paints at once, where update() would only schedule it, so the painting falls
    // inside the measured time.
    window.repaint();  // the pane painted with the picture
    stalls.Stop();
  }
  state.counters["max_ui_stall_ms"] = stalls.worstMs();
}
BENCHMARK(PreviewLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(FirstPaint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  // Must precede the QApplication, which picks its platform while being constructed. The final 0
  // keeps a value that is already set.
  if (std::getenv("DISPLAY") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  // Registers the Qt resources explicitly, which is needed when they are linked in from a static
  // library.
  Q_INIT_RESOURCE(conveyor);
  return conveyor::bench::RunBenchmarks(argc, argv, Scratch);
}
