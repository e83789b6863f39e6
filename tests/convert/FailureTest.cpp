// What a failed entry carries to the user interfaces: the kind of failure,
// made by the batch where it was found, and the words each kind is said in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "BatchBench.h"
#include "convert/ConversionEngine.h"
#include "convert/DcfSoundMemoWriter.h"
#include "convert/FailureReason.h"
#include "convert/SourceFailure.h"
#include "files/SafeFiles.h"
#include "formats/JpegWriter.h"
#include "imaging/Operations.h"
#include "imaging/PictureIo.h"
#include "sound/SoundMemo.h"
#include "sound/WaveFixture.h"
#include "support/LibjpegEncode.h"
#include "support/PictureFiles.h"
#include "support/TempDir.h"
#include "support/TestData.h"
#include "support/TestPictures.h"
#include "support/Tmpfs.h"

namespace conveyor::convert {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Builds a failure from the fields most kinds need; sizes, bytes and limit keep their defaults.
// Measured() adds those on top.
Failure Make(FailureKind kind, int code = 0, int error = 0, std::string detail = {},
             fs::path file = {}) {
  Failure failure;
  failure.kind = kind;
  failure.code = code;
  failure.error = error;
  failure.detail = std::move(detail);
  failure.file = std::move(file);
  return failure;
}

// The unit of limit depends on the kind: pixels a side for kTooLarge, bytes for the kinds that
// speak of file length or memory. Passing 0 for width and height means the sides are not known.
Failure Measured(FailureKind kind, std::string detail, int width, int height, std::uint64_t bytes,
                 std::uint64_t limit) {
  Failure failure = Make(kind, 0, 0, std::move(detail));
  failure.width = width;
  failure.height = height;
  failure.bytes = bytes;
  failure.limit = limit;
  return failure;
}

// 64 bits wide, so products such as 300 * kMiB are worked out in the type that Failure's byte
// counts are given in.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The words come from the value alone: the files named here do not exist,
// and a kind is said the same whatever is (or is not) on the disk.
TEST(FailureSentence, EachKindInItsOwnWords) {
  // Sizes are said in MiB rounded up: 96 MiB and one byte reads as 97, and 518 MiB less five bytes
  // as 518. A picture just over a limit is therefore never said to need exactly the limit. Where
  // both sides are 0 the sentence leaves the dimensions out instead of printing 0 x 0.
  const struct {
    const char* name;
    // The system's own words are taken from error for kDiskFull but from code for kSystem.
    // kNotCreated and kCameEmpty also carry an error here, yet keep their fixed sentence. detail
    // holds whatever the kind needs: a format, an owner or a memo's problem.
    Failure failure;
    std::string said;
  } cases[] = {
      {"nothing failed", Make(FailureKind::kNone), ""},
      {"stopped", Make(FailureKind::kStopped), ""},
      {"a code without words", Make(FailureKind::kUnknown, -3), ""},
      {"folder refused", Make(FailureKind::kFolderRefused),
       "The destination folder does not take new files (it is read-only, or not yours)."},
      {"folder a link of another user's", Make(FailureKind::kFolderLinkOfAnotherUser, 0, 0, "ann"),
       "The destination folder is a symbolic link that belongs to another user (ann), so it is "
       "not followed."},
      {"replaced meanwhile", Make(FailureKind::kReplacedMeanwhile, -3),
       "Another program replaced the file while it was being written, so it was not given a "
       "camera file's name."},
      {"missing", Make(FailureKind::kMissing, -10, 0, {}, "/no/such.jpg"),
       "There is no such file."},
      {"a folder", Make(FailureKind::kFolder, -10, 0, {}, "/no/such.jpg"),
       "It is a folder, not a picture."},
      {"a FIFO", Make(FailureKind::kNotRegular, -10),
       "It is not a regular file (a FIFO, a device or a socket), so it is not read."},
      {"not readable", Make(FailureKind::kNoPermission, -10),
       "It may not be read (permission denied)."},
      {"read failed", Make(FailureKind::kReadFailed, -11), "Reading it failed."},
      {"cut short", Make(FailureKind::kCorrupt, -7), "Its data is cut short or corrupt."},
      {"not a picture", Make(FailureKind::kNotAPicture, -9),
       "It is not a picture this program can read (JPEG, BMP, PNG, WebP, HEIF, AVIF, JPEG XL, "
       "camera RAW or TIFF)."},
      {"not copyable", Make(FailureKind::kNotCopyable, -9),
       "Only a baseline JPEG can be copied unchanged (--size copy)."},
      {"progressive copy", Make(FailureKind::kProgressiveCopy, kCodeProgressive),
       "It is a progressive JPEG, which cameras cannot show unchanged; convert it to a camera "
       "size instead (--size copy takes only a baseline JPEG)."},
      {"decoding needs too much",
       Measured(FailureKind::kDecodeTooLarge, {}, 6000, 4000, 96 * kMiB + 1, kMaxDecodeBytes),
       "It is a progressive JPEG of 6000 x 4000 pixels, which would need 97 MiB to decode; those "
       "needing up to 48 MiB are taken. Save it as a baseline JPEG first."},
      {"decoding needs too much, sides unknown",
       Measured(FailureKind::kDecodeTooLarge, {}, 0, 0, 50 * kMiB, kMaxDecodeBytes),
       "It is a progressive JPEG, which would need 50 MiB to decode; those needing up to 48 MiB "
       "are taken. Save it as a baseline JPEG first."},
      {"too many scans", Make(FailureKind::kTooManyScans, imaging::kErrorTooManyScans),
       "It is a JPEG of more than 256 scans, where cameras and editors write a few dozen at most; "
       "so many would keep the decoder busy for minutes, so it is not decoded."},
      {"a HEIF grid that does not hold together",
       Make(FailureKind::kBadHeifGrid, imaging::kErrorBadHeifGrid),
       "It is a HEIF whose grid of tiles is inconsistent (the tiles it names do not make up the "
       "picture it declares), so it is not decoded."},
      {"too large", Measured(FailureKind::kTooLarge, "JPEG", 16400, 64, 0, kMaxJpegSide),
       "It is 16400 x 64 pixels; JPEG pictures up to 16384 a side are taken."},
      {"too large a bitmap", Measured(FailureKind::kTooLarge, "PNG", 9000, 10, 0, kMaxBitmapSide),
       "It is 9000 x 10 pixels; PNG pictures up to 8192 a side are taken."},
      {"too long a file",
       Measured(FailureKind::kFileTooLarge, "WebP", 0, 0, 300 * kMiB, 256 * kMiB),
       "It is a WebP file of 300 MiB; those up to 256 MiB are taken."},
      {"needs too much memory",
       Measured(FailureKind::kNeedsTooMuchMemory, "WebP", 8192, 8192, 518 * kMiB - 5, 128 * kMiB),
       "It is a WebP of 8192 x 8192 pixels that would need 518 MiB of memory to decode; a picture "
       "may take up to 128 MiB. Save it smaller, or as a JPEG (which is decoded at a reduced "
       "scale)."},
      {"needs too much memory, before its headers are read",
       Measured(FailureKind::kNeedsTooMuchMemory, "PNG", 0, 0, 130 * kMiB, 128 * kMiB),
       "It is a PNG that would need 130 MiB of memory to decode; a picture may take up to 128 "
       "MiB. Save it smaller, or as a JPEG (which is decoded at a reduced scale)."},
      {"bad size", Make(FailureKind::kBadSize, -13), "Its size is not one a picture can have."},
      {"no memory", Make(FailureKind::kNoMemory, -1), "There was not enough memory for it."},
      {"no picture module", Make(FailureKind::kNoPictureModule, -16),
       "PNG, WebP, HEIF, AVIF, JPEG XL, TIFF and camera RAW pictures are read by the picture "
       "module (conveyor-pictures.so), which is missing from the installation."},
      {"cannot enlarge", Make(FailureKind::kCannotEnlarge, -15),
       "It must be enlarged, and the enlarging module (conveyor-cubic.so) is missing from the "
       "installation."},
      {"disk full", Make(FailureKind::kDiskFull, 0, ENOSPC), "No space left on device."},
      {"quota used up", Make(FailureKind::kDiskFull, 0, EDQUOT), "Disk quota exceeded."},
      {"no file made", Make(FailureKind::kNotCreated, -14, EROFS),
       "The picture could not be written into the destination (is the disk full?)."},
      {"came out empty", Make(FailureKind::kCameEmpty, 0, EIO),
       "The picture file came out empty (is the destination failing?)."},
      {"a system error", Make(FailureKind::kSystem, EEXIST), "File exists."},
      {"the memo", Make(FailureKind::kMemo, 1, 0, "there is no such file", "/m/memo.wav"),
       "The sound memo /m/memo.wav was left out: there is no such file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FailureSentence(c.failure), c.said);
  }
}

// Answers every question OK and keeps each failure with its message.
class RecordingUi : public BatchUi {
 public:
  std::vector<app::Message> shown;  // messages that came without a failure
  // In order of arrival, which the tests with several entries rely on when they index it.
  std::vector<std::pair<app::Message, Failure>> failures;
  int Show(const app::Message& message) override {
    shown.push_back(message);
    return app::kIdOk;
  }
  // Keeps copies, so the tests can look at them after Run() has returned. Answering OK matters
  // where one batch has several bad entries: those tests need it to go on past the first failure.
  int ReportFailure(const app::Message& message, const Failure& failure) override {
    failures.emplace_back(message, failure);
    return app::kIdOk;
  }
  void OnProgress(int) override {}
};

// Noise hardly compresses, which two uses depend on: a file cut to a third ends inside its picture
// data, and a large one outgrows a small disk. The ASSERT leaves only this helper, not the test
// that called it.
void WriteNoisyJpeg(const fs::path& path, int width, int height) {
  imaging::Picture p = imaging::CreatePicture(width, height, 0);
  const Bytes noise = test::Noise(p.bgr.size(), 7);
  std::copy(noise.begin(), noise.end(), p.bgr.begin());
  ASSERT_TRUE(test::WriteJpegFile(path, {p.pixels(), p.width, p.height, true, true}, {}, 90));
}

// Flat grey keeps the file tiny however large its sides are, so only the declared size makes it
// costly. libjpeg holds all coefficients of a progressive picture at once, two bytes each: 6000 x
// 5000 comes to about 57 MiB, above the 48 MiB limit.
Bytes ProgressiveJpeg(int width, int height) {
  const Bytes grey(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 128);
  return test::EncodeWithLibjpeg(width, height, 1, JCS_GRAYSCALE, grey,
                                 [](jpeg_compress_struct& c) { jpeg_simple_progression(&c); });
}

struct Batch : BatchBench<RecordingUi, DcfSoundMemoWriter> {
  // The sound mark follows from the memo path, so an entry is marked as having sound exactly when
  // it names a memo.
  void Add(const fs::path& source, SizeTag tag = kTag640x480, const fs::path& memo = {}) {
    entries.push_back(
        {source, tag, memo, memo.empty() ? SoundMark::NoSound : SoundMark::SoundDimmed});
  }
};

// Each way a picture fails arrives as its own kind, with the code its
// message shows, for the source that failed.
TEST(BatchFailures, EachSourceFailsAsWhatItIs) {
  const struct {
    const char* name;
    // Some cases make nothing, which is how a missing source is set up. The FIFO has no writer, so
    // opening it for reading in the ordinary blocking way would hang the test; it has to be
    // recognised by its type.
    std::function<void(const fs::path&)> make;  // the source, at the path given
    // A camera size asks for a conversion and 0 for an unchanged copy. The same progressive
    // picture type therefore fails differently: for its decoding size in one case, for being
    // progressive in the other.
    SizeTag tag;
    FailureKind kind;
    int code;
  } cases[] = {
      {"missing", [](const fs::path&) {}, kTag640x480, FailureKind::kMissing, -10},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, kTag640x480,
       FailureKind::kFolder, -10},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, kTag640x480,
       FailureKind::kNotRegular, -10},
      {"not a picture",
       [](const fs::path& p) {
         test::WriteFileBytes(p, Bytes{'h', 'i'});
       },
       kTag640x480, FailureKind::kNotAPicture, imaging::kErrorInvalidFormat},
      {"cut short",
       [](const fs::path& p) {
         WriteNoisyJpeg(p, 320, 240);
         // A third of the noisy file still holds the headers, so it is recognised as a JPEG and
         // fails later, when its data runs out.
         fs::resize_file(p, fs::file_size(p) / 3);
       },
       kTag640x480, FailureKind::kCorrupt, imaging::kErrorCorrupt},
      {"too large", [](const fs::path& p) { WriteNoisyJpeg(p, kMaxJpegSide + 1, 16); }, kTag640x480,
       FailureKind::kTooLarge, 0},
      {"too much to decode",
       [](const fs::path& p) { test::WriteFileBytes(p, ProgressiveJpeg(6000, 5000)); }, kTag640x480,
       FailureKind::kDecodeTooLarge, kCodeDecodeTooLarge},
      {"more scans than any camera writes",
       [](const fs::path& p) { test::WriteFileBytes(p, test::ManyScanJpeg(64, 48, 11)); },
       kTag640x480, FailureKind::kTooManyScans, imaging::kErrorTooManyScans},
      {"a HEIF grid of one tile named twice",
       [](const fs::path& p) {
         fs::copy_file(test::DataFile("crafted/heif-grid-tile-twice.heic"), p);
       },
       kTag640x480, FailureKind::kBadHeifGrid, imaging::kErrorBadHeifGrid},
      {"a PNG too long to be read whole",
       [](const fs::path& p) {
         // Eight bytes of signature are enough to make it a PNG. The length alone then puts it
         // over the limit, by 1 MiB, and as the rest is a hole it takes almost no disk space.
         test::WriteFileBytes(p, Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
         fs::resize_file(p, imaging::SourceFile::kMaxStillBytes + kMiB);  // sparse
       },
       kTag640x480, FailureKind::kFileTooLarge, imaging::kErrorInvalidSize},
      {"copying a progressive JPEG",
       [](const fs::path& p) { test::WriteFileBytes(p, ProgressiveJpeg(64, 48)); }, 0,
       FailureKind::kProgressiveCopy, kCodeProgressive},
      {"copying what is no JPEG",
       [](const fs::path& p) {
         // Starts like a bitmap, a format that can be converted, to show that copying refuses
         // anything but a JPEG.
         test::WriteFileBytes(p, Bytes{'B', 'M', 0, 0});
       },
       0, FailureKind::kNotCopyable, imaging::kErrorInvalidFormat},
      {"copying a missing file", [](const fs::path&) {}, 0, FailureKind::kMissing,
       imaging::kErrorFileNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new batch for each case starts with an empty record and its own folder, so source.jpg can
    // be made again.
    Batch b;
    // Called .jpg whatever it holds, PNG, HEIF or folder, so the expected kinds cannot come from
    // the extension.
    const fs::path source = b.dir / "source.jpg";
    c.make(source);
    b.Add(source, c.tag);
    const BatchResult result = b.Run();
    EXPECT_EQ(result.failed, 1);
    // The failure has to come through ReportFailure alone; the same message through Show as well
    // would be told twice.
    EXPECT_TRUE(b.ui.shown.empty());
    ASSERT_EQ(b.ui.failures.size(), 1u);
    const auto& [message, failure] = b.ui.failures[0];
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_EQ(failure.code, c.code);
    EXPECT_EQ(failure.file, source);
    EXPECT_FALSE(failure.memo());
    EXPECT_FALSE(failure.destinationFull());
    EXPECT_EQ(message.number, app::message::kConvertFailed);
    EXPECT_EQ(message.prefix, source.string());
    // The number in the message and the one in the failure must agree, since an interface may use
    // either.
    EXPECT_EQ(message.code, c.code);
  }
}

// What was measured travels with the kind, so the words need no second
// look at the source.
TEST(BatchFailures, SizesTravelWithTheFailure) {
  Batch b;
  WriteNoisyJpeg(b.dir / "wide.jpg", kMaxJpegSide + 1, 16);
  test::WriteFileBytes(b.dir / "deep.jpg", ProgressiveJpeg(6000, 5000));
  b.Add(b.dir / "wide.jpg");
  b.Add(b.dir / "deep.jpg");
  b.Run();
  ASSERT_EQ(b.ui.failures.size(), 2u);
  const Failure& wide = b.ui.failures[0].second;
  EXPECT_EQ(FailureSentence(wide),
            "It is 16385 x 16 pixels; JPEG pictures up to 16384 a side are taken.");
  const Failure& deep = b.ui.failures[1].second;
  // The sides are those the JPEG declares, although it was refused before being decoded.
  EXPECT_EQ(std::pair(deep.width, deep.height), std::pair(6000, 5000));
  // Only the relation to the limit is fixed, not the number of bytes, so the estimate may change
  // without breaking this.
  EXPECT_GT(deep.bytes, kMaxDecodeBytes);
  EXPECT_EQ(deep.limit, kMaxDecodeBytes);
  // rfind with position 0 can match only at the start, which makes this a test of how the sentence
  // begins. The MiB figure after it is left open for the same reason as above.
  EXPECT_EQ(FailureSentence(deep).rfind("It is a progressive JPEG of 6000 x 5000 pixels, which", 0),
            0u)
      << FailureSentence(deep);
}

// A memo that cannot be made fails as the memo, with the writer's reason,
// and its picture is still written; a picture fails as a picture. Neither
// is told by a name: here the picture's own name ends in ".wav".
TEST(BatchFailures, AMemoFailsAsTheMemoAndAPictureAsThePicture) {
  // Two entries with opposite faults: a good picture with a bad memo, then a missing picture with
  // a good memo. Each must be reported once, and only for the half that failed.
  Batch b;
  WriteNoisyJpeg(b.dir / "song.wav", 64, 48);  // a JPEG, whatever its name
  test::WriteFileBytes(b.dir / "notes.wav", Bytes{'n', 'o', 't'});
  test::WriteFileBytes(b.dir / "memo.wav", test::Pcm(8000, 1, 8, std::vector<int>(800, 128)));
  b.Add(b.dir / "song.wav", kTag640x480, b.dir / "notes.wav");
  b.Add(b.dir / "missing.wav", kTag640x480, b.dir / "memo.wav");
  const BatchResult result = b.Run();
  // The entry with the bad memo still counts as converted, because its picture was written.
  EXPECT_EQ(result.converted, 1);
  ASSERT_EQ(b.ui.failures.size(), 2u);

  const auto& [memoMessage, memo] = b.ui.failures[0];
  EXPECT_TRUE(memo.memo());
  EXPECT_EQ(memo.kind, FailureKind::kMemo);
  EXPECT_EQ(memo.file, b.dir / "notes.wav");
  // The expected words come from MemoProblem itself, so the test follows the reason given there
  // and repeats no text.
  const std::optional<std::string> problem = sound::MemoProblem(b.dir / "notes.wav");
  ASSERT_TRUE(problem);
  EXPECT_EQ(memo.detail, *problem);
  // The message names the sound file that was to be written, while failure.file names the source
  // memo. For the picture below, the message names the source.
  EXPECT_EQ(memoMessage.prefix, (b.out / "Krvi0001.wav").string());
  EXPECT_EQ(memoMessage.code, 1);

  const auto& [pictureMessage, picture] = b.ui.failures[1];
  EXPECT_FALSE(picture.memo());
  EXPECT_EQ(picture.kind, FailureKind::kMissing);
  EXPECT_EQ(pictureMessage.prefix, (b.dir / "missing.wav").string());
  EXPECT_TRUE(fs::exists(b.out / "Krvi0001.jpg"));
}

TEST(BatchFailures, AFolderThatTakesNoFilesIsTheDestinationsFailure) {
  Batch b;
  // A regular file with the folder's name blocks it for root too, which taking away write
  // permission would not.
  test::WriteFileBytes(b.out, Bytes{1});  // a file where the folder should be
  // The source is missing as well, yet only the folder is reported: one failure, and no picture
  // blamed for it.
  b.Add(b.dir / "missing.jpg");
  b.Run();
  ASSERT_EQ(b.ui.failures.size(), 1u);
  const auto& [message, failure] = b.ui.failures[0];
  EXPECT_EQ(failure.kind, FailureKind::kFolderRefused);
  // An empty prefix, since the message concerns no particular source.
  EXPECT_FALSE(message.prefix);
  EXPECT_EQ(message.text, "The convert file can not be created.\n[0]");
}

// A destination folder that is another user's link names its owner; our
// file swapped by another program before it is named says so, not a bare
// code.
TEST(BatchFailures, AttacksAreSaidWithTheirOwnReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  Batch b;
  fs::create_directory(b.dir / "real");
  fs::create_directory_symlink(b.dir / "real", b.out);
  // lchown changes the link itself, where chown would follow it and change the real folder. The id
  // has no account, so the owner is reported by number instead of by name.
  ASSERT_EQ(::lchown(b.out.c_str(), 54321, 54321), 0);  // no such user here
  WriteNoisyJpeg(b.dir / "photo.jpg", 64, 48);
  b.Add(b.dir / "photo.jpg");
  b.Run();
  ASSERT_EQ(b.ui.failures.size(), 1u);
  const Failure& failure = b.ui.failures[0].second;
  EXPECT_EQ(failure.kind, FailureKind::kFolderLinkOfAnotherUser);
  EXPECT_EQ(failure.detail, "uid 54321");
  // Nothing may have been written through the link before it was refused.
  EXPECT_TRUE(fs::is_empty(b.dir / "real"));

  // The swap is not staged; the code that stands for it is given straight to SystemFailure to
  // check which kind comes out.
  const Failure swapped = SystemFailure(files::kReplacedMeanwhile);
  EXPECT_EQ(swapped.kind, FailureKind::kReplacedMeanwhile);
  EXPECT_EQ(swapped.code, files::kReplacedMeanwhile);
}

// A destination that fills up: the write says so (ENOSPC), and every
// picture that did not fit fails as a full disk, whichever step found it.
TEST(BatchFailures, AFullDiskIsKnownFromTheWrite) {
  Batch b;
  // Declared after b, so it is destroyed first, before the folder it is mounted in is cleaned up.
  test::SmallTmpfs card(b.dir / "card", "300k");
  if (!card.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << card.error();
  // Sends the output to the small disk while the source stays in b.dir, so only the written
  // pictures use up the 300k.
  b.settings.TwainPath = b.settings.PathSave = (b.dir / "card").string() + "/";
  WriteNoisyJpeg(b.dir / "big.jpg", 2048, 1536);
  // Six copies of one noisy picture are more than the disk holds. How many fit is left open: the
  // test asks only that not all six do.
  for (int i = 0; i < 6; ++i) b.Add(b.dir / "big.jpg", kTagAutomatic);
  const BatchResult result = b.Run();
  EXPECT_LT(result.converted, 6);
  ASSERT_FALSE(b.ui.failures.empty());
  // Each picture that failed is reported once, neither gathered into one message nor repeated for
  // a later step.
  EXPECT_EQ(result.failed, static_cast<int>(b.ui.failures.size()));
  for (const auto& [message, failure] : b.ui.failures) {
    EXPECT_EQ(failure.kind, FailureKind::kDiskFull) << message.text;
    EXPECT_EQ(failure.error, ENOSPC);
    EXPECT_TRUE(failure.destinationFull());
    // The fault lies with the destination, but file still names the source that could not be
    // stored.
    EXPECT_EQ(failure.file, b.dir / "big.jpg");
    EXPECT_EQ(message.code, failure.code);
    EXPECT_EQ(FailureSentence(failure), "No space left on device.");
  }
}

}  // namespace
}  // namespace conveyor::convert
