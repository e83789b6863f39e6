#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>

namespace conveyor::formats {

struct StreamCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// The readers walk stdio streams; these give one over a file or over a
// file's bytes already in memory (read only). Empty when there is none.
inline Stream OpenFileStream(const std::filesystem::path& path) {
  return Stream(std::fopen(path.c_str(), "rb"));
}
inline Stream OpenBytesStream(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  return Stream(::fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb"));
}

}  // namespace conveyor::formats
