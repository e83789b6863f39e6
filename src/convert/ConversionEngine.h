#pragma once

#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Messages.h"
#include "app/Settings.h"
#include "convert/ExifTagSet.h"
#include "convert/Failure.h"
#include "convert/SelectedFileEntry.h"
#include "convert/SizeTag.h"
#include "files/SafeFiles.h"
#include "formats/ExifImage.h"
#include "formats/IfdReader.h"
#include "imaging/MemoryBudget.h"
#include "imaging/Picture.h"

namespace conveyor::convert {

// What the engine tells a user interface while it works. Called on the
// engine's thread.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void OnProgress(int percent) = 0;
};

// Everything a batch needs from a user interface: progress, questions
// (message boxes answered with a button id), status texts. Called on the
// batch's thread; a window answers questions on its own thread while the
// batch waits.
class BatchUi : public ProgressSink, public app::MessageSink {
 public:
  // A status text for the help line (DebugMode 0x10/0x20), with the entry's
  // 1-based index.
  virtual void OnStatus(int index, const std::string& text) { (void)index, (void)text; }
  // Entry `index` (0-based) of `count` is about to start.
  virtual void OnEntry(int index, int count) { (void)index, (void)count; }
  // A picture was written and recorded for the batch.
  virtual void OnPictureWritten(const std::filesystem::path& picture,
                                const std::filesystem::path& source) {
    (void)picture, (void)source;
  }
  // Said of the picture just written (PreparedPicture::note).
  virtual void OnNote(const std::filesystem::path& source, const std::string& note) {
    (void)source, (void)note;
  }
  // The last entry is done; whether the batch is kept is decided next. A
  // user interface that is still asking whether to stop may wait here.
  virtual void BeforeFinish() {}
  // An entry failed (or the destination did): `message` is the system's
  // 621, `failure` what is known of why. Answered as Show answers.
  virtual int ReportFailure(const app::Message& message, const Failure& failure) {
    (void)failure;
    return Show(message);
  }
};

// Writes the camera sound file for an entry's memo (WAVE conversion and its
// Exif chunks) into `soundFile`, a new empty file of ours open for writing.
// Returns 0 when the file was completed.
class SoundMemoWriter {
 public:
  virtual ~SoundMemoWriter() = default;
  virtual int Write(int soundFile, const std::filesystem::path& memo, unsigned number,
                    const std::tm& batchTime) = 0;
  // Why the last Write failed, in words; empty when it cannot tell.
  virtual std::string Problem() const { return {}; }
};

// A file of the batch that its roll-back could not remove: it is still
// there (or cannot be known not to be).
struct NotRemoved {
  std::filesystem::path file;
  std::string why;      // in words: the system's reason, or what has its name now
  bool picture = true;  // else the sound file beside a picture
};

struct BatchResult {
  int converted = 0;              // pictures written and kept
  int failed = 0;                 // entries reported with message 621
  bool cancelled = false;         // the batch was stopped and rolled back
  bool stoppedKeeping = false;    // stopped, keeping what was written so far
  bool numbersExhausted = false;  // the next free number was above 1000
  bool destinationGone = false;   // the destination could not be reached any more
  // The destination folder could not be made: why, and at which level.
  std::optional<files::FolderNotMade> folderNotMade;
  // What the roll-back did: pictures and sound files removed, and what it
  // could not remove, with why.
  int removedPictures = 0;
  int removedSounds = 0;
  std::vector<NotRemoved> notRemoved;
};

inline constexpr SizeTag kScreennailSize = MakeSizeTag(320, 240);
inline constexpr SizeTag kThumbnailSize = MakeSizeTag(160, 120);
// The largest side of a source: a JPEG is decoded at the DCT scale that
// covers the target and streamed into the reduction, so its size costs
// little memory; a BMP is read whole.
inline constexpr int kMaxJpegSide = 16384;
inline constexpr int kMaxBitmapSide = 8192;  // also the picture module's formats
constexpr int MaxSourceSide(bool jpeg) { return jpeg ? kMaxJpegSide : kMaxBitmapSide; }
// ConvertPicture's code for a progressive JPEG it was asked to copy unchanged.
inline constexpr int kCodeProgressive = 3;
// ConvertPicture's code for a JPEG of several scans (progressive) so large
// that libjpeg would hold more than kMaxDecodeBytes while decoding it: a
// baseline JPEG streams, one of several scans is kept whole as coefficients.
inline constexpr int kCodeDecodeTooLarge = 4;
inline constexpr std::uint64_t kMaxDecodeBytes = std::uint64_t{48} << 20;

// The part of a conversion that needs nothing of the destination: the
// pictures to write, or what says why there are none.
struct PreparedPicture {
  Failure failure;     // its code as ConvertPicture returns it
  bool write = false;  // the three pictures are ready
  bool copy = false;   // SizeTag 0: the source is copied as it is
  imaging::Picture main, screennail, thumbnail;
  Placement placement;
  // Encoded ahead, off the batch's thread: they depend on nothing the
  // batch decides (number, time, Exif).
  std::vector<std::uint8_t> mainJpeg, screennailJpeg;
  std::uint32_t mainWidth = 0, mainHeight = 0;
  // The source's Exif data, read once here for its orientation and handed
  // to the writer for the tags it carries over (null: none).
  std::unique_ptr<formats::IfdReader> exif;
  // What the user is told beside the written picture (a TIFF's other
  // pages, not converted); empty: nothing.
  std::string note;
};

// The conversion engine: the per-picture conversion and what it needs (the
// Exif image object, the screennail of the picture being written, the
// continue flag that a cancel clears from any thread).
class ConversionEngine {
 public:
  explicit ConversionEngine(ProgressSink* sink = nullptr) : sink_(sink) {}

  // Converts one picture file into a camera picture at `destination`.
  // 0: done, or nothing to do (cancelled, source over its largest side); else
  // an imaging error code, kCodeProgressive, or a system error number of
  // the plain copy that SizeTag 0 asks for.
  int ConvertPicture(const std::filesystem::path& source, const std::filesystem::path& destination,
                     SizeTag sizeTag, SizeTag screennailSize, SizeTag thumbnailSize,
                     imaging::ColorRef fillColor);

  // ConvertPicture in two steps. PreparePicture reads only the source (and
  // the continue flag), so any number of them may run on other threads;
  // `progress` (may be empty) gets its percentages. CommitPicture writes the
  // file, with the Exif of the source, on the batch's thread, into
  // `destination`: a new file of ours, open for writing, written only
  // through this descriptor. What preparing holds comes out of `hold` (a
  // part of the shared memory budget taken in list order; none: one of its
  // own), waiting while the others hold too much. No failure: written. A failure with code 0:
  // nothing written, and nothing for the message to show (too large, a
  // full disk, stopped); else its code is as ConvertPicture returns it.
  PreparedPicture PreparePicture(const std::filesystem::path& source, SizeTag sizeTag,
                                 SizeTag screennailSize, SizeTag thumbnailSize,
                                 imaging::ColorRef fillColor,
                                 const std::function<void(int)>& progress,
                                 imaging::MemoryBudget::Hold* hold = nullptr) const;
  Failure CommitPicture(PreparedPicture& prepared, const std::filesystem::path& source,
                        int destination, SizeTag sizeTag);

  // Scales `source` (whose size is taken as sourceWidth x sourceHeight) to
  // fit width x height without distortion and letterboxes it on a frame of
  // `fillColor`. With `placement` (the main picture) and a height other
  // than 480 the target is chosen automatically and may change. A source
  // stored in another `orientation` (Exif 2..8) is turned upright after it
  // is scaled; sourceWidth x sourceHeight is then the upright size. Empty
  // when it had to grow and the enlarging module is missing.
  static imaging::Picture FitToTarget(const imaging::Picture& source, float sourceWidth,
                                      float sourceHeight, float& width, float& height,
                                      Placement* placement, imaging::ColorRef fillColor,
                                      int orientation = 1);

  // The camera tag set and the file, for the picture in the descriptor.
  bool WriteExifFile(SizeTag sizeTag, const Placement& placement,
                     const std::filesystem::path& source);

  // Converts every entry in order into settings.TwainPath: pictures
  // "Krvi%04d.jpg" with the lowest free numbers and, for entries marked
  // SoundDimmed, their sound files "Krvi%04d.wav". A cancel rolls back the
  // pictures of this batch and their sound files.
  BatchResult ConvertFiles(const std::vector<SelectedFileEntry>& entries,
                           app::AppSettings& settings, BatchUi& ui);
  // Stops the running batch at its next check; safe from any thread and
  // from a signal handler.
  void CancelBatch() {
    keep_.store(false);
    continue_.store(false);
  }
  // Stops the running batch at its next check, keeping the pictures (and
  // their memos) written so far; a cancel before or after it still rolls
  // the batch back.
  void StopKeeping() {
    keep_.store(true);
    bool running = true;
    if (!continue_.compare_exchange_strong(running, false)) keep_.store(false);
  }
  // Sets the continue flag for the next ConvertFiles, once: a stop from now
  // on is honoured, also one that comes while the destination is prepared.
  // ConvertFiles sets it itself at its start when the caller did not.
  void BeginBatch() {
    keep_.store(false);
    continue_.store(true);
    begun_ = true;
  }
  void SetSoundMemoWriter(SoundMemoWriter* writer) { soundWriter_ = writer; }
  // How many pictures a batch prepares at once (decoding and scaling on
  // other threads, writing in list order on its own): 1 is sequential.
  void SetJobs(int jobs) { jobs_ = jobs < 1 ? 1 : jobs; }
  int jobs() const { return jobs_; }
  // Whether a missing destination is made with every missing level (the
  // default save folder; `--parents`), or only its last one.
  void SetMakeWholeFolder(bool whole) { wholeFolder_ = whole; }
  // One per core.
  static int DefaultJobs();

  void SetContinue(bool value) { continue_.store(value); }
  bool ShouldContinue() const { return continue_.load(); }

  formats::ExifImage& exifImage() { return exifImage_; }
  // Called with a converted picture's descriptor before it is given its
  // name: an errno fails the naming as the file system would. Tests make a
  // destination fail with it; empty in use.
  std::function<int(int file)> beforePublish;
  // The local time written as DateTime; replaceable for tests.
  std::function<std::tm()> clock = LocalNow;

 private:
  static std::tm LocalNow();
  void Report(int percent);

  ProgressSink* sink_;
  SoundMemoWriter* soundWriter_ = nullptr;
  int jobs_ = 1;
  bool wholeFolder_ = false;
  std::atomic<bool> continue_{true};
  std::atomic<bool> keep_{false};  // the stop keeps what was written
  bool begun_ = false;             // BeginBatch was called for the next batch
  static_assert(std::atomic<bool>::is_always_lock_free, "CancelBatch must be async-signal-safe");
  formats::ExifImage exifImage_;
  std::span<const std::uint8_t> screennailPixels_;
};

}  // namespace conveyor::convert
