// Cards through the real UDisks2: real_udisks.sh starts it on a private
// system bus and attaches a FAT image labelled CAMERA as a loop device that
// UDisks2 takes for a removable SD card ($CONVEYOR_REAL_CARD names it). What
// the stand-in services can only imitate is checked here against the daemon
// itself: its properties as it sends them, its mount points, its error for
// a card in use, and an eject that ends with the card unmounted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cli/ProgramFixture.h"
#include "drives/udisks/UDisksMedia.h"
#include "support/Subprocess.h"

namespace conveyor::drives {
namespace {

namespace fs = std::filesystem;

// Where the kernel has `device` mounted in this mount namespace, or empty.
std::string MountedAt(const std::string& device) {
  std::ifstream mounts("/proc/self/mounts");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string source, target;
    fields >> source >> target;
    if (source == device) return target;
  }
  return {};
}

class RealUDisks : public test::ConveyorProgram {
 protected:
  void SetUp() override {
    test::ConveyorProgram::SetUp();
    ASSERT_NE(std::getenv("CONVEYOR_REAL_CARD"), nullptr) << "run under real_udisks.sh";
    device_ = std::getenv("CONVEYOR_REAL_CARD");
    test::WritePhoto(photo_, 800, 600);
    media_.reset(conveyor_udisks_media());
    ASSERT_NE(media_, nullptr) << "UDisks2 did not answer on the private system bus";
  }
  // The test card as UDisks2 lists it now.
  Medium Card() {
    for (const Medium& medium : media_->List())
      if (medium.device == device_) return medium;
    ADD_FAILURE() << device_ << " is not among the removable media UDisks2 lists";
    return {};
  }
  std::string MountCard() {
    std::string why;
    const std::string point = media_->Mount(Card(), why);
    EXPECT_EQ(why, "");
    return point;
  }

  std::string device_;
  std::unique_ptr<MediaSource> media_;
  test::TempDir home_;
  fs::path photo_ = home_ / "photo.jpg";
};

TEST_F(RealUDisks, ListsTheCardByLabelAndMountsItOnFirstUse) {
  const Medium card = Card();
  EXPECT_EQ(card.label, "CAMERA");
  EXPECT_EQ(card.size, 32u * 1024 * 1024);
  EXPECT_EQ(card.bus, "");  // a loop device has no bus UDisks2 could name
  EXPECT_EQ(MediumName(card), "CAMERA (34 MB)");
  EXPECT_EQ(card.mountPoint, "");
  EXPECT_EQ(card.object,
            "/org/freedesktop/UDisks2/block_devices/" + fs::path(device_).filename().string());

  const std::string point = MountCard();
  ASSERT_NE(point, "");
  EXPECT_EQ(MountedAt(device_), point);
  EXPECT_EQ(Card().mountPoint, point);

  // Mounted already: UDisks2 refuses a second mount, and it is said.
  std::string why;
  EXPECT_EQ(media_->Mount(Card(), why), "");
  EXPECT_NE(why.find("already mounted"), std::string::npos) << why;

  EXPECT_EQ(media_->Eject(Card()).kind, EjectOutcome::kUnmounted);
  EXPECT_EQ(MountedAt(device_), "");
}

TEST_F(RealUDisks, AFileOpenOnTheCardKeepsItFromBeingEjected) {
  const std::string point = MountCard();
  ASSERT_NE(point, "");
  {
    std::ofstream held(fs::path(point) / "held.txt");
    held << "open" << std::flush;
    const EjectOutcome outcome = FlushAndEject(*media_, Card());
    EXPECT_EQ(outcome.kind, EjectOutcome::kBusy) << outcome.message;
    EXPECT_EQ(MountedAt(device_), point);
  }
  EXPECT_EQ(FlushAndEject(*media_, Card()).kind, EjectOutcome::kUnmounted);
  EXPECT_EQ(MountedAt(device_), "");
}

TEST_F(RealUDisks, DcfWritesIntoTheCameraFolderAndEjectUnmountsTheCard) {
  const std::string point = MountCard();
  ASSERT_NE(point, "");
  const test::ProcessResult run =
      test::RunProgram({CONVEYOR_EXE, "convert", "--size", "640x480", "--to", point, "--dcf",
                        "--eject", photo_.string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("Writing into DCIM/100KORVI on CAMERA (34 MB), a new camera folder"),
            std::string::npos)
      << run.err;
  // A loop device cannot be powered off: unmounted is all an eject can do.
  EXPECT_NE(run.err.find("CAMERA (34 MB) was written out and unmounted: it may be taken out now "
                         "(it could not be powered off)."),
            std::string::npos)
      << run.err;
  EXPECT_EQ(MountedAt(device_), "");
  EXPECT_EQ(Card().mountPoint, "");

  // Mounted again, the picture is on the card itself, whole.
  const std::string again = MountCard();
  ASSERT_NE(again, "");
  const fs::path picture = fs::path(again) / "DCIM/100KORVI/Krvi0001.jpg";
  EXPECT_TRUE(fs::is_regular_file(picture));
  const test::ProcessResult decoded =
      test::RunProgram({"djpeg", "-outfile", "/dev/null", picture.string()});
  EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
  EXPECT_FALSE(fs::exists(fs::path(again) / "Krvi0001.jpg"));

  // --dcf on a card that is not mounted has nothing to write into.
  EXPECT_EQ(media_->Eject(Card()).kind, EjectOutcome::kUnmounted);
  const test::ProcessResult unmounted =
      test::RunProgram({CONVEYOR_EXE, "convert", "--to", again, "--dcf", photo_.string()});
  EXPECT_NE(unmounted.exitCode, 0);
  EXPECT_NE(unmounted.err.find("--dcf takes a card"), std::string::npos) << unmounted.err;
}

}  // namespace
}  // namespace conveyor::drives
