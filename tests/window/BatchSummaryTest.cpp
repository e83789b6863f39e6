// How the window tells the end of a batch, and how its notices hold the help
// line until the user does something.
#include <gtest/gtest.h>

#include "app/Strings.h"
#include "window/BatchSummary.h"
#include "window/ControlIds.h"
#include "window/HelpTexts.h"

namespace conveyor::window {
namespace {

TEST(BatchSummary, SaysHowTheBatchWent) {
  const std::vector<std::string> seven = {"/p/1.jpg", "/p/2.jpg", "/p/3.jpg", "/p/4.jpg",
                                          "/p/5.jpg", "/p/6.jpg", "/p/7.jpg"};
  const struct Case {
    BatchOutcome outcome;
    const char* said;
  } cases[] = {
      {{1, 1, false, false, "/card/DCIM", {}, {}, false, {}, 0},
       "1 of 1 picture converted into /card/DCIM."},
      {{43,
        38,
        false,
        false,
        "/card",
        {"/p/a.jpg", "/p/b.bmp", "/p/c.jpg", "/p/d.jpg", "/p/e.jpg"},
        {},
        false,
        {},
        0},
       "38 of 43 pictures converted into /card; 5 not converted: a.jpg, b.bmp, c.jpg, d.jpg, "
       "e.jpg."},
      {{9, 2, false, false, "/card", seven, {}, false, {}, 0},
       "2 of 9 pictures converted into /card; 7 not converted: 1.jpg, 2.jpg, 3.jpg, 4.jpg, 5.jpg "
       "and 2 more."},
      // Kept and stopped at a full card: the rest was never tried.
      {{87, 12, false, false, "/card", {"/p/x.jpg"}, {}, false, {}, 0},
       "12 of 87 pictures converted into /card; 1 not converted: x.jpg; 74 not tried (the batch "
       "was stopped)."},
      {{5, 3, false, true, "/card", {}, {}, false, {}, 0},
       "3 of 5 pictures converted into /card; the folder has no free picture number left."},
      {{2, 2, false, false, "/card", {}, {"/p/a.jpg"}, false, {}, 0},
       "2 of 2 pictures converted into /card; without their sound memo: a.jpg."},
      {{4, 0, true, false, "/card", {}, {}, false, {}, 0},
       "Stopped: the pictures this batch had converted into /card were removed; nothing of it was "
       "kept."},
      // Stopped, keeping what was written: the camera files kept, by name,
      // with their memos, and what was never tried.
      {{10,
        3,
        false,
        false,
        "/card",
        {},
        {},
        true,
        {"/card/Krvi0001.jpg", "/card/Krvi0002.jpg", "/card/Krvi0004.jpg"},
        1},
       "Stopped, keeping all 3 pictures converted so far (of 10) in /card: Krvi0001.jpg, "
       "Krvi0002.jpg, Krvi0004.jpg, with 1 sound memo; 7 not tried (the batch was stopped)."},
      {{4,
        1,
        false,
        false,
        "/card",
        {"/p/broken.jpg"},
        {"/p/a.jpg"},
        true,
        {"/card/Krvi0001.jpg"},
        0},
       "Stopped, keeping the 1 picture converted so far (of 4) in /card: Krvi0001.jpg; 1 not "
       "converted: broken.jpg; 2 not tried (the batch was stopped); without their sound memo: "
       "a.jpg."},
      {{8,
        7,
        false,
        false,
        "/card",
        {},
        {},
        true,
        {"/c/Krvi0001.jpg", "/c/Krvi0002.jpg", "/c/Krvi0003.jpg", "/c/Krvi0004.jpg",
         "/c/Krvi0005.jpg", "/c/Krvi0006.jpg", "/c/Krvi0007.jpg"},
        2},
       "Stopped, keeping all 7 pictures converted so far (of 8) in /card: Krvi0001.jpg, "
       "Krvi0002.jpg, Krvi0003.jpg, Krvi0004.jpg, Krvi0005.jpg and 2 more, with 2 sound memos; 1 "
       "not tried (the batch was stopped)."},
      {{5, 0, false, false, "/card", {}, {}, true, {}, 0},
       "Stopped before any picture was converted: nothing of this batch is in /card; 5 not tried "
       "(the batch was stopped)."},
  };
  for (const Case& c : cases) EXPECT_EQ(BatchSummary(c.outcome), c.said);
}

TEST(BatchSummary, ANoticeHoldsTheHelpLineUntilTheUserActs) {
  using Call = HelpLine::Call;
  HelpLine help;
  EXPECT_EQ(help.Handle(Call::Notice("3 of 3 pictures converted into /c."), false, 0),
            " 3 of 3 pictures converted into /c.");
  EXPECT_TRUE(help.pinned());
  // Passing over the controls leaves it.
  EXPECT_EQ(help.Handle(Call::Hover(id::kAddAll), false, 0), std::nullopt);
  EXPECT_EQ(help.Handle(Call::Hover(id::kWindow), false, 0), std::nullopt);
  // A click or a key: hovering helps again, even over the last control.
  help.Unpin();
  EXPECT_FALSE(help.pinned());
  EXPECT_EQ(help.Handle(Call::Hover(id::kAddAll), false, 0),
            " " + std::string(app::LoadString(708)));
  // A batch's status takes the line over.
  help.Handle(Call::Notice("saved cap0001.bmp"), false, 1);
  EXPECT_EQ(help.Handle(Call::Status(1, "Converting picture 1 of 2: a.jpg"), true, 0),
            " Converting picture 1 of 2: a.jpg");
  EXPECT_FALSE(help.pinned());
}

}  // namespace
}  // namespace conveyor::window
