/*
 * Gives a test a folder that lives as long as its TempDir object, with helpers to read and write
 * whole files by path.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace conveyor::test {

// A fresh private folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  // Not copyable: two objects with one path would both remove it, the first while the other still
  // uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace conveyor::test
