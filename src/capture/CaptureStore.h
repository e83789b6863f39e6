#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Where a screen capture goes: the next free "capNNNN.bmp" of the capture
// folder, written as a BMP file that appears under its name only when
// complete. A capture folder on a removable drive is written through a
// private staging folder first, as the camera cards it was made for are slow.
namespace conveyor::capture {

inline constexpr unsigned kMaxCaptures = 1000;

// A grabbed rectangle, already laid out as a BMP pixel array: rows
// bottom-up, each padded to 4 bytes. 24 bits (B, G, R) or 8 bits of
// indices into `palette` (0x00BBGGRR values, up to 256).
struct Capture {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 24;
  std::vector<std::uint8_t> rows;
  std::vector<std::uint32_t> palette;

  std::size_t stride() const { return RowStride(width, bitsPerPixel); }
  std::uint8_t* row(int bottomUpRow) { return rows.data() + stride() * std::size_t(bottomUpRow); }
  static std::size_t RowStride(int width, int bitsPerPixel) {
    return (std::size_t(width) * std::size_t(bitsPerPixel) + 31) / 32 * 4;
  }
};

// "cap%04u.bmp".
std::string CaptureFileName(unsigned number);

// The lowest free capture number of `folder` from 1 (names compared without
// regard to case); above kMaxCaptures when 1..1000 are all taken.
unsigned FindCaptureNumber(const std::filesystem::path& folder);

// The BMP file's bytes up to the pixel array: file header, info header and
// palette.
std::vector<std::uint8_t> BmpHeaders(const Capture& capture);

// Whether the block device behind `path`'s file system says it is
// removable (/sys/dev/block/<major>:<minor>, a partition asking its disk).
// False for anything without a block device (tmpfs, network).
bool IsOnRemovableDrive(const std::filesystem::path& path);
// The same decision for a device, looked up under `sysDevBlock`.
bool IsRemovableDevice(const std::filesystem::path& sysDevBlock, unsigned major, unsigned minor);

// Bytes an unprivileged user may still write on `path`'s file system.
std::optional<std::uint64_t> FreeSpace(const std::filesystem::path& path);

struct StoreEnvironment {
  std::function<bool(const std::filesystem::path&)> isRemovable = IsOnRemovableDrive;
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> freeSpace = FreeSpace;
  // Percentages of the save, 0 first and 100 last.
  std::function<void(int)> progress;
  // A sentence for the user, said once: the staging folder could not be
  // used and another was taken.
  std::function<void(const std::string&)> notice;
};

// Why a capture was not stored. `code` is what follows the message: the
// system's error number, or 0 where there is none to give.
struct StoreFailure {
  enum class Step { Write, Staging, FreeSpace, TooLittleSpace, Copy };
  Step step = Step::Write;
  int code = 0;
};

// Writes `capture` as `folder`/`fileName`. On a removable drive it is first
// written into `stagingFolder` (made if missing), the drive's free space is
// checked against the file, and the file is copied over; the staged file and
// the staging folder (when empty) are removed in every case. The name is
// never taken from a file that is already there, and nothing is left under
// it, or half-written beside it, on failure.
std::optional<StoreFailure> StoreCapture(const Capture& capture,
                                         const std::filesystem::path& folder,
                                         const std::string& fileName,
                                         const std::filesystem::path& stagingFolder,
                                         const StoreEnvironment& environment = {});

}  // namespace conveyor::capture
