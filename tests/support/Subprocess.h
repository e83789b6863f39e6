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
// `input` on its standard input, and collects what it prints.
ProcessResult RunProgram(const std::vector<std::string>& argv, const std::string& input = {});

}  // namespace conveyor::test

namespace conveyor::test {

// A program started in the background with its standard output on a pipe
// (standard error is collected when it ends).
class RunningProgram {
 public:
  explicit RunningProgram(const std::vector<std::string>& argv, const std::string& input = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return pid_ > 0; }
  // The next line of standard output, without its newline; empty at the end.
  std::string ReadLine();
  void Signal(int signal);
  // Waits for the end; `out` holds what was not read by ReadLine.
  ProcessResult Wait();

 private:
  int pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string pending_;
};

}  // namespace conveyor::test
