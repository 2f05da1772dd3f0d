#include "program/command_line.h"

#include "run/log.h"
#include "run/run_context.h"
#include "run/stop.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tarnwick::program {
namespace {

constexpr char kCommandLineError[] = "Command Line ERROR -- Tarnwick Halts!!";

// A selective-pack number: 1..32767, anything else is a command-line error
// for the board and a failed conversion (0) for the indexes.
int SelectiveNumber(std::string_view text) {
  platform::Number n = platform::TextToNumber(text);
  if (!n.ok || n.value < 1 || n.value > 32767) return 0;
  return n.value;
}

[[noreturn]] void CommandLineError(RunContext& ctx) {
  ScreenErrorLine(ctx, kCommandLineError);
  StopRun(1);
}

void ReadSelectivePack(RunContext& ctx, const std::string& arg) {
  std::size_t c = arg.find(',');  // 0-based
  std::string boardText = c == std::string::npos ? std::string() : arg.substr(1, c - 1);
  int board = SelectiveNumber(boardText);
  if (board == 0) CommandLineError(ctx);
  std::size_t d = arg.find('-');
  std::string first, last;
  if (d == std::string::npos) {
    first = arg.substr(c + 1);
  } else {
    first = d > c ? arg.substr(c + 1, d - c - 1) : std::string();
    last = arg.substr(d + 1);
  }
  int firstNumber = SelectiveNumber(first);
  int lastNumber = SelectiveNumber(last);
  // A first or last number that is not 1..32767 cannot name a message.
  if (firstNumber == 0 || (d != std::string::npos && lastNumber == 0)) CommandLineError(ctx);
  ctx.cfg.packBoardNumber = static_cast<uint16_t>(board);
  ctx.cfg.packFirstIndex = static_cast<int16_t>(firstNumber - 1);
  if (d != std::string::npos) ctx.cfg.packLastIndex = static_cast<int16_t>(lastNumber - 1);
}

}  // namespace

void ReadCommandLine(RunContext& ctx, const std::vector<std::string>& args) {
  SetupConfig& cfg = ctx.cfg;
  cfg.setupFileName = kDefaultSetupFile;
  cfg.packMode = cfg.unpackMode = cfg.checkMode = cfg.pointersToEndMode = false;
  for (const std::string& raw : args) {
    const std::string whole = platform::UpperCase(raw);
    std::string arg = whole;
    // A file name keeps the letters as typed: of cfg/my.cfg and CFG/MY.CFG,
    // cfg/my.cfg names the first; another spelling is looked for only when
    // that name does not exist.
    std::string typed = raw;
    if (!arg.empty() && (arg[0] == '-' || arg[0] == '/')) {
      arg.erase(0, 1);
      typed.erase(0, 1);
    }
    if (arg == "L") {
      cfg.fileLocking = true;
    } else if (arg == "U") {
      cfg.unpackMode = true;
    } else if (arg == "C") {
      cfg.checkMode = true;
    } else if (arg == "S") {
      cfg.pointersToEndMode = true;
    } else if (!raw.empty() && raw[0] == '/' && platform::FileExists(ctx.disk, raw)) {
      // A host path such as /srv/bbs/tarnwick.cfg: its "/" is no prefix.
      // The name is the host's, whatever its length.
      cfg.setupFileName = raw;
    } else if (!arg.empty() && arg[0] == 'P') {
      cfg.packMode = true;
      if (arg.size() > 1) ReadSelectivePack(ctx, arg);
    } else if (platform::FileExists(ctx.disk, typed)) {
      cfg.setupFileName = typed;
    } else {
      // Neither a mode nor a file: a misspelt setup file name must not let
      // the run go on with another setup file.
      ScreenErrorLine(ctx, "  Cannot open " + raw + " as input; Tarnwick halts.");
      StopRun(1);
    }
  }
  // Setting the pointers is a run of its own: with a pack, an unpack or a
  // check it would be unclear which comes first.
  if (cfg.pointersToEndMode && (cfg.packMode || cfg.unpackMode || cfg.checkMode))
    CommandLineError(ctx);
}

void SetDefaults(RunContext& ctx) {
  SetupConfig& cfg = ctx.cfg;
  cfg.tearLine = std::string("---") + kProductBanner;
  cfg.logToScreen = true;
  cfg.echoSetup = true;
  cfg.logToFile = false;
  cfg.countUsage = true;
  cfg.stripSeenBy = false;
  cfg.properNames = true;
  cfg.buildThreads = false;
  cfg.originZone.reset();
  cfg.originNet = cfg.originNode = 0;
  cfg.packList.clear();
  cfg.areaTable.clear();
  cfg.dumpArea.reset();
  cfg.boardList.clear();
  cfg.nameTranslations.clear();
  cfg.emailBoard = 0;
  cfg.maxMessageLines = 40;
  // The host's current directory is taken whole: cut to the 80 characters
  // of a setup line, a deep one would name another directory.
  const std::string cwd = platform::CurrentDirectory(ctx.disk);
  cfg.outboundDir = cwd;
  cfg.bbsDir = cwd;
  // The user files are named UsersDir + "users.bbs", so the directory ends
  // in a separator from the start, as USERS_DIR makes it.
  cfg.usersDir = platform::AddBackslash(cwd);
  cfg.packerUserName = "Tarnwick";
  cfg.packerPassword.reset();
  cfg.originText.clear();
}

std::vector<std::string> UsageLines() {
  return {
      std::string(kProductBanner) + " - FidoNet mail processor for Quorb",
      "",
      "Usage:",
      "tarnwick [puc]",
      " Where p,u or c are optional and mean the following:",
      "    p - Pack all Fidonet bases (as defined in Tarnwick.cfg",
      "    u - Unpack all .PKT files to associated quorb message areas",
      "    c - Check syntax/correctness of Tarnwick.cfg file",
      "    l - Enable file locking",
      "    s - Set the packer's pointers past every message (nothing old is sent)",
      "    p<board>,<first>[-<last>] - Pack messages first to last-1 of one board",
      "    <setup-file> - Read this setup file instead of Tarnwick.cfg",
      "    --help, --version - Show this text, or the version",
      "",
  };
}

void ShowUsage(RunContext& ctx) {
  platform::ScreenClear(ctx.console);
  for (const std::string& line : UsageLines()) ScreenLine(ctx, line);
}

}  // namespace tarnwick::program
