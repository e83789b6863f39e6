#pragma once

#include <filesystem>
#include <string>

namespace conveyor::test {

// A small tmpfs mounted for a test (a real file system that fills up);
// unmounted on destruction. Mounting needs root; tests skip without it.
class SmallTmpfs {
 public:
  SmallTmpfs(const std::filesystem::path& where, const std::string& size);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace conveyor::test
