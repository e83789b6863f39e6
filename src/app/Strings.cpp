/*
 * Holds the program's fixed texts in one constant table and finds them by number: captions, error
 * messages, help lines, button labels and the texts that settings fall back on. A caller passes a
 * number to LoadString, which searches the table by halving and hands back a view of the stored
 * text, or an empty view when the number has no entry. LoadSettings takes default strings from
 * here when a profile lacks a key, and SaveSettings writes several of these texts into the
 * profile. The table is built at compile time and never changes, so lookups share no mutable state
 * and need no set-up call first.
 */
#include "app/Strings.h"

#include <algorithm>
#include <array>

namespace conveyor::app {
namespace {

// One row of the table. Both members can be constant expressions, which lets the whole array be
// constexpr: it is ready before any code runs, even initialisers of globals in other files.
struct Entry {
  // The search key. Numbers have gaps (105 is followed by 206), so a row's position says nothing
  // about its number and the table can't be indexed directly. Each number appears once; with a
  // duplicate, the search would find only the first. The numbers are also a contract with other
  // code: the constants in Messages.h, such as kCreateError = 608, must match a row here, so
  // renumbering a row means changing its constant too.
  int id;
  // Views a string literal, which lives as long as the program, so nothing is copied or freed.
  // Texts carry their own blanks, line ends and separators, and callers may depend on them: 556
  // ends in a comma and a blank because 557 continues its sentence, and 510 has the
  // "description|pattern|" shape that FilterDescriptions splits, giving four entries with indexes
  // 0 to 3.
  std::string_view text;
};

// Sorted by number. 104, 105, 550 to 563 and 622 are this program's own texts.
constexpr Entry kStrings[] = {
    {101, "&About ..."},
    {102, "KORVI Image Conveyor"},
    {103, "V1.10E"},
    {104, "KORVI DSC"},
    {105, "KrvDsc.ini"},
    {206, "ImageConveyor V110-E"},
    {250, "640 X 480(&V)"},
    {256, "Automatic(&A)"},
    {258, "2048 X 1536(&P)"},
    {500, "Upload To Camera"},
    {501, "Screen Capture"},
    {502, "Option"},
    {503, "Convert to the DCF file"},
    {510,
     "BitMap Files(*.jpg;*.bmp)|*.jpg;*.bmp|JPEG Files(*.jpg)|*.jpg|BMP Files(*.bmp)|*.bmp|"
     "Pictures(*.jpg;*.jpeg;*.bmp;*.png;*.heic;*.heif;*.webp;*.avif;*.jxl;*.tif;*.tiff;*.dng;*.cr2;*.cr3;*.nef;*.nrw;*.arw;*.raf;*.orf;*.rw2;*.pef;*.srw)|"
     "*.jpg;*.jpeg;*.bmp;*.png;*.heic;*.heif;*.webp;*.avif;*.jxl;*.tif;*.tiff;*.dng;*.cr2;*.cr3;*.nef;*.nrw;*.arw;*.raf;*.orf;*.rw2;*.pef;*.srw||"},
    {512, "[V] "},
    {513, "[A] "},
    {514, "[S] "},
    {516, "Play Sound"},
    {517, "Stop"},
    {518, "Open"},
    {519, "Cancel"},
    {550, "How to capture the screen:\n"},
    {551, "1. Choose a function key and any of ALT, CTRL and SHIFT.\n"},
    {552, "2. Choose the folder for the pictures (New Folder makes one).\n"},
    {553, "3. Click Start.\n"},
    {554, "4. Press the hot key anywhere: the screen is saved as cap0001.bmp, cap0002.bmp, ...\n"},
    {555, "5. Click Stop when you are done.\n"},
    {556, "6. Open \"Convert to the DCF file\": the captures are listed there, "},
    {557, "ready to be converted for the camera."},
    {558, "How to capture the screen on this Wayland desktop:\n"},
    {559, "1. Choose the folder for the pictures (New Folder makes one).\n"},
    {560,
     "2. In the desktop's keyboard settings, bind a key to the command below "
     "(sway: bindsym F7 exec followed by it).\n"},
    {561,
     "3. Click Start. Each press of that key saves the screen as cap0001.bmp, "
     "cap0002.bmp, ...\n"},
    {562, "4. Click Stop when you are done.\n"},
    {563, "5. Open \"Convert to the DCF file\": the captures are listed there."},
    {603, "Hot key taken by another application."},
    {604, "Folder Create."},
    {606, "Bitmap file load error."},
    {607, "Temporary Folder Not Delete."},
    {608, "Create Error."},
    {610, "The capture file can not be created."},
    {611, "Capture error."},
    {612, "ESC key was pressed! Stop uploading ?"},
    {613, "Too many files captured."},
    {615, "A required file for the application is missing.\nPlease reinstall."},
    {618, "Sound play error."},
    {619, "The chosen file can not be related."},
    {620, "May it delete copyright information?"},
    {621, "The convert file can not be created."},
    {622, "The Selected Files List is full (1001 entries). Remove files before adding more."},
    {701, "This field displays the selected drive and folder / directory."},
    {702, "Select the type of image format you want to view."},
    {704,
     "This window shows the currently open folder / selected directory. Double click a folder to "
     "open it."},
    {707, "Click the arrow to the right to select the drive where your image is located."},
    {708,
     "Click this to add all of the files in the File Name box to the Selected Files List box."},
    {709,
     "Click this to add only the selected files in the File Name box to the Selected Files List "
     "box."},
    {710, "Click this to remove the selected files from the Selected Files List box."},
    {711, "Click this to remove all of the files from the Selected Files List box."},
    {713,
     "Select this check box if you want to see a preview of the selected image in the Selected "
     "Files List box."},
    {714, "Preview images appear here if the Preview function is on (checked)."},
    {715,
     "This shows the original size of the image currently displayed in the Preview window above."},
    {716,
     "Click this to move the selected image in the Selected Files List box up the list.\n The "
     "files in the Selected Files List box will be converted in the order shown in the box."},
    {717,
     "Click this to move the selected image in the Selected Files List box down the list.\n The "
     "files in the Selected Files List box will be converted in the order shown in the box."},
    {721, "Select this button to convert the image size to 640x480."},
    {725,
     "Click this button to start the screen capture mode and enable the hot key combination used "
     "for screen capturing."},
    {726,
     "Click this button to end the screen capture mode. The hot keys combination used for screen "
     "capturing will be disabled."},
    {727, "Follow the instructions in this box to make a screen capture."},
    {728, "Click this to create a new folder for saving your screen capture."},
    {729,
     "Select this check box if you want to use the Alt key in combination with other keys to make "
     "screen captures."},
    {730,
     "Select this check box if you want to use the Ctrl key in combination with other keys to make "
     "screen captures."},
    {731,
     "Select this check box if you want to use the Shift key in combination with other keys to "
     "make screen captures."},
    {732,
     "Select a function key from this list box to use in combination with the Alt, Ctrl, or Shift "
     "key to make screen captures."},
    {733, "This shows the progress of the current operation."},
    {734,
     "Pointing to a graphical element such as a button, window, or list box gives a brief "
     "explanation of its function."},
    {735, "Click a tab to open the associated menu."},
    {736,
     "Choose what each hot key press captures: the whole screen, the active window with its "
     "frame, or only its client area."},
    {737,
     "On this Wayland desktop the screenshot dialog of the desktop asks what to capture at each "
     "press; the choice here is not used."},
    {744, "Click this button to associate a sound to the selected image file."},
    {745, "Click this button to play sound file by the test."},
    {746, "Click this button to disassociate a sound from the selected image file."},
    {747,
     "This list shows the files that are selected and ready to be converted to the DCF file. \nThe "
     "[V] or [A] in front of each file determines the size of the image after it is converted."},
    {748, "Select this radio button to convert the image size to 2048 x 1536 ([S])"},
    {749, "KORVI Image Conveyor"},
    {750, "KORVI Image Conveyor"},
    {751, "Click this button to exit \"KORVI Image Conveyor."},
    {752,
     "This window shows the currently open folder / selected directory. Double click a folder to "
     "open it.\n"},
    {753, "Select the file(s) you want to convert from this list.\n"},
    {754, "Click this button when you ready to convert files. "},
    {755,
     "Select this radio button to set the image size "
     "Automatically(Automatic[A]).\n\tNote:Automatic[A] (resize the image so that it can be read "
     "by camera."},
    {756,
     "Type or paste a folder here and press Enter to open it. ~ is your home folder; a name "
     "without / is looked for in the folder shown."},
    {757,
     "Click this to go to your home folder, your pictures, a drive or a folder you used lately."},
    {758,
     "Click this to write out, unmount and power off the card the pictures went to; the line "
     "says when it may be taken out."},
    {1001, "Choose a folder for photo storage."},
};

}  // namespace

// The view stays valid for the whole run, so callers may keep it without copying. An unknown
// number is not an error but gives an empty view whose data() is null, so build a std::string from
// it, as LoadSettings does, before passing it to anything that wants a C string.
std::string_view LoadString(int id) {
  // Finds the first row whose number is not below `id`, in about seven comparisons. This relies on
  // ascending order: a row added out of place could be missed, or hide others. The comparison
  // takes a row and a plain int, in that order, which is the only way lower_bound calls it;
  // upper_bound or binary_search would need the reverse order as well.
  const auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                                   [](const Entry& e, int wanted) { return e.id < wanted; });
  // The search stops at the nearest row not below the number, so the match must still be checked:
  // 608 lands on its own row, while 605 lands on 606 and gives the empty view. The end test has to
  // come first, since a number above the last row, such as 1002, leaves `it` past the array, where
  // it must not be read.
  return it != std::end(kStrings) && it->id == id ? it->text : std::string_view{};
}

}  // namespace conveyor::app
