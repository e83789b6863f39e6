/*
 * Checks the rules that decide what the window offers: which controls are enabled, shown or
 * checked, which help text appears, and how long a new folder's name may be. Most rules are plain
 * functions from a state to an answer, so tests can walk tables of states without opening a
 * window. The rules for the convert list are tested first, then how page, mode and the way of
 * capturing overrule them. HelpLine differs in that it remembers what it showed last, so its calls
 * depend on their order.
 */
#include "window/ControlRules.h"

#include <gtest/gtest.h>

#include "app/Strings.h"
#include "window/ControlIds.h"
#include "window/HelpTexts.h"

#include <map>
#include <set>

namespace conveyor::window {
namespace {

using convert::SoundMark;
constexpr SoundMark N = SoundMark::NoSound;
constexpr SoundMark A = SoundMark::SoundAttached;

// Row 1 of 3 can move both ways, row 0 only down, row 2 only up, and a sole row not at all;
// several selected rows never move. Choosing or playing a sound needs exactly one selected row,
// but deleting needs just one sound among the selected, so {N, N, A} is enough. In wave mode, four
// names with one chosen still give nothing to add.
TEST(ControlRules, EnabledStatesOfTheConvertPage) {
  struct Case {
    const char* what;
    // In order: the number of rows, the selected row indexes from 0, their sound marks in the same
    // order, the names listed, the names chosen, and whether WAVE files are listed.
    ConvertPageInputs in;
    // A row names only the states that must be on; those left out are expected to be false and are
    // compared as well.
    ConvertPageStates want;
    // clang-format off
  } cases[] = {
      {"empty everything", {0, {}, {}, 0, 0, false}, {}},
      {"names, none chosen", {0, {}, {}, 3, 0, false}, {.addAll = true}},
      {"names chosen", {0, {}, {}, 3, 2, false}, {.addSelected = true, .addAll = true}},
      {"rows, none selected", {3, {}, {}, 0, 0, false}, {.convert = true, .removeAll = true}},
      {"first of three", {3, {0}, {N}, 0, 0, false},
       {.convert = true, .removeAll = true, .removeSelected = true, .moveDown = true, .selectSound = true}},
      {"middle of three with a sound", {3, {1}, {A}, 0, 0, false},
       {.convert = true, .removeAll = true, .removeSelected = true, .moveUp = true, .moveDown = true,
        .selectSound = true, .playSound = true, .deleteSound = true}},
      {"last of three", {3, {2}, {N}, 0, 0, false},
       {.convert = true, .removeAll = true, .removeSelected = true, .moveUp = true, .selectSound = true}},
      {"only row", {1, {0}, {N}, 0, 0, false},
       {.convert = true, .removeAll = true, .removeSelected = true, .selectSound = true}},
      {"two without sounds", {3, {0, 1}, {N, N}, 0, 0, false},
       {.convert = true, .removeAll = true, .removeSelected = true}},
      {"two, the second with a sound", {3, {0, 2}, {N, A}, 0, 0, false},
       {.convert = true, .removeAll = true, .removeSelected = true, .deleteSound = true}},
      {"three, only the third with a sound", {3, {0, 1, 2}, {N, N, A}, 0, 0, false},
       {.convert = true, .removeAll = true, .removeSelected = true, .deleteSound = true}},
      {"wave mode", {0, {}, {}, 4, 1, true}, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    const ConvertPageStates got = ComputeConvertPageStates(c.in);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(got.convert, c.want.convert);
    EXPECT_EQ(got.removeAll, c.want.removeAll);
    EXPECT_EQ(got.removeSelected, c.want.removeSelected);
    EXPECT_EQ(got.moveUp, c.want.moveUp);
    EXPECT_EQ(got.moveDown, c.want.moveDown);
    EXPECT_EQ(got.addSelected, c.want.addSelected);
    EXPECT_EQ(got.addAll, c.want.addAll);
    EXPECT_EQ(got.selectSound, c.want.selectSound);
    EXPECT_EQ(got.playSound, c.want.playSound);
    EXPECT_EQ(got.deleteSound, c.want.deleteSound);
  }
}

// The states as a map; a control named twice would make its state depend on
// the order the window applies them in.
std::map<int, bool> StatesOf(const WindowState& state) {
  std::map<int, bool> states;
  // emplace leaves an existing entry alone and reports false, so a second naming fails here even
  // when both values agree. The loop goes on, and the map keeps the first value.
  for (const auto& [control, enabled] : EnabledControls(state))
    EXPECT_TRUE(states.emplace(control, enabled).second) << "named twice: " << control;
  return states;
}

// A row samples the answer in three ways: named and on, named and off, or not named at all. A
// control in none of its sets is not checked. Rows that leave out the hot key and capture members
// get the defaults, under which the idle capture page enables both the hot key group and the
// capture area.
TEST(ControlRules, EnabledControlsInEachMode) {
  using M = WindowMode;
  using H = HotKeys;
  using T = CaptureTaker;
  // One selected row with a sound and one chosen name of two give the add, remove and sound
  // buttons something to act on. Where they are off in a busy mode, the mode did it and not the
  // list. Moving stays off even when idle, as a sole row has nowhere to go.
  const ConvertPageInputs oneRowSelected{1, {0}, {A}, 2, 1, false};
  const ConvertPageInputs waveFiles{0, {}, {}, 4, 1, true};
  struct Case {
    const char* what;
    WindowState state;
    std::set<int> on, off;  // each a part of what the rules name
    // Not the same as off: the rules must leave the control out, as with the preview check box
    // while SoundPick is open. Naming it with either value fails the row.
    std::set<int> untouched;
  } cases[] = {
      {"a batch runs",
       {0, M::kConverting, oneRowSelected},
       {},
       {id::kConvert, id::kClose, id::kTabStrip, id::kPreviewCheck, id::kAddAll, id::kAbout,
        id::kSelectSound, id::kSize2048, id::kFolderPath, id::kPlaces},
       {id::kHotKeyGroup, id::kCaptureStop}},
      {"SoundPick is open: the check box stays",
       {0, M::kWaiting, oneRowSelected},
       {},
       {id::kConvert, id::kClose, id::kMoveUp, id::kPlaySound, id::kAddSelected, id::kFolderPath,
        id::kPlaces},
       {id::kPreviewCheck}},
      {"a preview loads: the lists' buttons and the sizes go on, the rest waits",
       {0, M::kPreviewing, oneRowSelected},
       {id::kAddSelected, id::kAddAll, id::kRemoveSelected, id::kRemoveAll, id::kSize640,
        id::kPreviewCheck, id::kFolderList, id::kFolderPath, id::kPlaces},
       {id::kConvert, id::kClose, id::kTabStrip, id::kSelectSound, id::kPlaySound, id::kDeleteSound,
        id::kAbout, id::kMoveUp, id::kSize2048},
       {id::kHotKeyGroup}},
      {"a preview loads with no name selected: nothing to add",
       {0, M::kPreviewing, {1, {0}, {A}, 2, 0, false}},
       {id::kAddAll},
       {id::kAddSelected, id::kConvert},
       {}},
      {"idle with a row selected",
       {0, M::kIdle, oneRowSelected},
       {id::kConvert, id::kClose, id::kTabStrip, id::kPreviewCheck, id::kAddSelected,
        id::kPlaySound, id::kDeleteSound, id::kAbout, id::kFolderList, id::kFolderPath,
        id::kPlaces},
       {id::kSize2048, id::kMoveUp, id::kMoveDown},
       {id::kHotKeyGroup, id::kNewFolder}},
      {"idle, WAVE files listed",
       {0, M::kIdle, waveFiles},
       {id::kClose},
       {id::kPreviewCheck, id::kAddSelected, id::kAddAll, id::kConvert},
       {}},
      {"capture mode",
       {1, M::kCapturing, {}},
       {},
       {id::kClose, id::kTabStrip, id::kHotKeyGroup, id::kFunctionKeyList, id::kAlt, id::kCtrl,
        id::kShift, id::kNewFolder, id::kFolderList, id::kDriveList, id::kFilesTypeList,
        id::kFolderPath, id::kPlaces, id::kCaptureArea},
       {id::kCaptureStop, id::kConvert}},
      {"the capture page, idle",
       {1, M::kIdle, {}},
       {id::kClose, id::kTabStrip, id::kHotKeyGroup, id::kNewFolder, id::kFolderList,
        id::kFolderPath, id::kPlaces, id::kCaptureArea},
       {},
       {id::kCaptureStart, id::kConvert, id::kPreviewCheck}},
      {"the capture page, idle, the portal takes the pictures",
       {1, M::kIdle, {}, H::kAskedOfDesktop, T::kByPortal},
       {id::kHotKeyGroup, id::kFunctionKeyList, id::kNewFolder},
       {id::kCaptureArea},
       {id::kCaptureStart}},
      {"the capture page, idle, no key and the portal takes the pictures",
       {1, M::kIdle, {}, H::kBoundByUser, T::kByPortal},
       {id::kClose, id::kNewFolder},
       {id::kCaptureArea, id::kHotKeyGroup},
       {}},
      {"capture mode, the portal takes the pictures",
       {1, M::kCapturing, {}, H::kAskedOfDesktop, T::kByPortal},
       {},
       {id::kCaptureArea, id::kHotKeyGroup},
       {}},
      {"a batch runs: the area is not the convert page's",
       {0, M::kConverting, oneRowSelected},
       {},
       {id::kConvert},
       {id::kCaptureArea}},
      {"the capture page, idle, the key asked of a Wayland desktop",
       {1, M::kIdle, {}, H::kAskedOfDesktop},
       {id::kHotKeyGroup, id::kFunctionKeyList, id::kAlt, id::kCtrl, id::kShift, id::kNewFolder},
       {},
       {id::kCaptureStart}},
      {"the capture page, idle, on a Wayland desktop that gives no key",
       {1, M::kIdle, {}, H::kBoundByUser},
       {id::kClose, id::kTabStrip, id::kNewFolder, id::kFolderList, id::kDriveList},
       {id::kHotKeyGroup, id::kFunctionKeyList, id::kAlt, id::kCtrl, id::kShift},
       {id::kCaptureStart, id::kCaptureGuide}},
      {"capture mode on a Wayland desktop that gives no key",
       {1, M::kCapturing, {}, H::kBoundByUser},
       {},
       {id::kClose, id::kHotKeyGroup, id::kFunctionKeyList, id::kAlt, id::kNewFolder},
       {id::kCaptureStop}},
      {"the convert page on a Wayland desktop that gives no key",
       {0, M::kIdle, oneRowSelected, H::kBoundByUser},
       {id::kConvert, id::kClose, id::kTabStrip},
       {},
       {id::kHotKeyGroup, id::kFunctionKeyList, id::kAlt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto states = StatesOf(c.state);
    for (const int control : c.on) {
      // at() would throw for a control the rules do not name, so its presence is asserted first. A
      // failed ASSERT_TRUE leaves the whole test, and the later rows are not run.
      ASSERT_TRUE(states.count(control)) << control;
      EXPECT_TRUE(states.at(control)) << control;
    }
    for (const int control : c.off) {
      ASSERT_TRUE(states.count(control)) << control;
      EXPECT_FALSE(states.at(control)) << control;
    }
    for (const int control : c.untouched) EXPECT_FALSE(states.count(control)) << control;
  }
}

// Idle on the convert page, the list's own rules decide the list's buttons.
TEST(ControlRules, IdleConvertPageTakesTheListsRules) {
  // Row 1 of 3 can move both ways and has a sound, while two names are listed with none chosen.
  // The wanted values so include both true and false, and rules stuck at one value would not pass.
  const ConvertPageInputs in{3, {1}, {A}, 2, 0, false};
  // The wanted values come from the list rules themselves, so this test shows only that they reach
  // the right control ids. The table test of the convert page holds the rules to fixed answers.
  const ConvertPageStates list = ComputeConvertPageStates(in);
  const auto states = StatesOf({0, WindowMode::kIdle, in});
  // The first element spells out std::pair to give the list its type; the bare braces after it
  // convert to that.
  for (const auto& [control, want] : {std::pair{id::kConvert, list.convert},
                                      {id::kRemoveAll, list.removeAll},
                                      {id::kRemoveSelected, list.removeSelected},
                                      {id::kMoveUp, list.moveUp},
                                      {id::kMoveDown, list.moveDown},
                                      {id::kAddSelected, list.addSelected},
                                      {id::kAddAll, list.addAll},
                                      {id::kSelectSound, list.selectSound},
                                      {id::kPlaySound, list.playSound},
                                      {id::kDeleteSound, list.deleteSound}})
    EXPECT_EQ(states.at(control), want) << control;
}

// Idle and empty, the bar would pass for a text field: it shows through a
// batch, and otherwise only while it counts something.
TEST(ControlRules, UndoOnlyOnTheIdleConvertPage) {
  // The two inputs differ only in canUndo, so the two idle rows for page 0 show that this flag
  // decides there.
  ConvertPageInputs changed{3, {1}, {SoundMark::NoSound}, 2, 0, false};
  changed.canUndo = true;
  ConvertPageInputs unchanged = changed;
  unchanged.canUndo = false;
  const struct {
    int page;
    WindowMode mode;
    // A reference, not a copy, so changed and unchanged must outlive the table.
    const ConvertPageInputs& list;
    bool enabled;
  } cases[] = {
      {0, WindowMode::kIdle, changed, true},        {0, WindowMode::kIdle, unchanged, false},
      {0, WindowMode::kConverting, changed, false}, {0, WindowMode::kWaiting, changed, false},
      {0, WindowMode::kCapturing, changed, false},  {1, WindowMode::kIdle, changed, false},
  };
  // Undo needs page 0, the idle mode and something to undo, all at once. The rows for page 1 and
  // for the busy modes keep canUndo true, so the page or the mode alone must turn it off.
  for (const auto& c : cases)
    EXPECT_EQ(UndoEnabled({c.page, c.mode, c.list}), c.enabled)
        << c.page << " " << static_cast<int>(c.mode) << " " << c.list.canUndo;
}

TEST(ControlRules, TheProgressBarShowsOnlyWithProgress) {
  // Each mode listed comes with and without counting, so a rule that looked at only one of the two
  // would fail in some row.
  const struct {
    WindowMode mode;
    bool counting, shown;
  } cases[] = {
      {WindowMode::kIdle, false, false},       {WindowMode::kIdle, true, true},
      {WindowMode::kWaiting, false, false},    {WindowMode::kWaiting, true, true},
      {WindowMode::kPreviewing, false, false}, {WindowMode::kPreviewing, true, true},
      {WindowMode::kConverting, false, true},  {WindowMode::kConverting, true, true},
      {WindowMode::kCapturing, false, false},  {WindowMode::kCapturing, true, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ProgressShown(c.mode, c.counting), c.shown)
        << static_cast<int>(c.mode) << " counting " << c.counting;
}

TEST(ControlRules, ShownControlsOfEachPage) {
  const std::vector<int>& all = PageControls();
  // A set drops repeats, so equal sizes mean that no control is named twice. It also bounds what
  // ShownControls may give for a page.
  const std::set<int> everyControl(all.begin(), all.end());
  EXPECT_EQ(everyControl.size(), all.size()) << "a control named twice";
  struct Case {
    const char* what;
    int page;
    // Capturing swaps the start button for the stop button; debugLists brings in two controls the
    // plain convert page hides.
    bool capturing, debugLists;
    std::set<int> shown, hidden;  // each a part of what the page shows or hides
  } cases[] = {
      {"convert page",
       0,
       false,
       false,
       {id::kSelectedList, id::kConvert, id::kPreviewCheck, id::kFilesTypeList, id::kFileNameList,
        id::kFolderList},
       {id::kHotKeyGroup, id::kCaptureArea, id::kCaptureStart, id::kCaptureStop, id::kPreviewSize,
        id::kSize2048, id::kStandardFileList, id::kFileNameEdit}},
      {"convert page, DebugMode 0x2",
       0,
       false,
       true,
       {id::kStandardFileList, id::kFileNameEdit},
       {}},
      {"capture page",
       1,
       false,
       false,
       {id::kHotKeyGroup, id::kCaptureArea, id::kNewFolder, id::kCaptureGuide, id::kCaptureStart,
        id::kFolderList, id::kFileNameList},
       {id::kCaptureStop, id::kSelectedList, id::kFilesTypeList, id::kFileNameLabel, id::kConvert}},
      {"capture page, capturing", 1, true, false, {id::kCaptureStop}, {id::kCaptureStart}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<int> list = ShownControls(c.page, c.capturing, c.debugLists);
    const std::set<int> shown(list.begin(), list.end());
    EXPECT_EQ(shown.size(), list.size()) << "a control shown twice";
    for (const int control : shown) EXPECT_TRUE(everyControl.count(control)) << control;
    for (const int control : c.shown) EXPECT_TRUE(shown.count(control)) << control;
    for (const int control : c.hidden) EXPECT_FALSE(shown.count(control)) << control;
  }
}

TEST(ControlRules, SizeButtonsFollowTheSelection) {
  // A tag holds the width in its upper 16 bits and the height in its lower 16: 0x0320 is 800 and
  // 0x0258 is 600. By the same split 0x04000300 is 1024 x 768 and 0x050003C0 is 1280 x 960. These
  // two check the automatic and the 2048 button, yet the current size keeps the row's own tag and
  // does not take the button's.
  const convert::SizeTag v = convert::kTag640x480, a = convert::kTagAutomatic,
                         s = convert::kTag2048x1536;
  struct Case {
    std::vector<convert::SizeTag> selected;
    convert::SizeTag current;
    // The one button to check, or 0 for none, which covers both a size without a button and
    // several selected rows.
    int checked;
    convert::SizeTag after;
  } cases[] = {
      {{}, v, id::kSize640, v},
      {{}, a, id::kSizeAutomatic, a},
      {{a}, v, id::kSizeAutomatic, a},  // one row: its size becomes the current one
      {{0x04000300}, v, id::kSizeAutomatic, 0x04000300},
      {{0x050003C0}, v, id::kSize2048, 0x050003C0},
      {{s}, v, id::kSize2048, s},
      {{0x03200258}, v, 0, 0x03200258},  // 800 x 600: no button
      {{v, a}, a, 0, a},                 // several: all unchecked, current kept
  };
  for (const Case& c : cases) {
    const SizeButtons got = ComputeSizeButtons(c.selected, c.current);
    EXPECT_EQ(got.checked, c.checked);
    EXPECT_EQ(got.currentSize, c.after);
  }
}

// The page matters for some controls only: the folder list gives 752 on page 0 and 704 on page 1,
// the folder path 756 on both. The window, the size and sound groups and id 0 give 749, the
// product text.
TEST(ControlRules, HelpTextsByControlAndPage) {
  struct Case {
    int id, page, string;
  } cases[] = {
      {id::kClose, 0, 751},          {id::kAddAll, 0, 708},       {id::kMoveUp, 0, 716},
      {id::kPreviewDisplay, 0, 714}, {id::kFileNameList, 0, 753}, {id::kFileNameList, 1, 750},
      {id::kFolderList, 0, 752},     {id::kFolderList, 1, 704},   {id::kSelectedList, 0, 747},
      {id::kConvert, 0, 754},        {id::kCaptureStart, 1, 725}, {id::kShift, 1, 731},
      {id::kWindow, 0, 749},         {id::kSizeGroup, 0, 749},    {id::kSoundGroup, 0, 749},
      {id::kHelpText, 0, 734},       {id::kDeleteSound, 0, 746},  {0, 0, 749},
      {id::kFolderPath, 0, 756},     {id::kFolderPath, 1, 756},   {id::kPlaces, 0, 757},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HelpStringFor(c.id, c.page), c.string) << c.id;
    EXPECT_FALSE(app::LoadString(c.string).empty()) << c.string;
  }
  // The capture area's help says, on Wayland, that the portal decides; the
  // other controls' help is the same there.
  EXPECT_EQ(HelpStringFor(id::kCaptureArea, 1), 736);
  EXPECT_EQ(HelpStringFor(id::kCaptureArea, 1, true), 737);
  EXPECT_NE(app::LoadString(737).find("Wayland"), std::string_view::npos);
  EXPECT_EQ(HelpStringFor(id::kShift, 1, true), 731);
  HelpLine help;
  // HelpLine has to pass this setting on when it looks up the help for a hover, or the area would
  // still get string 736.
  help.SetPortalCaptures(true);
  EXPECT_EQ(help.Handle(HelpLine::Call::Hover(id::kCaptureArea), false, 1),
            " " + std::string(app::LoadString(737)));
}

// A repeat of what was shown last yields nullopt, which spares the window a rewrite. The number
// alone does not make a repeat: status 3 is shown again when its text goes from "Converting 3" to
// "Writing 3".
TEST(ControlRules, HelpLineRewritesOnlyForANewPair) {
  using Call = HelpLine::Call;
  HelpLine help;
  const std::string product = " " + std::string(app::LoadString(749));
  EXPECT_EQ(help.Handle(Call::Hover(id::kAddAll), false, 0),
            " " + std::string(app::LoadString(708)));
  EXPECT_EQ(help.Handle(Call::Hover(id::kAddAll), false, 0),
            std::nullopt);  // same control: unchanged
  // Moving onto the window itself brings back the product text and replaces the remembered pair,
  // so the next hover over kAddAll is written again.
  EXPECT_EQ(help.Handle(Call::Hover(id::kWindow), false, 0), product);
  EXPECT_EQ(help.Handle(Call::Hover(id::kAddAll), false, 0),
            " " + std::string(app::LoadString(708)));

  // Busy: hovering leaves the status line alone; status texts and the
  // product call go through.
  EXPECT_EQ(help.Handle(Call::Hover(id::kClose), true, 0), std::nullopt);
  EXPECT_EQ(help.Handle(Call::Status(3, "Converting 3"), true, 0), " Converting 3");
  EXPECT_EQ(help.Handle(Call::Status(3, "Converting 3"), true, 0), std::nullopt);
  EXPECT_EQ(help.Handle(Call::Status(3, "Writing 3"), true, 0), " Writing 3");
  EXPECT_EQ(help.Handle(Call::Product(), true, 0), product);
  // After the batch the product call is the last pair; the next hover shows.
  EXPECT_EQ(help.Handle(Call::Hover(id::kClose), false, 0),
            " " + std::string(app::LoadString(751)));
}

// The rows fit the smaller of maxName and 246, less the parent's length: 255 and 1024 with a
// parent of 10 both give 236, and 100 with 20 gives 80. The short limits 12 and 8 give 8 instead,
// where subtracting the parent of 3 would give 9 and 5.
TEST(ControlRules, NewFolderNameLimit) {
  struct Case {
    long maxName;
    std::size_t parent;
    // Signed, because the result does not stop at zero: 246 - 300 is -54. Callers must be ready
    // for zero or less, which leaves no room for a name.
    int limit;
  } cases[] = {
      {255, 10, 236}, {1024, 10, 236}, {12, 3, 8},      {8, 3, 8},
      {100, 20, 80},  {255, 246, 0},   {255, 300, -54},
  };
  for (const Case& c : cases) EXPECT_EQ(NewFolderNameLimit(c.maxName, c.parent), c.limit);
}

}  // namespace
}  // namespace conveyor::window
