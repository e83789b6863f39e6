/*
 * Checks how numbered messages are put together and what the string table returns. A recording
 * sink stands in for the message box, so a test sees what would have been shown and chooses the
 * answer that comes back. The table test compares selected numbers with their exact texts, gaps
 * among them.
 */
#include "app/Messages.h"

#include <gtest/gtest.h>

#include "app/Strings.h"

namespace conveyor::app {
namespace {

// Keeps a copy of each message passed to Show and returns a preset answer without waiting for a
// user.
class Recorder : public MessageSink {
 public:
  int answer = kIdOk;
  std::vector<Message> shown;
  int Show(const Message& m) override {
    shown.push_back(m);
    return answer;
  }
};

TEST(ReportMessage, FormatsPrefixTextCodeAndSuffix) {
  // A prefix is followed by a space, while a suffix joins the text directly and has a space after
  // it: "a", 619 and "b" end in "related.b ". The code goes on a line of its own in brackets, even
  // when the number has no text.
  const struct {
    const char* name;
    std::optional<std::string> prefix;
    int number;
    std::optional<std::string> suffix;
    bool withCode;
    int code;
    std::string text;
  } cases[] = {
      {"folder name before 604", "Trips", 604, std::nullopt, false, 0, "Trips Folder Create."},
      {"608 with code 5", std::nullopt, 608, std::nullopt, true, 5, "Create Error.\n[5]"},
      {"prefix and suffix", "a", 619, "b", false, 0, "a The chosen file can not be related.b "},
      {"negative code", "/p/x.jpg", 621, std::nullopt, true, -9,
       "/p/x.jpg The convert file can not be created.\n[-9]"},
      {"number without a string", std::nullopt, 9999, std::nullopt, true, 1, "\n[1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder sink;
    // Differs from the Recorder's default, so the result below can only match if the sink's answer
    // is handed through.
    sink.answer = kIdCancel;
    EXPECT_EQ(
        ReportMessage(sink, c.prefix, c.number, c.suffix, BoxStyle::OkCancel, c.withCode, c.code),
        kIdCancel);
    // Stops here when nothing was shown, since the lines below index the first message.
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text, c.text);
    EXPECT_EQ(sink.shown[0].caption, "KORVI Image Conveyor");
    EXPECT_EQ(sink.shown[0].style, BoxStyle::OkCancel);
    EXPECT_EQ(sink.shown[0].number, c.number);
  }
}

TEST(StringTable, KnownNumbersAndGaps) {
  // 601, 0 and 100000 stand for numbers without a text: they give an empty string rather than an
  // error.
  const std::pair<int, std::string_view> cases[] = {
      {102, "KORVI Image Conveyor"},
      {103, "V1.10E"},
      {206, "ImageConveyor V110-E"},
      {512, "[V] "},
      {513, "[A] "},
      {514, "[S] "},
      {603, "Hot key taken by another application."},
      {612, "ESC key was pressed! Stop uploading ?"},
      {615, "A required file for the application is missing.\nPlease reinstall."},
      {621, "The convert file can not be created."},
      {1001, "Choose a folder for photo storage."},
      {510,
       "BitMap Files(*.jpg;*.bmp)|*.jpg;*.bmp|JPEG Files(*.jpg)|*.jpg|BMP Files(*.bmp)|*.bmp|"
       "Pictures(*.jpg;*.jpeg;*.bmp;*.png;*.heic;*.heif;*.webp;*.avif;*.jxl;*.tif;*.tiff;*.dng;*.cr2;*.cr3;*.nef;*.nrw;*.arw;*.raf;*.orf;*.rw2;*.pef;*.srw)|"
       "*.jpg;*.jpeg;*.bmp;*.png;*.heic;*.heif;*.webp;*.avif;*.jxl;*.tif;*.tiff;*.dng;*.cr2;*.cr3;*.nef;*.nrw;*.arw;*.raf;*.orf;*.rw2;*.pef;*.srw||"},
      {751, "Click this button to exit \"KORVI Image Conveyor."},
      {601, ""},
      {0, ""},
      {100000, ""},
  };
  for (const auto& [id, text] : cases) EXPECT_EQ(LoadString(id), text) << id;
  // For these the wording is left open; they just must not be empty.
  EXPECT_FALSE(LoadString(104).empty());
  EXPECT_FALSE(LoadString(105).empty());
  EXPECT_FALSE(LoadString(622).empty());
}

}  // namespace
}  // namespace conveyor::app
