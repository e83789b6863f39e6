#include <gtest/gtest.h>

#include "support/Subprocess.h"

namespace {

using conveyor::test::RunProgram;

TEST(ConveyorProgram, AnswersHelpAndVersion) {
  const auto help = RunProgram({CONVEYOR_EXE, "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: conveyor"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--version"), std::string::npos);

  const auto version = RunProgram({CONVEYOR_EXE, "--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("conveyor ", 0), 0u) << version.out;
}

TEST(ConveyorProgram, RejectsUnknownOptions) {
  const auto run = RunProgram({CONVEYOR_EXE, "--no-such-option"});
  EXPECT_NE(run.exitCode, 0);
  EXPECT_FALSE(run.err.empty());
}

}  // namespace
