// Tiny files that claim huge pictures or costly decoding: each ends with a
// picture or a sentence, and its decoding keeps within the memory budget.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "BatchBench.h"
#include "convert/ConversionEngine.h"
#include "convert/FailureReason.h"
#include "imaging/MemoryBudget.h"
#include "imaging/SourceDecoder.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/TestData.h"

namespace conveyor::convert {
namespace {

namespace fs = std::filesystem;
using imaging::MemoryBudget;

// The crafted set, made once for the suite by its own script.
class Crafted : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new test::TempDir;
    const auto made = test::RunProgram(
        {"python3", test::DataFile("crafted/make_crafted.py").string(), folder_->path().string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static fs::path File(const std::string& name) { return *folder_ / name; }

  static test::TempDir* folder_;
};
test::TempDir* Crafted::folder_ = nullptr;

struct Expected {
  const char* file;
  // What decoding announces, in MiB: at most this (the file's bytes, the
  // decoder's and the reduction's).
  std::uint64_t needAtMostMiB;
  FailureKind outcome;  // kNone: converted
};

TEST_F(Crafted, EachEndsWithAPictureOrASentenceWithinTheBudget) {
  const Expected cases[] = {
      // Gathered in a byte a pixel, not eight.
      {"interlaced-1bit-8192.png", 80, FailureKind::kNone},
      {"interlaced-16bit-8192.png", 80, FailureKind::kNone},
      {"interlaced-rgb-8192.png", 0, FailureKind::kNeedsTooMuchMemory},
      // Only the first frame is decoded, not the canvas around it.
      {"animated-canvas-8192.webp", 8, FailureKind::kNone},
      {"lossless-8192.webp", 0, FailureKind::kNeedsTooMuchMemory},
      {"lossless-2048.webp", 64, FailureKind::kNone},
      // A tile as large as the picture: its band of tile rows is never held.
      {"tiled-8192.tif", 0, FailureKind::kNeedsTooMuchMemory},
      // Strips are read a row at a time, however large they claim to be.
      {"strip-8192.tif", 8, FailureKind::kCorrupt},
      {"strip-claims-2g.tif", 8, FailureKind::kCorrupt},
      // A sensor whose samples alone are over the budget; one within it
      // whose samples are missing.
      {"sensor-8192.dng", 0, FailureKind::kNeedsTooMuchMemory},
      {"sensor-4096.dng", 0, FailureKind::kCorrupt},
      // JPEG XL headers that claim more than the frame behind them holds:
      // refused from the header, before libjxl decodes a frame whole.
      {"lossy-alpha-8192.jxl", 0, FailureKind::kNeedsTooMuchMemory},
      {"lossless-8192.jxl", 0, FailureKind::kNeedsTooMuchMemory},
      {"lossless-400x30000.jxl", 0, FailureKind::kTooLarge},
      // Within the budget: decoded, and its frame found cut short.
      {"lossless-2048.jxl", 40, FailureKind::kCorrupt},
  };
  ConversionEngine engine;
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.file);
    if (c.needAtMostMiB > 0) {
      imaging::SourceFile file;
      ASSERT_EQ(file.Open(File(c.file)), imaging::kImagingOk);
      auto decoder = imaging::OpenDecoder(file);
      ASSERT_TRUE(decoder) << decoder.error();
      const std::uint64_t need = imaging::PictureNeed(file, **decoder, 8, 0);
      EXPECT_LE(need, c.needAtMostMiB * MemoryBudget::kMiB);
      EXPECT_LE(need, MemoryBudget::kPictureLimit);
    }
    PreparedPicture prepared =
        engine.PreparePicture(File(c.file), kTagAutomatic, kScreennailSize, kThumbnailSize, 0, {});
    EXPECT_EQ(prepared.failure.kind, c.outcome) << FailureSentence(prepared.failure);
    EXPECT_EQ(prepared.write, c.outcome == FailureKind::kNone);
    if (c.outcome == FailureKind::kNeedsTooMuchMemory) {
      // Said with the picture's size, what it would need and the limit.
      const std::string said = FailureSentence(prepared.failure);
      EXPECT_NE(said.find("8192 x 8192 pixels"), std::string::npos) << said;
      EXPECT_NE(said.find("up to 160 MiB"), std::string::npos) << said;
      EXPECT_GT(prepared.failure.bytes, MemoryBudget::kPictureLimit);
    }
    EXPECT_EQ(MemoryBudget::Shared().used(), 0u);  // given back, however it ended
  }
}

// Sixty-four jobs share one budget: they wait for each other instead of
// all decoding at once, and every picture still comes out, in order.
TEST_F(Crafted, ManyJobsWaitForTheSharedBudget) {
  struct Ui : BatchUi {
    int Show(const app::Message&) override { return app::kIdOk; }
    void OnProgress(int) override {}
  };
  struct NoSound : SoundMemoWriter {
    int Write(int, const fs::path&, unsigned, const std::tm&) override { return 1; }
  };
  BatchBench<Ui, NoSound> bench;
  bench.engine.SetJobs(64);
  // 32 MiB of lossless pixels and as much of libwebp's own picture each.
  for (int i = 0; i < 64; ++i)
    bench.entries.push_back({File("lossless-2048.webp"), kTagAutomatic, {}, SoundMark::NoSound});
  const BatchResult result = bench.Run();
  EXPECT_EQ(result.converted, 64);
  EXPECT_EQ(result.failed, 0);
  EXPECT_EQ(MemoryBudget::Shared().used(), 0u);
  // The jobs did take their part of it, and never more than all of it.
  EXPECT_GE(MemoryBudget::Shared().peak(), 32 * MemoryBudget::kMiB);
  EXPECT_LE(MemoryBudget::Shared().peak(), MemoryBudget::kSharedLimit);
  EXPECT_TRUE(fs::exists(bench.out / "Krvi0064.jpg"));
}

}  // namespace
}  // namespace conveyor::convert
