// One timed run of a program for the benches: wall time, exit code and the
// program's own peak resident memory.
//
// The peak that wait4 reports for a child also counts the pages the child
// had before it executed the program, which are the bench's own (a bench
// that holds its messages in memory would seem to make the program big).
// The child is therefore traced: it stops once on its way out, while its
// memory is still there, and its peak (VmHWM) is read then. Where tracing
// is not allowed the figure of wait4 is taken instead.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tarnwick::bench {

struct Timing {
  double seconds = 0;
  long maxRssKb = 0;
  int exitCode = -1;
};

// The peak resident memory of a stopped process, in KB, or 0.
inline long PeakResidentKb(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) {
      kb = std::strtol(line + 6, nullptr, 10);
      break;
    }
  std::fclose(f);
  return kb;
}

// Runs argv[0] with argv in `dir`, its input and output on /dev/null.
inline Timing RunChild(const std::string& dir, const std::vector<std::string>& argv) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(devnull, STDOUT_FILENO);
    ::dup2(devnull, STDERR_FILENO);
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    // Traced from here: the program stops once after it was executed.
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  Timing t;
  int status = 0;
  rusage usage{};
  bool traced = false;
  for (;;) {
    if (::wait4(pid, &status, 0, &usage) < 0) break;
    if (!WIFSTOPPED(status)) break;  // ended
    const int sig = WSTOPSIG(status);
    const int event = status >> 16;
    if (!traced && sig == SIGTRAP && event == 0) {
      // Stopped after the exec: stop again on the way out only.
      traced = ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                        reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL)) == 0;
      ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    } else if (sig == SIGTRAP && event == PTRACE_EVENT_EXIT) {
      t.maxRssKb = PeakResidentKb(pid);
      ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    } else {
      // A signal of the program's own: passed on.
      ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(sig)));
    }
  }
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (t.maxRssKb == 0) t.maxRssKb = usage.ru_maxrss;
  t.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return t;
}

}  // namespace tarnwick::bench
