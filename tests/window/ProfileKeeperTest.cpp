// The window's settings reach the profile soon after they change, together
// with the window's place per screen size, and over what others wrote.
#include <QCoreApplication>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/IniProfile.h"
#include "mainwindow/settings/ProfileKeeper.h"
#include "support/TempDir.h"

using conveyor::app::AppSettings;
using conveyor::app::IniProfile;
using conveyor::mainwindow::ProfileKeeper;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

class ProfileKeeperTest : public QObject {
  Q_OBJECT

 private slots:
  void AChangeIsWrittenSoonAndNothingElseIsLost() {
    conveyor::test::TempDir dir;
    const fs::path profile = dir / "conveyor.ini";
    std::ofstream(profile) << "; mine\n[Other]\nKeep=1\n";
    AppSettings settings;
    ProfileKeeper keeper(
        profile, [&settings] { return settings; }, std::chrono::milliseconds(20));

    // Untouched: nothing is written until the end.
    QTest::qWait(100);
    QCOMPARE(ReadAll(profile), std::string("; mine\n[Other]\nKeep=1\n"));

    settings.PathSelect = "/home/u/Trip";
    settings.Hotkey = 0x77;
    QTRY_VERIFY_WITH_TIMEOUT(ReadAll(profile).find("Trip") != std::string::npos, 2000);
    const IniProfile written = IniProfile::Load(profile);
    QCOMPARE(written.GetString("Upload", "PathSelect", ""), std::string("/home/u/Trip"));
    QCOMPARE(written.GetInt("Capture", "Hotkey", 0), 0x77);
    QCOMPARE(written.GetInt("Other", "Keep", 0), 1);
    QVERIFY(ReadAll(profile).find("; mine") != std::string::npos);

    // Someone else's key written meanwhile stays through our next write.
    {
      IniProfile theirs = IniProfile::Load(profile);
      theirs.SetString("Other", "Theirs", "yes");
      QVERIFY(theirs.Save(profile));
    }
    settings.CehckSeve = 1;
    QTRY_VERIFY_WITH_TIMEOUT(IniProfile::Load(profile).GetInt("Upload", "CehckSeve", 0) == 1, 2000);
    QCOMPARE(IniProfile::Load(profile).GetString("Other", "Theirs", ""), std::string("yes"));
  }

  void ThePlaceIsKeptPerScreenSize() {
    conveyor::test::TempDir dir;
    const fs::path profile = dir / "conveyor.ini";
    AppSettings settings;
    {
      ProfileKeeper keeper(
          profile, [&settings] { return settings; }, std::chrono::milliseconds(20));
      QVERIFY(!keeper.Place("1024x600"));
      // Where the window is comes along with the settings...
      keeper.FollowPlace([] {
        return std::pair<std::string, std::string>{"1024x600", "0,0,1000,560"};
      });
      QTRY_VERIFY_WITH_TIMEOUT(IniProfile::Load(profile).Has("Window", "1024x600"), 2000);
      // ...and a place set at the end is written by the last save.
      keeper.SetPlace("1920x1080", "100,80,1200,700");
      QVERIFY(!keeper.SaveNow());
      QCOMPARE(keeper.Place("1920x1080").value_or(""), std::string("100,80,1200,700"));
    }
    ProfileKeeper again(
        profile, [&settings] { return settings; }, std::chrono::hours(1));
    QCOMPARE(again.Place("1920x1080").value_or(""), std::string("100,80,1200,700"));
    QCOMPARE(again.Place("1024x600").value_or(""), std::string("0,0,1000,560"));
    QVERIFY(!again.Place("1366x768"));
  }

  void AProfileThatCannotBeWrittenSaysWhy() {
    conveyor::test::TempDir dir;
    std::ofstream(dir / "a-file") << "x";
    const fs::path profile = dir / "a-file" / "conveyor.ini";  // its folder is a file
    AppSettings settings;
    ProfileKeeper keeper(
        profile, [&settings] { return settings; }, std::chrono::hours(1));
    settings.TabPage = 1;
    const auto why = keeper.SaveNow();
    QVERIFY(why.has_value());
    QVERIFY(!why->empty());
  }
};

QTEST_GUILESS_MAIN(ProfileKeeperTest)
#include "ProfileKeeperTest.moc"
