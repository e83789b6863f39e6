/*
 * Exercises the SelectedFiles list without any window: adding, removing, moving, resizing and
 * sounds, and at the end OfferedSize, which adjusts a size tag. A row's text, size tag, sound and
 * mark must stay with its path through each change, so the tests compare rows with paths after the
 * list is reordered or shortened. Results tell the caller what happened: an AddResult, the row's
 * new position, or the rows that changed.
 */
#include "window/SelectedFiles.h"

#include <gtest/gtest.h>

namespace conveyor::window {
namespace {

using convert::kTag2048x1536;
using convert::kTag640x480;
using convert::kTagAutomatic;
using convert::SoundMark;

// Rows and paths must stay paired: row i shows the name of path i.
void ExpectPaired(const SelectedFiles& list) {
  for (int i = 0; i < list.size(); ++i) {
    const std::string& path = list.path(i);
    // A path without a slash would be taken whole, since npos + 1 wraps round to 0.
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string& text = list.row(i).text;
    // Only the end is compared, because the text may start with a size prefix such as "[V] " or
    // have none.
    EXPECT_TRUE(text.ends_with(name)) << "row " << i << ": " << text << " vs " << path;
  }
}

std::vector<std::string> Paths(const SelectedFiles& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.size(); ++i) out.push_back(list.path(i));
  return out;
}

TEST(SelectedFiles, AddsWithThePrefixOfTheSizeAndSkipsDuplicates) {
  SelectedFiles list;
  EXPECT_EQ(list.Add("/p/abc.jpg", kTagAutomatic), SelectedFiles::AddResult::Added);
  EXPECT_EQ(list.Add("/p/v.bmp", kTag640x480), SelectedFiles::AddResult::Added);
  EXPECT_EQ(list.Add("/p/s.jpg", kTag2048x1536), SelectedFiles::AddResult::Added);
  EXPECT_EQ(list.Add("/p/odd.jpg", convert::MakeSizeTag(800, 600)),
            SelectedFiles::AddResult::Added);
  // The path alone decides what a duplicate is: a different size neither adds a second row nor
  // changes the first, which is still automatic below.
  EXPECT_EQ(list.Add("/p/abc.jpg", kTag640x480), SelectedFiles::AddResult::Duplicate);
  // Nothing follows the last slash, so there is no name to show.
  EXPECT_EQ(list.Add("/p/", kTag640x480), SelectedFiles::AddResult::EmptyName);
  ASSERT_EQ(list.size(), 4);
  EXPECT_EQ(list.row(0).text, "[A] abc.jpg");
  EXPECT_EQ(list.row(1).text, "[V] v.bmp");
  EXPECT_EQ(list.row(2).text, "[S] s.jpg");
  EXPECT_EQ(list.row(3).text, "odd.jpg");  // a size outside the table shows no prefix
  EXPECT_EQ(list.row(0).sizeTag, kTagAutomatic);
  EXPECT_EQ(list.row(0).mark, SoundMark::NoSound);
  ExpectPaired(list);
}

TEST(SelectedFiles, RefusesOnceItHoldsMoreThanAThousandRows) {
  SelectedFiles list;
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(list.Add("/p/" + std::to_string(i) + ".jpg", kTag640x480),
              SelectedFiles::AddResult::Added);
  EXPECT_EQ(list.Add("/p/1000.jpg", kTag640x480), SelectedFiles::AddResult::Added);  // 1001st
  // The limit looks at the rows already held: with 1000 one more is still taken, with 1001 none
  // is.
  EXPECT_EQ(list.Add("/p/1001.jpg", kTag640x480), SelectedFiles::AddResult::Full);
  // A path already in the list is reported as a duplicate even when the list is full, so that
  // check comes before the limit.
  EXPECT_EQ(list.Add("/p/5.jpg", kTag640x480), SelectedFiles::AddResult::Duplicate);
  EXPECT_EQ(list.size(), 1001);
}

TEST(SelectedFiles, RemovingKeepsTheOtherRowsWithTheirPathsSizesAndSounds) {
  SelectedFiles list;
  list.Add("/p/1.jpg", kTag640x480);
  list.Add("/p/2.jpg", kTagAutomatic);
  list.Add("/p/3.jpg", kTagAutomatic);
  list.AttachSound(0, "/s/one.wav");
  list.AttachSound(2, "/s/three.wav");
  // Taking out the middle row moves row 2 up to row 1, where its sound, size and mark must follow.
  list.Remove({1});
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(Paths(list), (std::vector<std::string>{"/p/1.jpg", "/p/3.jpg"}));
  EXPECT_EQ(list.row(0).soundPath, "/s/one.wav");
  EXPECT_EQ(list.row(1).soundPath, "/s/three.wav");
  EXPECT_EQ(list.row(1).sizeTag, kTagAutomatic);
  EXPECT_EQ(list.row(1).mark, SoundMark::SoundAttached);
  ExpectPaired(list);

  // Two rows are left. Erasing naively in the order given would go wrong, as each removal shifts
  // the rows after it; the repeated 1 must count once, and 7 and -1 lie outside the list.
  list.Remove({1, 0, 1, 7, -1});  // order, duplicates and strays do not matter
  EXPECT_TRUE(list.empty());
  list.Add("/p/1.jpg", kTag640x480);
  list.Clear();
  EXPECT_EQ(list.size(), 0);
}

TEST(SelectedFiles, MovesOneRowWithinTheList) {
  struct Case {
    // The result is the row's new position, or -1 when the row or its target lies outside the
    // list, and then the order stays as it was.
    int row, delta, result;
    std::vector<std::string> order;
  } cases[] = {
      {1, +1, 2, {"/p/a.jpg", "/p/c.jpg", "/p/b.jpg"}},
      {1, -1, 0, {"/p/b.jpg", "/p/a.jpg", "/p/c.jpg"}},
      {0, -1, -1, {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"}},
      {2, +1, -1, {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"}},
      {5, -1, -1, {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"}},
  };
  for (const Case& c : cases) {
    SelectedFiles list;
    for (const char* p : {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"}) list.Add(p, kTag640x480);
    list.AttachSound(1, "/s/b.wav");
    EXPECT_EQ(list.Move(c.row, c.delta), c.result) << c.row << " by " << c.delta;
    EXPECT_EQ(Paths(list), c.order);
    ExpectPaired(list);
    for (int i = 0; i < list.size(); ++i)  // the sound travels with its picture
      EXPECT_EQ(list.row(i).soundPath.empty(), list.path(i) != "/p/b.jpg");
    // The entries must come in the order of the rows after a move too.
    const auto entries = list.Entries();
    for (int i = 0; i < list.size(); ++i) EXPECT_EQ(entries[i].sourcePath, list.path(i));
  }
}

TEST(SelectedFiles, SizeTagsChangePrefixesOfTheChosenRows) {
  SelectedFiles list;
  list.Add("/p/a.jpg", kTagAutomatic);
  list.Add("/p/b.jpg", kTagAutomatic);
  list.Add("/p/c.jpg", convert::MakeSizeTag(800, 600));
  // Returns the rows that really changed, so a row that already has the size is left out.
  EXPECT_EQ(list.ApplySizeTag({0, 1}, kTag640x480), (std::vector<int>{0, 1}));
  EXPECT_EQ(list.row(0).text, "[V] a.jpg");
  EXPECT_EQ(list.row(1).text, "[V] b.jpg");
  EXPECT_EQ(list.row(1).sizeTag, kTag640x480);
  EXPECT_EQ(list.ApplySizeTag({0}, kTag640x480), std::vector<int>{});  // already that size
  // A row without a prefix keeps its whole name.
  EXPECT_EQ(list.ApplySizeTag({2}, kTagAutomatic), (std::vector<int>{2}));
  // "odd.jpg"-style text has no prefix to replace; cutting a fixed four characters would have left
  // only "g" of "c.jpg".
  EXPECT_EQ(list.row(2).text, "[A] c.jpg");
  ExpectPaired(list);
}

TEST(SelectedFiles, DimmingTurnsAttachedMarksGreyAndBack) {
  SelectedFiles list;
  list.Add("/p/a.jpg", kTag640x480);
  list.Add("/p/b.jpg", kTag640x480);
  list.AttachSound(1, "/s/b.wav");
  // Dimming touches only rows with a sound: row 0 stays at NoSound, and undimming brings row 1
  // back to SoundAttached.
  list.SetDimmed(true);
  EXPECT_EQ(list.row(0).mark, SoundMark::NoSound);
  EXPECT_EQ(list.row(1).mark, SoundMark::SoundDimmed);
  EXPECT_EQ(list.Entries()[1].soundMark, SoundMark::SoundDimmed);  // what a batch reads
  list.SetDimmed(false);
  EXPECT_EQ(list.row(1).mark, SoundMark::SoundAttached);
  list.DetachSound(1);
  EXPECT_EQ(list.row(1).mark, SoundMark::NoSound);
  EXPECT_TRUE(list.row(1).soundPath.empty());
}

TEST(SelectedFiles, CurrentSizeIsBroughtIntoTheOfferedSet) {
  struct Case {
    convert::SizeTag in, out;
  } cases[] = {
      {0x04000180, kTagAutomatic},    {0x04000300, kTagAutomatic}, {0x050001E0, kTagAutomatic},
      {0x050003C0, kTagAutomatic},    {0x064004B0, kTagAutomatic}, {kTag640x480, kTag640x480},
      {kTag2048x1536, kTag2048x1536}, {0x03200258, 0x03200258},    {0, 0},
  };
  // Five of the inputs become automatic; the others, zero included, come back unchanged. A failure
  // prints its input in hex, as the table writes it.
  for (const Case& c : cases) EXPECT_EQ(OfferedSize(c.in), c.out) << std::hex << c.in;
}

}  // namespace
}  // namespace conveyor::window
