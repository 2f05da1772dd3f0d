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
  ScreenLine(ctx, kCommandLineError);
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
  cfg.packMode = cfg.unpackMode = cfg.checkMode = false;
  for (const std::string& raw : args) {
    const std::string whole = platform::UpperCase(raw);
    std::string arg = whole;
    if (!arg.empty() && (arg[0] == '-' || arg[0] == '/')) arg.erase(0, 1);
    if (arg == "L") {
      cfg.fileLocking = true;
    } else if (arg == "U") {
      cfg.unpackMode = true;
    } else if (arg == "C") {
      cfg.checkMode = true;
    } else if (!whole.empty() && whole[0] == '/' && platform::FileExists(ctx.disk, whole)) {
      // A host path such as /srv/bbs/tarnwick.cfg: its "/" is no prefix.
      cfg.setupFileName = platform::Cap(whole, 80);
    } else if (!arg.empty() && arg[0] == 'P') {
      cfg.packMode = true;
      if (arg.size() > 1) ReadSelectivePack(ctx, arg);
    } else if (platform::FileExists(ctx.disk, arg)) {
      cfg.setupFileName = platform::Cap(arg, 80);
    }
  }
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
  std::string cwd = platform::Cap(platform::CurrentDirectory(ctx.disk), 80);
  cfg.outboundDir = cwd;
  cfg.bbsDir = cwd;
  // The user files are named UsersDir + "users.bbs", so the directory ends
  // in a separator from the start, as USERS_DIR makes it.
  cfg.usersDir = platform::Cap(platform::AddBackslash(cwd), 80);
  cfg.packerUserName = "Tarnwick";
  cfg.packerPassword.reset();
  cfg.originText.clear();
}

void ShowUsage(RunContext& ctx) {
  platform::ScreenClear(ctx.console);
  static constexpr const char* kLines[] = {
      "",
      "Usage:",
      "tarnwick [puc]",
      " Where p,u or c are optional and mean the following:",
      "    p - Pack all Fidonet bases (as defined in Tarnwick.cfg",
      "    u - Unpack all .PKT files to associated quorb message areas",
      "    c - Check syntax/correctness of Tarnwick.cfg file",
      "    l - Enable file locking",
      ""};
  ScreenLine(ctx, std::string(kProductBanner) + " - FidoNet mail processor for Quorb");
  for (const char* line : kLines) ScreenLine(ctx, line);
}

}  // namespace tarnwick::program
