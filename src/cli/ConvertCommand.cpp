#include "cli/ConvertCommand.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

#include "app/IniProfile.h"
#include "app/Settings.h"
#include "app/Strings.h"
#include "convert/ConversionEngine.h"
#include "convert/DcfSoundMemoWriter.h"

namespace conveyor::cli {
namespace {

namespace fs = std::filesystem;

convert::ConversionEngine* g_running = nullptr;

extern "C" void StopOnSignal(int) {
  if (g_running != nullptr) g_running->CancelBatch();  // an atomic store
}

bool EndsWithWav(const std::string& text) {
  if (text.size() < 4) return false;
  std::string tail = text.substr(text.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return tail == ".wav";
}

// The terminal side of a batch: questions on the terminal (or answered by
// the options), a progress bar on standard error, one line per picture on
// standard output.
class TerminalUi : public convert::BatchUi {
 public:
  explicit TerminalUi(const ConvertOptions& options)
      : options_(options),
        interactive_(::isatty(STDIN_FILENO) == 1),
        bar_(::isatty(STDERR_FILENO) == 1) {}

  int Show(const app::Message& message) override {
    ClearBar();
    std::cerr << message.text << "\n";
    int answer = app::kIdOk;
    if (message.style == app::BoxStyle::OkCancel) answer = AnswerOkCancel();
    if (message.style == app::BoxStyle::YesNo) answer = AnswerYesNo();
    return answer;
  }

  void OnEntry(int index, int count) override {
    index_ = index;
    count_ = count;
    OnProgress(0);
  }

  void OnProgress(int percent) override {
    if (!bar_ || count_ == 0) return;
    const int overall = (index_ * 100 + std::clamp(percent, 0, 100)) / count_;
    if (shown_ && overall == drawn_ && index_ == drawnIndex_) return;  // nothing new to draw
    drawn_ = overall;
    drawnIndex_ = index_;
    constexpr int kWidth = 30;
    const int filled = overall * kWidth / 100;
    std::cerr << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
              << std::string(static_cast<std::size_t>(kWidth - filled), ' ') << "] " << overall
              << "%  " << (index_ + 1) << "/" << count_ << std::flush;
    shown_ = true;
  }

  void OnStatus(int, const std::string& text) override {
    ClearBar();
    std::cerr << text << "\n";
  }

  void OnPictureWritten(const fs::path& picture, const fs::path& source) override {
    ClearBar();
    std::cout << picture.filename().string() << " <- " << source.string() << std::endl;
  }

  void ClearBar() {
    if (shown_) std::cerr << "\r" << std::string(60, ' ') << "\r" << std::flush;
    shown_ = false;
  }

 private:
  // Reads one answer from the terminal; an interrupted read counts as the
  // negative answer.
  char ReadAnswer(const char* prompt) {
    std::cerr << prompt << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) {
      std::cin.clear();
      return '\0';
    }
    return line.empty() ? '\0'
                        : static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
  }

  int AnswerOkCancel() {
    if (options_.onError == OnError::Skip) return app::kIdOk;
    if (options_.onError == OnError::Stop) return app::kIdCancel;
    if (!interactive_) return app::kIdOk;
    for (;;) {
      const char c = ReadAnswer("[O]K to go on, [C]ancel to stop? ");
      if (c == 'o') return app::kIdOk;
      if (c == 'c' || c == '\0') return app::kIdCancel;
    }
  }

  int AnswerYesNo() {
    if (options_.yes) return app::kIdYes;
    if (!interactive_) return app::kIdNo;
    for (;;) {
      const char c = ReadAnswer("[Y]es or [N]o? ");
      if (c == 'y') return app::kIdYes;
      if (c == 'n' || c == '\0') return app::kIdNo;
    }
  }

  const ConvertOptions& options_;
  bool interactive_;
  bool bar_;
  bool shown_ = false;
  int index_ = 0;
  int count_ = 0;
  int drawn_ = -1;
  int drawnIndex_ = -1;
};

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = StopOnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a waiting question ends as Cancel
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);  // a closed terminal stops as Ctrl-C does
  // A reader that went away (`| head`) is no reason to stop: the lines go
  // nowhere, the pictures are still made.
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace

std::optional<unsigned> ParseSizeTag(const std::string& text) {
  if (text == "auto") return convert::kTagAutomatic;
  if (text == "copy") return 0u;
  const auto x = text.find_first_of("xX");
  if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return std::nullopt;
  const std::string w = text.substr(0, x), h = text.substr(x + 1);
  auto digits = [](const std::string& s) {
    return s.size() <= 5 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
  };
  if (!digits(w) || !digits(h)) return std::nullopt;
  const unsigned width = static_cast<unsigned>(std::stoul(w)),
                 height = static_cast<unsigned>(std::stoul(h));
  if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF) return std::nullopt;
  return convert::MakeSizeTag(width, height);
}

int RunConvert(const ConvertOptions& options) {
  app::IniProfile profile = app::IniProfile::Load(options.profile);
  app::AppSettings settings = app::LoadSettings(profile, app::CurrentEnvironment());

  unsigned sizeTag = static_cast<unsigned>(settings.JpegSize);
  if (options.size) {
    const auto parsed = ParseSizeTag(*options.size);
    if (!parsed) {
      std::cerr
          << "conveyor convert: --size takes 640x480, auto, 2048x1536, copy or WIDTHxHEIGHT, not \""
          << *options.size << "\"\n";
      return kExitUsage;
    }
    sizeTag = *parsed;
  }
  std::error_code error;
  const fs::path folder =
      fs::absolute(options.destination ? *options.destination : fs::path(settings.PathSave), error);

  TerminalUi ui(options);
  std::vector<convert::SelectedFileEntry> entries;
  for (const std::string& argument : options.pictures) {
    convert::SelectedFileEntry entry;
    entry.sizeTag = sizeTag;
    const auto equals = argument.rfind('=');
    if (equals != std::string::npos && equals > 0 && EndsWithWav(argument.substr(equals + 1))) {
      entry.sourcePath = fs::absolute(argument.substr(0, equals), error);
      const fs::path memo = fs::absolute(argument.substr(equals + 1), error);
      // As Select Sound does: only a PCM WAVE file is attached (619 else).
      if (convert::AcceptSoundMemo(memo, ui)) {
        entry.soundPath = memo;
        entry.soundMark = convert::SoundMark::SoundDimmed;
      }
    } else {
      entry.sourcePath = fs::absolute(argument, error);
    }
    entries.push_back(std::move(entry));
  }

  // As the Convert command does: the chosen folder becomes the save folder
  // and the folder written into.
  settings.CehckSeve = 1;
  settings.PathSave = app::WithTrailingSeparator(folder.string());
  settings.TwainPath = settings.PathSave;

  convert::ConversionEngine engine;
  convert::DcfSoundMemoWriter soundWriter;
  engine.SetSoundMemoWriter(&soundWriter);
  engine.SetJobs(options.jobs > 0 ? options.jobs : convert::ConversionEngine::DefaultJobs());
  g_running = &engine;
  InstallStopHandlers();
  const convert::BatchResult result = engine.ConvertFiles(entries, settings, ui);
  g_running = nullptr;
  ui.ClearBar();

  app::SaveSettings(profile, settings);
  if (!profile.Save(options.profile))
    std::cerr << "conveyor convert: the settings could not be saved to " << options.profile.string()
              << "\n";

  if (result.cancelled) {
    std::cerr << "Stopped: the pictures of this batch were removed again.\n";
    return kExitStopped;
  }
  if (std::error_code ignored; !fs::is_directory(folder, ignored))
    std::cerr << "The destination folder " << folder.string()
              << " could not be made (only its last level is made; the rest must exist).\n";
  std::cerr << result.converted << " of " << entries.size() << " picture"
            << (entries.size() == 1 ? "" : "s") << " converted into " << settings.TwainPath << "\n";
  if (result.numbersExhausted) std::cerr << "The folder has no free picture number up to 1000.\n";
  // A memo that could not be written counts as a failure too.
  const bool complete = result.converted == static_cast<int>(entries.size()) && result.failed == 0;
  return complete ? kExitAllConverted : kExitSomeNotConverted;
}

}  // namespace conveyor::cli
