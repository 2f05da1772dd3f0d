// tarnwick-dump: shows packets, mail bundles, boards and the user file of a
// Tarnwick system as plain text.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "dump/dump.h"
#include "platform/console.h"
#include "platform/host_file_system.h"
#include "platform/paths.h"
#include "platform/services.h"
#include "run/settings.h"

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
  // --help (or -h) and --version, wherever they stand, answer alone.
  for (const std::string& arg : args) {
    if (arg == "--version") {
      dump::WriteLine(out, std::string("tarnwick-dump (") + kProductBanner + ")");
    } else if (arg == "-h" || arg == "--help") {
      for (const std::string& line : dump::UsageText()) dump::WriteLine(out, line);
    } else {
      continue;
    }
    dump::Flush(out);
    return out.writeError ? 1 : 0;
  }
  // --raw, wherever it stands, keeps the bytes as they are (escaped).
  for (auto it = args.begin(); it != args.end();) {
    if (*it == "--raw") {
      out.raw = true;
      it = args.erase(it);
    } else {
      ++it;
    }
  }
  if (args.empty()) {
    for (const std::string& line : dump::UsageText()) out.errors.push_back(line);
    WriteErrors(out);
    return 2;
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
