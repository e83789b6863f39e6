// The batch: every entry of the Selected Files List into one folder.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "convert/ConversionEngine.h"
#include "convert/Numbering.h"
#include "convert/SourceFailure.h"
#include "files/SafeFiles.h"
#include "imaging/Operations.h"

namespace conveyor::convert {
namespace {

namespace fs = std::filesystem;

// Who owns `path` itself (a link, not what it points to): a user's name, or
// their number when the system knows no name for it.
std::string OwnerOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "unknown";
  if (const passwd* user = ::getpwuid(st.st_uid)) return user->pw_name;
  return "uid " + std::to_string(st.st_uid);
}

// Can the folder take a new file? Probed with a new file of ours that is
// dropped again, so no existing file can be touched. 0 or the errno.
int FolderTakesFiles(int folder) {
  const auto probe = files::NewFile::Create(folder, kDcfPrefix, "jpg");
  return probe ? 0 : probe.error();
}

// A file this batch gave a name, as it was then: the roll-back removes the
// name only while it is still this file.
struct Published {
  fs::path path;
  dev_t device = 0;
  ino_t inode = 0;
  bool picture = true;
};

Published Identity(const fs::path& path, int fd, bool picture) {
  struct stat st {};
  Published published{path, 0, 0, picture};
  if (::fstat(fd, &st) == 0) published.device = st.st_dev, published.inode = st.st_ino;
  return published;
}

// Removes `file` from the folder when it still is the file published, and
// says what became of it in `result`.
void RollBack(int folder, const Published& file, BatchResult& result) {
  const auto removed = [&] { ++(file.picture ? result.removedPictures : result.removedSounds); };
  const auto kept = [&](std::string why) {
    result.notRemoved.push_back({file.path, std::move(why), file.picture});
  };
  const std::string name = file.path.filename().string();
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return removed();  // gone already (the folder too, maybe)
    return kept(files::Describe(errno));
  }
  if (st.st_dev != file.device || st.st_ino != file.inode)
    return kept("another file has its name now, so it was left alone");
  if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT)
    return kept(files::Describe(errno));
  removed();
}

// Message 621 for `prefix` (none: the folder), with the code it always
// showed and what is known of why.
int ReportFailed(BatchUi& ui, const std::optional<std::string>& prefix, app::BoxStyle style,
                 const Failure& failure) {
  app::Message message = app::MakeMessage(prefix, app::message::kConvertFailed, std::nullopt, style,
                                          true, failure.code);
  return ui.ReportFailure(message, failure);
}

bool Empty(const std::optional<files::NewFile>& file) {
  struct stat st {};
  return !file || ::fstat(file->fd(), &st) != 0 || st.st_size == 0;
}

// Publishes the converted picture as `picture` (number n). When another
// batch took the number meanwhile, picture and sound move together to the
// next free number; the sound is made anew, since it names its picture.
// 0, or the errno of a publication that could not be made.
template <class MakeSound, class Name>
int PublishPicture(files::NewFile& converted, fs::path& picture, unsigned& n,
                   const SelectedFileEntry& entry, bool soundPublished,
                   std::optional<files::NewFile>& sound, const MakeSound& makeSound,
                   const Name& name, int folderFd) {
  const fs::path folder = picture.parent_path();
  for (;;) {
    const int published = converted.Publish(picture.filename().string());
    if (published == 0) return 0;
    if (published != EEXIST) return published;
    unsigned next = n;
    for (;;) {
      next = FindFreeNumber(folder, kDcfPrefix, "jpg", "wav", 4, next + 1);
      if (next > kMaxDcfNumber) return EEXIST;
      if (!soundPublished) break;
      if (makeSound(entry, next, sound) != 0) return EIO;
      const int moved = sound->Publish(name(next, "wav").filename().string());
      if (moved == 0) {
        ::unlinkat(folderFd, name(n, "wav").filename().c_str(), 0);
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
  if (!std::exchange(begun_, false)) {  // once, before anything else
    keep_.store(false);
    continue_.store(true);
  }
  ProgressSink* const previousSink = sink_;
  sink_ = &ui;
  const std::string folder = app::WithoutTrailingSeparator(settings.TwainPath);
  // One job is one core: no helper thread for the reduction either.
  std::optional<imaging::OneThreadOnly> oneCore;
  if (jobs_ == 1) oneCore.emplace();

  // The folder is made first, then opened once: every file of the batch is
  // created and named relative to it, then probed (never a file beside it).
  if (files::FolderNotMade notMade; !EnsureFolder(folder, ui, wholeFolder_, &notMade)) {
    result.folderNotMade = notMade;
    sink_ = previousSink;
    return result;
  }
  const auto folderFd = files::OpenFolder(folder);
  const int probed = folderFd ? FolderTakesFiles(folderFd->get()) : folderFd.error();
  if (probed != 0) {
    Failure refused;
    refused.kind = FailureKind::kFolderRefused;
    refused.file = folder;
    if (const int lost = folderFd ? DestinationLost(folderFd->get(), probed)
                                  : (IsUnreachable(probed) ? probed : 0)) {
      refused = DestinationGoneFailure(folder, lost, 0);
      refused.file = folder;
      result.destinationGone = true;
    } else if (!folderFd && folderFd.error() == files::kLinkOfAnotherUser) {
      refused.kind = FailureKind::kFolderLinkOfAnotherUser;
      refused.detail = OwnerOf(folder);
    }
    ReportFailed(ui, std::nullopt, app::BoxStyle::Ok, refused);
    sink_ = previousSink;
    return result;
  }
  const int count = static_cast<int>(entries.size());
  if (count < 1 ||
      (settings.PathSave != settings.TwainPath && !EnsureFolder(settings.PathSave, ui))) {
    sink_ = previousSink;
    return result;
  }
  files::RemoveStaleTemporaries(folder, kDcfPrefix);  // left by runs that were killed
  if (!ShouldContinue()) {  // stopped while the destination was prepared: nothing was written
    result.stoppedKeeping = keep_.load();
    result.cancelled = !result.stoppedKeeping;
    sink_ = previousSink;
    return result;
  }

  const std::tm batchTime = clock();
  std::vector<Published> written;  // pictures this batch published, and the sounds beside them
  std::vector<Published> writtenSounds;
  const auto name = [&](unsigned number, std::string_view extension) {
    return fs::path(folder) / DcfName(kDcfPrefix, 4, number, extension);
  };
  // The entry's memo as a camera sound file for `number`, in a temporary
  // file of ours; its result and where it is. Why it failed, when the
  // writer could tell, goes to `memoProblem`.
  const int dir = folderFd->get();
  const auto unlinkName = [dir](const fs::path& path) {
    ::unlinkat(dir, path.filename().c_str(), 0);
  };
  std::string memoProblem;
  int memoError = 0;  // the errno of a sound file that could not be made or named
  const auto makeSound = [&](const SelectedFileEntry& entry, unsigned number,
                             std::optional<files::NewFile>& sound) {
    sound.reset();
    memoProblem.clear();
    memoError = 0;
    auto file = files::NewFile::Create(dir, kDcfPrefix, "wav");
    if (!file) memoError = file.error();
    if (!file || soundWriter_ == nullptr) return 1;
    sound.emplace(std::move(*file));
    const int made = soundWriter_->Write(sound->fd(), entry.soundPath, number, batchTime);
    if (made != 0) memoProblem = soundWriter_->Problem();
    return made;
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
      // Memory is shared in list order, the order the pictures are written.
      auto hold =
          std::make_shared<imaging::MemoryBudget::Hold>(imaging::MemoryBudget::Shared().Join());
      ahead.push_back(std::async(std::launch::async, [this, next, fill, hold] {
        const imaging::OneThreadOnly alone;  // the jobs share the cores
        return PreparePicture(next->sourcePath, next->sizeTag, kScreennailSize, kThumbnailSize,
                              fill, {}, hold.get());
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
    std::optional<files::NewFile> sound;
    bool soundPublished = false;
    if (withSound) {
      int soundResult = makeSound(entry, n, sound);
      // Whatever the writer left is the entry's sound file, as it always was;
      // a number taken meanwhile by another batch moves it to the next one.
      for (int tries = 0; !Empty(sound); ++tries) {
        const int published = sound->Publish(name(n, "wav").filename().string());
        if (published == 0) {
          soundPublished = true;
          break;
        }
        if (published != EEXIST || tries > static_cast<int>(kMaxDcfNumber)) {
          if (published != EEXIST) memoError = published;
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
      if (soundResult != 0 && ShouldContinue()) {
        if (const int lost = DestinationLost(dir, memoError)) {
          // Said once, for the folder: no picture after it could be written.
          result.destinationGone = true;
          ++result.failed;
          Failure gone = DestinationGoneFailure(folder, lost, 1);
          gone.file = entry.sourcePath;
          ReportFailed(ui, entry.sourcePath.string(), app::BoxStyle::OkCancel, gone);
          break;
        }
      }
      if (soundResult != 0) {
        ++result.failed;
        Failure memo;
        memo.kind = FailureKind::kMemo;
        memo.code = 1;
        memo.detail = memoProblem.empty() ? kMemoNotWritten : memoProblem;
        memo.file = entry.soundPath;
        // Cancel ends the batch but keeps everything written so far.
        const int answer = ReportFailed(ui, name(n, "wav").string(), app::BoxStyle::OkCancel, memo);
        if (answer == app::kIdCancel || answer == app::kIdStopKeeping) break;
      }
    }
    const auto dropSound = [&] {
      if (soundPublished) unlinkName(name(n, "wav"));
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
    const std::string note = std::move(prepared.note);  // committing gives the rest back
    auto converted = files::NewFile::Create(dir, kDcfPrefix, "jpg");
    Failure failure =
        converted
            ? CommitPicture(prepared, entry.sourcePath, converted->fd(), entry.sizeTag)
            : WriteFailure(converted.error(), imaging::kErrorFileWrite, FailureKind::kNotCreated);
    failure.file = entry.sourcePath;
    // A destination that is gone ends the batch with one box: every later
    // picture would fail the same way, and nothing there can be removed.
    const auto endIfGone = [&](int writeError) {
      if (!failure.failed() || failure.kind == FailureKind::kStopped || !ShouldContinue())
        return false;
      const int lost = DestinationLost(dir, writeError);
      if (lost == 0) return false;
      result.destinationGone = true;
      ++result.failed;
      failure = DestinationGoneFailure(folder, lost, failure.code);
      failure.file = entry.sourcePath;
      ReportFailed(ui, entry.sourcePath.string(), app::BoxStyle::OkCancel, failure);
      return true;
    };
    if (endIfGone(!converted                                ? converted.error()
                  : failure.kind == FailureKind::kCameEmpty ? failure.error
                                                            : 0))
      break;
    // Nothing written and no code to show: the entry's sound goes too.
    const bool notWritten = failure.failed() && failure.code == 0;
    if (notWritten && ShouldContinue()) {
      dropSound();
      ++result.failed;
      const int answer =
          ReportFailed(ui, entry.sourcePath.string(), app::BoxStyle::OkCancel, failure);
      if (answer == app::kIdCancel) {
        continue_.store(false);
        break;
      }
      if (answer == app::kIdStopKeeping) break;
      continue;
    }
    if (notWritten) failure = {};  // stopped meanwhile: nothing to report
    bool published = false;
    if (!failure.failed() && ShouldContinue()) {
      const int refused = beforePublish ? beforePublish(converted->fd()) : 0;
      const int r = refused != 0 ? refused
                                 : PublishPicture(*converted, picture, n, entry, soundPublished,
                                                  sound, makeSound, name, dir);
      published = r == 0;
      if (!published) failure = SystemFailure(r);
      failure.file = entry.sourcePath;
      if (!published && endIfGone(r)) break;
    }
    if (published) {
      // Known to the roll-back at once: a stop that came while it was being
      // published removes it too.
      written.push_back(Identity(picture, converted->fd(), true));
      if (soundPublished && sound)
        writtenSounds.push_back(Identity(name(n, "wav"), sound->fd(), false));
    }
    if (failure.failed() && ShouldContinue()) {
      ++result.failed;
      const int answer =
          ReportFailed(ui, entry.sourcePath.string(), app::BoxStyle::OkCancel, failure);
      if (answer == app::kIdCancel) {
        dropSound();
        continue_.store(false);
        break;
      }
      if (answer == app::kIdStopKeeping) break;  // what was written stays, as on OK
      continue;                                  // the entry's sound file stays
    }
    if (!ShouldContinue()) {
      if (!published)
        dropSound();  // stopped before the picture was published
      else if (keep_.load())
        ui.OnPictureWritten(picture, entry.sourcePath);  // kept
      if (published && keep_.load() && !note.empty()) ui.OnNote(entry.sourcePath, note);
      break;
    }
    ui.OnPictureWritten(picture, entry.sourcePath);
    if (!note.empty()) ui.OnNote(entry.sourcePath, note);
  }

  ui.BeforeFinish();  // a stop asked for until now still rolls the batch back
  if (!ShouldContinue() && !keep_.load()) {
    // Rolled back: the pictures this batch published and their sound
    // files. Files that were in the folder before, or that another batch
    // wrote meanwhile, are never touched; what stays is told.
    result.cancelled = true;
    for (const Published& published : written) RollBack(dir, published, result);
    for (const Published& published : writtenSounds) RollBack(dir, published, result);
  } else {
    result.stoppedKeeping = !ShouldContinue();
    result.converted = static_cast<int>(written.size());
  }
  sink_ = previousSink;
  return result;
}

}  // namespace conveyor::convert
