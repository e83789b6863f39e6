// The audio module's one entry point: a table of what it can do.
#include <new>

#include "audio/AudioDecoder.h"

namespace {

using namespace conveyor::audio;

// Ownership of the sound passes to the caller, who gives it back through Close. bad_alloc is
// caught so that it does not cross the table's plain function pointers.
int Open(int fd, std::uint64_t length, int signature, int rate, int channels, void** handle) {
  int code = kAudioOk;
  try {
    *handle = CompressedSound::Open(fd, length, signature, rate, channels, &code).release();
  } catch (const std::bad_alloc&) {
    *handle = nullptr;
    code = kAudioNoMemory;
  }
  return code;
}

void Info(const void* handle, AudioInfo* info) {
  *info = static_cast<const CompressedSound*>(handle)->Info();
}

long Read(void* handle, std::int16_t* into, long frames) {
  try {
    return static_cast<CompressedSound*>(handle)->Read(into, frames);
  } catch (const std::bad_alloc&) {
    return -kAudioNoMemory;
  }
}

std::uint64_t BytesRead(const void* handle) {
  return static_cast<const CompressedSound*>(handle)->BytesRead();
}

void Close(void* handle) { delete static_cast<CompressedSound*>(handle); }

// The initialisers are positional, so their order must follow AudioModuleApi's fields.
constexpr AudioModuleApi kApi{kAudioModuleApiVersion, Open, Info, Read, BytesRead, Close};

}  // namespace

// C linkage keeps the name unmangled and default visibility exports it, so it can be looked up by
// the text in kAudioModuleEntry.
extern "C" __attribute__((visibility("default"))) const AudioModuleApi* conveyor_audio_module() {
  return &kApi;
}
