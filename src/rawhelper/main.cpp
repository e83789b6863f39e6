// conveyor-raw: LibRaw's reading of one camera raw, apart from the program
// that asked (imaging/RawChild.h). Its standard input is the file, its
// output the answer; the picture module does the work, as it would in the
// program, so the bytes are the same. It keeps to one picture's memory and
// to the time limit it is given.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string_view>
#include <system_error>
#include <vector>

#include "files/PrivateModule.h"
#include "imaging/RawChild.h"
#include "pictures/PictureModuleApi.h"

namespace {

namespace rawchild = conveyor::imaging::rawchild;
namespace pictures = conveyor::pictures;

void WriteAll(const void* data, std::size_t size) {
  const auto* at = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(1, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(1);  // the program that asked is gone
    at += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::uint64_t Number(const char* text) {
  std::uint64_t value = 0;
  const std::string_view view(text);
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error != std::errc() || end != view.data() + view.size()) _exit(rawchild::kExitUsage);
  return value;
}

// What it has mapped so far: its program, the module and the file.
std::uint64_t MappedBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long long pages = 0;
  if (statm != nullptr) {
    if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The fault the tests ask for: honoured only by the helper of the build
// tree, never by an installed one.
std::string_view TestFault() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !self.string().starts_with(std::string_view(CONVEYOR_BUILD_DIR "/"))) return {};
  const char* fault = std::getenv("CONVEYOR_RAW_TEST_FAULT");
  return fault != nullptr ? std::string_view(fault) : std::string_view();
}

// The descriptors it was started with (the listing's own left out).
int OpenDescriptors() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(folder))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(folder);
  return count - 1;
}

// Fails as LibRaw might, or, for "descriptors", when it was started with
// more than its three. True when it ran out of memory as LibRaw does (its
// allocations are malloc's, which the limit makes fail).
bool Fail(std::string_view what, int inherited) {
  if (what == "descriptors" && inherited != 3) ::raise(SIGSEGV);
  if (what == "crash") ::raise(SIGSEGV);
  if (what == "hang")
    for (;;) ::pause();
  if (what == "memory") {
    // Far past any limit it is given: had the limit not held, a crash.
    for (int block = 0; block < 256; ++block) {
      void* held = std::malloc(std::size_t{16} << 20);
      if (held == nullptr) return true;
      std::memset(held, 'x', std::size_t{16} << 20);
    }
    ::raise(SIGSEGV);
  }
  return false;
}

struct Rows {
  std::vector<std::uint8_t> message;
  std::size_t rowBytes;
};

void SendRow(void* user, int y, const std::uint8_t* rgba) {
  auto& rows = *static_cast<Rows*>(user);
  const std::int32_t number = y;
  std::memcpy(rows.message.data(), &number, sizeof number);
  std::memcpy(rows.message.data() + sizeof number, rgba, rows.rowBytes);
  WriteAll(rows.message.data(), rows.message.size());
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer maps its own memory as it goes and ends the process when
// it cannot: a sanitizer build keeps the time limits alone.
constexpr bool kLimitsAddressSpace = false;
#else
constexpr bool kLimitsAddressSpace = true;
#endif

int main(int argc, char** argv) {
  if (argc != 5) return rawchild::kExitUsage;
  const std::string_view mode(argv[1]);
  const std::uint64_t length = Number(argv[2]);
  const std::uint64_t budget = Number(argv[3]);
  const std::uint64_t seconds = Number(argv[4]);
  if (mode != rawchild::kInfo && mode != rawchild::kWhole && mode != rawchild::kHalf)
    return rawchild::kExitUsage;
  // Started with only its three descriptors; closed again in case.
  const int inherited = OpenDescriptors();
  ::close_range(3, ~0u, 0);
  std::set_new_handler([] { _exit(rawchild::kExitMemory); });

  using Entry = const pictures::ModuleApi* (*)();
  const auto entry = reinterpret_cast<Entry>(conveyor::files::PrivateModuleSymbol(
      CONVEYOR_PICTURES_FROM_LIBEXEC, CONVEYOR_PICTURES_BUILT, pictures::kModuleEntry));
  const pictures::ModuleApi* api = entry != nullptr ? entry() : nullptr;
  if (api == nullptr || api->version != pictures::kModuleApiVersion)
    return rawchild::kExitNoModule;

  const std::string_view fault = TestFault();
  // A crash leaves no core file behind (in the user's folder, or a dump
  // service's), and a crafted file's bytes nowhere.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

  // The file as it was when the program opened it, never beyond.
  if (length == 0 || length > SIZE_MAX) return rawchild::kExitUsage;
  void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, 0, 0);
  if (mapped == MAP_FAILED) return rawchild::kExitUsage;

  const rlimit cpu{seconds, seconds + 1};
  const rlimit memory{MappedBytes() + budget, MappedBytes() + budget};
  if (::setrlimit(RLIMIT_CPU, &cpu) != 0 ||
      (kLimitsAddressSpace && ::setrlimit(RLIMIT_AS, &memory) != 0))
    return rawchild::kExitUsage;

  if (Fail(fault, inherited)) return rawchild::kExitMemory;
  void* handle = nullptr;
  const int opened = api->open(static_cast<int>(conveyor::formats::StillFormat::kRaw),
                               static_cast<const std::uint8_t*>(mapped), length, &handle);
  if (opened == pictures::kStillNoMemory) return rawchild::kExitMemory;
  pictures::StillInfo still;
  if (opened == pictures::kStillOk) api->info(handle, &still);
  struct Closer {
    const pictures::ModuleApi* api;
    void* handle;
    ~Closer() {
      if (handle != nullptr) api->close(handle);
    }
  } closer{api, opened == pictures::kStillOk ? handle : nullptr};

  if (mode == rawchild::kInfo) {
    std::vector<std::uint8_t> exif;
    if (opened == pictures::kStillOk) api->exif(handle, &exif);
    rawchild::Info info{};
    info.magic = rawchild::kMagic;
    info.code = opened;
    info.still = still;
    if (opened == pictures::kStillOk) {
      info.decodeNeed = api->decodeNeed(handle);
      info.decodeNeedHalf = api->decodeNeedHalf(handle);
    }
    info.exifBytes = static_cast<std::uint32_t>(exif.size());
    WriteAll(&info, sizeof info);
    WriteAll(exif.data(), exif.size());
    return 0;
  }

  int code = opened;
  if (opened == pictures::kStillOk) {
    const bool half = mode == rawchild::kHalf && still.halves;
    const int width = half ? (still.width + 1) / 2 : still.width;
    Rows rows;
    rows.rowBytes = static_cast<std::size_t>(width) * 4;
    rows.message.resize(sizeof(std::int32_t) + rows.rowBytes);
    code = half ? api->decodeHalf(handle, SendRow, &rows) : api->decode(handle, SendRow, &rows);
    if (code == pictures::kStillNoMemory) return rawchild::kExitMemory;
  }
  const std::int32_t end[2] = {rawchild::kEnd, code};
  WriteAll(end, sizeof end);
  return 0;
}
