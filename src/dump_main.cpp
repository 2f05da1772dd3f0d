// tarnwick-dump: shows packets, boards and the user file of a Tarnwick
// system as plain text.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "dump/dump.h"
#include "platform/console.h"
#include "platform/host_file_system.h"
#include "platform/paths.h"
#include "platform/services.h"

namespace {

void WriteErrors(tarnwick::dump::DumpOutput& out) {
  for (const std::string& line : out.errors) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
  }
  std::fflush(stderr);
  out.errors.clear();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarnwick;
  platform::HostServices services;
  platform::Console console;
  platform::InitConsole(console, services);
  dump::DumpOutput out;
  out.console = &console;

  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || (args.size() == 1 && (args[0] == "-h" || args[0] == "--help"))) {
    for (const std::string& line : dump::UsageText()) {
      if (args.empty()) {
        out.errors.push_back(line);
      } else {
        dump::WriteLine(out, line);
      }
    }
    dump::Flush(out);
    WriteErrors(out);
    return args.empty() ? 2 : 0;
  }

  // Files given on the command line are host paths: no drive is mapped.
  platform::HostFileSystem files;
  platform::Disk disk{&files, {}};
  bool ok = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    out.separate = true;
    if (!dump::DumpPath(out, disk, args[i])) ok = false;
    dump::Flush(out);
    WriteErrors(out);
  }
  if (out.writeError) return 1;
  return ok ? 0 : 1;
}
