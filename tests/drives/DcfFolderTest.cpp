/*
 * Lays out small cards in temporary folders and checks which camera folder under DCIM is proposed
 * for them. The work goes in two steps: ProposeDcfFolder looks at the card and returns a
 * DcfProposal holding a folder or a problem, and MakeDcfFolder later acts on that value. The card
 * may change between the two, so one test swaps DCIM for a link in that gap. The remaining tests
 * cover which destinations count as a card and how a number is read from a folder's name.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "drives/DcfFolder.h"
#include "support/TempDir.h"

namespace conveyor::drives {
namespace {

namespace fs = std::filesystem;

// Makes the parents as well, so one call lays a whole path such as DCIM/100KORVI/Krvi0001.jpg. The
// stream is a temporary that closes at the end of its statement, so the byte is written before a
// test looks.
void Touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

struct Case {
  const char* name;
  void (*lay)(const fs::path& card);  // what the card holds
  const char* proposed;               // relative to the card; empty: a problem
  // Speaks of the camera folder, not of DCIM: a card with a bare DCIM still expects false. Not
  // compared in a problem case.
  bool exists;
  const char* problem;                // part of the problem's words
};

const Case kCases[] = {
    {"empty card", [](const fs::path&) {}, "DCIM/100KORVI", false, ""},
    {"DCIM only", [](const fs::path& c) { fs::create_directory(c / "DCIM"); }, "DCIM/100KORVI",
     false, ""},
    {"our 100KORVI with our pictures",
     [](const fs::path& c) { Touch(c / "DCIM/100KORVI/Krvi0001.jpg"); }, "DCIM/100KORVI", true,
     ""},
    {"another camera's 100XXXXX",
     [](const fs::path& c) { Touch(c / "DCIM/100XXXXX/DSC00001.JPG"); }, "DCIM/101KORVI", false,
     ""},
    {"our pictures in another camera's folder and in a higher one",
     [](const fs::path& c) {
       Touch(c / "DCIM/100CANON/KRVI0007.JPG");  // the card's file system may show them upper case
       Touch(c / "DCIM/101CANON/IMG_0001.JPG");
       // 102 wins over 100 because it is the higher folder with our pictures, and over 103 because
       // that one, though named KORVI, holds only a foreign file.
       Touch(c / "DCIM/102KORVI/Krvi0001.jpg");
       Touch(c / "DCIM/103KORVI/notes.txt");
     },
     "DCIM/102KORVI", true, ""},
    {"names that only look like ours are not ours",
     [](const fs::path& c) {
       // Three near misses: three digits instead of four, a further ending, and a letter in front.
       // Number 100 is then used by a folder not counted as ours, so 101 is proposed.
       Touch(c / "DCIM/100KORVI/Krvi001.jpg");
       Touch(c / "DCIM/100KORVI/Krvi0001.jpg.part");
       Touch(c / "DCIM/100KORVI/xKrvi0001.jpg");
     },
     "DCIM/101KORVI", false, ""},
    {"an empty folder of ours is taken again",
     [](const fs::path& c) {
       fs::create_directories(c / "DCIM/104KORVI");
       Touch(c / "DCIM/100OTHER/a.jpg");
     },
     "DCIM/104KORVI", true, ""},
    {"a lower-case dcim of the card's file system",
     [](const fs::path& c) { fs::create_directory(c / "dcim"); }, "dcim/100KORVI", false, ""},
    {"a file or a link under a folder's name uses its number",
     [](const fs::path& c) {
       Touch(c / "DCIM/100KORVI");
       // One of our pictures behind the link: were the link followed, 101KORVI would be taken for
       // ours and proposed as existing.
       Touch(c / "elsewhere/Krvi0001.jpg");
       fs::create_directory_symlink(c / "elsewhere", c / "DCIM/101KORVI");
     },
     "DCIM/102KORVI", false, ""},
    {"names that are no DCF folder's use no number",
     [](const fs::path& c) {
       // In turn: a number below 100, four characters after the number instead of five, a hyphen
       // among the five, and no number at all. None may use up 100.
       Touch(c / "DCIM/099ABCDE/a.jpg");
       Touch(c / "DCIM/100ABCD/a.jpg");
       Touch(c / "DCIM/100ABC-E/a.jpg");
       Touch(c / "DCIM/MISC/a.jpg");
     },
     "DCIM/100KORVI", false, ""},
    {"every number used by another camera",
     [](const fs::path& c) {
       // These folders are empty too, but an empty folder is taken again only under our own name,
       // so all 900 numbers count as used.
       for (int n = 100; n <= 999; ++n)
         fs::create_directories(c / "DCIM" / (std::to_string(n) + "CANON"));
     },
     "", false, "every camera folder number from 100 to 999 is used"},
    {"every number used, one by us",
     [](const fs::path& c) {
       for (int n = 100; n <= 999; ++n)
         fs::create_directories(c / "DCIM" / (std::to_string(n) + "CANON"));
       // Our picture makes 555 ours in spite of its CANON name, so no free number is needed and
       // there is no problem to report.
       Touch(c / "DCIM/555CANON/Krvi0001.jpg");
     },
     "DCIM/555CANON", true, ""},
    {"DCIM is a file", [](const fs::path& c) { Touch(c / "DCIM"); }, "", false,
     "is a file (or a link), not a folder"},
};

TEST(DcfFolder, ProposedForEachCard) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new card for each case, so that folders of one case cannot use up numbers in the next.
    test::TempDir card;
    c.lay(card.path());
    const DcfProposal proposal = ProposeDcfFolder(card.path());
    if (*c.proposed == '\0') {
      EXPECT_TRUE(proposal.folder.empty());
      EXPECT_NE(proposal.problem.find(c.problem), std::string::npos) << proposal.problem;
      // A proposal with a problem may be handed on unchecked: making it returns the same words.
      EXPECT_EQ(MakeDcfFolder(proposal), proposal.problem);
      continue;
    }
    EXPECT_EQ(proposal.folder, card.path() / c.proposed);
    EXPECT_EQ(proposal.exists, c.exists);
    EXPECT_EQ(proposal.problem, "");
    // Made on first use, DCIM with it; one already there is left as it is.
    EXPECT_EQ(MakeDcfFolder(proposal), "");
    EXPECT_TRUE(fs::is_directory(proposal.folder));
  }
}

// The path is never created. It must be told apart from an empty card, which would get
// DCIM/100KORVI proposed.
TEST(DcfFolder, ACardThatCannotBeOpened) {
  test::TempDir dir;
  const DcfProposal proposal = ProposeDcfFolder(dir / "not-mounted");
  EXPECT_TRUE(proposal.folder.empty());
  EXPECT_NE(proposal.problem.find("cannot be opened"), std::string::npos);
}

TEST(DcfFolder, AMadeFolderIsNeverLedThroughAnotherUsersLink) {
  // DCIM made another user's link (to a place of theirs) between the
  // proposal and its making: nothing is made there.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  test::TempDir card, elsewhere;
  const DcfProposal proposal = ProposeDcfFolder(card.path());
  // The proposal has to be taken while DCIM is still missing; the link is laid only afterwards, so
  // the making step has to notice it by itself.
  ASSERT_EQ(proposal.folder, card / "DCIM/100KORVI");
  fs::create_directory_symlink(elsewhere.path(), card / "DCIM");
  // lchown changes the link itself. chown would follow it and give away the folder behind it,
  // leaving the link with root as its owner.
  ASSERT_EQ(::lchown((card / "DCIM").c_str(), 65534, 65534), 0);
  EXPECT_NE(MakeDcfFolder(proposal).find("could not be made"), std::string::npos);
  EXPECT_FALSE(fs::exists(elsewhere / "100KORVI"));
}

// A destination stands for the card when it is the mount point or the DCIM right under it, in
// either case of letters and with or without a trailing slash. A folder further down, or beside
// DCIM, is an ordinary destination even though it lies on the card.
TEST(DcfFolder, DestinationsThatAreACard) {
  const std::vector<Medium> media = {{"/dev/sdb1", "CAMERA", 1, "SD", "/media/u/CAMERA"}};
  const struct {
    const char* folder;
    bool card;
  } cases[] = {
      {"/media/u/CAMERA", true},           {"/media/u/CAMERA/", true},
      {"/media/u/CAMERA/DCIM", true},      {"/media/u/CAMERA/dcim/", true},
      {"/media/u/CAMERA/DCIM/100KORVI", false}, {"/media/u/CAMERA/Photos", false},
      {"/home/u/Pictures", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CardOfDestination(c.folder, media) != nullptr, c.card) << c.folder;
}

// Zero means "not a DCF folder name" and cannot be mistaken for a number, since the valid ones run
// from 100 to 999. The five characters after the number may be underscores, but not a space.
TEST(DcfFolder, FolderNumbers) {
  EXPECT_EQ(DcfFolderNumber("100KORVI"), 100u);
  EXPECT_EQ(DcfFolderNumber("999_____"), 999u);
  EXPECT_EQ(DcfFolderNumber("099KORVI"), 0u);
  EXPECT_EQ(DcfFolderNumber("100KORV"), 0u);
  // The second character is the letter O, not a zero.
  EXPECT_EQ(DcfFolderNumber("1O0KORVI"), 0u);
  EXPECT_EQ(DcfFolderNumber("100KOR I"), 0u);
}

}  // namespace
}  // namespace conveyor::drives
