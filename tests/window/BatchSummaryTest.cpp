// How the window tells the end of a batch, and how its notices hold the help
// line until the user does something.
#include <gtest/gtest.h>

#include "app/Strings.h"
#include "window/BatchSummary.h"
#include "window/ControlIds.h"
#include "window/HelpTexts.h"

namespace conveyor::window {
namespace {

// Each row expects the whole sentence, so punctuation and clause order count too. Pictures not
// tried are what is left of the entries after the converted and the not converted ones: 87 - 12 -
// 1 = 74, and 900 - 48 - 1 = 851. Where nothing is left, as in 1 - 0 - 1 = 0, the lost destination
// is told without a count.
TEST(BatchSummary, SaysHowTheBatchWent) {
  // Two names more than a list spells out: the sentence gives five and then "and 2 more", while
  // the row with exactly five names lists them in full. Only the last part of each path is said.
  const std::vector<std::string> seven = {"/p/1.jpg", "/p/2.jpg", "/p/3.jpg", "/p/4.jpg",
                                          "/p/5.jpg", "/p/6.jpg", "/p/7.jpg"};
  const struct Case {
    // With cancelled, the pictures are those in removedPictures plus the notRemoved entries that
    // end in true: 2 removed and one such .jpg make "2 of the 3 pictures", while the .wav beside
    // it counts only among the "2 files" still there. With stoppedKeeping, converted and the
    // number of kept names agree in each row.
    BatchOutcome outcome;
    // In the plain sentence the noun follows the total, not the part converted: "0 of 1 picture",
    // but "2 of 2 pictures".
    const char* said;
  } cases[] = {
      {{.entries = 1, .converted = 1, .folder = "/card/DCIM"},
       "1 of 1 picture converted into /card/DCIM."},
      {{.entries = 43,
        .converted = 38,
        .folder = "/card",
        .notConverted = {"/p/a.jpg", "/p/b.bmp", "/p/c.jpg", "/p/d.jpg", "/p/e.jpg"}},
       "38 of 43 pictures converted into /card; 5 not converted: a.jpg, b.bmp, c.jpg, d.jpg, "
       "e.jpg."},
      {{.entries = 9, .converted = 2, .folder = "/card", .notConverted = seven},
       "2 of 9 pictures converted into /card; 7 not converted: 1.jpg, 2.jpg, 3.jpg, 4.jpg, 5.jpg "
       "and 2 more."},
      // Kept and stopped at a full card: the rest was never tried.
      {{.entries = 87, .converted = 12, .folder = "/card", .notConverted = {"/p/x.jpg"}},
       "12 of 87 pictures converted into /card; 1 not converted: x.jpg; 74 not tried (the batch "
       "was stopped)."},
      {{.entries = 5, .converted = 3, .numbersExhausted = true, .folder = "/card"},
       "3 of 5 pictures converted into /card; the folder has no free picture number left."},
      {{.entries = 2, .converted = 2, .folder = "/card", .withoutMemo = {"/p/a.jpg"}},
       "2 of 2 pictures converted into /card; without their sound memo: a.jpg."},
      // A card pulled after 48 pictures: said once, the rest not tried.
      {{.entries = 900,
        .converted = 48,
        .folder = "/card",
        .notConverted = {"/p/49.jpg"},
        .destinationGone = true},
       "48 of 900 pictures converted into /card; 1 not converted: 49.jpg; 851 not tried (the "
       "destination could not be reached any more)."},
      {{.entries = 1, .folder = "/card", .notConverted = {"/p/1.jpg"}, .destinationGone = true},
       "0 of 1 picture converted into /card; 1 not converted: 1.jpg; the destination could not "
       "be reached any more."},
      // Stopped, everything removed: said as it always was.
      {{.entries = 4, .cancelled = true, .folder = "/card", .removedPictures = 3},
       "Stopped: the pictures this batch had converted into /card were removed; nothing of it was "
       "kept."},
      {{.entries = 4, .cancelled = true, .folder = "/card"},
       "Stopped: the pictures this batch had converted into /card were removed; nothing of it was "
       "kept."},
      // What stays is never said to be removed.
      {{.entries = 4,
        .cancelled = true,
        .folder = "/card",
        .removedPictures = 2,
        .notRemoved = {{"/card/Krvi0002.jpg", "Is a directory", true},
                       {"/card/Krvi0002.wav", "Permission denied", false}}},
       "Stopped: 2 of the 3 pictures this batch had converted into /card were removed; 2 files "
       "could not be removed and are still there: Krvi0002.jpg (Is a directory), Krvi0002.wav "
       "(Permission denied)."},
      {{.entries = 4,
        .cancelled = true,
        .folder = "/card",
        .removedPictures = 1,
        .notRemoved = {{"/card/Krvi0001.wav", "Read-only file system", false}}},
       "Stopped: 1 of the 1 picture this batch had converted into /card was removed; 1 file could "
       "not be removed and is still there: Krvi0001.wav (Read-only file system)."},
      {{.entries = 9,
        .cancelled = true,
        .folder = "/card",
        .notRemoved = {{"/card/Krvi0001.jpg", "Transport endpoint is not connected", true},
                       {"/card/Krvi0002.jpg", "Transport endpoint is not connected", true}}},
       "Stopped: nothing this batch had converted into /card could be removed; still there: "
       "Krvi0001.jpg (Transport endpoint is not connected), Krvi0002.jpg (Transport endpoint is "
       "not connected)."},
      // Stopped, keeping what was written: the camera files kept, by name,
      // with their memos, and what was never tried.
      {{.entries = 10,
        .converted = 3,
        .folder = "/card",
        .stoppedKeeping = true,
        .kept = {"/card/Krvi0001.jpg", "/card/Krvi0002.jpg", "/card/Krvi0004.jpg"},
        .memosKept = 1},
       "Stopped, keeping all 3 pictures converted so far (of 10) in /card: Krvi0001.jpg, "
       "Krvi0002.jpg, Krvi0004.jpg, with 1 sound memo; 7 not tried (the batch was stopped)."},
      {{.entries = 4,
        .converted = 1,
        .folder = "/card",
        .notConverted = {"/p/broken.jpg"},
        .withoutMemo = {"/p/a.jpg"},
        .stoppedKeeping = true,
        .kept = {"/card/Krvi0001.jpg"}},
       "Stopped, keeping the 1 picture converted so far (of 4) in /card: Krvi0001.jpg; 1 not "
       "converted: broken.jpg; 2 not tried (the batch was stopped); without their sound memo: "
       "a.jpg."},
      {{.entries = 8,
        .converted = 7,
        .folder = "/card",
        .stoppedKeeping = true,
        .kept = {"/c/Krvi0001.jpg", "/c/Krvi0002.jpg", "/c/Krvi0003.jpg", "/c/Krvi0004.jpg",
                 "/c/Krvi0005.jpg", "/c/Krvi0006.jpg", "/c/Krvi0007.jpg"},
        .memosKept = 2},
       "Stopped, keeping all 7 pictures converted so far (of 8) in /card: Krvi0001.jpg, "
       "Krvi0002.jpg, Krvi0003.jpg, Krvi0004.jpg, Krvi0005.jpg and 2 more, with 2 sound memos; 1 "
       "not tried (the batch was stopped)."},
      {{.entries = 5, .folder = "/card", .stoppedKeeping = true},
       "Stopped before any picture was converted: nothing of this batch is in /card; 5 not tried "
       "(the batch was stopped)."},
  };
  for (const Case& c : cases) EXPECT_EQ(BatchSummary(c.outcome), c.said);
}

// The steps share one line object and cannot be reordered, since each relies on the pin the step
// before left. Handle takes the call, whether the window is busy, and the page; it gives back the
// text to show, or nullopt when the line is to stay as it is.
TEST(BatchSummary, ANoticeHoldsTheHelpLineUntilTheUserActs) {
  using Call = HelpLine::Call;
  HelpLine help;
  EXPECT_EQ(help.Handle(Call::Notice("3 of 3 pictures converted into /c."), false, 0),
            " 3 of 3 pictures converted into /c.");
  EXPECT_TRUE(help.pinned());
  // Passing over the controls leaves it.
  EXPECT_EQ(help.Handle(Call::Hover(id::kAddAll), false, 0), std::nullopt);
  // Without the pin, this hover over the window itself would put the product text in place of the
  // notice.
  EXPECT_EQ(help.Handle(Call::Hover(id::kWindow), false, 0), std::nullopt);
  // A click or a key: hovering helps again, even over the last control.
  help.Unpin();
  EXPECT_FALSE(help.pinned());
  // The help is read from the string table by number, so rewording string 708 does not break this
  // check, but giving kAddAll another number does.
  EXPECT_EQ(help.Handle(Call::Hover(id::kAddAll), false, 0),
            " " + std::string(app::LoadString(708)));
  // A batch's status takes the line over.
  help.Handle(Call::Notice("saved cap0001.bmp"), false, 1);
  // The second notice has pinned the line again. The status must still get through, or the batch's
  // progress would stay hidden behind the old notice.
  EXPECT_EQ(help.Handle(Call::Status(1, "Converting picture 1 of 2: a.jpg"), true, 0),
            " Converting picture 1 of 2: a.jpg");
  // The status released the pin without a call to Unpin, so the old notice does not hold back
  // hovering once the batch is over.
  EXPECT_FALSE(help.pinned());
}

}  // namespace
}  // namespace conveyor::window
