/*
 * Starts child programs with posix_spawnp and gathers what they print through pipes. The
 * constructor sets up the pipes, hands over the input and keeps the two read ends, from which
 * ReadLine and Wait later draw. Both also share pending_, the bytes read but not yet handed out.
 * RunProgram is the one-shot path through the same class: construct, check started, then Wait.
 */
#include "support/Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <array>

extern char** environ;

namespace conveyor::test {

ProcessResult RunProgram(const std::vector<std::string>& argv, const std::string& input) {
  RunningProgram program(argv, input);
  if (!program.started()) {
    ProcessResult failed;
    failed.err = "cannot start " + argv[0];
    return failed;
  }
  return program.Wait();
}

}  // namespace conveyor::test

namespace conveyor::test {

RunningProgram::RunningProgram(const std::vector<std::string>& argv, const std::string& input) {
  int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
  if (pipe2(outPipe, O_CLOEXEC) != 0) return;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return;
  }
  // Small inputs only: written whole into the pipe before the program runs.
  if (!input.empty() && pipe2(inPipe, O_CLOEXEC) == 0) {
    [[maybe_unused]] const ssize_t written = write(inPipe[1], input.data(), input.size());
    // The child meets the end of its input only once this write end is closed.
    close(inPipe[1]);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With no input the child reads /dev/null, so it sees end of file at once instead of sharing the
  // test's own standard input.
  if (inPipe[0] >= 0)
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns an error number, not -1. On failure pid_ keeps -1, which is what
  // started() tests.
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  if (inPipe[0] >= 0) close(inPipe[0]);
  // The parent's write ends must go: while one is open, reading the other end never reports end of
  // file, and ReadLine and Wait would block after the child ends.
  close(outPipe[1]);
  close(errPipe[1]);
  out_ = outPipe[0];
  err_ = errPipe[0];
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

// Bytes past the newline stay in pending_ for the next call. If the child prints "a\nb" and ends,
// the calls give "a", then "b", then an empty string.
std::string RunningProgram::ReadLine() {
  for (;;) {
    const auto newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    char buffer[4096];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) {
      std::string rest;
      rest.swap(pending_);
      return rest;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

void RunningProgram::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

ProcessResult RunningProgram::Wait() {
  ProcessResult result;
  result.out = pending_;
  pending_.clear();
  // Both pipes are polled together, because a child blocked on a full error pipe would never
  // finish its output.
  std::array<pollfd, 2> fds{{{out_, POLLIN, 0}, {err_, POLLIN, 0}}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) break;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        // poll skips negative descriptors, so a finished stream no longer wakes the loop; out_ and
        // err_ keep the real ones for the destructor to close.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_)
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The child is reaped, so Signal and the destructor must not touch a number the system may give
  // to another process.
  pid_ = -1;
  return result;
}

}  // namespace conveyor::test
