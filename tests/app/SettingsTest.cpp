/*
 * Checks the INI profile and the settings built on it. The profile tests cover reading, number
 * conversion, editing in place and saving. The settings tests feed small profiles through
 * LoadSettings with folders under a temporary directory, then compare the fields or write them
 * back with SaveSettings. Tests of the environment change process-wide variables such as HOME, so
 * they keep the old values and put them back, and they must not run beside other tests in the same
 * process.
 */
#include "app/Settings.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <tuple>

#include <cstdlib>
#include <limits>

#include "support/TempDir.h"

namespace conveyor::app {
namespace {

namespace fs = std::filesystem;

// Goes through a real file so that the tests use the same reading path as the program. The bytes
// are written as they are, which keeps "\r\n" and other odd line ends in the input. The folder
// object ends with this function, while the returned profile is used after that.
IniProfile Parse(const std::string& text) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "p.ini", std::vector<std::uint8_t>(text.begin(), text.end()));
  return IniProfile::Load(dir / "p.ini");
}

TEST(IniProfile, ReadsLikeThePlatformProfile) {
  // The sample mixes a comment line, one "\r\n" line end, a section name in lower case and a
  // quoted value, which are all read below.
  const IniProfile p = Parse(
      "; comment\n[General]\nDebugMode = 48\r\nneg=-5\njunk=abc\nlead=12abc\n"
      "[upload]\nPathSave=\"/a b/\"\nEmpty=\n");
  EXPECT_EQ(p.GetInt("General", "DebugMode", 0), 48);
  EXPECT_EQ(p.GetInt("GENERAL", "debugmode", 0), 48);  // case does not matter
  EXPECT_EQ(p.GetInt("General", "neg", 0), -5);
  // The default stands in for an absent key, not for an unreadable value: "abc" gives 0 although
  // the default is 7, and "12abc" gives the digits it starts with.
  EXPECT_EQ(p.GetInt("General", "junk", 7), 0);
  EXPECT_EQ(p.GetInt("General", "lead", 7), 12);
  EXPECT_EQ(p.GetInt("General", "absent", 7), 7);
  EXPECT_EQ(p.GetInt("Upload", "DebugMode", 3), 3);  // keys belong to their section
  // The quotes around the value are taken off, and the section written as [upload] is found as
  // "Upload".
  EXPECT_EQ(p.GetString("Upload", "PathSave", "x"), "/a b/");
  // A key that is there with nothing after it gives an empty string, not the default.
  EXPECT_EQ(p.GetString("Upload", "Empty", "x"), "");
  EXPECT_FALSE(p.Has("Upload", "absent"));
}

// GetNumber gives what GetInt folds into an int, so that a number past an
// int can be told from every int.
TEST(IniProfile, NumbersPastAnIntAreSeenAsSuch) {
  // The values sit at and beyond the edges of a 32-bit int. 4294967295 is 2^32 - 1, whose low 32
  // bits are all set, so GetInt folds it into -1 while GetNumber still reports the full number.
  const IniProfile p = Parse(
      "[N]\nmax=2147483647\nmin=-2147483648\nwraps=4294967295\nhuge=99999999999\n"
      "plus=+7\njunk=x1\n");
  const struct {
    const char* key;
    long long number;
    int folded;
  } cases[] = {
      {"max", 2147483647LL, std::numeric_limits<int>::max()},
      {"min", -2147483648LL, std::numeric_limits<int>::min()},
      {"wraps", 4294967295LL, -1},
      {"plus", 7, 7},
      {"junk", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(p.GetNumber("n", c.key), c.number);
    EXPECT_EQ(p.GetInt("N", c.key, 3), c.folded);
  }
  // Checked before the value is taken out of the optional. The next line pins just a lower bound
  // of 2^32, which is enough to tell the number from an int, and leaves open how a still larger
  // one is represented.
  ASSERT_TRUE(p.GetNumber("N", "huge").has_value());
  EXPECT_GE(*p.GetNumber("N", "huge"), 1LL << 32);
  EXPECT_FALSE(p.GetNumber("N", "absent").has_value());
}

TEST(IniProfile, WritingKeepsEveryOtherLine) {
  IniProfile p = Parse("; mine\n[General]\nA=1\nB=2\n\n[Other]\nX=y\n");
  // The names are matched without regard to case, but the line keeps its own spelling: setting "a"
  // in "general" turns "A=1" into "A=5".
  p.SetInt("general", "a", 5);
  p.SetString("General", "C", "new");
  p.SetString("Capture", "Hotkey", "116");
  // The new key C goes after the last key of its section, before the blank line, and the section
  // that was missing is added at the end of the text.
  EXPECT_EQ(p.Text(),
            "; mine\n[General]\nA=5\nB=2\nC=new\n\n[Other]\nX=y\n[Capture]\nHotkey=116\n");
  test::TempDir dir;
  // The folder "sub" does not exist yet, so saving has to create it.
  ASSERT_TRUE(p.Save(dir / "sub" / "conveyor.ini"));
  EXPECT_EQ(IniProfile::Load(dir / "sub" / "conveyor.ini").Text(), p.Text());
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "sub")) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file left behind
}

TEST(IniProfile, LineBreaksAreRefusedAndTheFileKeepsItsMode) {
  IniProfile p = Parse("[Upload]\nPathSave=/old/\n");
  using namespace std::string_view_literals;
  // The sv suffix keeps the length of the literal, so the third value really contains a zero byte;
  // as a plain C string it would end at "/c". Written as it is, the first value would add a
  // [General] section to the file.
  for (const std::string_view value : {"/a\n[General]\nX=1"sv, "/b\r"sv, "/c\0d"sv})
    p.SetString("Upload", "PathSave", value);
  // A refused value leaves the older one in place, so the setting is neither emptied nor cut
  // short.
  EXPECT_EQ(p.Text(), "[Upload]\nPathSave=/old/\n");
  // Three values were refused for the same key, yet the key is listed once.
  EXPECT_EQ(p.refusedKeys(), std::vector<std::string>{"Upload/PathSave"});  // said once

  test::TempDir dir;
  const fs::path file = dir / "conveyor.ini";
  ASSERT_TRUE(p.Save(file));
  ::chmod(file.c_str(), 0640);
  p.SetString("Upload", "PathSave", "/new/");
  ASSERT_TRUE(p.Save(file));
  // The mask in the check below takes the file type bits out of st_mode, leaving the permissions.
  // 0640 was set by hand after the first save, so finding it here means that the second save kept
  // it.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ::chmod(file.c_str(), 0440);  // made read-only by its user: left alone
  EXPECT_TRUE(IniProfile::ReadOnly(file));
  // This changes the profile in memory only. The save that follows fails, and the file still holds
  // "/new/" from the save before.
  p.SetString("Upload", "PathSave", "/newer/");
  EXPECT_FALSE(p.Save(file));
  EXPECT_EQ(IniProfile::Load(file).GetString("Upload", "PathSave", ""), "/new/");
}

// Places the folders under the test's directory, so nothing reaches the real home. Only "program"
// is created; a test that needs another folder to exist makes it itself, and several rely on the
// others being absent. Designated initializers must follow the order in which the struct declares
// its members.
SettingsEnvironment Env(const test::TempDir& dir) {
  fs::create_directories(dir / "program");
  return {.programFolder = dir / "program",
          .privateFolder = dir / "lib" / "conveyor",
          .helperFolder = dir / "libexec" / "conveyor",
          .defaultSaveFolder = dir / "Desktop" / "KORVI Photos",
          .defaultCaptureFolder = dir / "Pictures" / "Screen captures",
          .workFolder = dir / "work" / "~tmp_icv",
          .picturesFolder = dir / "photos of mine"};
}

TEST(Settings, EmptyProfileGivesTheDefaults) {
  test::TempDir dir;
  const auto env = Env(dir);
  // At this point the pictures folder is still missing, which is why PathSelect falls back to the
  // program folder below.
  const AppSettings s = LoadSettings(IniProfile{}, env);
  EXPECT_EQ(s.TabPage, 0);
  EXPECT_EQ(s.JpegQualityRes1, 35);
  EXPECT_EQ(s.JpegQualityRes2, 25);
  EXPECT_EQ(s.JpegQualityRes3, 4);
  EXPECT_EQ(s.JpegQualityThum, 10);
  EXPECT_EQ(s.JpegBaseColor, 0x00FFFFFF);
  EXPECT_EQ(s.CehckViewMode, 1);
  EXPECT_EQ(s.CehckSeve, 0);
  // Sizes hold the width in the upper 16 bits and the height in the lower: 0x0280 by 0x01E0 is 640
  // x 480, and 0x0050 by 0x003C below is 80 x 60.
  EXPECT_EQ(s.JpegSize, 0x028001E0);
  EXPECT_EQ(s.JpegSizeThum, 0x0050003C);
  // 0x74 is 116, the virtual key code of F5; the profile stores it as the decimal number.
  EXPECT_EQ(s.Hotkey, 0x74);
  EXPECT_EQ(s.HotkeyModifiers, 0);
  EXPECT_EQ(s.PathSave, env.defaultSaveFolder.string());
  EXPECT_EQ(s.PathCapture, env.defaultCaptureFolder.string());
  EXPECT_EQ(s.PathTemp, env.workFolder.string());
  EXPECT_EQ(s.Filter,
            "BitMap Files(*.jpg;*.bmp)|*.jpg;*.bmp|JPEG Files(*.jpg)|*.jpg|BMP Files(*.bmp)|*.bmp|"
            "Pictures(*.jpg;*.jpeg;*.bmp;*.png;*.heic;*.heif;*.webp;*.avif;*.jxl;*.tif;*.tiff;*.dng;*.cr2;*.cr3;*.nef;*.nrw;*.arw;*.raf;*.orf;*.rw2;*.pef;*.srw)|"
            "*.jpg;*.jpeg;*.bmp;*.png;*.heic;*.heif;*.webp;*.avif;*.jxl;*.tif;*.tiff;*.dng;*.cr2;*.cr3;*.nef;*.nrw;*.arw;*.raf;*.orf;*.rw2;*.pef;*.srw||");
  EXPECT_FALSE(s.TwainName.empty());
  // A fresh profile browses the pictures folder (the program folder when
  // that is not there either), with the type that lists every picture.
  EXPECT_EQ(s.PathSelect, env.programFolder.string());
  // Nothing but this folder changes between the two loads, so the different PathSelect comes from
  // its existence alone.
  fs::create_directories(env.picturesFolder);
  const AppSettings fresh = LoadSettings(IniProfile{}, env);
  EXPECT_EQ(fresh.PathSelect, env.picturesFolder.string());
  // The index counts from 0, so 3 is the fourth entry. The next line ties it to the entry's
  // description, which would catch a filter whose order had changed.
  EXPECT_EQ(fresh.FileTypeIndex, 3);
  EXPECT_EQ(FilterDescriptions(fresh.Filter)[3].rfind("Pictures(", 0), 0u);
  EXPECT_FALSE(fs::exists(env.defaultSaveFolder));  // not created by loading
  EXPECT_FALSE(fs::exists(env.defaultCaptureFolder));
}

// The default capture folder is made by its first use, with its parents;
// no other folder is (a card that is not in must stay absent).
TEST(Settings, OnlyTheDefaultCaptureFolderIsMadeOnUse) {
  test::TempDir dir;
  const auto env = Env(dir);
  // The order of the cases matters: the first creates the folder, and the second then finds it
  // there and reports that nothing was made.
  const struct {
    const char* name;
    std::string folder;
    bool made;
  } cases[] = {
      {"the default, missing", env.defaultCaptureFolder.string(), true},
      {"the default, there now", env.defaultCaptureFolder.string(), false},
      {"a folder of the user's", (dir / "card" / "DCIM").string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code error;
    EXPECT_EQ(MakeDefaultCaptureFolder(c.folder, env, error), c.made);
    // Not creating a folder is no error in itself: an existing folder and one the user chose both
    // return false with the error clear.
    EXPECT_FALSE(error) << error.message();
  }
  EXPECT_TRUE(fs::is_directory(env.defaultCaptureFolder));
  EXPECT_FALSE(fs::exists(dir / "card"));

  // A file where the folder should be: not made, and said.
  test::TempDir other;
  auto blocked = Env(other);
  // A plain file takes the place of the capture folder's parent, so the directory cannot be
  // created. Here false comes with an error set, unlike in the cases above.
  test::WriteFileBytes(other / "Pictures", std::vector<std::uint8_t>{'x'});
  std::error_code error;
  EXPECT_FALSE(MakeDefaultCaptureFolder(blocked.defaultCaptureFolder.string(), blocked, error));
  EXPECT_TRUE(error);
}

// What the user chose stays: the pictures folder and the all-pictures type
// are only where a profile holds no choice.
TEST(Settings, AProfileKeepsItsBrowseFolderAndType) {
  test::TempDir dir;
  const auto env = Env(dir);
  // The pictures folder exists, so it would be picked if the profile's own choice were ignored.
  fs::create_directories(env.picturesFolder);
  fs::create_directories(dir / "browse");
  const AppSettings kept = LoadSettings(
      Parse("[Upload]\nPathSelect=" + (dir / "browse").string() + "\nFileTypeIndex=0\n"), env);
  EXPECT_EQ(kept.PathSelect, (dir / "browse").string());
  EXPECT_EQ(kept.FileTypeIndex, 0);
  // The program folder chosen once (or given by an older start) is a choice too.
  const AppSettings program = LoadSettings(
      Parse("[Upload]\nPathSelect=" + env.programFolder.string() + "\nFileTypeIndex=1\n"), env);
  EXPECT_EQ(program.PathSelect, env.programFolder.string());
  EXPECT_EQ(program.FileTypeIndex, 1);
  // This profile is not empty, but it holds neither PathSelect nor FileTypeIndex. The defaults
  // therefore go by the missing key, not by the missing file. 41943520 is 0x028001E0, 640 x 480.
  const AppSettings other = LoadSettings(Parse("[Upload]\nJpegSize=41943520\n"), env);
  EXPECT_EQ(other.PathSelect, env.picturesFolder.string());
  EXPECT_EQ(other.FileTypeIndex, 3);
}

// The pictures folder as xdg-user-dir finds it, else ~/Pictures, else home.
// A profile's "WAVE Files(*.wav)" entry gains the compressed sounds beside
// it, once; the chosen entry stays the one it was.
TEST(Settings, WaveFilesGainTheSoundFilesBesideThem) {
  // A filter is a row of pairs, description then patterns, each ended by a bar. This is the pair
  // to be inserted, with its closing bar, so it can be placed between two others as it is.
  const std::string sound = std::string(kSoundFileType) + "|" +
                            "*.m4a;*.mp4;*.3gp;*.aac;*.ogg;*.oga;*.opus;*.mp3;*.flac;*.amr;*.awb|";
  // An index at or before the WAVE entry stays, and one behind it grows by 1: with WAVE at 0 and B
  // chosen at 1, the new entry takes 1 and B moves to 2. The empty pair in the third case does not
  // count, so index 1 there means C and not WAVE. The last case shows that the description must
  // match in case too.
  const struct {
    const char* name;
    std::string filter;
    int index;
    std::string grown;
    int grownIndex;
  } cases[] = {
      {"WAVE last", "A(*.jpg)|*.jpg|WAVE Files(*.wav)|*.wav||", 1,
       "A(*.jpg)|*.jpg|WAVE Files(*.wav)|*.wav|" + sound + "|", 1},
      {"WAVE first, an entry after it chosen", "WAVE Files(*.wav)|*.wav|B(*.bmp)|*.bmp||", 1,
       "WAVE Files(*.wav)|*.wav|" + sound + "B(*.bmp)|*.bmp||", 2},
      {"after an empty entry", "||WAVE Files(*.wav)|*.wav|C(*.c)|*.c||", 1,
       "||WAVE Files(*.wav)|*.wav|" + sound + "C(*.c)|*.c||", 2},
      {"already beside it", "WAVE Files(*.wav)|*.wav|" + sound + "|", 1,
       "WAVE Files(*.wav)|*.wav|" + sound + "|", 1},
      {"no WAVE entry", "A(*.jpg)|*.jpg||", 0, "A(*.jpg)|*.jpg||", 0},
      {"another text", "Wave Files(*.wav)|*.wav||", 0, "Wave Files(*.wav)|*.wav||", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because the function changes the index through the pointer and the table is const.
    int index = c.index;
    EXPECT_EQ(WithSoundFileType(c.filter, &index), c.grown);
    EXPECT_EQ(index, c.grownIndex);
  }
  test::TempDir dir;
  const auto env = Env(dir);
  // The same growth as part of loading: B was chosen at 1 and has to be the chosen entry still,
  // now at 2.
  const AppSettings s = LoadSettings(
      Parse("[Upload]\nFilter=WAVE Files(*.wav)|*.wav|B(*.bmp)|*.bmp||\nFileTypeIndex=1\n"), env);
  EXPECT_EQ(
      FilterDescriptions(s.Filter),
      (std::vector<std::string>{"WAVE Files(*.wav)", std::string(kSoundFileType), "B(*.bmp)"}));
  EXPECT_EQ(s.FileTypeIndex, 2);
}

TEST(Settings, PicturesFolderOfTheUser) {
  test::TempDir home;
  // The values are copied into strings first, because setenv can make the pointers from getenv
  // invalid. After that oldConfig serves only to tell whether the variable was set.
  const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
  const std::string keptConfig = oldConfig ? oldConfig : "";
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  // Neither a user-dirs file nor a Pictures folder exists yet, so the home folder itself is the
  // last resort. The steps below add one candidate at a time and ask again after each.
  EXPECT_EQ(CurrentEnvironment().picturesFolder, home.path());
  fs::create_directories(home / "Pictures");
  EXPECT_EQ(CurrentEnvironment().picturesFolder, home / "Pictures");
  fs::create_directories(home / ".config");
  // $HOME stands literally in the file, and the expected path below shows that it is replaced with
  // the home folder.
  const std::string dirs = "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  test::WriteFileBytes(home / ".config" / "user-dirs.dirs",
                       std::vector<std::uint8_t>(dirs.begin(), dirs.end()));
  EXPECT_EQ(CurrentEnvironment().picturesFolder, home / "Pictures");  // not there: ~/Pictures
  fs::create_directories(home / "Bilder");
  EXPECT_EQ(CurrentEnvironment().picturesFolder, home / "Bilder");
  setenv("HOME", oldHome.c_str(), 1);
  // A variable that was not set before must be removed again, since an empty one is not the same
  // as none.
  if (oldConfig)
    setenv("XDG_CONFIG_HOME", keptConfig.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

TEST(Settings, FoldersAreCheckedAndCompleted) {
  test::TempDir dir;
  const auto env = Env(dir);
  fs::create_directories(dir / "photos");
  fs::create_directories(dir / "browse");
  // Each case gives the INI text and the three paths expected from it. PathSave and PathSelect are
  // replaced when they name no existing folder; the default save folder is used even though it
  // does not exist. The test does not create /var/tmp/mine, yet expects PathTemp to come back as
  // written.
  const struct {
    const char* name;
    std::string ini;
    std::string pathSave, pathSelect, pathTemp;
  } cases[] = {
      {"existing folders kept, trailing separator too",
       "[Upload]\nPathSave=" + (dir / "photos").string() +
           "/\nPathSelect=" + (dir / "browse").string() + "\nPathTemp=/var/tmp/mine\n",
       (dir / "photos").string() + "/", (dir / "browse").string(), "/var/tmp/mine"},
      {"missing folders replaced",
       "[Upload]\nPathSave=" + (dir / "gone").string() + "\nPathSelect=" + (dir / "gone").string() +
           "\n",
       env.defaultSaveFolder.string(), env.programFolder.string(), env.workFolder.string()},
      {"a file is no folder", "[Upload]\nPathSelect=/etc/hostname\n",
       env.defaultSaveFolder.string(), env.programFolder.string(), env.workFolder.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AppSettings s = LoadSettings(Parse(c.ini), env);
    EXPECT_EQ(s.PathSave, c.pathSave);
    EXPECT_EQ(s.PathSelect, c.pathSelect);
    EXPECT_EQ(s.PathTemp, c.pathTemp);
  }
}

TEST(Settings, SavedKeysFollowDebugMode) {
  test::TempDir dir;
  const auto env = Env(dir);
  // Starts from the defaults, where DebugMode is 0, so the first save writes the reduced set of
  // keys.
  AppSettings s = LoadSettings(IniProfile{}, env);
  s.JpegQualityThum = 50;  // as a conversion leaves it
  IniProfile plain;
  SaveSettings(plain, s);
  EXPECT_TRUE(plain.Has("Upload", "PathTempLog"));
  // The work folder is written under PathTempLog, a key that loading does not take PathTemp from.
  EXPECT_EQ(plain.GetString("Upload", "PathTempLog", ""), env.workFolder.string());
  // Naming the type in the first pair lets the compiler deduce the list's type, and the pairs
  // after it can be plain braces.
  for (const auto& [section, key] : {std::pair{"Upload", "PathTemp"},
                                     {"General", "TabPage"},
                                     {"Upload", "Filter"},
                                     {"General", "JpegQualityThum"}})
    EXPECT_FALSE(plain.Has(section, key)) << key;
  // The default of -1 tells a missing key from one stored as 0.
  EXPECT_EQ(plain.GetInt("Capture", "CaptureArea", -1), 0);  // chosen on the capture page
  EXPECT_EQ(plain.GetString("General", "APP_NAME", ""), "KORVI Image Conveyor");
  EXPECT_EQ(plain.GetString("General", "APP_VERSION", ""), "V1.10E");
  EXPECT_EQ(plain.GetInt("Upload", "JpegSize", 0), 41943520);
  EXPECT_EQ(plain.GetInt("Capture", "Hotkey", 0), 116);

  // With this bit set, keys left out above are written too, such as Filter, TabPage and
  // JpegQualityThum. PathTemp stays out in both modes.
  s.DebugMode = 1;
  IniProfile debug;
  SaveSettings(debug, s);
  // 16777215 is 0x00FFFFFF, since numbers are written in decimal.
  EXPECT_EQ(debug.GetInt("General", "JpegBaseColor", 0), 16777215);
  EXPECT_EQ(debug.GetInt("General", "JpegQualityThum", 0), 50);
  EXPECT_TRUE(debug.Has("Upload", "Filter"));
  EXPECT_TRUE(debug.Has("General", "TabPage"));
  EXPECT_FALSE(debug.Has("Upload", "PathTemp"));

  // What was saved loads back.
  const AppSettings again = LoadSettings(debug, env);
  // The 50 is not the default of 10, so it must have come from the profile.
  EXPECT_EQ(again.JpegQualityThum, 50);
  EXPECT_EQ(again.DebugMode, 1);
  EXPECT_EQ(again.PathTemp, env.workFolder.string());  // PathTemp itself is never written
}

// With DebugMode's write-all bit every key goes out and comes back; only
// PathTemp (written as PathTempLog) and JpegBaseColor (never read) do not.
TEST(Settings, EveryKeyComesBackWhenAllAreWritten) {
  test::TempDir dir;
  const auto env = Env(dir);
  // Loading replaces select, save and capture paths that do not exist, so these folders have to be
  // there for their values to come back.
  for (const char* folder : {"select", "save", "capture"}) fs::create_directories(dir / folder);
  AppSettings s = LoadSettings(IniProfile{}, env);
  // Each a value of its key's range other than the default.
  for (const auto& [field, value] : {std::pair{&AppSettings::TabPage, 1},
                                     {&AppSettings::Option, 12345},
                                     {&AppSettings::JpegQualityRes1, 100},
                                     {&AppSettings::JpegQualityRes2, 1},
                                     {&AppSettings::JpegQualityRes3, 50},
                                     {&AppSettings::JpegQualityThum, 60},
                                     {&AppSettings::JpegBaseColor, 0x00123456},
                                     {&AppSettings::JpegOption, 3},
                                     {&AppSettings::FileTypeIndex, 1},
                                     {&AppSettings::CehckSeve, 1},
                                     {&AppSettings::CehckViewMode, 0},
                                     {&AppSettings::JpegSize, 0x08000600},
                                     {&AppSettings::JpegSizeThum, 0x00A00078},
                                     {&AppSettings::Hotkey, 0x79},
                                     {&AppSettings::HotkeyModifiers, 5},
                                     {&AppSettings::CaptureArea, 2},
                                     {&AppSettings::CaptureClipboard, 1}})
    s.*field = value;
  // The second bit checks that the whole mask comes back and not just the write-all bit. Both lie
  // within the accepted range, which ends at 0x3FF.
  s.DebugMode = kDebugWriteAll | 0x100;
  s.TwainName = "camera";
  s.TwainIni = "camera.ini";
  s.TwainPath = "/media/card/";
  s.PathSelect = (dir / "select").string();
  s.PathSave = (dir / "save").string();
  s.PathCapture = (dir / "capture").string();
  // This folder is not created by the test, and still the path is expected back as written.
  s.SoundFolder = "/home/me/Sounds";
  s.PathTemp = "/var/tmp/mine";
  // Has two entries, so the FileTypeIndex of 1 set above is within range. With a single entry it
  // would be read as 0.
  s.Filter = "Only(*.jpg)|*.jpg|Also(*.bmp)|*.bmp||";
  // Holds bars and a backslash, characters that must pass through writing and reading unchanged.
  s.RecentFolders = "/a|/b\\|c";
  s.ConvertColumns = "210,140,300,380";
  s.CaptureColumns = "150,250,400";
  IniProfile profile;
  SaveSettings(profile, s);
  AppSettings back = LoadSettings(profile, env);
  // These two are the exceptions: the colour is back at its default although 0x00123456 was saved,
  // and the work folder comes from the environment, while the saved path is found under
  // PathTempLog.
  EXPECT_EQ(back.JpegBaseColor, 0x00FFFFFF);
  EXPECT_EQ(back.PathTemp, env.workFolder.string());
  EXPECT_EQ(profile.GetString("Upload", "PathTempLog", ""), "/var/tmp/mine");
  back.JpegBaseColor = s.JpegBaseColor;
  back.PathTemp = s.PathTemp;
  // A list of named tuples gives each failure the name of its key. A new integer field needs a
  // line here as well as a value above, or its loss would go unseen.
  for (const auto& [name, a, b] : {std::tuple{"TabPage", back.TabPage, s.TabPage},
                                   {"Option", back.Option, s.Option},
                                   {"JpegQualityRes1", back.JpegQualityRes1, s.JpegQualityRes1},
                                   {"JpegQualityRes2", back.JpegQualityRes2, s.JpegQualityRes2},
                                   {"JpegQualityRes3", back.JpegQualityRes3, s.JpegQualityRes3},
                                   {"JpegQualityThum", back.JpegQualityThum, s.JpegQualityThum},
                                   {"JpegOption", back.JpegOption, s.JpegOption},
                                   {"DebugMode", back.DebugMode, s.DebugMode},
                                   {"FileTypeIndex", back.FileTypeIndex, s.FileTypeIndex},
                                   {"CehckSeve", back.CehckSeve, s.CehckSeve},
                                   {"CehckViewMode", back.CehckViewMode, s.CehckViewMode},
                                   {"JpegSize", back.JpegSize, s.JpegSize},
                                   {"JpegSizeThum", back.JpegSizeThum, s.JpegSizeThum},
                                   {"Hotkey", back.Hotkey, s.Hotkey},
                                   {"HotkeyModifiers", back.HotkeyModifiers, s.HotkeyModifiers},
                                   {"CaptureArea", back.CaptureArea, s.CaptureArea},
                                   {"CaptureClipboard", back.CaptureClipboard, s.CaptureClipboard}})
    EXPECT_EQ(a, b) << name;
  // Strings need a list of their own, because the elements of one braced list must share a type.
  for (const auto& [name, a, b] : {std::tuple{"TwainName", back.TwainName, s.TwainName},
                                   {"TwainIni", back.TwainIni, s.TwainIni},
                                   {"TwainPath", back.TwainPath, s.TwainPath},
                                   {"PathSelect", back.PathSelect, s.PathSelect},
                                   {"PathSave", back.PathSave, s.PathSave},
                                   {"PathCapture", back.PathCapture, s.PathCapture},
                                   {"SoundFolder", back.SoundFolder, s.SoundFolder},
                                   {"Filter", back.Filter, s.Filter},
                                   {"RecentFolders", back.RecentFolders, s.RecentFolders},
                                   {"ConvertColumns", back.ConvertColumns, s.ConvertColumns},
                                   {"CaptureColumns", back.CaptureColumns, s.CaptureColumns}})
    EXPECT_EQ(a, b) << name;
}

// A number outside its key's range, or past an int, is read as the key's
// default; one inside it, edges included, is kept.
TEST(Settings, ValuesOutsideTheirRangeGiveTheDefault) {
  test::TempDir dir;
  const auto env = Env(dir);
  using S = AppSettings;
  // Each case is a section, one or more lines for it, the field they set and the value expected.
  // Several numbers lie just past 2^32 to show that the range is tested before folding: 4294967298
  // would fold into 2, a valid file type, and 4294967408 into 112, which is F1. For packed sizes
  // width and height are checked apart: 5246977 is 80 * 65536 + 4097, so only its height is too
  // large. The limit of FileTypeIndex follows the filter in the same profile, and empty entries do
  // not count towards it.
  const struct {
    const char* section;
    const char* lines;
    int AppSettings::*field;
    int expected;
  } cases[] = {
      {"General", "TabPage=1", &S::TabPage, 1},
      {"General", "TabPage=2", &S::TabPage, 0},
      {"General", "Option=2147483647", &S::Option, 2147483647},
      {"General", "Option=-1", &S::Option, 0},
      {"General", "Option=2147483648", &S::Option, 0},
      {"General", "JpegQualityRes1=1", &S::JpegQualityRes1, 1},
      {"General", "JpegQualityRes1=0", &S::JpegQualityRes1, 35},
      {"General", "JpegQualityRes2=100", &S::JpegQualityRes2, 100},
      {"General", "JpegQualityRes2=101", &S::JpegQualityRes2, 25},
      {"General", "JpegQualityRes3=-4", &S::JpegQualityRes3, 4},
      {"General", "JpegQualityThum=200", &S::JpegQualityThum, 10},
      {"General", "JpegOption=7", &S::JpegOption, 7},
      {"General", "JpegOption=-7", &S::JpegOption, 0},
      {"General", "DebugMode=1023", &S::DebugMode, 0x3FF},
      {"General", "DebugMode=1024", &S::DebugMode, 0},
      {"General", "DebugMode=-1", &S::DebugMode, 0},
      {"General", "DebugMode=4294967295", &S::DebugMode, 0},  // not read as -1 either
      {"Upload", "FileTypeIndex=3", &S::FileTypeIndex, 3},    // the last of the default four
      {"Upload", "FileTypeIndex=4", &S::FileTypeIndex, 0},
      {"Upload", "FileTypeIndex=-1", &S::FileTypeIndex, 0},
      {"Upload", "FileTypeIndex=99999999999", &S::FileTypeIndex, 0},
      {"Upload", "FileTypeIndex=4294967298", &S::FileTypeIndex, 0},  // not folded into 2
      {"Upload", "FileTypeIndex=1\nFilter=One(*.jpg)|*.jpg||", &S::FileTypeIndex, 0},
      {"Upload", "Filter=||Two(*.b)|*.b|Three(*.c)|*.c||\nFileTypeIndex=1", &S::FileTypeIndex, 1},
      {"Upload", "Filter=||Two(*.b)|*.b|Three(*.c)|*.c||\nFileTypeIndex=2", &S::FileTypeIndex, 0},
      {"Upload", "CehckSeve=1", &S::CehckSeve, 1},
      {"Upload", "CehckSeve=-1", &S::CehckSeve, 0},
      {"Upload", "CehckSeve=2", &S::CehckSeve, 0},
      {"Upload", "CehckViewMode=0", &S::CehckViewMode, 0},
      {"Upload", "CehckViewMode=2", &S::CehckViewMode, 1},
      {"Upload", "JpegSize=134219264", &S::JpegSize, 0x08000600},  // 2048 x 1536
      {"Upload", "JpegSize=67109248", &S::JpegSize, 0x04000180},   // 1024 x 384
      {"Upload", "JpegSize=0", &S::JpegSize, 0x028001E0},
      {"Upload", "JpegSize=41943521", &S::JpegSize, 0x028001E0},
      {"Upload", "JpegSizeThum=10485880", &S::JpegSizeThum, 0x00A00078},   // 160 x 120
      {"Upload", "JpegSizeThum=268439552", &S::JpegSizeThum, 0x10001000},  // 4096 x 4096
      {"Upload", "JpegSizeThum=268501052", &S::JpegSizeThum, 0x0050003C},  // 4097 wide
      {"Upload", "JpegSizeThum=5246977", &S::JpegSizeThum, 0x0050003C},    // 4097 high
      {"Upload", "JpegSizeThum=5242880", &S::JpegSizeThum, 0x0050003C},    // no height
      {"Upload", "JpegSizeThum=60", &S::JpegSizeThum, 0x0050003C},         // no width
      {"Capture", "Hotkey=112", &S::Hotkey, 0x70},                         // F1
      {"Capture", "Hotkey=121", &S::Hotkey, 0x79},                         // F10
      {"Capture", "Hotkey=117", &S::Hotkey, 0x74},                         // F6 is not offered
      {"Capture", "Hotkey=122", &S::Hotkey, 0x74},
      {"Capture", "Hotkey=0x70", &S::Hotkey, 0x74},  // read as 0
      {"Capture", "Hotkey=4294967408", &S::Hotkey, 0x74},
      {"Capture", "HotkeyModifiers=7", &S::HotkeyModifiers, 7},
      {"Capture", "HotkeyModifiers=8", &S::HotkeyModifiers, 0},
      {"Capture", "HotkeyModifiers=99999", &S::HotkeyModifiers, 0},
      {"Capture", "HotkeyModifiers=-1", &S::HotkeyModifiers, 0},
      {"Capture", "CaptureArea=2", &S::CaptureArea, 2},
      {"Capture", "CaptureArea=3", &S::CaptureArea, 0},
      {"Capture", "CaptureArea=4294967297", &S::CaptureArea, 0},
      {"Capture", "CaptureClipboard=1", &S::CaptureClipboard, 1},
      {"Capture", "CaptureClipboard=2", &S::CaptureClipboard, 0},
  };
  // A new setting with a limited range should have its edges in the table: the last value kept and
  // the first one refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    const std::string ini = "[" + std::string(c.section) + "]\n" + c.lines + "\n";
    // The field is picked through the member pointer. Each case loads a fresh profile, so no value
    // carries over from the case before.
    EXPECT_EQ(LoadSettings(Parse(ini), env).*c.field, c.expected);
  }
}

// What was out of range is written back as its default; the other lines of
// the profile, unknown keys among them, stay as they were.
TEST(Settings, ValuesOutsideTheirRangeAreSavedAsTheDefault) {
  test::TempDir dir;
  const auto env = Env(dir);
  // The keys stand in an unusual order with an unknown one, Mine, among them, so that reordering
  // or dropping a line would show. Hotkey=113 is valid and differs from the default of 116, so it
  // has to survive.
  IniProfile p = Parse(
      "; my notes\n[Upload]\nFileTypeIndex=99999999999\nCehckSeve=-3\nMine=keep\n"
      "[Capture]\nHotkeyModifiers=99999\nHotkey=113\n[Other]\nX=1\n");
  // Loads from and saves into the same profile: the corrected numbers replace the old ones on
  // their own lines.
  SaveSettings(p, LoadSettings(p, env));
  const std::string text = p.Text();
  // rfind with position 0 matches only at the very start, so this is a test for a prefix. Keys
  // that the profile lacked may follow, which is why the whole text is not compared.
  EXPECT_EQ(text.rfind("; my notes\n[Upload]\nFileTypeIndex=0\nCehckSeve=0\nMine=keep\n", 0), 0u)
      << text;
  // HotkeyModifiers still stands before Hotkey, as in the input, although one was corrected and
  // the other kept.
  EXPECT_NE(text.find("[Capture]\nHotkeyModifiers=0\nHotkey=113\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[Other]\nX=1\n"), std::string::npos) << text;
}

TEST(Settings, EnvironmentFollowsXdg) {
  test::TempDir dir;
  // Named "config" and not ".config", so the files are found only if XDG_CONFIG_HOME is followed
  // rather than the usual place under HOME.
  fs::create_directories(dir / "config");
  const std::string dirs =
      "# user dirs\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  test::WriteFileBytes(dir / "config" / "user-dirs.dirs",
                       std::vector<std::uint8_t>(dirs.begin(), dirs.end()));
  // The raw pointers remember whether each variable was set, and the strings below keep the
  // values, because the pointers may not outlive the setenv calls.
  const char* oldHome = std::getenv("HOME");
  const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
  const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
  const std::string home = oldHome ? oldHome : "", config = oldConfig ? oldConfig : "",
                    runtime = oldRuntime ? oldRuntime : "";
  setenv("HOME", dir.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
  // Both results are taken while the changed variables are in force. The variables are put back
  // before the checks, so a failure cannot leave them changed for later tests.
  const auto env = CurrentEnvironment();
  const auto profile = DefaultProfilePath("conveyor");
  oldHome ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
  oldConfig ? setenv("XDG_CONFIG_HOME", config.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
  oldRuntime ? setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1) : unsetenv("XDG_RUNTIME_DIR");
  // Neither Schreibtisch nor Bilder is created here. The default save and capture folders take the
  // configured names all the same, unlike picturesFolder, which passes over a folder that is
  // missing.
  EXPECT_EQ(env.defaultSaveFolder, dir / "Schreibtisch" / "KORVI Photos");
  EXPECT_EQ(env.defaultCaptureFolder, dir / "Bilder" / "Screen captures");
  // The work folder goes under the runtime directory, which is named here without being created.
  EXPECT_EQ(env.workFolder, fs::path("/run/user/1234/~tmp_icv"));
  EXPECT_EQ(profile, dir / "config" / "conveyor.ini");
  EXPECT_FALSE(env.programFolder.empty());
}

// Without HOME (a service, `env -i`) the profile goes into the user's home
// from the password database, not under "/".
TEST(Settings, ProfileWithoutHomeGoesToTheUsersHome) {
  const char* oldHome = std::getenv("HOME");
  const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
  const std::string home = oldHome ? oldHome : "", config = oldConfig ? oldConfig : "";
  // Both variables have to go: with XDG_CONFIG_HOME set, the profile path would come from there
  // and the lookup of the home folder would not be reached.
  unsetenv("HOME");
  unsetenv("XDG_CONFIG_HOME");
  const auto profile = DefaultProfilePath("conveyor");
  oldHome ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
  oldConfig ? setenv("XDG_CONFIG_HOME", config.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
  const passwd* user = ::getpwuid(::getuid());
  // getpwuid returns null when the user has no entry, for example in a container with an arbitrary
  // user id; the check stops the test before the pointer is used.
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(profile, fs::path(user->pw_dir) / ".config" / "conveyor.ini");
}

// Adding leaves exactly one separator, even where there were two. The root is the edge case for
// both functions: it gains no second slash, and it keeps its only one, since without it the path
// would be empty.
TEST(Settings, TrailingSeparators) {
  EXPECT_EQ(WithTrailingSeparator("/a/b"), "/a/b/");
  EXPECT_EQ(WithTrailingSeparator("/a/b//"), "/a/b/");
  EXPECT_EQ(WithTrailingSeparator("/"), "/");
  EXPECT_EQ(WithoutTrailingSeparator("/a/b/"), "/a/b");
  EXPECT_EQ(WithoutTrailingSeparator("/"), "/");
}

}  // namespace
}  // namespace conveyor::app
