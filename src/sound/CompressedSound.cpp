/*
 * Recognises compressed sounds by their first bytes and decodes them through a separately loaded
 * audio module. A signature probe decides whether a file belongs to the module. Open then repeats
 * the probe on the descriptor it will decode from, fetches the module's table and hands the module
 * that descriptor. The resulting object owns both descriptor and module handle until its
 * destructor. DecodeMemo drives the whole path: it opens, reads until it has enough samples or the
 * sound ends, trims the result and reports failures as a code, which CompressedSoundProblem turns
 * into words.
 */
#include "sound/CompressedSound.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "files/PrivateModule.h"
#include "files/SafeFiles.h"

namespace conveyor::sound {
namespace {

// Positioned reads leave the descriptor's own offset alone. Reaching the end of the file before
// `count` bytes counts as a failure, so callers clamp `count` to the file's length first.
bool ReadAll(int fd, std::uint64_t at, std::uint8_t* into, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::pread(fd, into, count, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into += n, at += static_cast<std::uint64_t>(n), count -= static_cast<std::size_t>(n);
  }
  return true;
}

// Probes at most twice: at the start of the file and, when a tag is found there, at the first byte
// behind it.
SoundSignature SignatureOfDescriptor(int fd, std::uint64_t length) {
  std::uint8_t head[kSignatureBytes] = {};
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, length));
  if (n == 0 || !ReadAll(fd, 0, head, n)) return SoundSignature::kNone;
  std::uint64_t afterTag = 0;
  const SoundSignature kind = SoundSignatureOf(std::span<const std::uint8_t>(head, n), &afterTag);
  // Zero means there is no tag to skip. A tag reaching the end of the file has nothing behind it,
  // so the first answer stands.
  if (afterTag == 0 || afterTag >= length) return kind;
  const auto m = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, length - afterTag));
  if (!ReadAll(fd, afterTag, head, m)) return kind;
  // The buffer is reused, so the span covers only the `m` bytes just read and hides what is left
  // of the first read.
  return SignatureAfterTag(std::span<const std::uint8_t>(head, m));
}

}  // namespace

SoundSignature SignatureOfFile(const std::filesystem::path& path) {
  off_t size = 0;
  auto fd = files::OpenInput(path, &size);
  if (!fd) return SoundSignature::kNone;
  return SignatureOfDescriptor(fd->get(), static_cast<std::uint64_t>(size));
}

const audio::AudioModuleApi* AudioModule() {
  using Entry = const audio::AudioModuleApi* (*)();
  // Initialised once, even with several threads calling. A failed load is remembered too: later
  // calls return the same null without trying again.
  static const audio::AudioModuleApi* api = [] {
    const auto entry = reinterpret_cast<Entry>(files::PrivateModuleSymbol(
        CONVEYOR_AUDIO_INSTALLED, CONVEYOR_AUDIO_BUILT, audio::kAudioModuleEntry));
    const audio::AudioModuleApi* found = entry != nullptr ? entry() : nullptr;
    // The version is compared before any function of the table is called, as another version could
    // lay the table out differently.
    return found != nullptr && found->version == audio::kAudioModuleApiVersion ? found : nullptr;
  }();
  return api;
}

std::unique_ptr<CompressedSound> CompressedSound::Open(const std::filesystem::path& path,
                                                       SoundSignature kind, int rate, int channels,
                                                       int* code) {
  *code = audio::kAudioUnreadable;
  off_t size = 0;
  auto fd = files::OpenInput(path, &size);
  if (!fd) return nullptr;
  // The kind is told again from the descriptor read: the file named may
  // have been swapped since it was probed.
  if (SignatureOfDescriptor(fd->get(), static_cast<std::uint64_t>(size)) != kind ||
      !DecodedByModule(kind)) {
    *code = audio::kAudioNotTaken;
    return nullptr;
  }
  const audio::AudioModuleApi* api = AudioModule();
  if (api == nullptr) {
    *code = kModuleMissing;
    return nullptr;
  }
  std::unique_ptr<CompressedSound> sound(new CompressedSound);
  sound->api_ = api;
  sound->length_ = static_cast<std::uint64_t>(size);
  // The descriptor now belongs to `sound`, so each return below closes it through the destructor.
  sound->fd_ = fd->Release();
  *code = api->open(sound->fd_, sound->length_, static_cast<int>(kind), rate, channels,
                    &sound->handle_);
  // Success without a handle is turned into kAudioCorrupt, so a null result does not come with
  // kAudioOk. Clearing the handle keeps the destructor from closing one that a failed open left
  // behind.
  if (*code != audio::kAudioOk || sound->handle_ == nullptr) {
    sound->handle_ = nullptr;
    if (*code == audio::kAudioOk) *code = audio::kAudioCorrupt;
    return nullptr;
  }
  api->info(sound->handle_, &sound->info_);
  return sound;
}

CompressedSound::~CompressedSound() {
  // The handle goes first: the module was given this descriptor and may use it until its own close
  // returns.
  if (handle_ != nullptr) api_->close(handle_);
  if (fd_ >= 0) ::close(fd_);
}

long CompressedSound::Read(std::int16_t* into, long frames) {
  return api_->read(handle_, into, frames);
}

std::uint64_t CompressedSound::BytesRead() const { return api_->bytesRead(handle_); }

std::string CompressedSoundProblem(int code, const audio::AudioInfo* info) {
  switch (code) {
    case audio::kAudioCorrupt:
      return "its sound is cut short or corrupt";
    case audio::kAudioNoSound:
      return "it holds no sound";
    case audio::kAudioNotTaken:
      return info != nullptr && info->codec[0] != '\0'
                 ? std::string("its sound is coded as ") + info->codec +
                       ", which memos are not made from"
                 : "its sound is coded in a way memos are not made from (they are made from "
                   "AAC, Opus, Vorbis, MP3, FLAC and AMR)";
    case audio::kAudioTooCostly:
      return "its sound would take too long to decode (a part of it is too large, or decoding "
             "it ran out of time)";
    case audio::kAudioNoMemory:
      return "there was not enough memory to decode it";
    case CompressedSound::kModuleMissing:
      // The package only recommends FFmpeg's libraries: without them the
      // module is there but cannot be loaded.
      return "M4A, Ogg, MP3, FLAC and AMR sounds are read by the audio module "
             "(conveyor-audio.so), which is missing from the installation or cannot load "
             "FFmpeg's libraries (on Debian: the packages libavformat59, libavcodec59 and "
             "libswresample4)";
    default:
      return "it cannot be read";
  }
}

DecodedMemo DecodeMemo(const std::filesystem::path& path, SoundSignature kind, int maxSeconds) {
  DecodedMemo memo;
  auto sound = CompressedSound::Open(path, kind, 8000, 1, &memo.code);
  if (!sound) return memo;
  memo.seconds = sound->Info().seconds;
  // Ten seconds make 80,000 samples. A negative limit counts as zero, which skips the loop and
  // ends in one of the two codes for an empty result.
  const auto wanted = static_cast<std::size_t>(8000 * std::max(maxSeconds, 0));
  memo.samples.resize(wanted);
  std::size_t done = 0;
  while (done < wanted) {
    const long n = sound->Read(memo.samples.data() + done, static_cast<long>(wanted - done));
    if (n < 0) {
      // Read returns failures negated, so the sign is turned back. Samples decoded before the
      // failure are dropped; the caller gets a whole memo or none.
      memo.code = static_cast<int>(-n);
      memo.bytesRead = sound->BytesRead();
      memo.samples.clear();
      return memo;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  // A codec's last frame is whole: what it holds past the sound's end (as
  // its file says) is not the user's, and would pad the memo to the next
  // length of the camera's.
  if (sound->Info().exact != 0)
    done = std::min(done, static_cast<std::size_t>(std::llround(memo.seconds * 8000)));
  // Drops the unused rest of the buffer. For an exact length of 1.5 seconds, 12,288 decoded
  // samples are first limited to 12,000.
  memo.samples.resize(done);
  memo.bytesRead = sound->BytesRead();
  // Nothing decoded of a sound that says it lasts: its samples are not there.
  if (done == 0) memo.code = memo.seconds > 0 ? audio::kAudioCorrupt : audio::kAudioNoSound;
  return memo;
}

}  // namespace conveyor::sound
