// The batch: every entry of the Selected Files List into one folder.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <future>
#include <optional>
#include <system_error>
#include <utility>

#include "convert/ConversionEngine.h"
#include "convert/Numbering.h"
#include "convert/Publish.h"
#include "imaging/Operations.h"

namespace conveyor::convert {
namespace {

namespace fs = std::filesystem;
using app::ReportMessage;

// Can the folder take a new file? Probed with a file of a unique name made
// with O_EXCL inside the folder, so no existing file can be touched.
bool FolderTakesFiles(const std::string& folder) {
  std::string probe = folder + "/.conveyor-probe-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

void RemoveQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

bool MissingOrEmpty(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error || size == 0;
}

// A temporary file of ours in the destination folder: removed unless it
// was published under its final name.
class TempFile {
 public:
  TempFile() = default;
  explicit TempFile(std::optional<fs::path> path) { Reset(std::move(path)); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { Remove(); }

  void Reset(std::optional<fs::path> path) {
    Remove();
    if (path) path_ = std::move(*path);
  }
  void Release() { path_.clear(); }  // it has its final name now
  explicit operator bool() const { return !path_.empty(); }
  const fs::path& path() const { return path_; }

 private:
  void Remove() {
    if (!path_.empty()) RemoveQuietly(path_);
    path_.clear();
  }
  fs::path path_;
};

// Publishes the converted picture as `picture` (number n). When another
// batch took the number meanwhile, picture and sound move together to the
// next free number; the sound is made anew, since it names its picture.
// 0, or the errno of a publication that could not be made.
template <class MakeSound, class Name>
int PublishPicture(TempFile& converted, fs::path& picture, unsigned& n,
                   const SelectedFileEntry& entry, bool soundPublished, TempFile& sound,
                   const MakeSound& makeSound, const Name& name) {
  const fs::path folder = picture.parent_path();
  for (;;) {
    const int published = PublishNoReplace(converted.path(), picture);
    if (published == 0) {
      converted.Release();
      return 0;
    }
    if (published != EEXIST) return published;
    unsigned next = n;
    for (;;) {
      next = FindFreeNumber(folder, kDcfPrefix, "jpg", "wav", 4, next + 1);
      if (next > kMaxDcfNumber) return EEXIST;
      if (!soundPublished) break;
      if (makeSound(entry, next, sound) != 0) return EIO;
      const int moved = PublishNoReplace(sound.path(), name(next, "wav"));
      if (moved == 0) {
        sound.Release();
        RemoveQuietly(name(n, "wav"));
        break;
      }
      if (moved != EEXIST) return moved;
    }
    n = next;
    picture = name(n, "jpg");
  }
}

}  // namespace

BatchResult ConversionEngine::ConvertFiles(const std::vector<SelectedFileEntry>& entries,
                                           app::AppSettings& settings, BatchUi& ui) {
  BatchResult result;
  if (!std::exchange(begun_, false)) continue_.store(true);  // once, before anything else
  ProgressSink* const previousSink = sink_;
  sink_ = &ui;
  const std::string folder = app::WithoutTrailingSeparator(settings.TwainPath);
  // One job is one core: no helper thread for the reduction either.
  std::optional<imaging::OneThreadOnly> oneCore;
  if (jobs_ == 1) oneCore.emplace();

  // The folder is made first, then probed (never a file beside it).
  if (!EnsureFolder(folder, ui)) {
    sink_ = previousSink;
    return result;
  }
  if (!FolderTakesFiles(folder)) {
    ReportMessage(ui, std::nullopt, app::message::kConvertFailed, std::nullopt, app::BoxStyle::Ok,
                  true, 0);
    sink_ = previousSink;
    return result;
  }
  const int count = static_cast<int>(entries.size());
  if (count < 1 ||
      (settings.PathSave != settings.TwainPath && !EnsureFolder(settings.PathSave, ui))) {
    sink_ = previousSink;
    return result;
  }
  RemoveStaleTemporaries(folder);  // left by runs that were killed
  if (!ShouldContinue()) {  // stopped while the destination was prepared: nothing was written
    result.cancelled = true;
    sink_ = previousSink;
    return result;
  }

  const std::tm batchTime = clock();
  std::vector<fs::path> written;  // pictures this batch published, and the sounds beside them
  std::vector<fs::path> writtenSounds;
  const auto name = [&](unsigned number, std::string_view extension) {
    return fs::path(folder) / DcfName(kDcfPrefix, 4, number, extension);
  };
  // The entry's memo as a camera sound file for `number`, in a temporary
  // file of ours; its result and where it is.
  const auto makeSound = [&](const SelectedFileEntry& entry, unsigned number, TempFile& sound) {
    sound.Reset(MakeTemporaryIn(folder, "wav"));
    if (!sound || soundWriter_ == nullptr) return 1;
    return soundWriter_->Write(sound.path(), entry.soundPath, number, batchTime);
  };

  // With more than one job, pictures are prepared (decoded, scaled, encoded) ahead
  // on other threads, as many at a time as there are jobs; everything the
  // user or the folder sees still happens here, in list order.
  const auto fill = static_cast<imaging::ColorRef>(settings.JpegBaseColor);
  // One picture alone is better served by every core working on it.
  const int jobs = std::min(jobs_, count);
  std::deque<std::future<PreparedPicture>> ahead;
  int launched = 0;
  const auto prepareAhead = [&](int from) {
    while (jobs > 1 && launched < count && launched < from + jobs) {
      const SelectedFileEntry* next = &entries[static_cast<std::size_t>(launched++)];
      ahead.push_back(std::async(std::launch::async, [this, next, fill] {
        const imaging::OneThreadOnly alone;  // the jobs share the cores
        return PreparePicture(next->sourcePath, next->sizeTag, kScreennailSize, kThumbnailSize,
                              fill, {});
      }));
    }
  };

  for (int i = 0; i < count && ShouldContinue(); ++i) {
    const SelectedFileEntry& entry = entries[static_cast<std::size_t>(i)];
    prepareAhead(i);
    unsigned n = FindFreeNumber(folder, kDcfPrefix, "jpg", "wav", 4, 1);
    if (n > kMaxDcfNumber || n < 1) {
      result.numbersExhausted = true;
      break;
    }
    ui.OnEntry(i, count);
    const bool withSound = entry.soundMark == SoundMark::SoundDimmed;
    TempFile sound;
    bool soundPublished = false;
    if (withSound) {
      int soundResult = makeSound(entry, n, sound);
      // Whatever the writer left is the entry's sound file, as it always was;
      // a number taken meanwhile by another batch moves it to the next one.
      for (int tries = 0; sound && !MissingOrEmpty(sound.path()); ++tries) {
        const int published = PublishNoReplace(sound.path(), name(n, "wav"));
        if (published == 0) {
          sound.Release();
          soundPublished = true;
          break;
        }
        if (published != EEXIST || tries > static_cast<int>(kMaxDcfNumber)) {
          soundResult = soundResult != 0 ? soundResult : 1;
          break;
        }
        n = FindFreeNumber(folder, kDcfPrefix, "jpg", "wav", 4, n + 1);
        if (n > kMaxDcfNumber) break;
        soundResult = makeSound(entry, n, sound);
      }
      if (n > kMaxDcfNumber) {
        result.numbersExhausted = true;
        break;
      }
      if (soundResult != 0) {
        ++result.failed;
        // Cancel ends the batch but keeps everything written so far.
        if (ReportMessage(ui, name(n, "wav").string(), app::message::kConvertFailed, std::nullopt,
                          app::BoxStyle::OkCancel, true, 1) == app::kIdCancel)
          break;
      }
    }
    const auto dropSound = [&] {
      if (soundPublished) RemoveQuietly(name(n, "wav"));
      soundPublished = false;
    };

    fs::path picture = name(n, "jpg");
    if (settings.DebugMode & app::kDebugStatusPerPicture) {
      std::string text =
          std::to_string(i + 1) + " / " + std::to_string(count) + "  " + entry.sourcePath.string();
      if (settings.DebugMode & app::kDebugStatusWithDestination) text += " -> " + picture.string();
      ui.OnStatus(i + 1, text);
    }
    settings.JpegQualityThum = 50;
    PreparedPicture prepared;
    if (jobs > 1) {
      prepared = ahead.front().get();
      ahead.pop_front();
      Report(50);
    } else {
      prepared = PreparePicture(entry.sourcePath, entry.sizeTag, kScreennailSize, kThumbnailSize,
                                fill, [this](int percent) { Report(percent); });
    }
    TempFile converted(MakeTemporaryIn(folder, "jpg"));
    int r = converted ? CommitPicture(prepared, entry.sourcePath, converted.path(), entry.sizeTag)
                      : imaging::kErrorFileWrite;
    if (r == 0 && ShouldContinue() && MissingOrEmpty(converted.path())) {
      dropSound();
      ++result.failed;
      if (ReportMessage(ui, entry.sourcePath.string(), app::message::kConvertFailed, std::nullopt,
                        app::BoxStyle::OkCancel, true, 0) == app::kIdCancel) {
        continue_.store(false);
        break;
      }
      continue;
    }
    if (r == 0 && ShouldContinue())
      r = PublishPicture(converted, picture, n, entry, soundPublished, sound, makeSound, name);
    if (r != 0 && ShouldContinue()) {
      ++result.failed;
      if (ReportMessage(ui, entry.sourcePath.string(), app::message::kConvertFailed, std::nullopt,
                        app::BoxStyle::OkCancel, true, r) == app::kIdCancel) {
        dropSound();
        continue_.store(false);
        break;
      }
      continue;  // the entry's sound file stays
    }
    if (!ShouldContinue()) {
      dropSound();  // stopped before the picture was published: nothing of it stays
      break;
    }
    written.push_back(picture);
    if (soundPublished) writtenSounds.push_back(name(n, "wav"));
    ui.OnPictureWritten(picture, entry.sourcePath);
  }

  if (!ShouldContinue()) {
    // Rolled back: the pictures this batch published and their sound
    // files. Files that were in the folder before, or that another batch
    // wrote meanwhile, are never touched.
    result.cancelled = true;
    for (const fs::path& published : written) RemoveQuietly(published);
    for (const fs::path& published : writtenSounds) RemoveQuietly(published);
  } else {
    result.converted = static_cast<int>(written.size());
  }
  sink_ = previousSink;
  return result;
}

}  // namespace conveyor::convert
