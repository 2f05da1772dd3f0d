// tarnwick: FidoNet mail processor for the Quorb BBS.
#include <string>
#include <vector>

#include "config/main_sequence.h"
#include "config/run_context.h"
#include "platform/services.h"

int main(int argc, char** argv) {
  tarnwick::platform::HostServices services;
  tarnwick::RunContext ctx(services);
  std::vector<std::string> args(argv + 1, argv + argc);
  return tarnwick::config::RunProgram(ctx, args);
}
