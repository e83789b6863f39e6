/*
 * Turns a sound file into a camera memo, 8-bit mono at 8000 samples per second, and wraps it in
 * the chunks a camera writes. MakePlainMemo is the centre: compressed sources arrive already
 * decoded at the memo's rate, while WAVE sources are read in blocks, reduced to one channel and
 * resampled if needed. Both paths meet in FinishMemo, which filters, narrows to 8 bits and fades.
 * WithDcfSoundChunks then rebuilds the file with its information lists and padding. MemoProblem
 * checks a source beforehand and explains a refusal in words.
 */
#include "sound/SoundMemo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "files/SafeFiles.h"
#include "sound/CompressedSound.h"
#include "sound/WaveReader.h"

namespace conveyor::sound {
namespace {

// Counted in samples at 8000 per second, so the fade of 3,000 samples lasts 0.375 seconds.
constexpr std::size_t kTenSeconds = 80'000;
constexpr std::size_t kFadeLength = 3'000;
// PostFilter looks back 100 samples, and its first 101 outputs are left at zero.
constexpr int kSilencedByFilter = 101;

// RIFF numbers are little-endian whatever the host: 48 becomes the bytes 30 00 00 00.
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutId(std::vector<std::uint8_t>& b, const char* id) { b.insert(b.end(), id, id + 4); }
// A sub-chunk of a list: id, size, the text, a pad byte after odd sizes.
template <std::size_t N>
void PutSubchunk(std::vector<std::uint8_t>& b, const char* id, const std::array<char, N>& text) {
  PutId(b, id);
  // The size is that of the whole array, including any terminating zero in it, but not the pad
  // byte.
  Put32(b, N);
  b.insert(b.end(), text.begin(), text.end());
  if (N % 2 != 0) b.push_back(0);
}

// Writes `bytes` to a new file beside `path` and renames it over `path`
// (the tests' and the playback's own files; camera files are written through
// their descriptor).
bool ReplaceFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // A bare file name has an empty parent, which stands for the current folder. The new file is
  // made in the same folder so that the rename stays within one file system.
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  auto folder = files::OpenFolder(parent);
  if (!folder) return false;
  auto file = files::NewFile::Create(folder->get(), "Krvi", "wav");
  if (!file || files::WriteAll(file->fd(), bytes.data(), bytes.size()) != 0) return false;
  return file->Replace(path.filename().string()) == 0;
}

// Angle reduction as the tap table was always computed.
double Reduce(double angle) {
  // The cast truncates toward zero, so negative angles stay negative: -7 becomes about -0.7168.
  // The constants are slightly off two pi, and more exact ones could change the truncated taps.
  const auto turns = static_cast<long long>(angle * 0.15915495087284556);
  return angle - 6.283185 * static_cast<double>(turns);
}

}  // namespace

DcfSoundInfo MakeDcfSoundInfo(const std::tm& t, unsigned number) {
  // Going through unsigned and a modulo bounds the digits of each field, so even odd dates keep
  // the fixed width: picture number 12345 is written as 2345.
  const auto field = [](int value, unsigned modulo) {
    return static_cast<unsigned>(value) % modulo;
  };
  const unsigned year = field(t.tm_year + 1900, 10000), month = field(t.tm_mon + 1, 100),
                 day = field(t.tm_mday, 100);
  DcfSoundInfo info;
  std::memset(info.title.data(), ' ', 15);
  std::snprintf(info.created.data(), info.created.size(), "%04u-%02u-%02u", year, month, day);
  std::memcpy(info.version.data(), "0201", 4);
  std::snprintf(info.related.data(), info.related.size(), "%02u%02u%04u.jpg", month, day,
                number % 10000);
  std::snprintf(info.time.data(), info.time.size(), "%02u:%02u:%02u.000", field(t.tm_hour, 100),
                field(t.tm_min, 100), field(t.tm_sec, 100));
  std::snprintf(info.maker.data(), info.maker.size(), "TAMRA KORVI CORP.");
  std::snprintf(info.model.data(), info.model.size(), "krv01");
  return info;
}

// Resamples with a windowed sinc filter tabulated at a finer working rate. Each output sample
// picks the taps that fit its fractional position between input samples. Returns nothing for a
// zero rate or when the filter would need more than kMaxTaps.
std::optional<std::vector<std::int16_t>> ResampleTo8000(std::span<const std::int16_t> input,
                                                        std::uint32_t inputRate) {
  const std::uint64_t rin = inputRate, rout = kMemoRate;
  if (rin == 0) return std::nullopt;
  // The smallest multiple of 8000 that is at least four times the input rate. For 44100 this gives
  // 184,000, hence 4 taps per input sample and a table of 275.
  const std::uint64_t working = (4 * rin + rout - 1) / rout * rout;  // L
  const std::uint64_t phaseFactor = working / rin;                   // U
  // The table spans about 66 input samples, a little more than the 64 the loop below uses. Low
  // rates need longer tables: 516 gives 1,023 taps and 515 gives 1,025.
  std::uint64_t taps = 66 * working / rin;                           // NT
  // An odd count puts one tap exactly in the centre, which makes the filter symmetrical.
  if (taps % 2 == 0) ++taps;
  if (taps > static_cast<std::uint64_t>(kMaxTaps)) return std::nullopt;
  const std::uint64_t centre = taps / 2;
  // The lower of the two rates limits the band, so that going down to 8000 does not fold higher
  // tones into the memo.
  const double cutoff = static_cast<double>(std::min(rin, rout));
  const double step = cutoff / static_cast<double>(working) * 3.1415925;
  const double windowStep = 6.283185 / static_cast<double>(taps - 1);

  std::array<std::int32_t, kMaxTaps> h{};
  for (std::uint64_t i = 0; i < taps; ++i) {
    const double theta = (static_cast<double>(i) - static_cast<double>(centre)) * step;
    const double w = 0.54 - 0.46 * std::cos(Reduce(static_cast<double>(i) * windowStep));
    // At the centre theta is zero and the sinc would divide by zero, so its limit is used there.
    const double x = i == centre ? 32767.0 * cutoff * w / static_cast<double>(rin)
                                 : 32767.0 * cutoff * w * std::sin(Reduce(theta)) /
                                       (static_cast<double>(rin) * theta);
    // Without rate reduction the centre tap is about 65,534, which the later shift by 16 bits
    // brings back to a gain just under one.
    h[i] = 2 * static_cast<std::int16_t>(static_cast<std::int32_t>(x));  // truncated toward zero
  }

  const std::uint64_t n = input.size();
  const std::uint64_t count = n * rout / rin;
  // Positions are fixed point with 32 fractional bits: from 44100 each output sample moves 5.5125
  // input samples on.
  const std::uint64_t advance = (rin << 32) / rout;
  std::vector<std::int16_t> out(static_cast<std::size_t>(count));
  std::uint64_t position = 0;
  for (std::uint64_t j = 0; j < count; ++j, position += advance) {
    const std::uint64_t ip = position >> 32;
    const std::uint64_t fp = position & 0xFFFFFFFFu;
    // The window reaches 32 input samples to either side and is cut at both ends of the input, so
    // no index leaves it.
    const std::uint64_t start = ip < 32 ? 0 : ip - 32;
    const std::uint64_t end = std::min(ip + 32, n);
    // Converts the fraction into a tap offset. At 44100 the second output lies at 5.5125, so
    // 0.5125 * 184000 / 44100 gives 2, and the taps start at 4 - 2 = 2.
    const std::uint64_t ph = (fp * working / rin) >> 32;
    const std::uint64_t p0 = phaseFactor - ph;
    // A signed 32-bit accumulator that wraps as the hardware's does.
    std::uint32_t acc = 0;
    for (std::uint64_t k = start; k < end; ++k) {
      const std::uint64_t tap = p0 + phaseFactor * (k - start);
      if (tap >= taps) break;
      acc += static_cast<std::uint32_t>(static_cast<std::int64_t>(input[k]) * h[tap]);
    }
    auto value = static_cast<std::int16_t>(static_cast<std::int32_t>(acc) >> 16);
    // A jump this large from the previous output is taken for an overflow of the accumulator and
    // the sign is flipped: after 30,000, a value of -32,000 becomes 32,000. The comparison uses
    // the already repaired neighbour.
    if (j > 0 && std::abs(static_cast<int>(value) - static_cast<int>(out[j - 1])) > 36864)
      value = static_cast<std::int16_t>(-static_cast<int>(value));  // wrap repair
    out[j] = value;
  }
  return out;
}

// The sine is taken at near multiples of pi, so every coefficient but number 50 is almost zero,
// and after scaling that one is almost 1. In effect the sound comes out delayed by 50 samples with
// its start silenced. Inputs of 101 samples or fewer give only silence.
std::vector<std::int16_t> PostFilter(std::span<const std::int16_t> input) {
  static const std::array<float, 102> coefficients = [] {
    std::array<float, 102> c{};
    for (int k = 0; k < 102; ++k) {
      const double value = k == 50 ? static_cast<double>(static_cast<float>(3.141593))
                                   : 15.0 * std::sin(3.141593 * (k - 50)) / (k - 50);
      c[k] = static_cast<float>(value * (0.54 - 0.46 * std::cos(k * 0.06220976237623762)));
    }
    double sum = 0;
    for (float v : c) sum += v;
    for (float& v : c) v = static_cast<float>(v / sum);
    return c;
  }();
  std::vector<std::int16_t> out(input.size(), 0);
  for (std::size_t j = kSilencedByFilter; j < input.size(); ++j) {
    std::int16_t acc = 0;
    for (std::size_t t = 0; t <= 100; ++t) {
      const float v = static_cast<float>(input[j - t]) * coefficients[t] + static_cast<float>(acc);
      // The sum is cut to a whole number after each term, not once at the end. Reordering the
      // terms or summing in floating point would change the output.
      acc = static_cast<std::int16_t>(static_cast<std::int32_t>(v));  // truncated toward zero
    }
    out[j] = acc;
  }
  return out;
}

std::vector<std::uint8_t> WaveFileBytes(std::span<const std::uint8_t> samples,
                                        const WaveFormat& f) {
  std::vector<std::uint8_t> bytes(44 + samples.size());
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  const auto put16 = [&](std::size_t at, std::uint32_t v) {
    bytes[at] = static_cast<std::uint8_t>(v);
    bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  const auto putId = [&](std::size_t at, const char* id) { std::memcpy(&bytes[at], id, 4); };
  putId(0, "RIFF");
  // The RIFF size leaves out the first 8 bytes: 8,000 samples make a file of 8,044 bytes and a
  // size of 8,036.
  put32(4, static_cast<std::uint32_t>(samples.size() + 36));
  putId(8, "WAVE");
  putId(12, "fmt ");
  put32(16, 16);
  put16(20, f.formatTag);
  put16(22, f.channels);
  put32(24, f.sampleRate);
  put32(28, f.byteRate);
  put16(32, f.blockAlign);
  put16(34, f.bitsPerSample);
  putId(36, "data");
  put32(40, static_cast<std::uint32_t>(samples.size()));
  // Without samples the vector ends at byte 44, so indexing it there would be out of range.
  if (!samples.empty()) std::memcpy(&bytes[44], samples.data(), samples.size());
  return bytes;
}

bool WriteWaveFile(const std::filesystem::path& path, std::span<const std::uint8_t> samples,
                   const WaveFormat& format) {
  return ReplaceFile(path, WaveFileBytes(samples, format));
}

namespace {

// The wording continues "its samples are": an unlisted tag such as 0x0031 reads "of format
// 0x0031".
std::string FormatName(std::uint16_t tag) {
  switch (tag) {
    case 0x0002:
      return "Microsoft ADPCM";
    case 0x0003:
      return "IEEE floating point";
    case 0x0006:
      return "A-law";
    case 0x0007:
      return "mu-law";
    case 0x0011:
      return "IMA ADPCM";
    case 0x0055:
      return "MP3";
    case 0xFFFE:
      return "in the extensible layout with a sub-format Conveyor does not know";
    default:
      break;
  }
  char text[32];
  std::snprintf(text, sizeof text, "of format 0x%04X", tag);
  return text;
}

}  // namespace

namespace {

// Whether the samples are of a kind and width memos are made from.
bool TakenSamples(const WaveChunks& chunks) {
  const unsigned bits = chunks.format.bitsPerSample;
  if (chunks.sampleFormat == kWavePcm) return bits == 8 || bits == 16 || bits == 24 || bits == 32;
  // 32 bits only, as the sound server plays them.
  if (chunks.sampleFormat == kWaveFloat) return bits == 32;
  return false;
}

// One sample as 16 bits: wider integers lose their low bytes, floating
// point is scaled and clipped.
std::int16_t SampleAs16(const std::uint8_t* s, unsigned width, bool floating) {
  if (floating) {
    float f = 0;
    std::memcpy(&f, s, 4);
    const double v = f;
    // NaN has to be caught here, since converting it to an integer is undefined.
    if (std::isnan(v)) return 0;
    // Clipping matters at the very top: 1.0 scales to 32,768, one more than 16 bits hold, and
    // becomes 32,767.
    return static_cast<std::int16_t>(std::clamp(std::round(v * 32768.0), -32768.0, 32767.0));
  }
  // 8-bit WAVE samples are unsigned with silence at 128, so 0 becomes -32,768 and 255 becomes
  // 32,512.
  if (width == 1) return static_cast<std::int16_t>((s[0] - 128) * 256);
  // Little-endian: the two top bytes are the last two.
  return static_cast<std::int16_t>(s[width - 2] | s[width - 1] << 8);
}

}  // namespace

namespace {
int FinishMemo(std::vector<std::int16_t> samples, std::vector<std::uint8_t>& wave);
}  // namespace

// Returns nothing when a memo can be made, otherwise a clause for the user. The checks run from
// the file itself to its kind, then its chunks and format, so the most basic obstacle is the one
// named.
std::optional<std::string> MemoProblem(const std::filesystem::path& source) {
  std::error_code error;
  const auto status = std::filesystem::status(source, error);
  if (error || !std::filesystem::exists(status)) return "there is no such file";
  if (std::filesystem::is_directory(status)) return "it is a folder, not a file";
  if (!std::filesystem::is_regular_file(status)) return "it is not a plain file";
  WaveFileReader file;
  if (!file.Open(source)) return std::string("it cannot be read (") + std::strerror(errno) + ")";
  const SoundSignature kind = SignatureOfFile(source);
  if (DecodedByModule(kind)) {
    // The seconds kept are decoded, as the conversion will: a stream
    // damaged within them is said now.
    const DecodedMemo decoded = DecodeMemo(source, kind, kCameraMemoSeconds);
    if (decoded.code != 0) return CompressedSoundProblem(decoded.code);
    return std::nullopt;
  }
  switch (kind) {
    case SoundSignature::kAiff:
      return "it is an AIFF file; memos are made from WAVE files";
    case SoundSignature::kWave:
      break;
    default:
      return "it is not a WAVE file, nor an M4A, MP4, 3GP, Ogg, MP3, FLAC or AMR sound";
  }
  const auto chunks = file.Chunks();
  if (!chunks) return "it has no \"fmt \" or no \"data\" chunk, so it holds no sound";
  const WaveFormat& f = chunks->format;
  if (chunks->sampleFormat != kWavePcm && chunks->sampleFormat != kWaveFloat)
    return "its samples are " + FormatName(chunks->sampleFormat) + ", not plain PCM";
  if (!TakenSamples(*chunks))
    return "its samples have " + std::to_string(f.bitsPerSample) +
           (chunks->sampleFormat == kWaveFloat
                ? " bits; floating point memos are made from 32-bit samples"
                : " bits; memos are made from 8-, 16-, 24- or 32-bit samples");
  if (f.channels == 0) return "it says it has no channels";
  // Below this rate the resampling filter grows past 1,023 taps; see ResampleTo8000.
  if (f.sampleRate < 516)
    return "its rate of " + std::to_string(f.sampleRate) +
           " samples per second is too low (516 at least)";
  return std::nullopt;
}

// Gives the length of the whole sound, not of the part a memo keeps. For compressed sounds it is
// what the file claims, and nothing when that is unknown.
std::optional<double> RecordingSeconds(const std::filesystem::path& source) {
  if (const SoundSignature kind = SignatureOfFile(source); DecodedByModule(kind)) {
    int code = 0;
    const auto sound = CompressedSound::Open(source, kind, kMemoRate, 1, &code);
    if (!sound || sound->Info().seconds < 0) return std::nullopt;
    return sound->Info().seconds;
  }
  WaveFileReader file;
  if (!file.Open(source)) return std::nullopt;
  const auto chunks = file.Chunks();
  if (!chunks) return std::nullopt;
  const WaveFormat& f = chunks->format;
  const std::uint64_t frameBytes = std::uint64_t{f.bitsPerSample / 8u} * f.channels;
  // Sample widths under 8 bits make the frame size zero, which must be refused before the division
  // below.
  if (frameBytes == 0 || f.sampleRate == 0) return std::nullopt;
  // The integer division drops an incomplete last frame: 176,402 bytes of 16-bit stereo at 44100
  // are 44,100 frames, exactly one second.
  return static_cast<double>(chunks->dataLength / frameBytes) / f.sampleRate;
}

// Returns 0 with the finished file in `wave`, or 1 with `wave` left as it was.
int MakePlainMemo(const std::filesystem::path& source, int maxSeconds,
                  std::vector<std::uint8_t>& wave) {
  // Only the headers and the samples used are read: a memo of any length
  // costs its first seconds.
  if (const SoundSignature kind = SignatureOfFile(source); DecodedByModule(kind)) {
    DecodedMemo decoded = DecodeMemo(source, kind, maxSeconds);
    if (decoded.code != 0) return 1;
    return FinishMemo(std::move(decoded.samples), wave);
  }
  WaveFileReader file;
  if (!file.Open(source)) return 1;
  const auto chunks = file.Chunks();
  if (!chunks) return 1;
  const WaveFormat& f = chunks->format;
  if (!TakenSamples(*chunks) || f.channels == 0 || f.sampleRate == 0) return 1;

  const unsigned width = f.bitsPerSample / 8u;
  const bool floating = chunks->sampleFormat == kWaveFloat;
  const std::size_t frameBytes = width * f.channels;
  std::uint64_t frames = chunks->dataLength / frameBytes;
  // The limit is computed in 64 bits and at the source's own rate: ten seconds at 44100 are
  // 441,000 frames.
  frames = std::min<std::uint64_t>(
      frames, std::uint64_t{f.sampleRate} * static_cast<std::uint64_t>(std::max(maxSeconds, 0)));
  std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) + 1, 0);
  // One block of at most 4,096 frames is reused, so wide or many-channelled sources do not have to
  // be held in memory whole.
  std::vector<std::uint8_t> block(std::min<std::uint64_t>(frames, 4096) * frameBytes);
  for (std::uint64_t done = 0; done < frames;) {
    const std::uint64_t n = std::min<std::uint64_t>(frames - done, 4096);
    if (!file.Read(chunks->dataOffset + done * frameBytes, block.data(), n * frameBytes)) return 1;
    for (std::size_t i = 0; i < n; ++i) {
      // The first channel only, of however many.
      samples[done + i] = SampleAs16(block.data() + i * frameBytes, width, floating);
    }
    done += n;
  }
  samples.resize(static_cast<std::size_t>(frames));
  if (f.sampleRate != static_cast<std::uint32_t>(kMemoRate)) {
    auto resampled = ResampleTo8000(samples, f.sampleRate);
    if (!resampled) return 1;
    samples = std::move(*resampled);
  }
  return FinishMemo(std::move(samples), wave);
}

namespace {

// 16-bit samples at 8000 per second become the plain memo: the post
// filter, 8 bits, and a fade-out where ten seconds were cut.
int FinishMemo(std::vector<std::int16_t> samples, std::vector<std::uint8_t>& wave) {
  // An even number of 8-bit samples needs no pad byte after the "data" chunk.
  if (samples.size() % 2 != 0) samples.push_back(0);
  const std::vector<std::int16_t> filtered = PostFilter(samples);

  std::vector<std::uint8_t> memo(filtered.size());
  // The shift keeps the sign and 128 moves silence to the middle: -32,768 becomes 0, 0 becomes 128
  // and 32,767 becomes 255.
  for (std::size_t i = 0; i < filtered.size(); ++i)
    memo[i] = static_cast<std::uint8_t>((filtered[i] >> 8) + 128);
  const std::size_t length = memo.size();
  // Length alone decides, so a sound of exactly ten seconds is faded as well. The check also keeps
  // the start of the fade from going below zero.
  if (length >= kTenSeconds) {
    for (std::size_t i = length - kFadeLength; i < length; ++i) {
      const int centred = memo[i] - 128;
      // The distance from silence shrinks linearly over the last 3,000 samples: with 1,500 left, a
      // distance of 100 becomes 50.
      memo[i] = static_cast<std::uint8_t>(128 + centred * static_cast<int>(length - i) /
                                                    static_cast<int>(kFadeLength));
    }
  }
  wave = WaveFileBytes(memo, kMemoFormat);
  return 0;
}

}  // namespace

// Returns 1 when the source cannot be converted, in which case the destination is not touched, and
// 2 when writing it fails.
int ConvertSoundMemo(const std::filesystem::path& destination, const std::filesystem::path& source,
                     int maxSeconds) {
  std::vector<std::uint8_t> wave;
  if (MakePlainMemo(source, maxSeconds, wave) != 0) return 1;
  return ReplaceFile(destination, wave) ? 0 : 2;
}

// Copies everything before the "data" header, adds both lists, then writes a new "data" chunk.
// Returns nothing if the chunks are not found or the samples do not end the file.
std::optional<std::vector<std::uint8_t>> WithDcfSoundChunks(std::span<const std::uint8_t> file,
                                                            const DcfSoundInfo& info) {
  const auto chunks = FindWaveChunks(file);
  if (!chunks) return std::nullopt;
  const std::size_t samples = chunks->dataLength;
  // The "data" chunk must be the file's last chunk: the lists go before it.
  if (chunks->dataOffset + samples != file.size() || chunks->dataOffset < 8) return std::nullopt;
  const std::size_t dataHeader = chunks->dataOffset - 8;

  std::vector<std::uint8_t> out(file.begin(),
                                file.begin() + static_cast<std::ptrdiff_t>(dataHeader));
  // LIST "INFO": INAM and ICRD.
  PutId(out, "LIST");
  // Counts the list's type, two 8-byte headers and 28 bytes of padded text. It is a fixed number,
  // so resizing the title or date array means changing it too.
  Put32(out, 48);
  PutId(out, "INFO");
  PutSubchunk(out, "INAM", info.title);
  PutSubchunk(out, "ICRD", info.created);
  // LIST "exif": the Exif audio chunks.
  PutId(out, "LIST");
  // Likewise the type, five headers and 56 bytes of padded text.
  Put32(out, 100);
  PutId(out, "exif");
  PutSubchunk(out, "ever", info.version);
  PutSubchunk(out, "erel", info.related);
  PutSubchunk(out, "etim", info.time);
  PutSubchunk(out, "ecor", info.maker);
  PutSubchunk(out, "emdl", info.model);

  // Samples padded to 3, 5 or 10 seconds with 0x7F.
  std::size_t padded = samples;
  // Lengths of exactly 3, 5 or 10 seconds stay as they are, and so do longer ones; 30,000 samples
  // grow to 40,000 and an empty memo to 24,000.
  if (samples < 24'000)
    padded = 24'000;
  else if (samples > 24'000 && samples < 40'000)
    padded = 40'000;
  else if (samples > 40'000 && samples < 80'000)
    padded = 80'000;
  PutId(out, "data");
  Put32(out, static_cast<std::uint32_t>(padded));
  out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(chunks->dataOffset), file.end());
  out.resize(out.size() + (padded - samples), 0x7F);
  // The size copied from the source no longer holds, and the new one is known only once the lists
  // and padding are in place.
  const auto riffSize = static_cast<std::uint32_t>(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(riffSize >> (8 * i));
  return out;
}

// The file is read whole before it is replaced, so the same path can serve as source and
// destination. Any failure gives 2.
int AddDcfSoundChunks(const std::filesystem::path& path, const DcfSoundInfo& info) {
  const auto file = ReadWholeFile(path);
  if (!file) return 2;
  const auto camera = WithDcfSoundChunks(*file, info);
  return camera && ReplaceFile(path, *camera) ? 0 : 2;
}

// The complete sound is built in memory before the first write, so a source that cannot be
// converted (1) leaves the descriptor untouched. A result of 2 can come after part of it was
// written. The descriptor stays open for the caller.
int WriteCameraSound(int fd, const std::filesystem::path& source, int maxSeconds,
                     const DcfSoundInfo& info) {
  std::vector<std::uint8_t> wave;
  if (MakePlainMemo(source, maxSeconds, wave) != 0) return 1;
  const auto camera = WithDcfSoundChunks(wave, info);
  if (!camera) return 2;
  return files::WriteAll(fd, camera->data(), camera->size()) == 0 ? 0 : 2;
}

}  // namespace conveyor::sound
