#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "BatchBench.h"
#include "convert/ConversionEngine.h"
#include "convert/FailureReason.h"
#include "convert/Numbering.h"
#include "formats/JpegWriter.h"
#include "imaging/Operations.h"
#include "support/JpegSegments.h"
#include "support/PictureFiles.h"
#include "support/TempDir.h"

namespace conveyor::convert {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Answers questions from a script (OK when it runs out) and records all.
class ScriptedUi : public BatchUi {
 public:
  // Used up from the front, one per message box, so the order must match the order in which the
  // batch asks.
  std::deque<int> answers;
  std::vector<app::Message> shown;
  std::vector<std::pair<int, std::string>> statuses;
  std::vector<fs::path> written;
  // Called inside Run after the path is recorded; a hook that blocks here holds the batch up. Left
  // unset, it is skipped.
  std::function<void(const fs::path&)> onWritten;
  std::function<void(int)> onProgress;  // runs while a picture is being converted

  std::vector<Failure> failures;  // of the boxes that had one
  int ReportFailure(const app::Message& m, const Failure& failure) override {
    failures.push_back(failure);
    return Show(m);
  }
  int Show(const app::Message& m) override {
    shown.push_back(m);
    if (answers.empty()) return m.style == app::BoxStyle::YesNo ? app::kIdNo : app::kIdOk;
    const int a = answers.front();
    answers.pop_front();
    return a;
  }
  void OnProgress(int percent) override {
    if (onProgress) onProgress(percent);
  }
  void OnStatus(int index, const std::string& text) override { statuses.emplace_back(index, text); }
  void OnPictureWritten(const fs::path& picture, const fs::path&) override {
    written.push_back(picture);
    if (onWritten) onWritten(picture);
  }
};

// Writes a small memo file "as converted" and records the batch time.
class FakeSoundWriter : public SoundMemoWriter {
 public:
  std::vector<std::tm> times;
  std::vector<unsigned> numbers;
  std::set<unsigned> failOn;
  // Records the call before deciding its outcome, so failed and repeated attempts show up too. A
  // number in failOn returns 1 after the bytes are written, so a failed memo still has content; 2
  // means the write itself fell short. The descriptor is not closed here.
  int Write(int soundFile, const fs::path&, unsigned number, const std::tm& batchTime) override {
    times.push_back(batchTime);
    numbers.push_back(number);
    if (::write(soundFile, "RIFF", 4) != 4) return 2;
    return failOn.count(number) ? 1 : 0;
  }
};

// The ASSERT returns from this helper only; the calling test carries on after a failure. The
// default source is 64 pixels wide, so a 640 wide result shows that it was really converted.
void WriteSource(const fs::path& path, int width = 64, int height = 48) {
  const auto p = imaging::CreatePicture(width, height, 0x00336699);
  ASSERT_TRUE(test::WriteJpegFile(path, {p.pixels(), p.width, p.height, true, true}, {}, 80));
}

// Keyed by file name in a sorted map, so two snapshots compare equal whatever order the directory
// is read in. Anything but a regular file is listed with empty bytes. The iterator throws when the
// folder does not exist.
std::map<std::string, Bytes> Snapshot(const fs::path& folder) {
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::directory_iterator(folder))
    files[e.path().filename().string()] =
        e.is_regular_file() ? test::ReadFileBytes(e.path()) : Bytes{};
  return files;
}

struct Batch : BatchBench<ScriptedUi, FakeSoundWriter> {
  Batch() {
    settings.CehckSeve = 1;
    int tick = 0;
    // The counter is captured by value, so each Batch starts at second 0 and successive reads give
    // 0, 1, 2. Two reads within one batch can therefore be told apart.
    engine.clock = [tick]() mutable {  // a clock that moves on every read
      std::tm t{};
      t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 31, t.tm_hour = 23, t.tm_min = 59,
      t.tm_sec = tick++;
      return t;
    };
  }
  void Add(const std::string& name, bool withSound = false, SizeTag tag = kTag640x480) {
    const fs::path source = dir / name;
    // A name containing "missing" gets no file, which makes its conversion fail. A source that is
    // already there is kept, so a test can write big.jpg or huge.jpg in its own size before adding
    // it.
    if (!fs::exists(source) && name.find("missing") == std::string::npos) WriteSource(source);
    // The memo's path is only a name: no memo.wav is made here, and FakeSoundWriter ignores its
    // source.
    entries.push_back({source, tag, withSound ? dir / "memo.wav" : fs::path{},
                       withSound ? SoundMark::SoundDimmed : SoundMark::NoSound});
  }
};

// Names come out sorted, so expected lists must be written in that order.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : Snapshot(folder)) names.push_back(name);
  return names;
}

// A number counts as taken when either a picture or a sound has it. With 1 held by a .jpg and 3 by
// a lone .wav, a.jpg gets 2, b.jpg skips to 4 although it has no sound, and c.jpg gets 5.
TEST(ConvertFiles, FillsGapsAndPairsSoundsWithPictures) {
  Batch b;
  fs::create_directories(b.out);
  test::WriteFileBytes(b.out / "Krvi0001.jpg", Bytes{9});
  test::WriteFileBytes(b.out / "Krvi0003.wav", Bytes{9});
  b.Add("a.jpg", true);
  b.Add("b.jpg");
  b.Add("c.jpg", true);
  const auto result = b.Run();
  EXPECT_EQ(result.converted, 3);
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(Names(b.out), (std::vector<std::string>{"Krvi0001.jpg", "Krvi0002.jpg", "Krvi0002.wav",
                                                    "Krvi0003.wav", "Krvi0004.jpg", "Krvi0005.jpg",
                                                    "Krvi0005.wav"}));
  for (const char* name : {"Krvi0002.jpg", "Krvi0004.jpg", "Krvi0005.jpg"}) {
    const auto decoded = test::DecodeWithDjpeg(b.out / name);
    EXPECT_TRUE(decoded.ok) << name << decoded.error;
    EXPECT_EQ(decoded.width, 640);
  }
  EXPECT_TRUE(b.ui.shown.empty());
  EXPECT_EQ(b.settings.JpegQualityThum, 50);
  // One batch time for every sound, though the clock moved on.
  ASSERT_EQ(b.sound.times.size(), 2u);
  // The clock gives a new second on each read, so equal seconds mean both memos got the same
  // reading.
  EXPECT_EQ(b.sound.times[0].tm_sec, b.sound.times[1].tm_sec);
  EXPECT_EQ(b.ui.written.size(), 3u);
}

TEST(ConvertFiles, StatusTextsFollowDebugMode) {
  for (int mode : {0x00, 0x10, 0x30}) {
    SCOPED_TRACE(mode);
    Batch b;
    b.settings.DebugMode = mode;
    for (const char* n : {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"}) b.Add(n);
    b.Run();
    if (mode == 0) {
      EXPECT_TRUE(b.ui.statuses.empty());
      continue;
    }
    ASSERT_EQ(b.ui.statuses.size(), 5u);
    // The vector counts from 0 but the reported index from 1: element 1 belongs to entry 2 of 5.
    EXPECT_EQ(b.ui.statuses[1].first, 2);
    std::string expected = "2 / 5  " + (b.dir / "2.jpg").string();
    if (mode == 0x30) expected += " -> " + (b.out / "Krvi0002.jpg").string();
    EXPECT_EQ(b.ui.statuses[1].second, expected);
  }
}

struct FailureCase {
  const char* name;
  std::deque<int> answers;
  std::vector<std::string> expectedFiles;
  int expectedCode;
  bool cancelled;
};

// A picture that cannot be converted (missing source: code -10) in the
// middle of three, answered OK or Cancel.
TEST(ConvertFiles, PictureErrorsAnsweredOkOrCancel) {
  // The memo is made before its picture. After OK, Krvi0002.wav therefore stays without a picture
  // and keeps number 2 in use, which sends c.jpg to 3. Cancel removes a.jpg's finished picture as
  // well.
  const FailureCase cases[] = {
      {"OK goes on, the sound file stays",
       {app::kIdOk},
       {"Krvi0001.jpg", "Krvi0002.wav", "Krvi0003.jpg"},
       -10,
       false},
      {"Cancel rolls the batch back", {app::kIdCancel}, {}, -10, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Batch b;
    b.Add("a.jpg");
    b.Add("missing.jpg", true);
    b.Add("c.jpg");
    b.ui.answers = c.answers;
    const auto result = b.Run();
    EXPECT_EQ(result.cancelled, c.cancelled);
    EXPECT_EQ(result.failed, 1);
    ASSERT_EQ(b.ui.shown.size(), 1u);
    // The message names the source, not the destination, and ends with the code in brackets.
    EXPECT_EQ(b.ui.shown[0].text, (b.dir / "missing.jpg").string() +
                                      " The convert file can not be created.\n[" +
                                      std::to_string(c.expectedCode) + "]");
    EXPECT_EQ(b.ui.shown[0].style, app::BoxStyle::OkCancel);
    auto names = Names(b.out);
    auto expected = c.expectedFiles;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
  }
}

// ConvertPicture ends without a code but writes nothing (a source over its
// largest side): 621 with code 0, the entry's sound file removed.
TEST(ConvertFiles, MissingPictureWithoutACode) {
  for (const int answer : {app::kIdOk, app::kIdCancel}) {
    SCOPED_TRACE(answer);
    Batch b;
    WriteSource(b.dir / "huge.jpg", 16385, 16);
    b.Add("a.jpg");
    b.Add("huge.jpg", true);
    b.Add("c.jpg");
    b.ui.answers = {answer};
    const auto result = b.Run();
    ASSERT_EQ(b.ui.shown.size(), 1u);
    EXPECT_EQ(b.ui.shown[0].text,
              (b.dir / "huge.jpg").string() + " The convert file can not be created.\n[0]");
    if (answer == app::kIdOk) {
      // With the sound file gone, number 2 is free again and c.jpg takes it, unlike after a
      // failure with a code, where the sound stays and c.jpg gets 3.
      EXPECT_EQ(Names(b.out), (std::vector<std::string>{"Krvi0001.jpg", "Krvi0002.jpg"}));
      EXPECT_EQ(result.converted, 2);
    } else {
      EXPECT_TRUE(result.cancelled);
      EXPECT_TRUE(Names(b.out).empty());
    }
  }
}

TEST(ConvertFiles, SoundFailureAnsweredOkOrCancel) {
  for (const int answer : {app::kIdOk, app::kIdCancel}) {
    SCOPED_TRACE(answer);
    Batch b;
    // failOn holds output numbers, not entry positions; here b.jpg's memo is the one numbered 2.
    b.sound.failOn = {2};
    b.Add("a.jpg", true);
    b.Add("b.jpg", true);
    b.Add("c.jpg");
    b.ui.answers = {answer};
    const auto result = b.Run();
    ASSERT_EQ(b.ui.shown.size(), 1u);
    // A memo failure names the destination file, and the 1 in brackets is what FakeSoundWriter
    // returned.
    EXPECT_EQ(b.ui.shown[0].text,
              (b.out / "Krvi0002.wav").string() + " The convert file can not be created.\n[1]");
    EXPECT_FALSE(result.cancelled);  // everything written so far stays
    // OK still converts b.jpg, beside its failed memo. Cancel stops before that picture is made,
    // so Krvi0002.wav is left alone, and nothing earlier is rolled back.
    if (answer == app::kIdOk) {
      EXPECT_EQ(Names(b.out),
                (std::vector<std::string>{"Krvi0001.jpg", "Krvi0001.wav", "Krvi0002.jpg",
                                          "Krvi0002.wav", "Krvi0003.jpg"}));
    } else {
      EXPECT_EQ(Names(b.out),
                (std::vector<std::string>{"Krvi0001.jpg", "Krvi0001.wav", "Krvi0002.wav"}));
    }
  }
}

// Another program takes the number while our picture is converted: ours
// moves to the next free number with its sound, and theirs is never touched
// (not by the publication, not by a rollback).
TEST(ConvertFiles, ANumberTakenMeanwhileMovesTheEntryOn) {
  for (const bool cancelAfter : {false, true}) {
    SCOPED_TRACE(cancelAfter ? "then cancelled" : "kept");
    Batch b;
    b.Add("a.jpg", true);
    b.Add("b.jpg");
    bool taken = false;
    // Progress is reported after the memo for number 1 was made but before the picture is
    // published, so the number is lost in between. The flag makes this happen once; otherwise the
    // retry would write the file again.
    b.ui.onProgress = [&](int) {
      if (taken) return;
      taken = true;  // as another batch would publish its picture
      test::WriteFileBytes(b.out / "Krvi0001.jpg", Bytes{'t', 'h', 'e', 'i', 'r', 's'});
    };
    if (cancelAfter) b.ui.onWritten = [&](const fs::path&) { b.engine.CancelBatch(); };
    const auto result = b.Run();
    EXPECT_EQ(b.sound.numbers, (std::vector<unsigned>{1, 2}));  // made anew for its new number
    EXPECT_EQ(test::ReadFileBytes(b.out / "Krvi0001.jpg"), (Bytes{'t', 'h', 'e', 'i', 'r', 's'}));
    if (cancelAfter) {
      EXPECT_TRUE(result.cancelled);
      // The rollback must remove our picture and memo under 2 and leave number 1, which this batch
      // never published.
      EXPECT_EQ(Names(b.out), (std::vector<std::string>{"Krvi0001.jpg"}));
    } else {
      EXPECT_EQ(result.converted, 2);
      EXPECT_EQ(Names(b.out), (std::vector<std::string>{"Krvi0001.jpg", "Krvi0002.jpg",
                                                        "Krvi0002.wav", "Krvi0003.jpg"}));
      EXPECT_EQ(b.ui.written,
                (std::vector<fs::path>{b.out / "Krvi0002.jpg", b.out / "Krvi0003.jpg"}));
    }
  }
}

// Pictures prepared on other threads: the same files, byte for byte, the
// same questions and answers, statuses and results as one at a time.
TEST(ConvertFiles, SeveralJobsBehaveAsOne) {
  // What one run leaves behind, copied out because the Batch and its temporary folder are gone
  // when the lambda returns.
  struct Run {
    BatchResult result;
    std::vector<std::string> shown;
    std::vector<std::pair<int, std::string>> statuses;
    std::map<std::string, Bytes> files;
  };
  const auto run = [](int jobs, std::deque<int> answers) {
    Batch b;
    b.engine.SetJobs(jobs);
    b.settings.DebugMode = 0x30;
    b.sound.failOn = {2};  // big.jpg's memo: a, then big, take the first numbers
    WriteSource(b.dir / "big.jpg", 900, 700);
    WriteSource(b.dir / "huge.jpg", 16385, 16);
    b.Add("a.jpg", true);
    b.Add("missing.jpg");
    b.Add("big.jpg", true, kTagAutomatic);
    b.Add("huge.jpg");
    b.Add("c.jpg", false, 0);  // copied as it is
    b.Add("d.jpg", true);
    b.ui.answers = std::move(answers);
    Run r;
    r.result = b.Run();
    for (const auto& m : b.ui.shown) {
      std::string text = m.text;
      // Each run has a temporary folder of its own, so its path is replaced by DIR; otherwise
      // equal messages would differ between runs.
      for (std::size_t at; (at = text.find(b.dir.path().string())) != std::string::npos;)
        text.replace(at, b.dir.path().string().size(), "DIR");
      r.shown.push_back(text);
    }
    for (auto [index, text] : b.ui.statuses) {
      for (std::size_t at; (at = text.find(b.dir.path().string())) != std::string::npos;)
        text.replace(at, b.dir.path().string().size(), "DIR");
      r.statuses.emplace_back(index, text);
    }
    // Snapshot throws on a folder that is not there, so the check comes first.
    if (fs::exists(b.out)) r.files = Snapshot(b.out);
    return r;
  };
  // The answers go to missing.jpg, big.jpg's memo and huge.jpg in turn. The second script cancels
  // at the third question, when a.jpg and big.jpg are already done and later entries may have been
  // prepared ahead.
  for (const auto& answers : {std::deque<int>{app::kIdOk, app::kIdOk, app::kIdOk},
                              std::deque<int>{app::kIdOk, app::kIdOk, app::kIdCancel}}) {
    const Run one = run(1, answers);
    const Run two = run(2, answers);
    const Run four = run(4, answers);
    EXPECT_EQ(one.shown.size(), 3u);  // missing.jpg, big.jpg's memo, huge.jpg
    for (const Run* other : {&two, &four}) {
      EXPECT_EQ(other->result.converted, one.result.converted);
      EXPECT_EQ(other->result.failed, one.result.failed);
      EXPECT_EQ(other->result.cancelled, one.result.cancelled);
      EXPECT_EQ(other->shown, one.shown);
      EXPECT_EQ(other->statuses, one.statuses);
      // Compared as a bool, so a mismatch does not print picture bytes.
      EXPECT_TRUE(other->files == one.files);
    }
  }
}

TEST(ConvertFiles, DestinationProblems) {
  {
    SCOPED_TRACE("folder cannot be made");
    Batch b;
    // The parent "no" does not exist either, and the batch is expected to report that rather than
    // create both levels.
    b.settings.TwainPath = b.settings.PathSave = (b.dir / "no" / "such").string() + "/";
    b.Add("a.jpg");
    const auto result = b.Run();
    ASSERT_EQ(b.ui.shown.size(), 1u);
    EXPECT_EQ(b.ui.shown[0].text, "Create Error.\n[2]");
    EXPECT_EQ(result.converted, 0);
  }
  {
    SCOPED_TRACE("folder takes no files");
    Batch b;
    test::WriteFileBytes(b.out, Bytes{1});  // a file where the folder should be
    b.Add("a.jpg");
    b.Run();
    ASSERT_EQ(b.ui.shown.size(), 1u);
    // No entry is to blame, so the message names no file and the box offers only OK.
    EXPECT_EQ(b.ui.shown[0].text, "The convert file can not be created.\n[0]");
    EXPECT_EQ(b.ui.shown[0].style, app::BoxStyle::Ok);
    EXPECT_EQ(test::ReadFileBytes(b.out), Bytes{1});
  }
  {
    SCOPED_TRACE("empty list");
    Batch b;
    const auto result = b.Run();
    EXPECT_TRUE(b.ui.shown.empty());
    EXPECT_EQ(result.converted, 0);
  }
}

// The continue flag is set once, when the batch begins: a stop from then on
// counts, also one that comes before the first entry.
TEST(ConvertFiles, StopAfterTheBatchBeganIsHonoured) {
  for (const bool begun : {true, false}) {
    SCOPED_TRACE(begun ? "stopped after BeginBatch" : "a stop from before this batch");
    Batch b;
    b.Add("a.jpg");
    b.Add("b.jpg");
    // Run must not clear a stop that follows BeginBatch. Without this call, Run begins the batch
    // itself and the earlier stop is forgotten, so both pictures are converted.
    if (begun) b.engine.BeginBatch();
    b.engine.CancelBatch();
    const BatchResult result = b.Run();
    EXPECT_EQ(result.cancelled, begun);
    EXPECT_EQ(result.converted, begun ? 0 : 2);
    EXPECT_EQ(Names(b.out).size(), begun ? 0u : 2u);
  }
}

// A stop that keeps what was written: the pictures and memos so far stay;
// a cancel before or after it still rolls the batch back.
TEST(ConvertFiles, AStopThatKeepsLeavesWhatWasWritten) {
  const struct {
    const char* what;
    bool beforeTheFirst;  // asked once the batch began, before any picture
    bool cancelBefore, cancelAfter;
    bool cancelled, kept;
    std::vector<std::string> left;
  } cases[] = {
      {"after the first picture",
       false,
       false,
       false,
       false,
       true,
       {"Krvi0001.jpg", "Krvi0001.wav"}},
      {"before any picture", true, false, false, false, true, {}},
      {"then a cancel", false, false, true, true, false, {}},
      {"after a cancel", false, true, false, true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Batch b;
    b.Add("a.jpg", true);
    b.Add("b.jpg");
    b.Add("c.jpg");
    const auto stop = [&] {
      if (c.cancelBefore) b.engine.CancelBatch();
      b.engine.StopKeeping();
      if (c.cancelAfter) b.engine.CancelBatch();
    };
    if (c.beforeTheFirst) {
      b.engine.BeginBatch();
      stop();
    } else {
      b.ui.onWritten = [&](const fs::path&) { stop(); };
    }
    const BatchResult result = b.Run();
    EXPECT_EQ(result.cancelled, c.cancelled);
    EXPECT_EQ(result.stoppedKeeping, c.kept);
    EXPECT_EQ(result.converted, c.kept ? static_cast<int>(c.left.size() / 2) : 0);
    EXPECT_EQ(Names(b.out), c.left);
  }
}

// The writability probe happens inside the folder, never beside it.
TEST(ConvertFiles, ProbeLeavesNeighboursAlone) {
  Batch b;
  // This is the name that "out" and "tmp" give when joined without a slash. The check on b.out
  // below also shows that the probe leaves nothing inside the folder.
  test::WriteFileBytes(b.dir / "outtmp", Bytes{'k', 'e', 'e', 'p'});
  b.Add("a.jpg");
  b.Run();
  EXPECT_EQ(test::ReadFileBytes(b.dir / "outtmp"), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(Names(b.out), std::vector<std::string>{"Krvi0001.jpg"});
}

TEST(ConvertFiles, NumbersEndAt1000) {
  Batch b;
  fs::create_directories(b.out);
  // Numbers 1 to 999 are taken, so a.jpg gets 1000 and b.jpg finds none left. That is reported in
  // the result, not in a message box.
  for (unsigned n = 1; n <= 999; ++n)
    test::WriteFileBytes(b.out / DcfName("Krvi", 4, n, "jpg"), Bytes{});
  b.Add("a.jpg");
  b.Add("b.jpg");
  const auto result = b.Run();
  EXPECT_TRUE(result.numbersExhausted);
  EXPECT_EQ(result.converted, 1);
  EXPECT_TRUE(fs::exists(b.out / "Krvi1000.jpg"));
  EXPECT_FALSE(fs::exists(b.out / "Krvi1001.jpg"));
  EXPECT_TRUE(b.ui.shown.empty());
}

// A destination that goes away mid-batch (a card pulled, its FUSE process
// killed): one box that says so, no question per picture after it, and
// what was written before stays.
TEST(ConvertFiles, ADestinationGoneEndsTheBatchWithOneBox) {
  const struct Case {
    const char* name;
    int error;  // what naming the third picture fails with; 0: the folder is removed
    bool gone;
  } cases[] = {
      {"not connected", ENOTCONN, true},
      {"no device", ENODEV, true},
      {"i/o error", EIO, true},
      {"stale handle", ESTALE, true},
      {"folder removed", 0, true},
      {"another error", EPERM, false},  // one picture's problem: asked, the batch goes on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Batch b;
    for (int i = 0; i < 6; ++i) b.Add("p" + std::to_string(i) + ".jpg");
    int named = 0;
    b.engine.beforePublish = [&](int) { return ++named == 3 && c.error != 0 ? c.error : 0; };
    if (c.error == 0)
      b.ui.onWritten = [&](const fs::path&) {
        if (b.ui.written.size() == 2) fs::remove_all(b.out);
      };
    const BatchResult result = b.Run();
    ASSERT_EQ(b.ui.shown.size(), 1u);
    const app::Message& box = b.ui.shown[0];
    EXPECT_EQ(box.prefix, b.entries[2].sourcePath.string());
    EXPECT_EQ(result.destinationGone, c.gone);
    EXPECT_FALSE(result.cancelled);
    if (!c.gone) {
      EXPECT_EQ(result.converted, 5);
      continue;
    }
    EXPECT_EQ(result.converted, 2);
    EXPECT_EQ(result.failed, 1);
    ASSERT_EQ(b.ui.failures.size(), 1u);
    EXPECT_TRUE(b.ui.failures[0].destinationGone());
    EXPECT_EQ(b.ui.failures[0].detail, app::WithoutTrailingSeparator(b.settings.TwainPath));
    EXPECT_EQ(b.ui.failures[0].error, c.error != 0 ? c.error : ENOENT);
    if (c.error != 0) {
      EXPECT_EQ(box.text, *box.prefix + " The convert file can not be created.\n[" +
                              std::to_string(c.error) + "]");
      EXPECT_EQ(Names(b.out), (std::vector<std::string>{"Krvi0001.jpg", "Krvi0002.jpg"}));
    }
  }
}

// The box's words: the folder named, the card suspected.
TEST(ConvertFiles, ADestinationGoneIsSaidWithTheFolder) {
  Failure gone;
  gone.kind = FailureKind::kDestinationGone;
  gone.error = ENOTCONN;
  gone.detail = "/media/card/DCIM";
  EXPECT_EQ(FailureSentence(gone),
            "The destination /media/card/DCIM cannot be reached any more: the card may have been "
            "removed (Transport endpoint is not connected).");
  EXPECT_TRUE(gone.destinationGone());
  EXPECT_FALSE(gone.destinationFull());
  for (const int error : {ENOTCONN, ENODEV, EIO, ESHUTDOWN, ECONNABORTED, ESTALE})
    EXPECT_TRUE(IsUnreachable(error)) << error;
  for (const int error : {0, ENOSPC, EACCES, EEXIST, ENOENT})
    EXPECT_FALSE(IsUnreachable(error)) << error;
}

// A stop rolls the batch back; what cannot be removed is told, with why,
// and never counted as removed.
TEST(ConvertFiles, ARollBackTellsWhatItCouldNotRemove) {
  Batch b;
  fs::create_directories(b.out);
  for (int i = 0; i < 4; ++i) b.Add("p" + std::to_string(i) + ".jpg", i == 1);
  b.ui.onWritten = [&](const fs::path&) {
    if (b.ui.written.size() != 3) return;
    // Another program swaps a picture of ours for a folder, another for a
    // file of its own; then the stop comes.
    fs::remove(b.out / "Krvi0001.jpg");
    fs::create_directory(b.out / "Krvi0001.jpg");
    fs::remove(b.out / "Krvi0003.jpg");
    test::WriteFileBytes(b.out / "Krvi0003.jpg", Bytes{'t', 'h', 'e', 'i', 'r', 's'});
    b.engine.CancelBatch();
  };
  const BatchResult result = b.Run();
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.removedPictures, 1);  // Krvi0002.jpg
  EXPECT_EQ(result.removedSounds, 1);    // its memo
  ASSERT_EQ(result.notRemoved.size(), 2u);
  EXPECT_EQ(result.notRemoved[0].file, b.out / "Krvi0001.jpg");
  EXPECT_NE(result.notRemoved[0].why, "");
  EXPECT_EQ(result.notRemoved[1].file, b.out / "Krvi0003.jpg");
  EXPECT_EQ(result.notRemoved[1].why, "another file has its name now, so it was left alone");
  EXPECT_EQ(Names(b.out), (std::vector<std::string>{"Krvi0001.jpg", "Krvi0003.jpg"}));
  EXPECT_EQ(test::ReadFileBytes(b.out / "Krvi0003.jpg"), (Bytes{'t', 'h', 'e', 'i', 'r', 's'}));
}

// A cancel from another thread while the batch runs on its own: the folder
// ends exactly as it was, names and contents.
TEST(ConvertFiles, CancelFromAnotherThreadRollsBack) {
  Batch b;
  fs::create_directories(b.out);
  test::WriteFileBytes(b.out / "Krvi0002.jpg", Bytes{'o', 'l', 'd'});
  test::WriteFileBytes(b.out / "Krvi0004.wav", Bytes{'o', 'l', 'd'});
  // p0, p2 and p4 carry sounds. With 2 and 4 taken, p0 gets 1 and p1 gets 3, so the rollback has
  // files on both sides of an old one to remove.
  for (int i = 0; i < 6; ++i) b.Add("p" + std::to_string(i) + ".jpg", i % 2 == 0);
  const auto before = Snapshot(b.out);

  std::mutex mutex;
  std::condition_variable cv;
  int writtenCount = 0;
  bool cancelled = false;
  b.ui.onWritten = [&](const fs::path&) {
    std::unique_lock lock(mutex);
    ++writtenCount;
    cv.notify_all();
    // From the second picture on, the worker waits as for a window's answer.
    if (writtenCount >= 2) cv.wait(lock, [&] { return cancelled; });
  };
  BatchResult result;
  std::thread worker([&] { result = b.Run(); });
  {
    std::unique_lock lock(mutex);
    // At least two pictures must be written for this wait to end.
    cv.wait(lock, [&] { return writtenCount >= 2; });
    // The stop is set before the worker is released, so the batch cannot go on to a third picture
    // without seeing it.
    b.engine.CancelBatch();
    cancelled = true;
    cv.notify_all();
  }
  // The worker assigns result, so it may be read only after the join.
  worker.join();
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(Snapshot(b.out), before);
}

}  // namespace
}  // namespace conveyor::convert
