#include "cli/ConvertCommand.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>

#include "app/IniProfile.h"
#include "app/Settings.h"
#include "app/Strings.h"
#include "cli/Cards.h"
#include "cli/TerminalText.h"
#include "convert/ConversionEngine.h"
#include "convert/DcfSoundMemoWriter.h"
#include "convert/FailureReason.h"
#include "drives/DcfFolder.h"
#include "imaging/Picture.h"
#include "imaging/PictureIo.h"
#include "sound/CompressedSound.h"
#include "sound/SoundMemo.h"
#include "sound/WaveReader.h"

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

// Whether PICTURE=SOUND names a memo after its last "=": a name ending in
// .wav as always; else a sound's usual name or a file that holds a sound
// by its content, unless the whole argument names a file (a picture may
// have "=" in its name).
bool NamesMemo(const std::string& argument, std::size_t equals) {
  const std::string tail = argument.substr(equals + 1);
  if (EndsWithWav(tail)) return true;
  std::error_code error;
  if (fs::exists(argument, error)) return false;
  std::string extension = fs::path(tail).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  static constexpr std::string_view kSoundNames[] = {
      ".m4a", ".mp4", ".3gp", ".aac", ".ogg", ".oga", ".opus", ".mp3", ".flac", ".amr", ".awb"};
  if (!extension.empty() &&
      std::find(std::begin(kSoundNames), std::end(kSoundNames), extension) != std::end(kSoundNames))
    return true;
  return sound::SignatureOfFile(tail) != sound::SoundSignature::kNone;
}

// What became of the memos of this run: those refused before the batch
// (and why), and whether the current entry's memo was written.
struct MemoState {
  std::map<fs::path, std::string> refused;
  bool failedForEntry = false;
};

// The batch's sound step. A memo refused before the batch fails at its
// entry, with the reason it was refused, so the entry is reported (and
// answered) where it stands in the list.
class ExplainingMemoWriter : public convert::SoundMemoWriter {
 public:
  explicit ExplainingMemoWriter(const MemoState& state) : state_(state) {}
  int Write(int soundFile, const fs::path& memo, unsigned number,
            const std::tm& batchTime) override {
    if (const auto it = state_.refused.find(memo); it != state_.refused.end()) {
      problem_ = it->second;
      return 1;
    }
    const int result = writer_.Write(soundFile, memo, number, batchTime);
    problem_ = result != 0 ? writer_.Problem() : std::string();
    return result;
  }
  std::string Problem() const override { return problem_; }

 private:
  const MemoState& state_;
  convert::DcfSoundMemoWriter writer_;
  std::string problem_;
};

// The terminal side of a batch: questions on the terminal (or answered by
// the options), a progress bar on standard error, one line per picture on
// standard output.
class TerminalUi : public convert::BatchUi {
 public:
  TerminalUi(const ConvertOptions& options, MemoState& memos)
      : options_(options),
        memos_(memos),
        interactive_(::isatty(STDIN_FILENO) == 1),
        bar_(::isatty(STDERR_FILENO) == 1) {}

  int writtenWithoutMemo() const { return writtenWithoutMemo_; }

  int Show(const app::Message& message) override { return Ask(message, {}); }

  // The system's message, then in plain words what it leaves unsaid.
  int ReportFailure(const app::Message& message, const convert::Failure& failure) override {
    if (failure.memo()) memos_.failedForEntry = true;
    if (failure.destinationGone()) {
      // The batch ends whatever is answered: said once, not asked.
      app::Message told = message;
      told.style = app::BoxStyle::Ok;
      return Ask(told, WithQuoted(convert::FailureSentence(failure), failure.detail));
    }
    return Ask(message, WithQuoted(convert::FailureSentence(failure), failure.file.string()));
  }

  void OnEntry(int index, int count) override {
    memos_.failedForEntry = false;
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
    std::cout << picture.filename().string() << " <- " << Quoted(source.string());
    if (memos_.failedForEntry) {
      std::cout << "  (without its sound memo)";
      ++writtenWithoutMemo_;
    }
    std::cout << std::endl;
  }

  void OnNote(const fs::path&, const std::string& note) override {
    std::cout << "  " << note << std::endl;
  }

  void ClearBar() {
    if (shown_) std::cerr << "\r" << std::string(60, ' ') << "\r" << std::flush;
    shown_ = false;
  }

 private:
  int Ask(const app::Message& message, const std::string& why) {
    ClearBar();
    // A question --yes answers is not asked.
    if (message.style == app::BoxStyle::YesNo && options_.yes) return app::kIdYes;
    // A name given to us may hold control characters: said quoted, it
    // cannot forge a line or a colour.
    std::cerr << (message.prefix ? WithQuoted(message.text, *message.prefix) : message.text)
              << "\n";
    if (!why.empty()) std::cerr << why << "\n";
    int answer = app::kIdOk;
    if (message.style == app::BoxStyle::OkCancel) answer = AnswerOkCancel();
    if (message.style == app::BoxStyle::YesNo) answer = AnswerYesNo();
    return answer;
  }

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
  MemoState& memos_;
  int writtenWithoutMemo_ = 0;
  bool interactive_;
  bool bar_;
  bool shown_ = false;
  int index_ = 0;
  int count_ = 0;
  int drawn_ = -1;
  int drawnIndex_ = -1;
};

// Why the destination could not be made, naming the level that stopped it.
std::string FolderNotMadeSentence(const fs::path& folder, const files::FolderNotMade& why) {
  std::string text = "The destination folder " + Quoted(folder.string()) + " could not be made: ";
  const std::string level = Quoted(why.level.string());
  switch (why.error) {
    case ENOENT:
      return text + level + " does not exist; add --parents to make it.";
    case ENOTDIR:
      return text + level + " is a file, not a folder.";
    default:
      return text + level + ": " + files::Describe(why.error) + ".";
  }
}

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
  // Only what takes effect: every other size is chosen by "auto".
  if (text == "640x480") return convert::kTag640x480;
  if (text == "auto") return convert::kTagAutomatic;
  if (text == "copy") return 0u;
  return std::nullopt;
}

int RunConvert(const ConvertOptions& options) {
  app::IniProfile profile = app::IniProfile::Load(options.profile);
  const app::SettingsEnvironment environment = app::CurrentEnvironment();
  app::AppSettings settings = app::LoadSettings(profile, environment);

  unsigned sizeTag = static_cast<unsigned>(settings.JpegSize);
  if (options.size) {
    const auto parsed = ParseSizeTag(*options.size);
    if (!parsed) {
      std::cerr << "conveyor convert: --size takes 640x480, auto or copy, not \"" << *options.size
                << "\" (auto chooses the camera size for each picture)\n";
      return kExitUsage;
    }
    sizeTag = *parsed;
  }

  // Without --to, the folder used last; when it is not there (a card not
  // mounted) nothing is converted and the profile stays as it is.
  const std::string savedFolder = profile.GetString("Upload", "PathSave", "");
  std::error_code error;
  if (!options.destination && !savedFolder.empty() && !fs::is_directory(savedFolder, error)) {
    std::cerr << "conveyor convert: the folder used last, " << Quoted(savedFolder)
              << ", is not there (a card not mounted?); give the destination with --to FOLDER\n";
    return kExitUsage;
  }
  fs::path folder =
      fs::absolute(options.destination ? *options.destination : fs::path(settings.PathSave), error);
  if (fs::exists(folder, error) && !fs::is_directory(folder, error)) {
    std::cerr << "conveyor convert: the destination " << Quoted(folder.string())
              << " is a file, not a folder\n";
    return kExitUsage;
  }
  // Which card it is: UDisks2 is asked only when a card is to be handled.
  bool fromUDisks = false;
  std::unique_ptr<drives::MediaSource> media = OpenMedia(options.dcf || options.eject, fromUDisks);
  const std::vector<drives::Medium> cards = media->List();
  const drives::Medium* card = drives::CardOfDestination(folder, cards);
  if (options.dcf) {
    if (card == nullptr) {
      std::cerr << "conveyor convert: --dcf takes a card: " << Quoted(folder.string())
                << " is not the top of a removable medium nor its DCIM folder";
      if (cards.empty()) std::cerr << " (no removable medium is mounted)";
      for (std::size_t i = 0; i < cards.size(); ++i)
        std::cerr << (i == 0 ? " (the cards: " : ", ") << drives::MediumName(cards[i]) << " at "
                  << Quoted(cards[i].mountPoint) << (i + 1 == cards.size() ? ")" : "");
      std::cerr << "\n";
      return kExitUsage;
    }
    const drives::DcfProposal proposal = drives::ProposeDcfFolder(card->mountPoint);
    if (proposal.folder.empty()) {
      std::cerr << "conveyor convert: --dcf: no camera folder on " << drives::MediumName(*card)
                << ": " << proposal.problem << "\n";
      return kExitUsage;
    }
    std::cerr << "Writing into " << drives::ProposalSentence(proposal, drives::MediumName(*card))
              << ": " << Quoted(proposal.folder.string()) << "\n";
    if (const std::string why = drives::MakeDcfFolder(proposal); !why.empty()) {
      std::cerr << "conveyor convert: the camera folder was not made: " << why
                << "; nothing was converted\n";
      return kExitSomeNotConverted;
    }
    folder = proposal.folder;
  } else if (card != nullptr) {
    std::cerr << "Note: " << Quoted(folder.string()) << " is the card "
              << drives::MediumName(*card)
              << "; a camera shows only the pictures in a camera folder (DCIM/100KORVI and the "
                 "like). --dcf writes into one.\n";
  }
  const drives::Medium* ejected = drives::MediumHolding(folder, cards);
  if (options.eject && ejected == nullptr) {
    std::cerr << "conveyor convert: --eject: " << Quoted(folder.string())
              << " is not on a removable medium; nothing was converted\n";
    return kExitUsage;
  }

  MemoState memos;
  TerminalUi ui(options, memos);
  std::vector<convert::SelectedFileEntry> entries;
  for (const std::string& argument : options.pictures) {
    convert::SelectedFileEntry entry;
    entry.sizeTag = sizeTag;
    const auto equals = argument.rfind('=');
    if (equals != std::string::npos && equals > 0 && NamesMemo(argument, equals)) {
      entry.sourcePath = fs::absolute(argument.substr(0, equals), error);
      const fs::path memo = fs::absolute(argument.substr(equals + 1), error);
      // As Select Sound checks, with the reason kept: the entry's memo then
      // fails at its place in the batch, as a failure of that entry.
      if (std::optional<std::string> problem = sound::MemoProblem(memo)) {
        memos.refused[memo] = *problem;
      } else if (sound::SignatureOfFile(memo) == sound::SoundSignature::kWave &&
                 sound::ProbeSoundFormat(memo) == sound::SoundFormatVerdict::HasCopyright &&
                 app::ReportMessage(ui, memo.string(), app::message::kDeleteCopyright, std::nullopt,
                                    app::BoxStyle::YesNo, false, 0) != app::kIdYes) {
        memos.refused[memo] =
            "its copyright note would have to be left out, which was not agreed (--yes agrees)";
      }
      entry.soundPath = memo;
      entry.soundMark = convert::SoundMark::SoundDimmed;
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
  engine.SetMakeWholeFolder(options.parents ||
                            app::IsDefaultSaveFolder(folder.string(), environment));
  ExplainingMemoWriter soundWriter(memos);
  engine.SetSoundMemoWriter(&soundWriter);
  engine.SetJobs(options.jobs > 0 ? options.jobs : convert::ConversionEngine::DefaultJobs());
  engine.BeginBatch();  // a stop from here on is honoured
  g_running = &engine;
  InstallStopHandlers();
  const convert::BatchResult result = engine.ConvertFiles(entries, settings, ui);
  g_running = nullptr;
  ui.ClearBar();

  // A folder that could not be made is not remembered in place of the last one.
  const bool folderMade = !result.folderNotMade && fs::is_directory(folder, error);
  if (!folderMade) settings.PathSave = savedFolder;
  app::SaveSettings(profile, settings);
  for (const std::string& key : profile.refusedKeys())
    std::cerr << "conveyor convert: " << key
              << " keeps its old value in the settings: the new one has a line break, which the "
                 "profile cannot hold\n";
  if (const auto why = profile.SaveOrSayWhy(options.profile))
    std::cerr << "conveyor convert: the settings were not saved: " << *why << "\n";

  if (result.cancelled) {
    if (result.notRemoved.empty()) {
      std::cerr << "Stopped: the pictures of this batch were removed again.\n";
      return kExitStopped;
    }
    int kept = 0;
    for (const convert::NotRemoved& file : result.notRemoved) kept += file.picture ? 1 : 0;
    const int made = result.removedPictures + kept;
    std::cerr << "Stopped: " << result.removedPictures << " of the " << made << " picture"
              << (made == 1 ? "" : "s") << " of this batch "
              << (result.removedPictures == 1 ? "was" : "were") << " removed again; "
              << result.notRemoved.size() << (result.notRemoved.size() == 1 ? " file" : " files")
              << " could not be removed and " << (result.notRemoved.size() == 1 ? "is" : "are")
              << " still there:\n";
    for (const convert::NotRemoved& file : result.notRemoved)
      std::cerr << "  " << Quoted(file.file.string()) << ": " << file.why << "\n";
    return kExitStopped;
  }
  // A folder that went away was made: it is said as gone, not as not made.
  if (result.folderNotMade)
    std::cerr << FolderNotMadeSentence(folder, *result.folderNotMade) << "\n";
  else if (!folderMade && !result.destinationGone)
    std::cerr << "The destination folder " << Quoted(folder.string()) << " could not be made.\n";
  // An entry whose memo was asked for and not written is not converted.
  const int complete = result.converted - ui.writtenWithoutMemo();
  std::cerr << complete << " of " << entries.size() << " picture"
            << (entries.size() == 1 ? "" : "s") << " converted into " << Quoted(settings.TwainPath);
  if (ui.writtenWithoutMemo() > 0)
    std::cerr << "; " << ui.writtenWithoutMemo() << " more written without "
              << (ui.writtenWithoutMemo() == 1 ? "its" : "their") << " sound memo";
  std::cerr << "\n";
  if (result.destinationGone)
    std::cerr << "The destination could not be reached any more, so the batch ended there; the "
                 "pictures after it were not tried.\n";
  if (result.numbersExhausted) std::cerr << "The folder has no free picture number up to 1000.\n";
  if (options.onError == OnError::Stop && result.failed > 0)
    std::cerr << "Stopped at the first failure (--on-error stop); what was written before it "
                 "stays.\n";
  const bool allDone = complete == static_cast<int>(entries.size()) && result.failed == 0;
  if (options.eject && ejected != nullptr) {
    const drives::EjectOutcome outcome = drives::FlushAndEject(*media, *ejected);
    std::cerr << drives::EjectSentence(*ejected, outcome) << "\n";
    const bool out =
        outcome.kind == drives::EjectOutcome::kDone || outcome.kind == drives::EjectOutcome::kUnmounted;
    if (!out && allDone) return kExitNotEjected;
  }
  return allDone ? kExitAllConverted : kExitSomeNotConverted;
}

}  // namespace conveyor::cli
