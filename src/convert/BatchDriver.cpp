// The batch: every entry of the Selected Files List into one folder.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "convert/ConversionEngine.h"
#include "convert/Numbering.h"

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

}  // namespace

BatchResult ConversionEngine::ConvertFiles(const std::vector<SelectedFileEntry>& entries,
                                           app::AppSettings& settings, BatchUi& ui) {
  BatchResult result;
  ProgressSink* const previousSink = sink_;
  sink_ = &ui;
  const std::string folder = app::WithoutTrailingSeparator(settings.TwainPath);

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
  continue_.store(true);
  const int count = static_cast<int>(entries.size());
  if (count < 1 ||
      (settings.PathSave != settings.TwainPath && !EnsureFolder(settings.PathSave, ui))) {
    sink_ = previousSink;
    return result;
  }

  const std::tm batchTime = clock();
  std::vector<fs::path> written;
  for (int i = 0; i < count && ShouldContinue(); ++i) {
    const SelectedFileEntry& entry = entries[static_cast<std::size_t>(i)];
    const unsigned n = FindFreeNumber(folder, kDcfPrefix, "jpg", "wav", 4, 1);
    if (n > kMaxDcfNumber || n < 1) {
      result.numbersExhausted = true;
      break;
    }
    ui.OnEntry(i, count);
    const fs::path soundFile = fs::path(folder) / DcfName(kDcfPrefix, 4, n, "wav");
    if (entry.soundMark == SoundMark::SoundDimmed) {
      const int soundResult = soundWriter_ != nullptr
                                  ? soundWriter_->Write(soundFile, entry.soundPath, n, batchTime)
                                  : 1;
      if (soundResult != 0) {
        ++result.failed;
        // Cancel ends the batch but keeps everything written so far.
        if (ReportMessage(ui, soundFile.string(), app::message::kConvertFailed, std::nullopt,
                          app::BoxStyle::OkCancel, true, 1) == app::kIdCancel)
          break;
      }
    }
    const fs::path picture = fs::path(folder) / DcfName(kDcfPrefix, 4, n, "jpg");
    if (settings.DebugMode & app::kDebugStatusPerPicture) {
      std::string text =
          std::to_string(i + 1) + " / " + std::to_string(count) + "  " + entry.sourcePath.string();
      if (settings.DebugMode & app::kDebugStatusWithDestination) text += " -> " + picture.string();
      ui.OnStatus(i + 1, text);
    }
    settings.JpegQualityThum = 50;
    const int r =
        ConvertPicture(entry.sourcePath, picture, entry.sizeTag, kScreennailSize, kThumbnailSize,
                       static_cast<imaging::ColorRef>(settings.JpegBaseColor));
    if (r == 0 && ShouldContinue() && MissingOrEmpty(picture)) {
      RemoveQuietly(picture);
      RemoveQuietly(soundFile);
      ++result.failed;
      if (ReportMessage(ui, entry.sourcePath.string(), app::message::kConvertFailed, std::nullopt,
                        app::BoxStyle::OkCancel, true, 0) == app::kIdCancel) {
        continue_.store(false);
        break;
      }
      continue;
    }
    if (r != 0 && ShouldContinue()) {
      ++result.failed;
      if (ReportMessage(ui, entry.sourcePath.string(), app::message::kConvertFailed, std::nullopt,
                        app::BoxStyle::OkCancel, true, r) == app::kIdCancel) {
        RemoveQuietly(soundFile);
        continue_.store(false);
        break;
      }
      continue;  // the entry's sound file stays
    }
    written.push_back(picture);
    if (ShouldContinue()) ui.OnPictureWritten(picture, entry.sourcePath);
  }

  if (!ShouldContinue()) {
    // Rolled back: the pictures of this batch and their sound files. Files
    // that were in the folder before are never touched.
    result.cancelled = true;
    for (const fs::path& picture : written) {
      RemoveQuietly(picture);
      std::string sound = picture.string();
      sound.replace(sound.size() - 3, 3, "wav");
      RemoveQuietly(sound);
    }
  } else {
    result.converted = static_cast<int>(written.size());
  }
  sink_ = previousSink;
  return result;
}

}  // namespace conveyor::convert
