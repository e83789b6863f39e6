/*
 * Checks how removable media are found, named and ejected, without touching real devices.
 * FakeSystem builds a small /sys and /dev in a temporary folder, and kMountInfo refers to its
 * disks by device number, so the two must be changed together. MediaFromMountInfo joins them into
 * Medium values, which the naming, lookup and eject tests otherwise write by hand. ToldMedia takes
 * the place of a real source where the order of flushing and ejecting matters.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "drives/Media.h"
#include "support/TempDir.h"

namespace conveyor::drives {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// A /sys and a /dev as the kernel and udev lay them out, for the disks the
// test names: an SD card in a reader on USB (sdb), a card in the laptop's
// own slot (mmcblk0), a fixed disk (sda).
class FakeSystem {
 public:
  FakeSystem() {
    // The size is in sectors of 512 bytes: 3906250 * 512 = 2,000,000,000 bytes, the 2.0 GB
    // expected in the name. The usb1 in the path is what tells the bus.
    Disk("pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0/block/sdb", "sdb1",
         "8:17", "1", 3906250);  // 2.0 GB
    // Removable is "0" here, as for the fixed disk below, so the flag alone cannot decide; the mmc
    // part of the path does. 62500000 * 512 bytes give 32 GB.
    Disk("platform/mmc_host/mmc0/mmc0:0001/block/mmcblk0", "mmcblk0p1", "179:1", "0", 62500000);
    Disk("pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", "sda2", "8:2", "0",
         900000000);
    Label("CAMERA", "sdb1");
    // udev writes a space in a label as \x20, while the mount table writes it as \040. Both have
    // to come out as "MY CARD".
    Label("MY\\x20CARD", "mmcblk0p1");
  }
  // `number` is the major:minor pair just as the third field of a mount table line has it; it is
  // the key that leads from a mount to its disk.
  void Disk(const std::string& where, const std::string& partition, const std::string& number,
            const std::string& removable, std::uint64_t sectors) {
    const fs::path disk = dir_ / "sys" / "devices" / where;
    // The flag belongs to the whole disk, one level above the partition that the number leads to,
    // so a reader has to go up to the parent to find it.
    Write(disk / "removable", removable + "\n");
    Write(disk / partition / "partition", "1\n");
    Write(disk / partition / "size", std::to_string(sectors) + "\n");
    fs::create_directories(dir_ / "sys" / "dev" / "block");
    // A relative link, as the kernel makes them, so it stays inside the temporary tree. The folder
    // that holds it must exist first.
    fs::create_symlink(fs::relative(disk / partition, dir_ / "sys" / "dev" / "block"),
                       dir_ / "sys" / "dev" / "block" / number);
  }
  void Label(const std::string& label, const std::string& device) {
    fs::create_directories(dir_ / "dev" / "disk" / "by-label");
    // Leads from dev/disk/by-label back to dev. No device node is made there, so the link dangles
    // and the label has to be matched without opening the device.
    fs::create_symlink("../../" + device, dir_ / "dev" / "disk" / "by-label" / label);
  }
  fs::path sys() const { return dir_ / "sys"; }
  fs::path dev() const { return dir_ / "dev"; }

 private:
  // Removed with the object, so a FakeSystem must outlive the use of the paths from sys() and
  // dev().
  test::TempDir dir_;
};

constexpr const char* kMountInfo =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "40 22 0:35 / /run rw shared:5 - tmpfs tmpfs rw\n"
    "90 22 8:17 / /media/u/CAMERA rw,nosuid shared:60 - vfat /dev/sdb1 rw,uid=1000\n"
    "91 22 179:1 / /media/u/MY\\040CARD rw shared:61 - exfat /dev/mmcblk0p1 rw\n"
    "92 22 8:17 /DCIM /srv/bound rw shared:60 - vfat /dev/sdb1 rw\n"
    "93 22 8:17 / /mnt/again rw shared:60 - vfat /dev/sdb1 rw\n"
    "a broken line\n";

TEST(Media, FromTheMountTableTheRemovableOnesByLabelSizeAndBus) {
  FakeSystem system;
  const std::vector<Medium> media = MediaFromMountInfo(kMountInfo, system.sys(), system.dev());
  ASSERT_EQ(media.size(), 2u);  // the fixed disk, tmpfs, the bind mount and the repeat left out
  EXPECT_EQ(media[0].mountPoint, "/media/u/CAMERA");
  EXPECT_EQ(media[0].device, "/dev/sdb1");
  EXPECT_EQ(MediumName(media[0]), "CAMERA (USB, 2.0 GB)");
  // The card's own slot has no removable flag: its bus says it is a card.
  EXPECT_EQ(media[1].mountPoint, "/media/u/MY CARD");
  EXPECT_EQ(MediumName(media[1]), "MY CARD (SD, 32 GB)");
}

// Without a label the last part of the mount point serves as the name, and without that the word
// "Card". Bus and size are left out when empty or zero, and the brackets go when both are. Units
// are decimal, with one digit after the point for small values: 1'900'000'000 gives 1.9 GB, but
// 12'345'678'901 gives 12 GB.
TEST(Media, NamesWithoutLabelSizeOrBus) {
  struct Case {
    Medium medium;
    std::string name;
  } cases[] = {
      {{"/dev/sdc1", "", 1'900'000'000, "SD", "/media/u/3A4F-11B2"}, "3A4F-11B2 (SD, 1.9 GB)"},
      {{"/dev/sdc1", "", 0, "", ""}, "Card"},
      {{"/dev/sdc1", "STICK", 64'000, "", "/m"}, "STICK (64 kB)"},
      {{"/dev/sdc1", "BIG", 12'345'678'901, "USB", "/m"}, "BIG (USB, 12 GB)"},
      {{"/dev/sdc1", "TINY", 512, "USB", "/m"}, "TINY (USB, 512 B)"},
  };
  for (const Case& c : cases) EXPECT_EQ(MediumName(c.medium), c.name);
}

// The result points into the vector passed in, so it is good only while that vector lives
// unchanged. The third medium is not mounted: its empty mount point begins every path as a string,
// yet must not match /home/u.
TEST(Media, TheMediumHoldingAFolder) {
  const std::vector<Medium> media = {{"/dev/sdb1", "A", 1, "", "/media/u/A"},
                                     {"/dev/sdc1", "AB", 1, "", "/media/u/AB"},
                                     {"/dev/sdd1", "N", 1, "", ""}};
  EXPECT_EQ(MediumHolding("/media/u/A", media), &media[0]);
  EXPECT_EQ(MediumHolding("/media/u/A/DCIM/100KORVI", media), &media[0]);
  EXPECT_EQ(MediumHolding("/media/u/AB/x", media), &media[1]);
  EXPECT_EQ(MediumHolding("/media/u/ABC", media), nullptr);  // a name that only starts alike
  EXPECT_EQ(MediumHolding("/home/u", media), nullptr);
}

TEST(Media, TheMountTableSourceReadsItsFilesAndCannotEject) {
  FakeSystem system;
  test::TempDir dir;
  // The temporary stream closes at the end of this statement, so the table is complete on disk
  // before the source reads it.
  std::ofstream(dir / "mountinfo") << kMountInfo;
  MountTableMedia source(dir / "mountinfo", system.sys(), system.dev());
  ASSERT_EQ(source.List().size(), 2u);
  std::string why;
  // A failed mount is told by an empty result, with the reason in `why`.
  EXPECT_EQ(source.Mount(source.List()[0], why), "");
  EXPECT_NE(why.find("UDisks2"), std::string::npos);
  EXPECT_EQ(source.Eject(source.List()[0]).kind, EjectOutcome::kNeedsUDisks);
}

// A source that answers as told, to see what FlushAndEject makes of it.
class ToldMedia : public MediaSource {
 public:
  std::vector<Medium> now;
  EjectOutcome answer{EjectOutcome::kDone, {}};
  // Counts the calls that reach the source, so a test can tell an eject that was refused from one
  // that was never tried.
  int ejects = 0;
  std::vector<Medium> List() override { return now; }
  std::string Mount(const Medium&, std::string&) override { return {}; }
  EjectOutcome Eject(const Medium&) override {
    ++ejects;
    return answer;
  }
  bool canMount() const override { return true; }
};

TEST(Media, FlushAndEjectSaysACardTakenOutAsGone) {
  test::TempDir card;
  // The mount point is a real folder, because a missing one already counts as a card that is gone.
  const Medium medium{"/dev/sdb1", "CAMERA", 2'000'000'000, "SD", card.path().string()};
  ToldMedia source;
  source.now = {medium};
  EXPECT_EQ(FlushAndEject(source, medium).kind, EjectOutcome::kDone);
  EXPECT_EQ(source.ejects, 1);

  source.now.clear();  // unmounted behind our back: its folder is still there, empty
  EXPECT_EQ(FlushAndEject(source, medium).kind, EjectOutcome::kGone);
  Medium gone = medium;
  // The other way round: still listed, but its folder is missing. Either sign alone is enough for
  // kGone.
  gone.mountPoint = (card / "no-such").string();
  source.now = {gone};
  EXPECT_EQ(FlushAndEject(source, gone).kind, EjectOutcome::kGone);
  // Still one: for a card that is gone the source is not asked to eject at all.
  EXPECT_EQ(source.ejects, 1);

  // Listed again with its folder in place, so the eject reaches the source and its answer comes
  // back, message included.
  source.now = {medium};
  source.answer = {EjectOutcome::kBusy, "target is busy: held by 4242 (bash)"};
  const EjectOutcome busy = FlushAndEject(source, medium);
  EXPECT_EQ(busy.kind, EjectOutcome::kBusy);
  EXPECT_EQ(EjectSentence(medium, busy),
            "CAMERA (SD, 2.0 GB) was not ejected: it is still in use: target is busy: held by "
            "4242 (bash). Close what uses it and eject it again; do not take it out yet.");
}

// The wording is compared whole for a finished eject, since it tells the user the card may be
// taken out; for the others a telling part is enough. A failure must carry the source's own
// message.
TEST(Media, EjectSentences) {
  const Medium medium{"/dev/sdb1", "CAMERA", 1'900'000'000, "SD", "/m"};
  EXPECT_EQ(EjectSentence(medium, {EjectOutcome::kDone, {}}),
            "CAMERA (SD, 1.9 GB) was ejected: it may be taken out now.");
  EXPECT_NE(EjectSentence(medium, {EjectOutcome::kGone, {}}).find("taken out before"),
            std::string::npos);
  EXPECT_NE(EjectSentence(medium, {EjectOutcome::kNeedsUDisks, {}}).find("needs UDisks2"),
            std::string::npos);
  EXPECT_NE(EjectSentence(medium, {EjectOutcome::kFailed, "Not authorized"}).find("Not authorized"),
            std::string::npos);
}

// The error comes back as the errno value itself, not as -1, with 0 for success.
TEST(Media, FlushingAFolderThatIsNotThere) {
  test::TempDir dir;
  EXPECT_EQ(FlushFolder(dir.path()), 0);
  EXPECT_EQ(FlushFolder(dir / "gone"), ENOENT);
}

}  // namespace
}  // namespace conveyor::drives
