// tarnwick: FidoNet mail processor for the Quorb BBS.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "program/main_sequence.h"
#include "run/run_context.h"
#include "platform/host_file_system.h"
#include "platform/services.h"

int main(int argc, char** argv) {
  // A reader that goes away (tarnwick P | head) must not kill the run in
  // the middle of a file write: the failed screen write ends it cleanly.
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit makes a write fail as a full disk does; the run then
  // ends as after any failed write, with every file whole.
  std::signal(SIGXFSZ, SIG_IGN);
  // A BBS of thousands of boards keeps thousands of board files open: the
  // descriptor limit is raised as far as the host allows (64 K at most).
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, rlim_t{1} << 16);
    if (wanted > limit.rlim_cur) {
      limit.rlim_cur = wanted;
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
  }
  tarnwick::platform::HostServices services;
  tarnwick::platform::HostFileSystem files;
  tarnwick::RunContext ctx(services, files);
  std::vector<std::string> args(argv + 1, argv + argc);
  return tarnwick::program::RunProgram(ctx, args);
}
