#pragma once

#include <string>
#include <vector>

namespace conveyor::test {

struct ProcessResult {
  int exitCode = -1;  // -1 when the program could not be started or was killed
  std::string out;
  std::string err;
};

// Runs a program found on PATH with the given arguments (no shell), with
// standard input closed, and collects what it prints.
ProcessResult RunProgram(const std::vector<std::string>& argv);

}  // namespace conveyor::test
