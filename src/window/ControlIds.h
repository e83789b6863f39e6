#pragma once

// Control ids of the main window. Every widget carries its id as object
// name ("id1047") so that help texts, the window's rules and tests find it.
namespace conveyor::window::id {

inline constexpr int kClose = 2;
inline constexpr int kAbout = 0x10;   // the About box's command
inline constexpr int kWindow = 1537;  // the window's own background

// Source browser
inline constexpr int kFilesTypeLabel = 1089;
inline constexpr int kFileNameLabel = 1090;
inline constexpr int kDriveLabel = 1091;
inline constexpr int kFolderLabel = 1620;
inline constexpr int kStandardFileList = 1120;  // the engine's own list, DebugMode 0x2
inline constexpr int kFolderList = 1121;
inline constexpr int kDriveList = 1137;
inline constexpr int kFileNameEdit = 1152;  // the engine's command line, DebugMode 0x2
inline constexpr int kFileNameList = 1047;
inline constexpr int kFilesTypeList = 1657;
inline constexpr int kFolderPath = 1700;  // the path field: type or paste a folder
inline constexpr int kPlaces = 1701;      // Home, Pictures, drives, recent folders
inline constexpr int kEjectCard = 1702;   // after a batch onto a card: eject it

// Pages
inline constexpr int kTabStrip = 1610;

// Selected Files List
inline constexpr int kAddSelected = 1006;     // "->"
inline constexpr int kAddAll = 1008;          // ">>"
inline constexpr int kRemoveSelected = 1009;  // "<-"
inline constexpr int kRemoveAll = 1010;       // "<<"
inline constexpr int kMoveUp = 1011;
inline constexpr int kMoveDown = 1013;
inline constexpr int kSelectedList = 1634;
inline constexpr int kSelectedLabel = 1621;
inline constexpr int kSortLabel = 1624;
inline constexpr int kSizeGroup = 1623;
inline constexpr int kSize640 = 1043;
inline constexpr int kSizeAutomatic = 1044;
inline constexpr int kSize2048 = 1045;

// Preview
inline constexpr int kPreviewCheck = 1012;
inline constexpr int kPreviewFrame = 1017;
inline constexpr int kPreviewSize = 1638;
inline constexpr int kPreviewDisplay = 1633;

// Convert
inline constexpr int kConvert = 1605;

// Sound
inline constexpr int kSoundGroup = 1665;
inline constexpr int kSelectSound = 1666;
inline constexpr int kPlaySound = 1667;
inline constexpr int kDeleteSound = 1668;

// Screen capture
inline constexpr int kHotKeyGroup = 1629;
inline constexpr int kFunctionKeyList = 1625;
inline constexpr int kAlt = 1627;
inline constexpr int kCtrl = 1628;
inline constexpr int kShift = 1007;
inline constexpr int kCaptureStart = 1606;
inline constexpr int kCaptureStop = 1607;
inline constexpr int kCaptureGuide = 1618;
inline constexpr int kNewFolder = 1630;
inline constexpr int kCaptureArea = 1632;  // the screen, the active window or its client area

// Bottom line
inline constexpr int kHelpText = 1631;
inline constexpr int kProgress = 1612;

// Never shown
inline constexpr int kSelectCamera = 1661;

}  // namespace conveyor::window::id
