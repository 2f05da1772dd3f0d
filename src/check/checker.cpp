#include "check/checker.h"

#include "run/log.h"
#include "run/run_context.h"
#include "run/stop.h"
#include "config/areas.h"
#include "config/board_list_file.h"
#include "config/setup_keywords.h"
#include "config/setup_reader.h"
#include "formats/kludges.h"
#include "formats/net_address.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tarnwick::check {

using config::BoardListLine;
using config::BoardListRule;
using config::kRunBoardListLine;
using config::DriveLine;
using config::kPasswordMask;
using config::QuotedText;
using config::ReadBoardListLines;
using config::ReadDriveLine;
using config::ReadOrigin;
using config::ReadSetupLines;
using config::SetDefaultOriginText;
using config::SetupKeyword;
using config::SetupLineActions;
using config::SetupLineResult;

namespace {

using platform::NextToken;

// What the check keeps while it reads the file.
struct CheckState {
  CheckBoardTable table;
  bool tableFromQuorbDir = false;  // a QUORB_DIR line has read a board list
  bool passwordDefined = false;    // the last USER_PW line gave a password
  unsigned problems = 0;           // report lines that show a problem
};

// The report line of a directory keyword.
void ReportDirectory(RunContext& ctx, CheckState& state, std::string_view label,
                     const std::string& value, std::string_view missing) {
  bool exists = DirectoryExists(ctx, DirectoryToTest(value));
  if (!exists) ++state.problems;
  const std::string report =
      std::string(label) + value + (exists ? std::string(" - Area Exists!") : std::string(missing));
  if (exists)
    LogLine(ctx, report);
  else
    ErrorLine(ctx, report);
}

// The report line of a board named by AREA or EMAIL, and a line naming the
// board's files that do not exist: pack and unpack runs cannot open it.
void ReportBoard(RunContext& ctx, CheckState& state, std::string_view label,
                 const std::string& value) {
  // A board number that is not a number fitting 16 bits looks up board 0,
  // as the pack run's lookup does.
  const uint16_t number = platform::TextToNumber16(value).value;
  const CheckBoard* board = FindCheckBoard(state.table, number);
  const std::string report =
      std::string(label) + value + " -> Quorb Area: " + (board ? board->name : std::string("INVALID!!!!"));
  if (!board) {
    ++state.problems;
    ErrorLine(ctx, report);
    return;
  }
  LogLine(ctx, report);
  std::string missing;
  for (const char* extension : {".lin", ".mes", ".ptr"}) {
    const std::string file = board->stem + extension;
    if (platform::FileExists(ctx.disk, file)) continue;
    missing += missing.empty() ? file : " " + file;
  }
  if (missing.empty()) return;
  ++state.problems;
  ErrorLine(ctx, "  **  Files of board " + platform::NumberText(number) + " missing: " + missing);
}

// The QUORB_DIR line: the report line of its directory, whose board list
// the check then reads.
void CheckQuorbDir(RunContext& ctx, CheckState& state, const std::string& dir) {
  ctx.cfg.bbsDir = dir;
  if (DirectoryExists(ctx, DirectoryToTest(dir))) {
    LogLine(ctx, "Quorb Dir: " + dir + " - Area Exists!");
    // The first QUORB_DIR replaces the boards found in the current
    // directory; a later one adds its boards, as a pack run does.
    if (ReadCheckBoardTable(ctx, dir, state.table, state.tableFromQuorbDir))
      state.tableFromQuorbDir = true;
  } else {
    ++state.problems;
    ErrorLine(ctx, "Quorb Dir: " + dir + " - Area does NOT exist!!!");
  }
}

// The addresses of an AREA line: a point, or a system of a zone that is not
// ORIGIN's, would not be linked by a pack run, and the line is reported as
// a bad line.
SetupLineResult CheckAreaLinks(const SetupConfig& cfg, const std::string& line) {
  for (const config::AreaAddress& a : config::AreaAddresses(line)) {
    NetAddress address;
    if (config::ReadLinkAddress(cfg, a, address) == config::LinkResult::kRefused)
      return SetupLineResult::kBadLine;
  }
  return SetupLineResult::kDone;
}

// A DRIVE line: the report line of the host directory of its drive.
SetupLineResult CheckDriveLine(RunContext& ctx, CheckState& state, const std::string& line,
                               std::size_t& pos) {
  DriveLine drive = ReadDriveLine(ctx, line, pos);
  if (!drive.ok) return SetupLineResult::kBadLine;
  bool exists = DirectoryExists(ctx, drive.hostDir);
  if (!exists) ++state.problems;
  const std::string report = std::string("Drive ") + drive.letter + ": -> " + drive.hostDir +
                             (exists ? " - Area Exists!" : " - Area Does NOT exist!!!");
  if (exists)
    LogLine(ctx, report);
  else
    ErrorLine(ctx, report);
  return SetupLineResult::kDone;
}

// A PASSWORD line: its address, never the password.
SetupLineResult CheckPasswordLine(RunContext& ctx, const std::string& line, std::size_t& pos) {
  std::optional<PacketPassword> p = config::ReadPacketPassword(line, pos);
  if (!p) return SetupLineResult::kBadLine;
  LogLine(ctx, "Packet Password: " + formats::AddressText(p->zone, p->net, p->node) + " " +
                   kPasswordMask);
  return SetupLineResult::kDone;
}

// The address of a ROUTE line, which names a node.
SetupLineResult CheckRoute(RunContext& ctx, const std::string& value) {
  const std::optional<formats::FullAddress> a = formats::ReadFullAddress(value);
  if (!a || a->point != 0) return SetupLineResult::kBadLine;
  LogLine(ctx, "Netmail Route: " + formats::FullAddressText(*a));
  return SetupLineResult::kDone;
}

// Checks one line of a known keyword.
SetupLineResult CheckKeyword(RunContext& ctx, CheckState& state, SetupKeyword keyword,
                             const std::string& line, std::size_t& pos) {
  SetupConfig& cfg = ctx.cfg;
  auto token = [&](char delimiter) { return NextToken(line, delimiter, pos); };
  switch (keyword) {
    case SetupKeyword::kQuorbDir:
      CheckQuorbDir(ctx, state, token(' '));
      break;
    case SetupKeyword::kUsersDir:
      ReportDirectory(ctx, state, "Quorb Users.BBS Dir: ", token(' '), " - Area Does NOT exist!!!");
      break;
    case SetupKeyword::kOutbound:
      ReportDirectory(ctx, state, "Outbound Dir: ", token(' '), " - Area Does NOT exist!!!");
      break;
    case SetupKeyword::kInbound:
      ReportDirectory(ctx, state, "Inbound Dir: ", token(' '), " - Area Does NOT exist!!!");
      break;
    case SetupKeyword::kArea:
      ReportBoard(ctx, state, "Defined Message Area: ", token(' '));
      return CheckAreaLinks(cfg, line);
    case SetupKeyword::kEmail:
      ReportBoard(ctx, state, "Defined EMAIL Area: ", token(' '));
      break;
    case SetupKeyword::kOrigin: {
      bool nodeOk = ReadOrigin(ctx, line, pos);
      LogLine(ctx, "Defined Origin Address: " + config::OriginAddressText(cfg));
      if (!nodeOk) return SetupLineResult::kBadNumber;
      break;
    }
    case SetupKeyword::kName: {
      std::string local = token(':');
      std::string net = token('.');
      LogLine(ctx, "User Name: " + local + " changed to: " + net);
      break;
    }
    case SetupKeyword::kOrigText:
      cfg.originText = platform::Cap(QuotedText(line), 80);
      LogLine(ctx, "Origin Text: " + cfg.originText);
      break;
    case SetupKeyword::kUserName:
      LogLine(ctx, "Defined User Name: " + token(' '));
      break;
    case SetupKeyword::kUserPw:
      // The password itself is never written, only whether there is one.
      state.passwordDefined = !token(' ').empty();
      LogLine(ctx, std::string("Defined User Password: ") +
                       (state.passwordDefined ? kPasswordMask : ""));
      break;
    case SetupKeyword::kPassword:
      return CheckPasswordLine(ctx, line, pos);
    case SetupKeyword::kRoute:
      return CheckRoute(ctx, token(' '));
    case SetupKeyword::kDrive:
      return CheckDriveLine(ctx, state, line, pos);
    case SetupKeyword::kSwitch:  // set by the loop over the lines
      break;
  }
  return SetupLineResult::kDone;
}

}  // namespace

std::string DirectoryToTest(std::string_view value) {
  std::string dir(value);
  if (dir.size() > 1 && platform::EndsInSeparator(dir) && dir[dir.size() - 2] != ':')
    dir.pop_back();
  return dir;
}

bool DirectoryExists(RunContext& ctx, std::string_view path) {
  if (path.empty()) return true;  // the current directory
  const std::string saved = platform::CurrentDirectory(ctx.disk);
  if (saved == ".") {
    // The host cannot tell where the program stands, so it could not come
    // back after a change: ask whether the path is a directory instead.
    return platform::IsDirectory(ctx.disk, path);
  }
  if (platform::ChangeDirectory(ctx.disk, path) != 0) return false;
  CheckIo(platform::ChangeDirectory(ctx.disk, saved), "changing back to the directory " + saved);
  return true;
}

bool ReadCheckBoardTable(RunContext& ctx, std::string_view directory, CheckBoardTable& table,
                         bool add) {
  platform::TextReader list;
  if (platform::OpenText(ctx.disk, platform::AddBackslash(directory) + "Quorblst.bbs", list) !=
      0)
    return false;
  if (!add) table.boards.clear();
  for (BoardListLine& line : ReadBoardListLines(list, BoardListRule::kCheck)) {
    // The files as pack and unpack runs name them: by their rule.
    std::string stem =
        config::SplitBoardListLine(std::string_view(line.text).substr(0, kRunBoardListLine),
                                   BoardListRule::kRun)
            .stem;
    table.boards.push_back({line.number, std::move(line.name), std::move(stem)});
  }
  return true;
}

const CheckBoard* FindCheckBoard(const CheckBoardTable& table, uint16_t number) {
  for (const CheckBoard& b : table.boards)
    if (b.number == number) return &b;
  return nullptr;
}

bool CheckSetupFile(RunContext& ctx) {
  SetupConfig& cfg = ctx.cfg;
  CheckState state;
  // A board list in the current directory counts until a QUORB_DIR line.
  ReadCheckBoardTable(ctx, cfg.bbsDir, state.table, false);

  platform::TextReader file;
  if (platform::OpenText(ctx.disk, cfg.setupFileName, file) != 0) {
    Halt(ctx, "  Cannot open " + cfg.setupFileName + " as input; Tarnwick halts.");
  }
  LogLine(ctx, "Checking setup file " + cfg.setupFileName + " for correctness!");
  SetupLineActions actions;
  actions.onKeyword = [&](SetupKeyword keyword, const std::string& line, std::size_t& pos) {
    return CheckKeyword(ctx, state, keyword, line, pos);
  };
  actions.badLinePrefix = "  **  Command error #1 in ";
  actions.badNumberPrefix = "  **  Command error #2 in ";
  actions.cutLinePrefix = "  **  Line longer than 80 characters in ";
  actions.cutLineSuffix = "; the rest of it is not read";
  state.problems += ReadSetupLines(ctx, file, actions);
  // A pack or unpack run stops without a packer password; say so now.
  if (!state.passwordDefined) {
    ++state.problems;
    ErrorLine(ctx, "  **  No USER_PW password for the packer user in " + cfg.setupFileName +
                       "; pack and unpack runs halt!");
  }
  SetDefaultOriginText(cfg);
  LogLine(ctx, "Done Reading Setup File");
  LogLine(ctx, "");
  WriteActivityStamp(ctx);
  return state.problems == 0;
}

}  // namespace tarnwick::check
