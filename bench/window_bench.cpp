// The window's speed as a user meets it:
// - ListFolder: the listing engine alone on a folder of 10,000 files
//   (5,000 of them pictures);
// - WindowListing: the same folder shown by the real window, from the
//   request to the filled File Name list (listing thread, hand-over, fill);
// - FirstPaint: a whole conveyor-window process, from fork to its first
//   paint of the main window (on $DISPLAY when there is one, else on Qt's
//   offscreen platform), with a fresh home and settings.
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

#include "BenchMain.h"
#include "app/Settings.h"
#include "app/Strings.h"
#include "mainwindow/CUploadDlg.h"
#include "window/FolderListing.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace conveyor;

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
      const char* ext = i % 4 == 0 ? ".jpg" : i % 4 == 1 ? ".BMP" : i % 4 == 2 ? ".txt" : ".png";
      std::ofstream(f / ("picture-" + std::to_string(i) + ext));
    }
    for (int i = 0; i < 50; ++i) fs::create_directories(f / ("folder-" + std::to_string(i)));
    return f;
  }();
  return folder;
}

void ListFolder(benchmark::State& state) {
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
  mainwindow::CUploadDlg window(settings);
  window.show();
  const auto showFolder = [&](const std::string& folder) {
    QEventLoop loop;
    QObject::connect(&window, &mainwindow::CUploadDlg::listingShown, &loop, &QEventLoop::quit);
    window.NavigateTo(folder);
    loop.exec();
  };
  showFolder(Scratch().string());
  for (auto _ : state) {
    showFolder(BigFolder().string());
    state.PauseTiming();
    showFolder(Scratch().string());  // back to a small folder between rounds
    state.ResumeTiming();
  }
}
BENCHMARK(WindowListing)->Unit(benchmark::kMillisecond)->UseRealTime();

void FirstPaint(benchmark::State& state) {
  const fs::path program = fs::path(CONVEYOR_WINDOW_EXE);
  const fs::path home = Scratch() / "home";
  const fs::path runtime = Scratch() / "runtime";
  fs::create_directories(home);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.starts_with("HOME=") || entry.starts_with("XDG_") || entry.starts_with("QT_QPA"))
      continue;
    env.push_back(entry);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  env.push_back("CONVEYOR_EXIT_AFTER_FIRST_PAINT=1");
  const bool display = std::getenv("DISPLAY") != nullptr;
  if (!display) env.push_back("QT_QPA_PLATFORM=offscreen");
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
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("conveyor-window failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetLabel(display ? "X display" : "offscreen");
}
BENCHMARK(FirstPaint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  Q_INIT_RESOURCE(conveyor);
  return conveyor::bench::RunBenchmarks(argc, argv, Scratch);
}
