// Memos from compressed sources (the audio module): each kind made by
// ffmpeg or sox from one tone gives the memo the tone's WAVE gives, within
// what the codec loses; the kind is told by content; damaged and cut
// streams are said; a long source is read only as far as the memo needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "sound/CompressedSound.h"
#include "sound/SoundMemo.h"
#include "sound/WaveReader.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace conveyor::sound {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

void MakeWith(const std::vector<std::string>& argv) {
  const test::ProcessResult r = test::RunProgram(argv);
  ASSERT_EQ(r.exitCode, 0) << argv[0] << ": " << r.err;
}

std::vector<std::string> Ffmpeg(std::vector<std::string> arguments) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

// The memo's samples, centred on 0.
std::vector<double> MemoSamples(const fs::path& source, int* result = nullptr) {
  std::vector<std::uint8_t> wave;
  const int made = MakePlainMemo(source, kCameraMemoSeconds, wave);
  if (result != nullptr) *result = made;
  if (made != 0) return {};
  const auto chunks = FindWaveChunks(wave);
  if (!chunks) return {};
  std::vector<double> out;
  for (std::size_t i = 0; i < chunks->dataLength; ++i)
    out.push_back(static_cast<double>(wave[chunks->dataOffset + i]) - 128.0);
  return out;
}

struct Match {
  double correlation = 0;  // of the best lag
  double rms = 0;          // of the difference there, in 8-bit steps
  int lag = 0;
};
// The lag (codecs add a delay of their own) at which `b` best matches `a`,
// over the part where both are past the post filter's silent start.
Match Compare(const std::vector<double>& a, const std::vector<double>& b) {
  Match best{-2, 0, 0};
  constexpr int kSkip = 200, kMaxLag = 800;
  const int n = static_cast<int>(std::min(a.size(), b.size())) - kSkip - kMaxLag;
  if (n <= 0) return best;
  for (int lag = -kMaxLag; lag <= kMaxLag; ++lag) {
    double ab = 0, aa = 0, bb = 0, dd = 0;
    for (int i = kSkip + kMaxLag; i < n; ++i) {
      const double x = a[static_cast<std::size_t>(i)], y = b[static_cast<std::size_t>(i + lag)];
      ab += x * y, aa += x * x, bb += y * y, dd += (x - y) * (x - y);
    }
    const double c = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
    if (c > best.correlation) best = {c, std::sqrt(dd / (n - kSkip - kMaxLag)), lag};
  }
  return best;
}

class CompressedMemo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    // Three seconds of two tones whose loudness swells, at a phone's rate.
    MakeWith(
        Ffmpeg({"-f", "lavfi", "-i",
                "aevalsrc=0.5*(0.6*sin(2*PI*400*t)+0.4*sin(2*PI*1100*t))*(0.6+0.4*sin(2*PI*0.7*t))"
                ":s=48000:d=3",
                "-c:a", "pcm_s16le", (*dir_ / "tone.wav").string()}));
    // AMR-NB is narrow band: sox encodes it from 8 kHz.
    MakeWith({"sox", (*dir_ / "tone.wav").string(), "-r", "8000", (*dir_ / "tone8k.wav").string()});
  }
  static void TearDownTestSuite() { delete dir_; }
  static fs::path Tone() { return *dir_ / "tone.wav"; }
  static test::TempDir* dir_;
};
test::TempDir* CompressedMemo::dir_ = nullptr;

TEST_F(CompressedMemo, EachKindGivesTheToneOfItsWave) {
  const std::vector<double> reference = MemoSamples(Tone());
  ASSERT_EQ(reference.size(), 24'000u);
  const std::string tone = Tone().string(), tone8k = (*dir_ / "tone8k.wav").string();
  const struct {
    const char* name;
    const char* file;
    std::vector<std::string> make;
    SoundSignature kind;
    double correlation;  // at least
    double rms;          // at most, in 8-bit steps (the two resamplers alone differ by 2)
  } cases[] = {
      {"AAC in M4A", "tone.m4a", Ffmpeg({"-i", tone, "-c:a", "aac", "-b:a", "96k", "OUT"}),
       SoundSignature::kIsoMedia, 0.98, 3.0},
      {"AAC in M4A, stereo, index first", "stereo.m4a",
       Ffmpeg({"-i", tone, "-af", "pan=stereo|c0=c0|c1=c0", "-c:a", "aac", "-movflags",
               "+faststart", "OUT"}),
       SoundSignature::kIsoMedia, 0.98, 3.0},
      {"raw AAC (ADTS)", "tone.aac", Ffmpeg({"-i", tone, "-c:a", "aac", "-f", "adts", "OUT"}),
       SoundSignature::kAdts, 0.98, 4.5},
      {"Opus in Ogg", "tone.opus", Ffmpeg({"-i", tone, "-c:a", "libopus", "-b:a", "48k", "OUT"}),
       SoundSignature::kOgg, 0.97, 4.0},
      {"Vorbis in Ogg", "tone.ogg", Ffmpeg({"-i", tone, "-c:a", "libvorbis", "OUT"}),
       SoundSignature::kOgg, 0.98, 3.0},
      {"MP3", "tone.mp3", Ffmpeg({"-i", tone, "-c:a", "libmp3lame", "-b:a", "128k", "OUT"}),
       SoundSignature::kMp3, 0.98, 3.0},
      {"MP3 with an ID3 tag", "tagged.mp3",
       Ffmpeg({"-i", tone, "-c:a", "libmp3lame", "-metadata", "title=memo", "-id3v2_version", "3",
               "OUT"}),
       SoundSignature::kMp3, 0.98, 3.0},
      {"FLAC", "tone.flac", Ffmpeg({"-i", tone, "-c:a", "flac", "OUT"}), SoundSignature::kFlac,
       0.995, 2.5},
      {"FLAC in Ogg", "flac.oga", Ffmpeg({"-i", tone, "-c:a", "flac", "-f", "ogg", "OUT"}),
       SoundSignature::kOgg, 0.995, 2.5},
      {"AMR-NB",
       "tone.amr",
       {"sox", tone8k, "-t", "amr-nb", "OUT"},
       SoundSignature::kAmr,
       0.8,
       12.0},
      {"AMR-NB in 3GP", "tone.3gp", Ffmpeg({"-i", "AMR", "-c", "copy", "-f", "3gp", "OUT"}),
       SoundSignature::kIsoMedia, 0.8, 12.0},
      {"AAC in 3GP", "aac.3gp", Ffmpeg({"-i", tone, "-c:a", "aac", "-f", "3gp", "OUT"}),
       SoundSignature::kIsoMedia, 0.98, 3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = *dir_ / c.file;
    std::vector<std::string> make = c.make;
    for (std::string& a : make) {
      if (a == "OUT") a = out.string();
      if (a == "AMR") a = (*dir_ / "tone.amr").string();
    }
    MakeWith(make);
    EXPECT_EQ(SignatureOfFile(out), c.kind);
    EXPECT_EQ(MemoProblem(out), std::nullopt);
    int result = -1;
    const std::vector<double> memo = MemoSamples(out, &result);
    ASSERT_EQ(result, 0);
    // As long as the tone, within what a raw stream's frames round to (raw
    // AAC says nothing of its encoder's delay nor of its last frame's padding).
    EXPECT_NEAR(static_cast<double>(memo.size()), 24'000,
                c.kind == SoundSignature::kAdts ? 300 : 40);
    const Match m = Compare(reference, memo);
    EXPECT_GE(m.correlation, c.correlation) << "lag " << m.lag;
    EXPECT_LE(m.rms, c.rms) << "lag " << m.lag;
    EXPECT_LE(std::abs(m.lag), 400) << "a codec's delay is under 50 ms";
    const auto seconds = RecordingSeconds(out);
    if (c.kind != SoundSignature::kAmr && c.kind != SoundSignature::kAdts) {
      ASSERT_TRUE(seconds.has_value());
      EXPECT_NEAR(*seconds, 3.0, 0.1);
    }
  }
}

// The kind is the content's, never the name's.
TEST_F(CompressedMemo, ToldByContentNotByName) {
  const fs::path m4a = *dir_ / "named.m4a";
  MakeWith(Ffmpeg({"-i", Tone().string(), "-c:a", "aac", m4a.string()}));
  const fs::path m4aNamedWav = *dir_ / "really-m4a.wav", wavNamedM4a = *dir_ / "really-wave.m4a";
  fs::copy_file(m4a, m4aNamedWav, fs::copy_options::overwrite_existing);
  fs::copy_file(Tone(), wavNamedM4a, fs::copy_options::overwrite_existing);
  EXPECT_EQ(SignatureOfFile(m4aNamedWav), SoundSignature::kIsoMedia);
  EXPECT_EQ(SignatureOfFile(wavNamedM4a), SoundSignature::kWave);
  EXPECT_EQ(MemoSamples(m4aNamedWav), MemoSamples(m4a));
  EXPECT_EQ(MemoSamples(wavNamedM4a), MemoSamples(Tone()));
  EXPECT_EQ(MemoProblem(m4aNamedWav), std::nullopt);
  // Text named .m4a is neither.
  const fs::path text = *dir_ / "notes.m4a";
  std::ofstream(text) << "not a sound at all\n";
  EXPECT_EQ(MemoProblem(text),
            "it is not a WAVE file, nor an M4A, MP4, 3GP, Ogg, MP3, FLAC or AMR sound");
}

// Cut short or damaged: said in the memo's words, and no memo is made.
TEST_F(CompressedMemo, DamagedStreamsAreSaid) {
  const fs::path m4a = *dir_ / "whole.m4a", mp3 = *dir_ / "whole.mp3", ogg = *dir_ / "whole.ogg",
                 flac = *dir_ / "whole.flac";
  MakeWith(Ffmpeg({"-i", Tone().string(), "-c:a", "aac", "-movflags", "+faststart", m4a.string()}));
  MakeWith(Ffmpeg({"-i", Tone().string(), "-c:a", "aac", (*dir_ / "late.m4a").string()}));
  MakeWith(Ffmpeg({"-i", Tone().string(), "-c:a", "libmp3lame", mp3.string()}));
  MakeWith(Ffmpeg({"-i", Tone().string(), "-c:a", "libvorbis", ogg.string()}));
  MakeWith(Ffmpeg({"-i", Tone().string(), "-c:a", "flac", flac.string()}));
  const auto cut = [](const fs::path& from, double share) {
    std::vector<std::uint8_t> b = ReadBytes(from);
    b.resize(static_cast<std::size_t>(static_cast<double>(b.size()) * share));
    return b;
  };
  // A 32-bit field of the first box `box` at `offset` past its name, set.
  const auto patch = [](const fs::path& from, const char* box, std::size_t offset,
                        std::uint32_t value) {
    std::vector<std::uint8_t> b = ReadBytes(from);
    const std::string text(b.begin(), b.end());
    const std::size_t at = text.find(box) + 4 + offset;
    for (int i = 0; i < 4; ++i)
      b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    return b;
  };
  const auto garble = [](const fs::path& from, std::size_t at, std::size_t count) {
    std::vector<std::uint8_t> b = ReadBytes(from);
    for (std::size_t i = at; i < std::min(b.size(), at + count); ++i) b[i] = 0xFF;
    return b;
  };
  const std::string kCorrupt = "its sound is cut short or corrupt";
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string problem;
  } cases[] = {
      {"M4A cut in its samples", cut(m4a, 0.6), kCorrupt},
      {"M4A whose index is cut off", cut(*dir_ / "late.m4a", 0.7), kCorrupt},
      {"M4A of a header alone",
       std::vector<std::uint8_t>{0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'M', '4', 'A', ' ',
                                 0, 0, 0, 0,    'M', '4', 'A', ' ', 'i', 's', 'o', 'm'},
       kCorrupt},
      {"M4A with garbage over its index", garble(m4a, 40, 400), kCorrupt},
      {"FLAC with garbage over its header", garble(flac, 8, 30), kCorrupt},
      // Its first frame said to be 2 GiB long: nothing of it is there.
      {"M4A with a frame past its end", patch(m4a, "stsz", 12, 0x7FFFFFF0), kCorrupt},
      {"Ogg of a header alone", std::vector<std::uint8_t>{'O', 'g', 'g', 'S', 0, 2, 0, 0},
       kCorrupt},
      {"MP3 of one frame header", std::vector<std::uint8_t>{0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0},
       kCorrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path damaged = *dir_ / "damaged";
    WriteBytes(damaged, c.bytes);
    EXPECT_EQ(MemoProblem(damaged), c.problem);
    int result = -1;
    EXPECT_TRUE(MemoSamples(damaged, &result).empty());
    EXPECT_EQ(result, 1);
  }
}

// Twenty minutes of sound cost what its first ten seconds need: the file is read
// only that far (and the index an M4A keeps of all of it), while its
// length is still told for the notice of the cut.
TEST_F(CompressedMemo, LongSourcesAreReadOnlyAsFarAsKept) {
  const struct {
    const char* name;
    const char* file;
    std::vector<std::string> codec;
  } cases[] = {
      {"M4A", "long.m4a", {"-c:a", "aac", "-b:a", "32k"}},
      {"MP3", "long.mp3", {"-c:a", "libmp3lame", "-b:a", "32k"}},
      {"Opus", "long.opus", {"-c:a", "libopus", "-b:a", "16k"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = *dir_ / c.file;
    std::vector<std::string> make{"-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=16000:d=1200"};
    make.insert(make.end(), c.codec.begin(), c.codec.end());
    make.push_back(path.string());
    MakeWith(Ffmpeg(make));
    const DecodedMemo memo = DecodeMemo(path, SignatureOfFile(path), kCameraMemoSeconds);
    ASSERT_EQ(memo.code, 0);
    EXPECT_EQ(memo.samples.size(), 80'000u);
    EXPECT_NEAR(memo.seconds, 1200, 2);
    const std::uint64_t length = fs::file_size(path);
    EXPECT_LT(memo.bytesRead, length / 20) << "of " << length << " bytes";
    EXPECT_LT(memo.bytesRead, 1u << 20);
    std::vector<std::uint8_t> wave;
    ASSERT_EQ(MakePlainMemo(path, kCameraMemoSeconds, wave), 0);
    EXPECT_EQ(wave.size(), 44u + 80'000u);
  }
  // One whose headers claim ten hours and whose samples make three seconds:
  // those three are the memo, and its length is said from its samples.
  const fs::path m4a = *dir_ / "short.m4a", claims = *dir_ / "claims.m4a";
  MakeWith(Ffmpeg({"-i", Tone().string(), "-c:a", "aac", "-movflags", "+faststart", m4a.string()}));
  std::vector<std::uint8_t> b = ReadBytes(m4a);
  const std::string text(b.begin(), b.end());
  for (const char* box : {"mvhd", "mdhd"}) {
    const std::size_t at = text.find(box) + 4;  // version and flags, two times, the time scale
    const std::uint32_t scale = static_cast<std::uint32_t>(b[at + 12]) << 24 |
                                static_cast<std::uint32_t>(b[at + 13]) << 16 |
                                static_cast<std::uint32_t>(b[at + 14]) << 8 | b[at + 15];
    const std::uint32_t claim = scale * 36'000;
    for (int i = 0; i < 4; ++i)
      b[at + 16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(claim >> (24 - 8 * i));
  }
  WriteBytes(claims, b);
  ASSERT_NEAR(RecordingSeconds(claims).value_or(0), 3, 0.1);
  const DecodedMemo memo = DecodeMemo(claims, SoundSignature::kIsoMedia, kCameraMemoSeconds);
  ASSERT_EQ(memo.code, 0);
  EXPECT_NEAR(static_cast<double>(memo.samples.size()), 24'000, 40);
  EXPECT_LE(memo.bytesRead, 2 * b.size());
}

}  // namespace
}  // namespace conveyor::sound
