#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>

#include "files/SafeFiles.h"

namespace conveyor::formats {

struct StreamCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// The readers walk stdio streams; these give one over a file or over a
// file's bytes already in memory (read only). Empty when there is none.
// A file is opened as every input is: never blocking, regular files only.
inline Stream OpenFileStream(const std::filesystem::path& path) {
  auto fd = files::OpenInput(path);
  if (!fd) return {};
  std::FILE* stream = ::fdopen(fd->get(), "rb");
  if (stream != nullptr) fd->Release();
  return Stream(stream);
}
inline Stream OpenBytesStream(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  return Stream(::fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb"));
}

}  // namespace conveyor::formats
