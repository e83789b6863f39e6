/*
 * Checks the making of camera sound memos in two steps: a WAVE source becomes a plain 8 kHz, 8-bit
 * mono memo of at most ten seconds, then that file is rewritten in place with information chunks
 * and padded to 3, 5 or 10 seconds. Convert drives both steps for most tests, keeps the bytes
 * after each one and has sox confirm the result. The refusal tests look at return codes and at the
 * wording of MemoProblem. The last tests recompute the post filter and the resampler step by step,
 * rounding included, and compare sample by sample.
 */
#include "sound/SoundMemo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "WaveFixture.h"
#include "sound/WaveReader.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace conveyor::sound {
namespace {

using namespace conveyor::test;
namespace fs = std::filesystem;

std::vector<int> Repeat(std::size_t n, int value) { return std::vector<int>(n, value); }

struct SoxInfo {
  std::string channels, rate, precision, samples;
};

// sox, an independent reader, on a camera sound file.
SoxInfo AskSox(const fs::path& file) {
  // Reads "Key : value" lines. Fields that sox does not print stay empty and fail the caller's
  // comparisons.
  const auto run = RunProgram({"sox", "--i", file.string()});
  SoxInfo info;
  std::size_t start = 0;
  while (start < run.out.size()) {
    const std::size_t end = run.out.find('\n', start);
    const std::string line = run.out.substr(start, end - start);
    const auto colon = line.find(": ");
    if (colon != std::string::npos) {
      // sox pads its keys with spaces before the colon; this cuts them off, so "Channels       "
      // compares equal to "Channels".
      const std::string key = line.substr(0, line.find_last_not_of(' ', colon - 1) + 1);
      const std::string value = line.substr(colon + 2);
      if (key == "Channels") info.channels = value;
      if (key == "Sample Rate") info.rate = value;
      if (key == "Precision") info.precision = value;
      // The value looks like "00:00:03.00 = 24000 samples ~ ...": the count starts two characters
      // after '=' and ends before " samples".
      if (key == "Duration")
        info.samples =
            value.substr(value.find('=') + 2, value.find(" samples") - value.find('=') - 2);
    }
    // A last line without a newline has already been handled, as substr takes all that remains.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return info;
}

// A result of -1 means the step was not run: after a refused source, cameraResult stays -1 and
// both byte vectors stay empty.
struct Memo {
  int plainResult = -1;
  Bytes plain;   // after the first step
  Bytes camera;  // after the second
  int cameraResult = -1;
};

// Takes the month as 1 to 12, while tm_mon counts from 0. tm_year counts from 1900, so 126 is
// 2026.
std::tm Date(int month, int day, int hour = 10, int minute = 20, int second = 30) {
  std::tm t{};
  t.tm_year = 126, t.tm_mon = month - 1, t.tm_mday = day, t.tm_hour = hour, t.tm_min = minute,
  t.tm_sec = second;
  return t;
}

Memo Convert(const Bytes& source, unsigned number = 7) {
  TempDir dir;
  WriteFileBytes(dir / "in.wav", source);
  Memo m;
  // The last argument is the limit in seconds: longer sources are cut to 10 x 8000 = 80000
  // samples.
  m.plainResult = ConvertSoundMemo(dir / "Krvi0007.wav", dir / "in.wav", 10);
  if (m.plainResult != 0) {
    // A refused source must leave no output file behind.
    EXPECT_FALSE(fs::exists(dir / "Krvi0007.wav"));
    return m;
  }
  // Read before the second step, which changes this same file.
  m.plain = ReadFileBytes(dir / "Krvi0007.wav");
  m.cameraResult = AddDcfSoundChunks(dir / "Krvi0007.wav", MakeDcfSoundInfo(Date(1, 2), number));
  m.camera = ReadFileBytes(dir / "Krvi0007.wav");
  const SoxInfo sox = AskSox(dir / "Krvi0007.wav");
  EXPECT_EQ(sox.channels, "1");
  EXPECT_EQ(sox.rate, "8000");
  EXPECT_EQ(sox.precision, "8-bit");
  // The padded lengths of 3, 5 and 10 s at 8000 samples a second.
  EXPECT_TRUE(sox.samples == "24000" || sox.samples == "40000" || sox.samples == "80000")
      << sox.samples;
  return m;
}

// Little-endian, as RIFF stores its sizes. The caller must make sure that four bytes are there.
std::uint32_t U32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24);
}

TEST(SoundMemo, TwoSecondsAt8kHz) {
  const Memo m = Convert(Pcm(8000, 1, 8, Repeat(16000, 200)));
  ASSERT_EQ(m.plainResult, 0);
  ASSERT_EQ(m.plain.size(), 44u + 16000);
  // The post filter gives zero for its first 101 outputs, which is 128 in unsigned 8-bit form.
  for (int i = 0; i < 101; ++i) EXPECT_EQ(m.plain[44 + i], 128) << i;
  EXPECT_NEAR(m.plain[44 + 8000], 200, 1);
  ASSERT_EQ(m.cameraResult, 0);
  // 208 bytes come before the samples, and 16000 samples are padded to 24000. The RIFF size leaves
  // out its own 8-byte header: 24208 - 8 = 24200.
  ASSERT_EQ(m.camera.size(), 24'208u);
  EXPECT_EQ(U32(m.camera, 4), 200u + 24000);
  EXPECT_EQ(std::string(m.camera.begin() + 200, m.camera.begin() + 204), "data");
  EXPECT_EQ(U32(m.camera, 204), 24000u);
  EXPECT_TRUE(std::equal(m.plain.begin() + 44, m.plain.end(), m.camera.begin() + 208));
  // Padding is 0x7F, one below the 128 that silence has in the converted part.
  EXPECT_TRUE(std::all_of(m.camera.begin() + 208 + 16000, m.camera.end(),
                          [](std::uint8_t b) { return b == 0x7F; }));
}

// Chunks start at even offsets: the date is 10 characters and a zero, 11 bytes from offset 80, so
// one pad byte follows and the next LIST starts at 92. The same happens after the 13-byte name at
// 124 and the 13-byte time at 146.
TEST(SoundMemo, CameraLayout) {
  const Memo m = Convert(Pcm(8000, 1, 8, Repeat(100, 128)), 7);
  ASSERT_EQ(m.cameraResult, 0);
  const Bytes& f = m.camera;
  const auto text = [&](std::size_t at, std::size_t n) {
    return std::string(f.begin() + static_cast<std::ptrdiff_t>(at),
                       f.begin() + static_cast<std::ptrdiff_t>(at + n));
  };
  EXPECT_EQ(text(0, 4), "RIFF");
  EXPECT_EQ(text(8, 8), "WAVEfmt ");
  // Fmt size 16, then tag 1 (PCM), one channel, 0x1F40 = 8000 samples and 8000 bytes a second, 1
  // byte per frame and 8 bits.
  EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 36),
            (Bytes{16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0}));
  EXPECT_EQ(text(36, 4), "LIST");
  // Counts from offset 44, so the list ends at 44 + 48 = 92. The second list ends likewise at 100
  // + 100 = 200, where "data" starts.
  EXPECT_EQ(U32(f, 40), 48u);
  EXPECT_EQ(text(44, 8), "INFOINAM");
  EXPECT_EQ(text(56, 16), std::string(15, ' ') + '\0');
  EXPECT_EQ(text(72, 4), "ICRD");
  EXPECT_EQ(text(80, 11), std::string("2026-01-02") + '\0');
  EXPECT_EQ(text(92, 4), "LIST");
  EXPECT_EQ(U32(f, 96), 100u);
  EXPECT_EQ(text(100, 8), "exifever");
  EXPECT_EQ(text(112, 4), "0201");
  EXPECT_EQ(text(116, 4), "erel");
  // Month, day and the four-digit number: January 2 and 7 give 01020007.
  EXPECT_EQ(text(124, 13), std::string("01020007.jpg") + '\0');
  EXPECT_EQ(text(138, 4), "etim");
  EXPECT_EQ(text(146, 13), std::string("10:20:30.000") + '\0');
  EXPECT_EQ(text(160, 4), "ecor");
  EXPECT_EQ(text(168, 18), std::string("TAMRA KORVI CORP.") + '\0');
  EXPECT_EQ(text(186, 4), "emdl");
  EXPECT_EQ(text(194, 6), std::string("krv01") + '\0');
  EXPECT_EQ(text(200, 4), "data");
  EXPECT_EQ(f.size(), 208u + 24000);
}

TEST(SoundMemo, TenSecondsOrMoreFadeOut) {
  const Memo m = Convert(Pcm(8000, 1, 8, Repeat(12 * 8000, 220)));
  ASSERT_EQ(m.plainResult, 0);
  ASSERT_EQ(m.plain.size(), 44u + 80000);
  // Taken from the output itself, so a conversion that is off by one does not upset the exact fade
  // values below.
  const int steady = m.plain[44 + 70000];
  EXPECT_NEAR(steady, 220, 1);
  const std::size_t len = 80000;
  for (std::size_t i = len - 3000; i < len; i += 499) {
    // The distance from 128 shrinks in a straight line over the last 3000 samples, in integer
    // division. With a steady 220, i = 78497 has 1503 samples left: 92 * 1503 / 3000 = 46, so 174.
    const int expected = 128 + (steady - 128) * static_cast<int>(len - i) / 3000;
    EXPECT_EQ(m.plain[44 + i], expected) << i;
  }
  EXPECT_EQ(m.plain.back(), 128);
  EXPECT_EQ(m.camera.size(), 208u + 80000);  // no padding
}

// A recording of any length costs its first ten seconds: a 2 GiB file
// (sparse, silent after the first 12 seconds) gives the memo of those
// 12 seconds alone.
TEST(SoundMemo, LongRecordingsAreReadOnlyAsFarAsUsed) {
  const Memo shortOne = Convert(Pcm(8000, 1, 8, Repeat(12 * 8000, 200)));
  ASSERT_EQ(shortOne.plainResult, 0);
  TempDir dir;
  const std::uint32_t length = 2'000'000'000;
  Bytes head = Riff({Fmt(1, 1, 8000, 8)});
  // Samples start after the "data" tag and its size, 8 bytes past the header built so far.
  const std::uint32_t dataAt = static_cast<std::uint32_t>(head.size()) + 8;
  // The RIFF and "data" sizes say the whole file.
  for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<std::uint8_t>((length - 8) >> (8 * i));
  head.insert(head.end(), {'d', 'a', 't', 'a'});
  Le32(head, length - dataAt);
  const Bytes samples(12 * 8000, 200);
  head.insert(head.end(), samples.begin(), samples.end());
  WriteFileBytes(dir / "long.wav", head);
  // Extends the file without writing the added bytes, which read as zeros.
  fs::resize_file(dir / "long.wav", length);
  ASSERT_EQ(ConvertSoundMemo(dir / "memo.wav", dir / "long.wav", 10), 0);
  // Both memos are cut at ten seconds, so equal bytes show that nothing later in the long file has
  // an effect.
  EXPECT_EQ(ReadFileBytes(dir / "memo.wav"), shortOne.plain);
}

TEST(SoundMemo, StereoTakesTheFirstChannel) {
  // Left silent, right loud: the memo is silent. 11 s at 44.1 kHz: cut at 10 s.
  std::vector<int> samples;
  // Samples are interleaved, left then right. A memo made from the right channel or from a mix
  // would not be all 128.
  for (int i = 0; i < 11 * 44100; ++i) {
    samples.push_back(0);
    samples.push_back(i % 2 ? 20000 : -20000);
  }
  const Memo m = Convert(Pcm(44100, 2, 16, samples));
  ASSERT_EQ(m.plainResult, 0);
  ASSERT_EQ(m.plain.size(), 44u + 80000);
  EXPECT_TRUE(
      std::all_of(m.plain.begin() + 44, m.plain.end(), [](std::uint8_t b) { return b == 128; }));
}

TEST(SoundMemo, HighRatesDoNotOverflow) {
  // 960000 samples x 8000 = 7.68 billion, beyond 32 bits. An output count worked out in 32 bits
  // would miss the expected 80000.
  std::vector<int> samples(10 * 96000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int>(8000 * std::sin(i * 0.01));
  const Memo m = Convert(Pcm(96000, 1, 16, samples));
  ASSERT_EQ(m.plainResult, 0);
  EXPECT_EQ(m.plain.size(), 44u + 80000);
}

TEST(SoundMemo, PaddingBoundaries) {
  const struct {
    const char* name;
    std::size_t samples;
    std::size_t padded;
  } cases[] = {{"empty", 0, 24000},
               {"exactly 3 s", 24000, 24000},
               {"3 s and one", 24001, 40000},
               {"exactly 5 s", 40000, 40000},
               {"5 s and one", 40001, 80000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Written directly as a memo, without conversion, so the sample count on each side of a
    // boundary is exact. The value 130 differs from the padding byte 0x7F.
    ASSERT_TRUE(WriteWaveFile(dir / "m.wav", Bytes(c.samples, 130), kMemoFormat));
    ASSERT_EQ(AddDcfSoundChunks(dir / "m.wav", MakeDcfSoundInfo(Date(3, 15), 12)), 0);
    const Bytes f = ReadFileBytes(dir / "m.wav");
    EXPECT_EQ(U32(f, 204), c.padded);
    EXPECT_EQ(f.size(), 208 + c.padded);
    EXPECT_EQ(U32(f, 4), 200 + c.padded);
    // With a count already at a boundary this range is empty and the check holds trivially; the
    // size checks above then show that nothing was added.
    EXPECT_TRUE(std::all_of(f.begin() + 208 + static_cast<std::ptrdiff_t>(c.samples), f.end(),
                            [](std::uint8_t b) { return b == 0x7F; }));
  }
  // A source of no samples: a plain file with an empty "data" chunk first.
  const Memo m = Convert(Pcm(8000, 1, 8, {}));
  EXPECT_EQ(m.plain.size(), 44u);
  EXPECT_EQ(m.camera.size(), 24'208u);
}

TEST(SoundMemo, RefusedSources) {
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"12-bit samples", Riff({Fmt(1, 1, 8000, 12), Chunk("data", Bytes(30, 1))})},
      {"64-bit floating point", Riff({Fmt(3, 1, 8000, 64), Chunk("data", Bytes(64, 1))})},
      {"extensible mu-law", Riff({ExtensibleFmt(7, 1, 8000, 8), Chunk("data", Bytes(30, 1))})},
      {"no channels", Riff({Fmt(1, 0, 8000, 8), Chunk("data", Bytes(30, 1))})},
      {"rate 0", Riff({Fmt(1, 1, 0, 8), Chunk("data", Bytes(30, 1))})},
      {"rate too low for the tap table", Pcm(515, 1, 8, Repeat(600, 100))},
      {"no data chunk", Riff({Fmt(1, 1, 8000, 8)})},
      {"not a WAVE file", Bytes{'h', 'e', 'l', 'l', 'o'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 1 means the source was refused. Convert also checks that no output was left.
    EXPECT_EQ(Convert(c.file).plainResult, 1);
  }
  TempDir dir;
  EXPECT_EQ(ConvertSoundMemo(dir / "out.wav", dir / "missing.wav", 10), 1);
  // With both paths bad the answer is still 1, so the source is judged before the output.
  EXPECT_EQ(ConvertSoundMemo(dir / "no" / "out.wav", dir / "missing.wav", 10), 1);
  WriteFileBytes(dir / "in.wav", Pcm(8000, 1, 8, Repeat(100, 128)));
  // 2 means the destination could not be written. AddDcfSoundChunks gives the same code when its
  // file is missing.
  EXPECT_EQ(ConvertSoundMemo(dir / "no" / "out.wav", dir / "in.wav", 10), 2);
  EXPECT_EQ(AddDcfSoundChunks(dir / "in-missing.wav", MakeDcfSoundInfo(Date(1, 1), 1)), 2);
  // The lowest accepted rate. By the tap formula in the resampler test, 516 Hz needs 66 * 8000 /
  // 516 = 1023 taps, while the refused 515 Hz needs 1025.
  EXPECT_EQ(Convert(Pcm(516, 1, 8, Repeat(600, 100))).plainResult, 0);
}

// Every refusal is said in plain words, and what converts has none.
TEST(SoundMemo, ProblemsAreNamed) {
  const struct {
    const char* name;
    Bytes file;
    const char* reason;  // nullptr: none
  } cases[] = {
      {"plain PCM", Pcm(8000, 1, 16, Repeat(800, 1000)), nullptr},
      {"the lowest rate taken", Pcm(516, 1, 8, Repeat(600, 100)), nullptr},
      {"32-bit floating point", Riff({Fmt(3, 1, 8000, 32), Chunk("data", Bytes(64, 1))}), nullptr},
      {"extensible 24-bit PCM", Riff({ExtensibleFmt(1, 6, 8000, 24), Chunk("data", Bytes(72, 1))}),
       nullptr},
      {"64-bit floating point", Riff({Fmt(3, 1, 8000, 64), Chunk("data", Bytes(64, 1))}),
       "have 64 bits; floating point memos are made from 32-bit samples"},
      {"A-law", Riff({Fmt(6, 1, 8000, 8), Chunk("data", Bytes(64, 1))}), "A-law, not plain PCM"},
      {"extensible A-law", Riff({ExtensibleFmt(6, 1, 8000, 8), Chunk("data", Bytes(64, 1))}),
       "A-law, not plain PCM"},
      {"extensible, no sub-format", Riff({Fmt(0xFFFE, 6, 8000, 24), Chunk("data", Bytes(64, 1))}),
       "a sub-format Conveyor does not know"},
      {"12-bit samples", Riff({Fmt(1, 1, 8000, 12), Chunk("data", Bytes(30, 1))}), "have 12 bits"},
      {"no channels", Riff({Fmt(1, 0, 8000, 8), Chunk("data", Bytes(30, 1))}), "no channels"},
      {"rate 1", Riff({Fmt(1, 1, 1, 8), Chunk("data", Bytes(30, 1))}), "rate of 1 samples"},
      {"more data announced than there is: what is there is taken",
       Riff({Fmt(1, 1, 8000, 8), Chunk("data", Bytes(30, 1), 0xFFFFFFFF)}), nullptr},
      {"no data chunk", Riff({Fmt(1, 1, 8000, 8)}), "holds no sound"},
      {"AIFF", Riff({}, 0, "AIFF", "FORM"), "AIFF"},
      {"not a WAVE file", Bytes{'h', 'e', 'l', 'l', 'o'}, "not a WAVE file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFileBytes(dir / "in.wav", c.file);
    const std::optional<std::string> problem = MemoProblem(dir / "in.wav");
    if (c.reason == nullptr) {
      EXPECT_EQ(problem, std::nullopt);
    } else {
      // Has to be an ASSERT: the next line dereferences the optional.
      ASSERT_TRUE(problem);
      // `reason` is just a part of the message, so the wording around it may change without
      // failing the test.
      EXPECT_NE(problem->find(c.reason), std::string::npos) << *problem;
    }
  }
  TempDir dir;
  EXPECT_EQ(MemoProblem(dir / "missing.wav"), "there is no such file");
  EXPECT_EQ(MemoProblem(dir.path()), "it is a folder, not a file");
}

// What today's recorders and editors write (sox here, an independent
// writer): more bits, more channels, floating point, the extensible layout.
// Each holds the same first channel as a plain 16-bit stereo source, and
// gives the very memo it gives.
TEST(SoundMemo, TodaysRecordingLayoutsGiveTheSameMemo) {
  TempDir dir;
  const fs::path plain = dir / "plain.wav";
  // The first channel is a 440 Hz sine and the second is noise. A reader that took the wrong
  // channel, or mixed them, would give a different memo.
  ASSERT_EQ(RunProgram({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", plain.string(), "synth",
                        "2", "sine", "440", "whitenoise", "vol", "0.7"})
                .exitCode,
            0);
  const struct {
    const char* name;
    std::vector<std::string> format;   // sox's output options
    std::vector<std::string> effects;  // and effects
    std::uint16_t tag;                 // the format tag sox writes
  } cases[] = {
      {"24-bit stereo, extensible", {"-b", "24"}, {}, 0xFFFE},
      {"32-bit integer", {"-b", "32", "-e", "signed-integer"}, {}, 0xFFFE},
      {"32-bit floating point", {"-b", "32", "-e", "floating-point"}, {}, 3},
      {"6 channels of 16 bits", {}, {"remix", "1", "2", "1", "2", "1", "2"}, 0xFFFE},
  };
  // Makes the first-step memo in memory, 44 header bytes included, with no output file.
  const auto memo = [&](const fs::path& source) {
    std::vector<std::uint8_t> wave;
    EXPECT_EQ(MakePlainMemo(source, 10, wave), 0);
    return wave;
  };
  const std::vector<std::uint8_t> expected = memo(plain);
  ASSERT_EQ(expected.size(), 44u + 16000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir / "variant.wav";
    // sox's argument order matters: options before the output name describe the output, and
    // effects come after it.
    std::vector<std::string> argv = {"sox", plain.string()};
    argv.insert(argv.end(), c.format.begin(), c.format.end());
    argv.push_back(source.string());
    argv.insert(argv.end(), c.effects.begin(), c.effects.end());
    const auto run = RunProgram(argv);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Bytes file = ReadFileBytes(source);
    // The tag is the little-endian pair at offset 20, so 22 bytes must be there before it is read.
    ASSERT_GE(file.size(), 22u);
    // Makes sure that sox really wrote the layout the case is named for; otherwise equal memos
    // would prove nothing about it.
    EXPECT_EQ(file[20] | file[21] << 8, c.tag);
    EXPECT_EQ(MemoProblem(source), std::nullopt);
    EXPECT_EQ(memo(source), expected);
  }
}

TEST(SoundMemo, RelatedNameAndTimes) {
  const DcfSoundInfo info = MakeDcfSoundInfo(Date(3, 15, 23, 5, 9), 12);
  EXPECT_EQ(std::string(info.related.data()), "03150012.jpg");
  EXPECT_EQ(std::string(info.created.data()), "2026-03-15");
  EXPECT_EQ(std::string(info.time.data()), "23:05:09.000");
  EXPECT_EQ(std::string(MakeDcfSoundInfo(Date(1, 2), 7).related.data()), "01020007.jpg");
}

// The post filter, computed here from its definition.
TEST(PostFilter, MatchesItsDefinition) {
  std::array<float, 102> c{};
  for (int k = 0; k < 102; ++k) {
    // The formula would divide by zero at the centre, k = 50, so that tap has a fixed value.
    // Elsewhere the sine is taken near whole multiples of pi and almost vanishes, which makes the
    // filter nearly a pure delay of 50 samples.
    const double raw =
        k == 50 ? 3.1415929794311523 : 15.0 * std::sin(3.141593 * (k - 50)) / (k - 50);
    c[k] = static_cast<float>(raw * (0.54 - 0.46 * std::cos(k * 0.06220976237623762)));
  }
  // The sum takes in all 102 coefficients, although the convolution below uses only 0 to 100.
  double sum = 0;
  for (float v : c) sum += v;
  for (float& v : c) v = static_cast<float>(v / sum);

  std::vector<std::int16_t> in(160);
  // The subtraction wraps in unsigned arithmetic, and the cast to 16 bits brings back the range
  // -30000 to 29999.
  for (std::size_t i = 0; i < in.size(); ++i)
    in[i] = static_cast<std::int16_t>((i * 7919) % 60000 - 30000);
  const auto out = PostFilter(in);
  ASSERT_EQ(out.size(), in.size());
  // Output 100 is zero too, although its 101 inputs exist; filtering starts at 101.
  for (int j = 0; j < 101; ++j) EXPECT_EQ(out[j], 0);
  for (std::size_t j = 101; j < in.size(); ++j) {
    int acc = 0;
    // The running sum is cut to a whole number after every tap, so the order of taps matters. 10 +
    // 0.9 becomes 10, not 10.9 carried on, which is where the pull toward zero comes from.
    for (int t = 0; t <= 100; ++t)
      acc = static_cast<std::int16_t>(static_cast<int>(in[j - t] * c[t] + static_cast<float>(acc)));
    EXPECT_EQ(out[j], acc) << j;
    EXPECT_NEAR(out[j], in[j - 50], 60);  // a delay of 50 samples, pulled toward zero a little
  }
  // An input shorter than the filter keeps its length and comes out all zero.
  EXPECT_EQ(PostFilter(std::vector<std::int16_t>(50, 1000)), std::vector<std::int16_t>(50, 0));
}

// The resampler, computed here from its definition for a short input.
TEST(Resampler, MatchesItsDefinition) {
  const std::uint32_t rin = 11025;
  std::vector<std::int16_t> in(300);
  for (std::size_t i = 0; i < in.size(); ++i)
    in[i] = static_cast<std::int16_t>(12000 * std::sin(i * 0.3) + (i % 5) * 100);
  const auto out = ResampleTo8000(in, rin);
  ASSERT_TRUE(out);

  const std::uint64_t L = 48000;  // smallest multiple of 8000 >= 4 x 11025
  // With these numbers U = 48000 / 11025 = 4 and nt = 66 * 48000 / 11025 = 287. An even count
  // would be raised by one, so that a single centre tap exists, here m = 143.
  const std::uint64_t U = L / rin;
  std::uint64_t nt = 66 * L / rin;
  if (nt % 2 == 0) ++nt;
  const std::uint64_t m = nt / 2;
  const double step = 8000.0 / L * 3.1415925, ws = 6.283185 / static_cast<double>(nt - 1);
  // Takes off whole turns, cut toward zero: 7 becomes 7 - 6.283185 = 0.716815. The rounded
  // constants count, since the results are compared exactly.
  auto reduce = [](double a) {
    return a - 6.283185 * static_cast<double>(static_cast<long long>(a * 0.15915495087284556));
  };
  std::vector<std::int32_t> h(nt);
  for (std::uint64_t i = 0; i < nt; ++i) {
    const double theta = (static_cast<double>(i) - static_cast<double>(m)) * step;
    const double w = 0.54 - 0.46 * std::cos(reduce(static_cast<double>(i) * ws));
    // At the centre theta is 0 and sin(theta) / theta would be 0 / 0, so its limit of 1 is used.
    const double x = i == m ? 32767.0 * 8000 * w / rin
                            : 32767.0 * 8000 * w * std::sin(reduce(theta)) / (rin * theta);
    // Doubling brings the 32767 scale to 65534, close to the 2^16 that the final shift by 16 takes
    // out. It comes after the cut to 16 bits, so every tap is even.
    h[i] = 2 * static_cast<std::int16_t>(static_cast<std::int32_t>(x));
  }
  const std::uint64_t count = in.size() * 8000 / rin;
  ASSERT_EQ(out->size(), count);
  std::uint64_t pos = 0;
  int previous = 0;
  // `pos` is the place in the input with 32 fraction bits. One output moves it by 11025 / 8000 =
  // 1.378125 samples, so j = 1 gives ip = 1 and a fraction of 0.378125.
  for (std::uint64_t j = 0; j < count; ++j, pos += (std::uint64_t{rin} << 32) / 8000) {
    const std::uint64_t ip = pos >> 32, fp = pos & 0xFFFFFFFF;
    // At most 64 input samples around `ip`, clipped at both ends of the input.
    const std::uint64_t start = ip < 32 ? 0 : ip - 32,
                        end = std::min<std::uint64_t>(ip + 32, in.size());
    // Picks the tap phase from the fraction: at j = 1, 0.378125 * 48000 / 11025 = 1.64, cut to 1,
    // so p0 = 3. The part taken off is at most 4, so the unsigned result cannot go below zero. The
    // largest index, 4 + 4 * 63 = 256, stays within the 287 taps.
    const std::uint64_t p0 = U - ((fp * L / rin) >> 32);
    std::int64_t acc = 0;
    for (std::uint64_t k = start; k < end; ++k)
      acc += static_cast<std::int64_t>(in[k]) * h[p0 + U * (k - start)];
    int value =
        static_cast<std::int16_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(acc)) >> 16);
    // A jump above 36864 counts as a wrap and the sign is flipped: after 30000, a value of -30000
    // becomes 30000. `previous` then holds the corrected value, so the next comparison starts from
    // it.
    if (j > 0 && std::abs(value - previous) > 36864) value = static_cast<std::int16_t>(-value);
    EXPECT_EQ((*out)[j], value) << j;
    previous = value;
  }
  EXPECT_FALSE(ResampleTo8000(in, 515));
  EXPECT_TRUE(ResampleTo8000(in, 516));
}

// A 1 kHz tone from 44.1 kHz stays 1 kHz, without wrap clicks.
TEST(Resampler, KeepsAToneAndHasNoClicks) {
  std::vector<std::int16_t> in(44100);
  for (std::size_t i = 0; i < in.size(); ++i)
    in[i] = static_cast<std::int16_t>(
        16000 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 44100));
  const auto out = ResampleTo8000(in, 44100);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 8000u);
  // Frequency from zero crossings over the steady part (skip the edges).
  int crossings = 0, biggestStep = 0, peak = 0;
  // Covers 7600 samples, 0.95 s. A 1 kHz tone crosses zero about 1900 times there, and 1900 / 2 /
  // 0.95 = 1000.
  for (std::size_t j = 200; j < 7800; ++j) {
    if (((*out)[j - 1] < 0) != ((*out)[j] < 0)) ++crossings;
    biggestStep = std::max(biggestStep, std::abs((*out)[j] - (*out)[j - 1]));
    peak = std::max(peak, std::abs(static_cast<int>((*out)[j])));
  }
  const double frequency = crossings / 2.0 / (7600.0 / 8000.0);
  EXPECT_NEAR(frequency, 1000.0, 5.0);
  EXPECT_NEAR(peak, 16000, 1600);  // unity gain within 10 %
  // A 1 kHz sine at 8 kHz moves at most 2 sin(pi/8) of its peak per sample.
  EXPECT_LT(biggestStep, static_cast<int>(peak * 2 * std::sin(std::numbers::pi / 8) * 1.05));
}

}  // namespace
}  // namespace conveyor::sound
