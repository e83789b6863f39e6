// LibRaw runs in its own process: a crash, a hang or runaway memory there
// refuses that raw in words, and the batch goes on with the next picture.
// The helper of the build tree fails on purpose when CONVEYOR_RAW_TEST_FAULT
// asks (an installed one never does).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchBench.h"
#include "convert/ConversionEngine.h"
#include "convert/FailureReason.h"
#include "convert/SourceFailure.h"
#include "imaging/Operations.h"
#include "imaging/Picture.h"
#include "imaging/PictureIo.h"
#include "imaging/RawChild.h"
#include "support/PictureFiles.h"
#include "support/Subprocess.h"
#include "support/TestData.h"

namespace conveyor::convert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RecordingUi : public BatchUi {
 public:
  std::vector<Failure> failures;
  int ReportFailure(const app::Message& m, const Failure& failure) override {
    failures.push_back(failure);
    return Show(m);
  }
  int Show(const app::Message&) override { return app::kIdOk; }
  void OnProgress(int) override {}
};

class NoSounds : public SoundMemoWriter {
 public:
  int Write(int, const fs::path&, unsigned, const std::tm&) override { return 1; }
};

// A small DNG of a colour gradient (tests/data/raw/make_dng.py).
void WriteDng(const fs::path& dng) {
  const fs::path ppm = dng.parent_path() / "source.ppm";
  const auto made = test::RunProgram(
      {"sh", "-c",
       "convert -size 96x64 gradient:red-blue -depth 8 '" + ppm.string() + "' && python3 '" +
           test::DataFile("raw/make_dng.py").string() + "' '" + ppm.string() + "' '" +
           dng.string() + "'"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
}

void WriteJpeg(const fs::path& path) {
  const auto p = imaging::CreatePicture(64, 48, 0x00336699);
  ASSERT_TRUE(test::WriteJpegFile(path, {p.pixels(), p.width, p.height, true, true}, {}, 80));
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  if (fs::exists(folder))
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the fault and the time limit for one case, and puts both back.
class Fault {
 public:
  Fault(const char* fault, std::chrono::milliseconds limit) : limit_(imaging::RawChildTimeLimit()) {
    if (fault != nullptr) ::setenv("CONVEYOR_RAW_TEST_FAULT", fault, 1);
    imaging::SetRawChildTimeLimit(limit);
  }
  ~Fault() {
    ::unsetenv("CONVEYOR_RAW_TEST_FAULT");
    imaging::SetRawChildTimeLimit(limit_);
  }

 private:
  std::chrono::milliseconds limit_;
};

struct FaultCase {
  const char* name;
  const char* fault;  // null: none
  std::chrono::milliseconds limit;
  int code;         // the imaging code of the raw's entry; 0: converted
  const char* how;  // the sentence's words in its parentheses
};

TEST(RawChild, WhatStopsItEndsThatRawAloneAndTheBatchGoesOn) {
  const FaultCase cases[] = {
      {"converted", nullptr, 60s, 0, ""},
      {"a crash", "crash", 60s, imaging::kErrorRawDecoderStopped, "it crashed"},
      {"a hang, killed at the limit", "hang", 1s, imaging::kErrorRawDecoderTooSlow,
       "it was stopped after 1 second"},
      {"memory beyond the budget", "memory", 60s, imaging::kErrorRawDecoderMemory,
       "it reached its limit of 160 MiB of memory"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
#if defined(__SANITIZE_ADDRESS__)
    // A sanitizer build's helper has no memory limit (AddressSanitizer
    // needs the address space), so its runaway memory is not tried.
    if (c.code == imaging::kErrorRawDecoderMemory) continue;
#endif
    BatchBench<RecordingUi, NoSounds> b;
    WriteDng(b.dir / "a.dng");
    WriteJpeg(b.dir / "b.jpg");
    for (const char* name : {"a.dng", "b.jpg"}) {
      SelectedFileEntry entry;
      entry.sourcePath = b.dir / name;
      entry.sizeTag = kTag640x480;
      b.entries.push_back(entry);
    }
    const Fault fault(c.fault, c.limit);
    const auto started = std::chrono::steady_clock::now();
    const BatchResult result = b.Run();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(result.cancelled);
    if (c.code == 0) {
      EXPECT_EQ(result.converted, 2);
      EXPECT_TRUE(b.ui.failures.empty());
      EXPECT_EQ(Names(b.out), (std::vector<std::string>{"Krvi0001.jpg", "Krvi0002.jpg"}));
      continue;
    }
    // The JPEG after it is converted, under the first number.
    EXPECT_EQ(result.converted, 1);
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(Names(b.out), (std::vector<std::string>{"Krvi0001.jpg"}));
    ASSERT_EQ(b.ui.failures.size(), 1u);
    const Failure& failure = b.ui.failures[0];
    EXPECT_EQ(failure.file, b.dir / "a.dng");
    EXPECT_EQ(failure.code, c.code);
    EXPECT_EQ(failure.kind, FailureKind::kRawDecoderStopped);
    EXPECT_EQ(FailureSentence(failure),
              std::string("It is a camera raw file that the raw decoder (LibRaw) could not read: "
                          "it stopped on this file (") +
                  c.how + "). Save it as a JPEG or TIFF from the camera's own software first.");
    // Killed at the limit, not left to run.
    if (c.limit < 60s) {
      EXPECT_LT(took, c.limit + 10s);
    }
  }
}

TEST(RawChild, AMissingHelperIsSaidPlainly) {
  const test::TempDir dir;
  WriteDng(dir / "a.dng");
  imaging::SourceFile file;
  ASSERT_EQ(file.OpenWhole(dir / "a.dng"), imaging::kImagingOk);
  const auto child =
      imaging::RawChild::Start(dir / "libexec" / "conveyor-raw", file, imaging::rawchild::kInfo);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), imaging::kErrorNoRawDecoder);
  const Failure failure = SourceFailure(dir / "a.dng", child.error(), &file);
  EXPECT_EQ(failure.kind, FailureKind::kNoRawDecoder);
  EXPECT_EQ(FailureSentence(failure),
            "Camera RAW pictures are read by the raw decoder (conveyor-raw), which is missing "
            "from the installation.");
}

// Nothing of the program's is open in the child but the file and its
// answer: a descriptor opened without close-on-exec stays behind.
TEST(RawChild, StartsWithTheFileAndItsAnswerAlone) {
  const test::TempDir dir;
  WriteDng(dir / "a.dng");
  imaging::SourceFile file;
  ASSERT_EQ(file.OpenWhole(dir / "a.dng"), imaging::kImagingOk);
  const int stray = ::open("/dev/null", O_RDONLY);  // inherited, were it not closed
  ASSERT_GE(stray, 0);
  const Fault fault("descriptors", 60s);
  auto child = imaging::RawChild::Start(imaging::RawChildProgram(), file, imaging::rawchild::kInfo);
  ASSERT_TRUE(child);
  imaging::rawchild::Info info{};
  ASSERT_TRUE(child->Read(&info, sizeof info));
  std::vector<std::uint8_t> exif(info.exifBytes);
  EXPECT_TRUE(child->Read(exif.data(), exif.size()));
  EXPECT_EQ(child->Finish(), imaging::kImagingOk);
  ::close(stray);
}

// The program's own helper is the build's here; it answers with the
// picture's headers as the module reads them.
TEST(RawChild, TheBuildsHelperAnswersWithTheHeaders) {
  const test::TempDir dir;
  WriteDng(dir / "a.dng");
  imaging::SourceFile file;
  ASSERT_EQ(file.OpenWhole(dir / "a.dng"), imaging::kImagingOk);
  ASSERT_TRUE(fs::exists(imaging::RawChildProgram())) << imaging::RawChildProgram();
  auto child = imaging::RawChild::Start(imaging::RawChildProgram(), file, imaging::rawchild::kInfo);
  ASSERT_TRUE(child);
  imaging::rawchild::Info info{};
  ASSERT_TRUE(child->Read(&info, sizeof info));
  EXPECT_EQ(info.magic, imaging::rawchild::kMagic);
  EXPECT_EQ(info.code, 0);
  EXPECT_EQ(info.still.width, 96);
  EXPECT_EQ(info.still.height, 64);
  EXPECT_GT(info.exifBytes, 0u);
  std::vector<std::uint8_t> exif(info.exifBytes);
  ASSERT_TRUE(child->Read(exif.data(), exif.size()));
  EXPECT_EQ(child->Finish(), imaging::kImagingOk);
}

}  // namespace
}  // namespace conveyor::convert
