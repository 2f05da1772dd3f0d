#include "support/fuzz_harness.h"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "config/areas.h"
#include "config/board_list.h"
#include "config/checker.h"
#include "config/command_line.h"
#include "config/run_context.h"
#include "config/run_control.h"
#include "config/setup_reader.h"
#include "support/bbs_tree.h"
#include "support/fake_services.h"

namespace tarnwick::testing {
namespace {

// A small BBS that setup inputs can name through drive C:.
void LayOutBbs(const std::string& dir) {
  WriteFile(dir + "/quorblst.bbs", CrLf({"1,X,General,C:\\MSG\\GENERAL", "2,X,Netmail,C:\\MSG\\NET",
                                         "300,X,Dump,C:\\MSG\\DUMP"}));
  WriteFile(dir + "/startup.bbs", CrLf({"MESSAGE LINES 40"}));
  MakeDirs(dir + "/msg");
}

void Prepare(RunContext& ctx) {
  config::SetDefaults(ctx);
  platform::MapDrive(ctx.drives, 'C', FuzzDirectory());
  ctx.logFileName = FuzzDirectory() + "/tarnwick.log";
  ctx.cfg.setupFileName = FuzzDirectory() + "/Tarnwick.cfg";
}

// Checks what every loaded table promises, whatever the input was.
void CheckTables(const SetupConfig& cfg) {
  for (const auto& b : cfg.boardList) {
    if (b.areaFileName.size() > 80) std::abort();
    for (std::size_t i = 1; i < b.links.size(); ++i)
      if (!(b.links[i - 1] < b.links[i])) std::abort();
  }
  for (std::size_t i : cfg.packList)
    if (i >= cfg.boardList.size()) std::abort();
  if (cfg.dumpArea && *cfg.dumpArea >= cfg.areaTable.size()) std::abort();
  for (const auto& a : cfg.areaTable)
    if (a.tag.size() > 80) std::abort();
  if (cfg.packerPassword && cfg.packerPassword->size() > 14) std::abort();
}

}  // namespace

const std::string& FuzzDirectory() {
  static const std::string dir = [] {
    static TempDir temp;  // removed when the process ends
    LayOutBbs(temp.path());
    return temp.path();
  }();
  return dir;
}

void FuzzSetupFile(const uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  FakeServices services;
  WriteFile(FuzzDirectory() + "/Tarnwick.cfg", input);
  {
    RunContext ctx(services);
    Prepare(ctx);
    try {
      config::ReadSetupFile(ctx);
    } catch (const RunStopped&) {
    }
    CheckTables(ctx.cfg);
  }
  {
    RunContext ctx(services);
    Prepare(ctx);
    try {
      config::CheckSetupFile(ctx);
    } catch (const RunStopped&) {
    }
  }
}

void FuzzBoardList(const uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t a = input.find('\0');
  std::size_t b = a == std::string::npos ? a : input.find('\0', a + 1);
  std::string list = input.substr(0, a);
  std::string startup = a == std::string::npos ? "" : input.substr(a + 1, b - a - 1);
  std::string areas = b == std::string::npos ? "" : input.substr(b + 1);
  const std::string dir = FuzzDirectory() + "/list";
  WriteFile(dir + "/quorblst.bbs", list);
  WriteFile(dir + "/startup.bbs", startup);
  FakeServices services;
  RunContext ctx(services);
  Prepare(ctx);
  try {
    config::LoadBoardList(ctx, dir);
    std::size_t start = 0;
    while (start <= areas.size()) {
      std::size_t end = areas.find('\n', start);
      if (end == std::string::npos) end = areas.size();
      config::ParseAreaLine(ctx, std::string_view(areas).substr(start, std::min<std::size_t>(end - start, 80)));
      start = end + 1;
    }
  } catch (const RunStopped&) {
  }
  CheckTables(ctx.cfg);
}

}  // namespace tarnwick::testing
