// Cards through UDisks2 and `conveyor convert --dcf --eject`, against the
// stand-in services of fake_services.py on a private bus (it points
// DBUS_SYSTEM_BUS_ADDRESS there), and against an injected mount table
// where there is no UDisks2.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cli/ProgramFixture.h"
#include "drives/DcfFolder.h"
#include "drives/udisks/UDisksMedia.h"
#include "support/Subprocess.h"

namespace conveyor::drives {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Two files link each case to the services: cards_ describes the cards that are plugged in, and
// log_ receives the calls the services were asked for. A case writes the cards, runs the program
// or a MediaSource, then checks the output, the card's folder and the log.
class CardsOnBus : public test::ConveyorProgram {
 protected:
  void SetUp() override {
    test::ConveyorProgram::SetUp();
    // A fatal failure here leaves SetUp before the null pointer could become a path, and gtest
    // then skips the test body.
    ASSERT_NE(std::getenv("FAKE_CARDS"), nullptr) << "run under fake_services.py";
    cards_ = std::getenv("FAKE_CARDS");
    log_ = std::getenv("FAKE_LOG");
    // Emptied so that Log() holds the calls of this case alone.
    std::ofstream(log_, std::ios::trunc).flush();
    fs::create_directories(card_.path());
    test::WritePhoto(photo_, 800, 600);
  }
  void TearDown() override { fs::remove(cards_); }
  // CAMERA mounted at card_ plus what the case adds.
  void Cards(const std::string& cameraExtra, const std::string& more = "") {
    // Both arguments are pasted into the JSON as they are, so each must bring its own leading
    // comma. cameraExtra adds fields inside the CAMERA object, while more adds whole objects after
    // it. The temporary stream closes at the end of the statement, so the file is complete before
    // anything reads it.
    std::ofstream(cards_, std::ios::trunc)
        << "[{\"name\": \"sdb1\", \"label\": \"CAMERA\", \"size\": 1900000000, \"bus\": \"sdio\", "
           "\"mount\": \""
        << card_.path().string() << "\"" << cameraExtra << "}" << more << "]";
  }
  // Runs the real program with a fixed size, the options of the case and the photo as the last
  // argument.
  test::ProcessResult Convert(std::vector<std::string> options) {
    std::vector<std::string> argv = {CONVEYOR_EXE, "convert", "--size", "640x480"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(photo_.string());
    return test::RunProgram(argv);
  }
  std::string Log() const { return ReadText(log_); }

  fs::path cards_, log_;
  test::TempDir card_, home_;
  // Initialised from home_, which must therefore stay declared before it.
  fs::path photo_ = home_ / "photo.jpg";
};

TEST_F(CardsOnBus, UDisksListsTheRemovableMediaByLabelMountedOrNot) {
  // STICK has an empty mount, so it is listed but not mounted; mountAt is where it appears once
  // Mount is called.
  Cards("", ", {\"name\": \"sdc1\", \"label\": \"STICK\", \"size\": 16000000000, \"bus\": "
            "\"usb\", \"mount\": \"\", \"mountAt\": \"" + (home_ / "stick").string() +
            "\"}, {\"name\": \"sdd1\", \"label\": \"BACKUP\", \"removable\": false, \"mount\": "
            "\"/x\"}");
  std::unique_ptr<MediaSource> media(conveyor_udisks_media());
  ASSERT_NE(media, nullptr);
  std::vector<Medium> listed = media->List();
  ASSERT_EQ(listed.size(), 2u);  // the fixed disk and the one not removable are left out
  EXPECT_EQ(MediumName(listed[0]), "CAMERA (SD, 1.9 GB)");
  EXPECT_EQ(listed[0].mountPoint, card_.path().string());
  EXPECT_EQ(listed[0].device, "/dev/sdb1");
  EXPECT_EQ(MediumName(listed[1]), "STICK (USB, 16 GB)");
  EXPECT_EQ(listed[1].mountPoint, "");

  // Not mounted yet: mounted on first use, as a file manager does.
  std::string why;
  EXPECT_EQ(media->Mount(listed[1], why), (home_ / "stick").string());
  EXPECT_EQ(why, "");
  EXPECT_NE(Log().find("\"Mount\", \"name\": \"sdc1\""), std::string::npos) << Log();
  // The list is a snapshot, so the new mount point shows only after listing again.
  listed = media->List();
  EXPECT_EQ(listed[1].mountPoint, (home_ / "stick").string());
}

TEST_F(CardsOnBus, ACardTakenOutBeforeItIsEjected) {
  Cards("");
  std::unique_ptr<MediaSource> media(conveyor_udisks_media());
  ASSERT_NE(media, nullptr);
  const std::vector<Medium> listed = media->List();
  ASSERT_EQ(listed.size(), 1u);
  // From here listed[0] describes a card the services no longer know.
  std::ofstream(cards_, std::ios::trunc) << "[]";  // pulled out
  const EjectOutcome outcome = FlushAndEject(*media, listed[0]);
  EXPECT_EQ(outcome.kind, EjectOutcome::kGone);
  EXPECT_EQ(Log().find("Unmount"), std::string::npos);  // nothing asked of a card not there
  std::string why;
  EXPECT_EQ(media->Mount(listed[0], why), "");
  EXPECT_EQ(why, "the card was taken out");
}

TEST_F(CardsOnBus, DcfWritesIntoTheCameraFolderAndEjectPowersTheCardOff) {
  Cards("");
  const auto run = Convert({"--to", card_.path().string(), "--dcf", "--eject"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(fs::is_regular_file(card_ / "DCIM/100KORVI/Krvi0001.jpg"));
  EXPECT_FALSE(fs::exists(card_ / "Krvi0001.jpg"));
  EXPECT_NE(run.err.find("Writing into DCIM/100KORVI on CAMERA (SD, 1.9 GB), a new camera folder"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("CAMERA (SD, 1.9 GB) was ejected: it may be taken out now."),
            std::string::npos)
      << run.err;
  const std::string log = Log();
  // Positions in the log stand for order: the file system has to be unmounted before the power
  // goes.
  EXPECT_LT(log.find("Unmount"), log.find("PowerOff")) << log;

  // The next batch to the same card (back in) goes into the same folder,
  // after the picture there; DCIM given instead of the root is the same.
  Cards("");
  const auto again = Convert({"--to", (card_ / "DCIM").string(), "--dcf"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_TRUE(fs::is_regular_file(card_ / "DCIM/100KORVI/Krvi0002.jpg"));
  EXPECT_NE(again.err.find("the camera folder that holds our pictures"), std::string::npos)
      << again.err;
}

TEST_F(CardsOnBus, EjectsThatDoNotHappen) {
  struct Case {
    const char* name;
    // Goes into the CAMERA object through Cards, hence the leading comma.
    std::string extra;
    std::vector<std::string> said;
  } cases[] = {
      {"busy", ", \"busy\": \"held by process 4242 (bash)\"",
       {"is still in use: Error unmounting /dev/sdb1: target is busy: held by process 4242 (bash)",
        "do not take it out yet"}},
      {"taken out while it was unmounted", ", \"unmount\": \"gone\"",
       {"was taken out before it was ejected"}},
      {"refused", ", \"unmount\": \"refuse\"",
       {"was not ejected: Not authorized to perform operation. Do not take it out yet."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cards(c.extra);
    // The cases share one fixture, so the log is emptied for each; otherwise the calls of an
    // earlier case would count in the checks below.
    std::ofstream(log_, std::ios::trunc).flush();
    const auto run = Convert({"--to", card_.path().string(), "--dcf", "--eject"});
    // 3 stands for a card that was not ejected, against 0 when all went well and 2 when the
    // destination is refused.
    EXPECT_EQ(run.exitCode, 3) << run.err;
    for (const std::string& words : c.said) EXPECT_NE(run.err.find(words), std::string::npos) << run.err;
    EXPECT_EQ(Log().find("PowerOff"), std::string::npos);
  }
}

TEST_F(CardsOnBus, DcfAndEjectRefuseAFolderThatIsNoCard) {
  Cards("");
  const fs::path folder = home_ / "out";
  for (const char* option : {"--dcf", "--eject"}) {
    SCOPED_TRACE(option);
    const auto run = Convert({"--to", folder.string(), option});
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_FALSE(fs::exists(folder / "Krvi0001.jpg"));
  }
  // This folder is on the card but is neither its root nor its DCIM, so it is refused too, and the
  // message lists the cards there are.
  const auto inside = Convert({"--to", (card_ / "Photos").string(), "--dcf"});
  EXPECT_EQ(inside.exitCode, 2);
  EXPECT_NE(inside.err.find("the cards: CAMERA (SD, 1.9 GB) at"), std::string::npos) << inside.err;
}

TEST_F(CardsOnBus, ACameraFolderThatCannotBeHad) {
  Cards("");
  // A regular file takes the name DCIM, so the folder cannot be made.
  std::ofstream(card_ / "DCIM") << "not a folder";
  const auto run = Convert({"--to", card_.path().string(), "--dcf"});
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_NE(run.err.find("is a file (or a link), not a folder"), std::string::npos) << run.err;
  // The program must not fall back to the card's root when the camera folder fails.
  EXPECT_FALSE(fs::exists(card_ / "Krvi0001.jpg"));
}

// Without UDisks2: the mount table names the card, and --eject says what it lacks.
TEST_F(CardsOnBus, WithoutUDisksTheMountTableAnswers) {
  const fs::path sys = home_ / "sys";
  // The usb1 in this path is the only thing in the tree that names a bus, and the card is reported
  // as USB below.
  const fs::path disk = sys / "devices/usb1/1-1/host0/block/sdb";
  fs::create_directories(disk / "sdb1");
  std::ofstream(disk / "removable") << "1\n";
  std::ofstream(disk / "sdb1/partition") << "1\n";
  // Sysfs counts sectors of 512 bytes: 3711000 * 512 = 1900032000 bytes, shown as 1.9 GB.
  std::ofstream(disk / "sdb1/size") << "3711000\n";
  fs::create_directories(sys / "dev/block");
  // 8:17 is the device number in the mountinfo line below; the link leads from it to the
  // partition, whose parent directory holds removable.
  fs::create_directory_symlink(disk / "sdb1", sys / "dev/block/8:17");
  fs::create_directories(home_ / "dev/disk/by-label");
  // The link's name is the label. Its target resolves to dev/sdb1 under home_, which is not
  // created here.
  fs::create_symlink("../../sdb1", home_ / "dev/disk/by-label/CAMERA");
  std::ofstream(home_ / "mountinfo") << "90 22 8:17 / " << card_.path().string()
                                     << " rw shared:60 - vfat /dev/sdb1 rw\n";
  // Set in this process, because the program started by Convert inherits its environment.
  setenv("CONVEYOR_MOUNTINFO", (home_ / "mountinfo").c_str(), 1);
  setenv("CONVEYOR_SYSFS", sys.c_str(), 1);
  setenv("CONVEYOR_DEVFS", (home_ / "dev").c_str(), 1);
  // Copied into a string, since the pointer from getenv may not survive the setenv that follows.
  const std::string bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // No socket exists at this path, so connecting to the system bus fails and the mount table has
  // to answer.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (home_ / "no-bus").string()).c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");

  const auto plain = Convert({"--to", card_.path().string()});
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_TRUE(fs::is_regular_file(card_ / "Krvi0001.jpg"));  // where it was told, as before
  EXPECT_NE(plain.err.find("is the card CAMERA (USB, 1.9 GB); a camera shows only the pictures "
                           "in a camera folder"),
            std::string::npos)
      << plain.err;

  const auto run = Convert({"--to", card_.path().string(), "--dcf", "--eject"});
  // The picture is written all the same; only the eject is missing, which gives 3.
  EXPECT_EQ(run.exitCode, 3) << run.err;
  EXPECT_TRUE(fs::is_regular_file(card_ / "DCIM/100KORVI/Krvi0001.jpg"));
  EXPECT_NE(run.err.find("ejecting needs UDisks2"), std::string::npos) << run.err;
  // Nothing reached the services on the private bus.
  EXPECT_EQ(Log(), "");

  // Later tests in this process need the private bus again, without the injected tables.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
  for (const char* name : {"CONVEYOR_MOUNTINFO", "CONVEYOR_SYSFS", "CONVEYOR_DEVFS"}) unsetenv(name);
}

}  // namespace
}  // namespace conveyor::drives
