#pragma once

// LibRaw reads and decodes a camera raw in a child process of its own, the
// private program conveyor-raw: a crash, a hang or runaway memory in its
// parser ends that child alone, and the picture is refused in words while
// the batch and the window go on. The child is given the open file as its
// standard input (never a name) and answers on a pipe.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "pictures/StillDecoders.h"

namespace conveyor::imaging {

class SourceFile;

// What passes between the programs and conveyor-raw (the same build of both,
// so plain structures).
namespace rawchild {
inline constexpr std::uint32_t kMagic = 0x43525731;  // "CRW1"
// Its modes: the headers (info), or the rows of the whole or half-size
// demosaic.
inline constexpr const char* kInfo = "info";
inline constexpr const char* kWhole = "whole";
inline constexpr const char* kHalf = "half";
// How it ends when it did not answer.
inline constexpr int kExitUsage = 64;
inline constexpr int kExitNoModule = 69;
inline constexpr int kExitMemory = 70;

// Answer to info; the Exif record (TIFF data) follows, exifBytes long.
struct Info {
  std::uint32_t magic;
  std::int32_t code;  // a pictures::StillCode
  pictures::StillInfo still;
  std::uint64_t decodeNeed;
  std::uint64_t decodeNeedHalf;
  std::uint32_t exifBytes;
};
// A decoding's answer: for each row its number, then its RGBA pixels;
// the number kEnd, then the module's code, ends it.
inline constexpr std::int32_t kEnd = -1;
}  // namespace rawchild

// How long the child may take, on the clock and of the processor's time;
// the memory it may map beyond its program and the file is one picture's
// budget (MemoryBudget::kPictureLimit).
std::chrono::milliseconds RawChildTimeLimit();
// For the tests of the limit alone.
void SetRawChildTimeLimit(std::chrono::milliseconds limit);

// Where conveyor-raw is: libexec/conveyor beside the program, or, for a
// program of the build tree (the tests), where the build put it.
std::filesystem::path RawChildProgram();

// One run of the child, ended (killed if need be) when destroyed.
class RawChild {
 public:
  // Starts `program` in `mode` on the file's descriptor: the child or an
  // ImagingCode (kErrorNoRawDecoder when the program is missing).
  static std::expected<RawChild, int> Start(const std::filesystem::path& program,
                                            const SourceFile& file, const char* mode);
  RawChild(RawChild&& other) noexcept;
  RawChild& operator=(RawChild&&) = delete;
  RawChild(const RawChild&) = delete;
  ~RawChild();

  // Reads exactly `size` bytes of its answer: false when it ended sooner or
  // ran out of time (then killed).
  bool Read(void* into, std::size_t size);
  // Waits for its end (killed at the time limit): kImagingOk when it
  // exited as it should, else why it stopped (kErrorRawDecoderStopped,
  // kErrorRawDecoderTooSlow, kErrorRawDecoderMemory, kErrorNoPictureModule).
  int Finish();

 private:
  RawChild(pid_t pid, int pipe);

  pid_t pid_ = -1;
  int pipe_ = -1;
  std::chrono::steady_clock::time_point deadline_;
  bool timedOut_ = false;
};

}  // namespace conveyor::imaging
