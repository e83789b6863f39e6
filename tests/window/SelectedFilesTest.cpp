/*
 * Exercises the list of chosen pictures as plain data: the paths are just strings, and no test
 * here creates a file or opens a window. A row ties together a path, its shown text, a size tag, a
 * sound with its mark, and what a batch turned the picture into. Changes go in through calls such
 * as Add, Move and MarkConverted, and the tests read the rows back to see that those parts stayed
 * together. Later tests start from MarkedFour, whose marks are cleared by edits and brought back
 * by Undo, so the order of edit, batch and undo matters there.
 */
#include "window/SelectedFiles.h"

#include <gtest/gtest.h>

#include <functional>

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
    // For a path without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path
    // counts as the name.
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string& text = list.row(i).text;
    // The end of the text is compared, not the whole of it, because a row may show a size prefix
    // first: "[A] abc.jpg" for "/p/abc.jpg".
    EXPECT_TRUE(text.ends_with(name)) << "row " << i << ": " << text << " vs " << path;
  }
}

// Copies the paths in row order, so that one comparison checks both the order and the number of
// rows.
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
  // This size has no prefix letter of its own, yet the row is accepted like the others.
  EXPECT_EQ(list.Add("/p/odd.jpg", convert::MakeSizeTag(800, 600)),
            SelectedFiles::AddResult::Added);
  // The path alone decides what is a duplicate. The size differs here, and the refused call must
  // leave the first row's tag as it was, which the check of row 0's tag below confirms.
  EXPECT_EQ(list.Add("/p/abc.jpg", kTag640x480), SelectedFiles::AddResult::Duplicate);
  // Nothing follows the last slash, so there would be no name to show.
  EXPECT_EQ(list.Add("/p/", kTag640x480), SelectedFiles::AddResult::EmptyName);
  // Ends the test on a wrong count, since the lines below read rows 0 to 3 by index.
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
  // The list still takes a row while it holds exactly 1000, so it ends at 1001. Only the next new
  // path is refused.
  EXPECT_EQ(list.Add("/p/1000.jpg", kTag640x480), SelectedFiles::AddResult::Added);  // 1001st
  EXPECT_EQ(list.Add("/p/1001.jpg", kTag640x480), SelectedFiles::AddResult::Full);
  // A path already in a full list is reported as a duplicate, not as full, so the duplicate check
  // has to come before the limit.
  EXPECT_EQ(list.Add("/p/5.jpg", kTag640x480), SelectedFiles::AddResult::Duplicate);
  EXPECT_EQ(list.size(), 1001);
}

TEST(SelectedFiles, RemovingKeepsTheOtherRowsWithTheirPathsSizesAndSounds) {
  SelectedFiles list;
  list.Add("/p/1.jpg", kTag640x480);
  list.Add("/p/2.jpg", kTagAutomatic);
  list.Add("/p/3.jpg", kTagAutomatic);
  // Sounds go on rows 0 and 2 and not on the row between them. Once row 1 is removed, the old row
  // 2 becomes row 1, and a sound kept by index instead of by row would show up in the wrong place.
  list.AttachSound(0, "/s/one.wav");
  list.AttachSound(2, "/s/three.wav");
  list.Remove({1});
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(Paths(list), (std::vector<std::string>{"/p/1.jpg", "/p/3.jpg"}));
  EXPECT_EQ(list.row(0).soundPath, "/s/one.wav");
  EXPECT_EQ(list.row(1).soundPath, "/s/three.wav");
  EXPECT_EQ(list.row(1).sizeTag, kTagAutomatic);
  EXPECT_EQ(list.row(1).mark, SoundMark::SoundAttached);
  ExpectPaired(list);

  // Rows 0 and 1 go, each once, although 1 is named twice; 7 and -1 match no row. Removing one at
  // a time in the given order would shift the rows that are still to be removed.
  list.Remove({1, 0, 1, 7, -1});  // order, duplicates and strays do not matter
  EXPECT_TRUE(list.empty());
  list.Add("/p/1.jpg", kTag640x480);
  list.Clear();
  EXPECT_EQ(list.size(), 0);
}

TEST(SelectedFiles, MovesOneRowWithinTheList) {
  struct Case {
    // The result is the row's new index, or -1 when the move is refused. Row 1 moved by +1 gives 2
    // and swaps b with c; row 0 moved by -1 gives -1 and leaves the order alone.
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
    // The sound sits on b, the row that the first two cases move.
    list.AttachSound(1, "/s/b.wav");
    EXPECT_EQ(list.Move(c.row, c.delta), c.result) << c.row << " by " << c.delta;
    EXPECT_EQ(Paths(list), c.order);
    ExpectPaired(list);
    for (int i = 0; i < list.size(); ++i)  // the sound travels with its picture
      EXPECT_EQ(list.row(i).soundPath.empty(), list.path(i) != "/p/b.jpg");
    // Entries must follow the shown order as well, so that a batch takes the pictures in the order
    // the user gave them.
    const auto entries = list.Entries();
    for (int i = 0; i < list.size(); ++i) EXPECT_EQ(entries[i].sourcePath, list.path(i));
  }
}

TEST(SelectedFiles, SizeTagsChangePrefixesOfTheChosenRows) {
  SelectedFiles list;
  list.Add("/p/a.jpg", kTagAutomatic);
  list.Add("/p/b.jpg", kTagAutomatic);
  list.Add("/p/c.jpg", convert::MakeSizeTag(800, 600));
  // The return value names the rows whose size really changed, not the rows that were asked for.
  EXPECT_EQ(list.ApplySizeTag({0, 1}, kTag640x480), (std::vector<int>{0, 1}));
  EXPECT_EQ(list.row(0).text, "[V] a.jpg");
  EXPECT_EQ(list.row(1).text, "[V] b.jpg");
  EXPECT_EQ(list.row(1).sizeTag, kTag640x480);
  EXPECT_EQ(list.ApplySizeTag({0}, kTag640x480), std::vector<int>{});  // already that size
  // A row without a prefix keeps its whole name.
  EXPECT_EQ(list.ApplySizeTag({2}, kTagAutomatic), (std::vector<int>{2}));
  // The prefix is put in front here. Replacing the first four characters, as would do for "[A] ",
  // would cut into "c.jpg".
  EXPECT_EQ(list.row(2).text, "[A] c.jpg");
  ExpectPaired(list);
}

TEST(SelectedFiles, DimmingTurnsAttachedMarksGreyAndBack) {
  SelectedFiles list;
  list.Add("/p/a.jpg", kTag640x480);
  list.Add("/p/b.jpg", kTag640x480);
  list.AttachSound(1, "/s/b.wav");
  // Dimming acts on the list as a whole, but a row without a sound stays NoSound: there is no mark
  // to turn grey.
  list.SetDimmed(true);
  EXPECT_EQ(list.row(0).mark, SoundMark::NoSound);
  EXPECT_EQ(list.row(1).mark, SoundMark::SoundDimmed);
  EXPECT_EQ(list.Entries()[1].soundMark, SoundMark::SoundDimmed);  // what a batch reads
  list.SetDimmed(false);
  EXPECT_EQ(list.row(1).mark, SoundMark::SoundAttached);
  // Detaching has to clear the path along with the mark, or the row would still name a sound it no
  // longer shows.
  list.DetachSound(1);
  EXPECT_EQ(list.row(1).mark, SoundMark::NoSound);
  EXPECT_TRUE(list.row(1).soundPath.empty());
}

TEST(SelectedFiles, CurrentSizeIsBroughtIntoTheOfferedSet) {
  struct Case {
    // The first five tags fall back to automatic. The other four come back unchanged, among them 0
    // and a tag that is neither of the two named constants.
    convert::SizeTag in, out;
  } cases[] = {
      {0x04000180, kTagAutomatic},    {0x04000300, kTagAutomatic}, {0x050001E0, kTagAutomatic},
      {0x050003C0, kTagAutomatic},    {0x064004B0, kTagAutomatic}, {kTag640x480, kTag640x480},
      {kTag2048x1536, kTag2048x1536}, {0x03200258, 0x03200258},    {0, 0},
  };
  // The tag is printed in hex on failure so that it can be found in the table above.
  for (const Case& c : cases) EXPECT_EQ(OfferedSize(c.in), c.out) << std::hex << c.in;
}

// Four rows, each marked as a batch into /out kept it.
SelectedFiles MarkedFour() {
  SelectedFiles list;
  for (const char* p : {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/d.jpg"}) list.Add(p, kTagAutomatic);
  // The sound is attached before the marking, because attaching a new sound clears the row's mark.
  // Tests below rely on d being the one row with a sound and on every row having the automatic
  // size.
  list.AttachSound(3, "/s/d.wav");
  list.MarkConverted("/out", {{0, "/out/Krvi0001.jpg"},
                              {1, "/out/Krvi0002.jpg"},
                              {2, "/out/Krvi0003.jpg"},
                              {3, "/out/Krvi0004.jpg"}});
  return list;
}

// Gives paths instead of row numbers, because removing or moving shifts the numbers while a path
// still names the same picture.
std::vector<std::string> MarkedPaths(const SelectedFiles& list) {
  std::vector<std::string> out;
  for (const int i : list.MarkedRows()) out.push_back(list.path(i));
  return out;
}

TEST(SelectedFiles, MarksSayWhatEachKeptRowBecame) {
  SelectedFiles list;
  for (const char* p : {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"}) list.Add(p, kTag640x480);
  EXPECT_TRUE(list.MarkedRows().empty());
  EXPECT_EQ(list.lastFolder(), "");
  // a.jpg and c.jpg kept; b.jpg failed; a stray row is passed over.
  list.MarkConverted("/out", {{0, "/out/Krvi0012.jpg"}, {2, "/out/Krvi0013.jpg"}, {9, "/x"}});
  EXPECT_EQ(list.MarkedRows(), (std::vector<int>{0, 2}));
  EXPECT_EQ(list.UnmarkedRows(), (std::vector<int>{1}));
  EXPECT_EQ(list.MarkedFolders(), (std::vector<std::string>{"/out"}));
  EXPECT_EQ(list.lastFolder(), "/out");
  // Stops the test if the mark is absent, since the next lines dereference it.
  ASSERT_TRUE(list.row(0).converted);
  EXPECT_EQ(list.row(0).converted->picture, "Krvi0012.jpg");
  // The folder is left out of the text when it is the last one converted into; the tip gives the
  // full path.
  EXPECT_EQ(MarkText(*list.row(0).converted, list.lastFolder()), "\u2192 Krvi0012.jpg");
  EXPECT_EQ(MarkTip(*list.row(2).converted), "Converted into /out/Krvi0013.jpg");
  // Skipping the marked rows converts only the rest.
  const auto rest = list.Entries(list.UnmarkedRows());
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].sourcePath, "/p/b.jpg");
  // A batch that kept nothing marks nothing and leaves the folder.
  list.MarkConverted("/other", {});
  EXPECT_EQ(list.lastFolder(), "/out");
  EXPECT_EQ(list.MarkedRows(), (std::vector<int>{0, 2}));
}

TEST(SelectedFiles, EachChangeClearsTheMarksOfTheRowsItTouches) {
  const struct {
    const char* what;
    // Each change runs on a fresh MarkedFour. A move touches two rows: moving b down swaps it with
    // c, so both lose their marks while a and d keep theirs. Calls that leave a row as it was,
    // such as setting the same size or the same memo, must not clear its mark.
    std::function<void(SelectedFiles&)> change;
    std::vector<std::string> marked;  // afterwards
  } cases[] = {
      {"adding",
       [](SelectedFiles& l) { l.Add("/p/e.jpg", kTagAutomatic); },
       {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/d.jpg"}},
      {"removing", [](SelectedFiles& l) { l.Remove({1}); }, {"/p/a.jpg", "/p/c.jpg", "/p/d.jpg"}},
      {"moving", [](SelectedFiles& l) { l.Move(1, +1); }, {"/p/a.jpg", "/p/d.jpg"}},
      {"a size",
       [](SelectedFiles& l) {
         l.ApplySizeTag({0, 2}, kTag640x480);
       },
       {"/p/b.jpg", "/p/d.jpg"}},
      {"the same size",
       [](SelectedFiles& l) { l.ApplySizeTag({0}, kTagAutomatic); },
       {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/d.jpg"}},
      {"a memo",
       [](SelectedFiles& l) { l.AttachSound(0, "/s/a.wav"); },
       {"/p/b.jpg", "/p/c.jpg", "/p/d.jpg"}},
      {"a memo removed",
       [](SelectedFiles& l) { l.DetachSound(3); },
       {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"}},
      {"no memo removed",
       [](SelectedFiles& l) { l.DetachSound(0); },
       {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/d.jpg"}},
      {"the same memo",
       [](SelectedFiles& l) { l.AttachSound(3, "/s/d.wav"); },
       {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/d.jpg"}},
      {"dimming",
       [](SelectedFiles& l) { l.SetDimmed(true); },
       {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/d.jpg"}},
      {"clearing", [](SelectedFiles& l) { l.Clear(); }, {}},
  };
  for (const auto& c : cases) {
    SelectedFiles list = MarkedFour();
    c.change(list);
    EXPECT_EQ(MarkedPaths(list), c.marked) << c.what;
  }
}

TEST(SelectedFiles, ABatchIntoAnotherFolderKeepsTheOtherMarksAndSaysWhere) {
  SelectedFiles list = MarkedFour();
  // Rows 2 and 3 are marked anew while 0 and 1 keep their marks from /out. Rows 0 and 2 now both
  // became a Krvi0001.jpg, so row 0's text must name its folder to tell them apart.
  list.MarkConverted("/two", {{2, "/two/Krvi0001.jpg"}, {3, "/two/Krvi0002.jpg"}});
  EXPECT_EQ(list.MarkedRows(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(list.MarkedFolders(), (std::vector<std::string>{"/out", "/two"}));
  EXPECT_EQ(list.lastFolder(), "/two");
  EXPECT_EQ(MarkText(*list.row(0).converted, list.lastFolder()), "\u2192 Krvi0001.jpg in /out");
  EXPECT_EQ(list.row(1).converted->picture, "Krvi0002.jpg");
  EXPECT_EQ(MarkText(*list.row(2).converted, list.lastFolder()), "\u2192 Krvi0001.jpg");
  EXPECT_EQ(MarkTip(*list.row(3).converted), "Converted into /two/Krvi0002.jpg");
}

TEST(SelectedFiles, TheQuestionNamesEachFolderOfTheMarks) {
  const struct {
    int marked;
    // Two folders are joined by "and"; from three on, commas come before the final "and".
    std::vector<std::string> folders;
    const char* into;
  } cases[] = {
      {1, {"/card"}, "/card"},
      {5, {"/a", "/b"}, "/a and /b"},
      {7, {"/a", "/b", "/c"}, "/a, /b and /c"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ConvertAgainQuestion(c.marked, c.folders),
              std::to_string(c.marked) + " of these pictures were converted already (into " +
                  c.into + "). Convert them again, or skip them?");
}

// What Undo must give back: every field of every row.
void ExpectSameRows(const SelectedFiles& got, const SelectedFiles& want, const char* what) {
  // A failed ASSERT leaves only this helper, not the calling test, but that is enough to keep
  // row(i) from reading past the shorter list.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (int i = 0; i < got.size(); ++i) {
    const SelectedRow &g = got.row(i), &w = want.row(i);
    EXPECT_EQ(g.path, w.path) << what << " row " << i;
    EXPECT_EQ(g.text, w.text) << what << " row " << i;
    EXPECT_EQ(g.sizeTag, w.sizeTag) << what << " row " << i;
    EXPECT_EQ(g.soundPath, w.soundPath) << what << " row " << i;
    EXPECT_EQ(g.mark, w.mark) << what << " row " << i;
    // Marks are compared too, so an undo that restored the row but lost its conversion mark would
    // fail here.
    EXPECT_EQ(g.converted, w.converted) << what << " row " << i;
  }
}

TEST(SelectedFiles, UndoTakesBackEachKindOfChange) {
  const struct {
    const char* what;
    std::function<void(SelectedFiles&)> change;
    // Row numbers are those after the undo, in ascending order: Remove({3, 1}) gives back {1, 3}.
    // Undoing an add gives an empty list, because the rows it concerned are gone.
    std::vector<int> concerned;  // what Undo gives to select
  } cases[] = {
      {"adding",
       [](SelectedFiles& l) {
         // Joins the adds that follow into one undo level. Without it the two successful adds
         // could not be counted on to make the single level checked below.
         l.BeginAdding();
         l.Add("/p/e.jpg", kTagAutomatic);
         l.Add("/p/a.jpg", kTagAutomatic);  // a duplicate: not added
         l.Add("/p/f.jpg", kTag640x480);
       },
       {}},
      {"removing",
       [](SelectedFiles& l) {
         l.Remove({3, 1});
       },
       {1, 3}},
      {"clearing", [](SelectedFiles& l) { l.Clear(); }, {0, 1, 2, 3}},
      {"moving", [](SelectedFiles& l) { l.Move(2, -1); }, {2}},
      {"a size",
       [](SelectedFiles& l) {
         l.ApplySizeTag({1, 3}, kTag640x480);
       },
       {1, 3}},
      {"a memo", [](SelectedFiles& l) { l.AttachSound(1, "/s/b.wav"); }, {1}},
      {"a memo removed", [](SelectedFiles& l) { l.DetachSound(3); }, {3}},
  };
  for (const auto& c : cases) {
    const SelectedFiles before = MarkedFour();
    SelectedFiles list = before;
    // Building the list may already have left levels behind, so the checks compare with this count
    // and not with zero.
    const int levels = list.undoLevels();
    c.change(list);
    EXPECT_EQ(list.undoLevels(), levels + 1) << c.what;
    const auto concerned = list.Undo();
    // An empty optional means there was nothing to undo; an optional holding an empty vector is a
    // successful undo with nothing to select.
    ASSERT_TRUE(concerned) << c.what;
    EXPECT_EQ(*concerned, c.concerned) << c.what;
    ExpectSameRows(list, before, c.what);
    EXPECT_EQ(list.undoLevels(), levels) << c.what;
  }
}

TEST(SelectedFiles, NothingChangedIsNothingToUndo) {
  SelectedFiles list = MarkedFour();
  const int levels = list.undoLevels();
  // None of these calls adds a level. The first four change nothing: stray rows, a move off the
  // top, a size already set, and no sound to detach. Dimming and conversion marks do take effect,
  // but they are not steps for Undo.
  list.Remove({7, -1});
  list.Move(0, -1);
  list.ApplySizeTag({0}, kTagAutomatic);
  list.DetachSound(0);
  list.SetDimmed(true);
  list.SetDimmed(false);
  list.MarkConverted("/out", {{0, "/out/Krvi0009.jpg"}});
  EXPECT_EQ(list.undoLevels(), levels);
  SelectedFiles empty;
  empty.Clear();
  EXPECT_FALSE(empty.canUndo());
  EXPECT_EQ(empty.Undo(), std::nullopt);
}

TEST(SelectedFiles, UndoGoesBackSeveralLevelsAndANewChangeDropsWhatWasUndone) {
  SelectedFiles list;
  list.BeginAdding();
  for (const char* p : {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"}) list.Add(p, kTagAutomatic);
  list.ApplySizeTag({0}, kTag640x480);
  list.Move(0, +1);
  list.Clear();
  // One level each for the group of adds, the size, the move and the clear.
  EXPECT_EQ(list.undoLevels(), 4);  // the three adds are one
  // Takes back the clear, so the order is still the moved one, b before a. The next undo takes
  // back the move and leaves the new size in place.
  list.Undo();
  EXPECT_EQ(Paths(list), (std::vector<std::string>{"/p/b.jpg", "/p/a.jpg", "/p/c.jpg"}));
  list.Undo();
  EXPECT_EQ(Paths(list), (std::vector<std::string>{"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"}));
  EXPECT_EQ(list.row(0).text, "[V] a.jpg");
  // A new change after an undo: what was undone is gone, the rest stays.
  list.Remove({2});
  // Two of the four levels were undone, leaving two, and the removal adds one.
  EXPECT_EQ(list.undoLevels(), 3);
  // These two take back the removal and then the size, which is why a.jpg shows "[A]" again with
  // three rows present.
  list.Undo();
  list.Undo();
  EXPECT_EQ(list.row(0).text, "[A] a.jpg");
  EXPECT_EQ(list.size(), 3);
  list.Undo();
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(list.canUndo());
  // A command that adds starts a change of its own.
  list.BeginAdding();
  list.Add("/p/a.jpg", kTagAutomatic);
  // Closes the group of the first add; otherwise the undo below could take both pictures away.
  list.BeginAdding();
  list.Add("/p/b.jpg", kTagAutomatic);
  list.Undo();
  EXPECT_EQ(Paths(list), (std::vector<std::string>{"/p/a.jpg"}));
}

TEST(SelectedFiles, UndoKeepsAtMostItsLevels) {
  SelectedFiles list;
  list.Add("/p/a.jpg", kTagAutomatic);
  list.Add("/p/b.jpg", kTagAutomatic);
  // With two rows, moving row 0 down succeeds each time, so every pass adds a level and pushes the
  // oldest ones out.
  for (std::size_t i = 0; i < SelectedFiles::kUndoLevels + 5; ++i) list.Move(0, +1);
  EXPECT_EQ(list.undoLevels(), static_cast<int>(SelectedFiles::kUndoLevels));
  // Runs until Undo returns an empty optional. Had the levels of the adds survived, this would
  // have emptied the list.
  while (list.Undo()) {
  }
  EXPECT_EQ(list.size(), 2);  // the adds fell off the bottom
}

// A batch between a change and its undo: a row comes back with the newest
// mark it has had, never with one that no longer says what it is.
TEST(SelectedFiles, UndoKeepsTheNewestTrueMark) {
  {
    // Removed, and another row converted meanwhile: both keep their marks.
    SelectedFiles list = MarkedFour();
    list.Remove({1});
    // After the removal, row 0 is still a. Its newer mark must outlive an undo that concerns b, so
    // Undo cannot simply put back the marks as they stood before the change.
    list.MarkConverted("/two", {{0, "/two/Krvi0001.jpg"}});
    list.Undo();
    EXPECT_EQ(list.row(0).converted->folder, "/two");
    EXPECT_EQ(list.row(1).converted->picture, "Krvi0002.jpg");
  }
  {
    // Resized and converted at the new size: back at the old size it is
    // what it became at that size.
    SelectedFiles list = MarkedFour();
    list.ApplySizeTag({2}, kTag640x480);
    // This mark belongs to the picture at 640x480. Undo returns the row to the automatic size, so
    // the mark is dropped and the earlier one from /out returns.
    list.MarkConverted("/two", {{2, "/two/Krvi0001.jpg"}});
    list.Undo();
    EXPECT_EQ(list.row(2).sizeTag, kTagAutomatic);
    EXPECT_EQ(list.row(2).converted->folder, "/out");
    EXPECT_EQ(list.row(2).converted->picture, "Krvi0003.jpg");
  }
  {
    // Moved and converted in its new place: the new mark stays.
    SelectedFiles list = MarkedFour();
    list.Move(0, +1);
    // Row 1 is a after the move. The move left its size and sound alone, so the new mark still
    // holds and follows a back to row 0.
    list.MarkConverted("/two", {{1, "/two/Krvi0005.jpg"}});
    list.Undo();
    EXPECT_EQ(list.path(0), "/p/a.jpg");
    EXPECT_EQ(list.row(0).converted->picture, "Krvi0005.jpg");
    EXPECT_EQ(list.row(1).converted->picture, "Krvi0002.jpg");  // b's, cleared by the move
  }
}

}  // namespace
}  // namespace conveyor::window
