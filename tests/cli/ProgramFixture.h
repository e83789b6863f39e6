#pragma once

// What the tests of the real program share: a settings profile of their
// own and the photos they convert.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/JpegWriter.h"
#include "imaging/Operations.h"
#include "support/PictureFiles.h"
#include "support/TempDir.h"

namespace conveyor::test {

// Each test gets its own settings profile.
class ConveyorProgram : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_CONFIG_HOME", (config_ / "config").c_str(), 1); }
  std::filesystem::path Profile() const { return config_ / "config" / "conveyor.ini"; }
  std::string ProfileText() const {
    const std::vector<std::uint8_t> b = ReadFileBytes(Profile());
    return std::string(b.begin(), b.end());
  }
  TempDir config_;
};

// A photo with some detail in it, as a baseline JPEG.
inline void WritePhoto(const std::filesystem::path& path, int width, int height) {
  imaging::Picture p = imaging::CreatePicture(width, height, 0x00204080);
  for (std::size_t i = 0; i < p.bgr.size(); i += 7) p.bgr[i] = static_cast<std::uint8_t>(i * 31);
  ASSERT_TRUE(test::WriteJpegFile(path, {p.pixels(), p.width, p.height, true, true}, {}, 92));
}

}  // namespace conveyor::test
