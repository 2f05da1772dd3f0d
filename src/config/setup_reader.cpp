#include "config/setup_reader.h"

#include <algorithm>

#include "run/log.h"
#include "config/areas.h"
#include "config/board_list.h"
#include "config/setup_keywords.h"
#include "formats/kludges.h"
#include "formats/net_address.h"
#include "run/run_context.h"
#include "run/stop.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tarnwick::config {

using platform::Cap;
using platform::NextToken;

std::string QuotedText(std::string_view line) {
  std::size_t first = line.find('"');
  if (first == std::string_view::npos) return {};
  std::size_t second = line.find('"', first + 1);
  if (second == std::string_view::npos) return {};
  return std::string(line.substr(first + 1, second - first - 1));
}

std::string MaskedEcho(std::string_view line) {
  std::size_t pos = 1;
  const std::string keyword = ReadKeyword(line, pos);
  if (keyword == SetupKeywordName(SetupKeyword::kPassword)) {
    // The keyword and the address stay; whatever follows them is hidden.
    NextToken(line, ' ', pos);
    const std::size_t keep = std::min(pos - 1, line.size());
    if (platform::Trim(line.substr(keep)).empty()) return std::string(line);
    return std::string(platform::Trim(line.substr(0, keep))) + " " + kPasswordMask;
  }
  const std::string_view userPw = SetupKeywordName(SetupKeyword::kUserPw);
  if (!keyword.starts_with(userPw)) return std::string(line);
  std::size_t keep;
  if (keyword == userPw) {
    // Keep the keyword as written, up to the blank that ends it.
    keep = std::min(pos - 2, line.size());
  } else {
    // USER_PW:secret or a tab after the keyword is no setting, but what
    // follows is meant as the password all the same.
    std::size_t start = line.find_first_not_of(' ');
    keep = std::min(start + userPw.size(), line.size());
  }
  // A line without a value has nothing to hide.
  if (platform::Trim(line.substr(keep)).empty()) return std::string(line);
  return std::string(line.substr(0, keep)) + " " + kPasswordMask;
}

void AddNameTranslation(RunContext& ctx, std::string_view localName, std::string_view netName) {
  ctx.cfg.nameTranslations.push_back(
      {Cap(platform::UpperCase(localName), 80), Cap(platform::UpperCase(netName), 80)});
}

bool ReadOrigin(RunContext& ctx, std::string_view line, std::size_t& pos) {
  SetupConfig& cfg = ctx.cfg;
  // Only the node decides about the error line: a net (or zone) that is not
  // a number makes the net 0, and no zone, without a message.
  formats::NetPart net = formats::ReadNetPart(NextToken(line, '/', pos));
  cfg.originZone = net.zone;
  cfg.originNet = net.net;
  // The program works as a node: a point address is refused as a node that
  // is not a number is.
  formats::NodePart node = formats::ReadNodePart(NextToken(line, ' ', pos));
  const bool ok = node.ok && node.point == 0;
  cfg.originNode = ok ? node.node : 0;
  return ok;
}

std::optional<PacketPassword> ReadPacketPassword(std::string_view line, std::size_t& pos) {
  const std::string address = NextToken(line, ' ', pos);
  const std::string password = NextToken(line, ' ', pos);
  const std::size_t slash = address.find('/');
  if (slash == std::string::npos || password.empty() || password.size() > 8) return std::nullopt;
  const formats::NetPart net = formats::ReadNetPart(std::string_view(address).substr(0, slash));
  const formats::NodePart node = formats::ReadNodePart(std::string_view(address).substr(slash + 1));
  if (!net.ok || !node.ok || node.point != 0) return std::nullopt;
  PacketPassword p;
  p.zone = net.zone;
  p.net = net.net;
  p.node = node.node;
  p.password = password;
  return p;
}

const PacketPassword* FindPacketPassword(const SetupConfig& cfg, std::optional<uint16_t> zone,
                                         uint16_t net, uint16_t node) {
  for (const PacketPassword& p : cfg.packetPasswords)
    if (p.net == net && p.node == node && (!p.zone || !zone || *p.zone == *zone)) return &p;
  return nullptr;
}

std::string OriginAddressText(const SetupConfig& cfg) {
  return formats::AddressText(cfg.originZone, cfg.originNet, cfg.originNode);
}

DriveLine ReadDriveLine(RunContext& ctx, std::string_view line, std::size_t& pos) {
  DriveLine d;
  std::string drive = NextToken(line, ' ', pos);
  d.hostDir = NextToken(line, ' ', pos);
  if (drive.size() != 2 || drive[1] != ':' || d.hostDir.empty()) return d;
  unsigned char c = platform::UpperChar(static_cast<unsigned char>(drive[0]));
  if (c < 'A' || c > 'Z') return d;
  d.letter = static_cast<char>(c);
  d.ok = true;
  platform::MapDrive(ctx.disk, d.letter, d.hostDir);
  return d;
}

void SetDefaultOriginText(SetupConfig& cfg) {
  // The origin line ends with the full address in parentheses; without
  // ORIG_TEXT the address is the whole text.
  const std::string address = "(" + OriginAddressText(cfg) + ")";
  if (cfg.originText.empty()) {
    cfg.originText = address;
    cfg.originLine = address;
  } else {
    cfg.originLine = cfg.originText + " " + address;
  }
}

namespace {

// Acts on one known keyword of a pack or unpack run.
SetupLineResult ApplyKeyword(RunContext& ctx, SetupKeyword keyword, const std::string& line,
                             std::size_t& pos) {
  SetupConfig& cfg = ctx.cfg;
  auto token = [&](char delimiter) { return NextToken(line, delimiter, pos); };
  switch (keyword) {
    case SetupKeyword::kQuorbDir:
      LoadBoardList(ctx, token(' '));
      break;
    case SetupKeyword::kOutbound:
      cfg.outboundDir = token(' ');
      break;
    case SetupKeyword::kInbound:
      cfg.inboundDir = token(' ');
      break;
    case SetupKeyword::kUsersDir:
      cfg.usersDir = Cap(platform::AddBackslash(token(' ')), 80);
      break;
    case SetupKeyword::kArea:
      // An address the program cannot route to is reported as a bad line;
      // the other addresses of the line are linked.
      if (!ParseAreaLine(ctx, line)) return SetupLineResult::kBadLine;
      break;
    case SetupKeyword::kEmail: {
      platform::Number16 n = platform::TextToNumber16(token(' '));
      cfg.emailBoard = n.value;
      AddPackBoard(ctx, cfg.emailBoard);
      if (!n.ok) return SetupLineResult::kBadNumber;
      break;
    }
    case SetupKeyword::kOrigin:
      if (!ReadOrigin(ctx, line, pos)) return SetupLineResult::kBadNumber;
      break;
    case SetupKeyword::kName: {
      std::string local = token(':');
      std::string net = token('.');
      AddNameTranslation(ctx, local, net);
      break;
    }
    case SetupKeyword::kOrigText:
      cfg.originText = Cap(QuotedText(line), 80);
      break;
    case SetupKeyword::kUserName:
      cfg.packerUserName = token(' ');
      break;
    case SetupKeyword::kUserPw:
      cfg.packerPassword = Cap(token(' '), 14);
      break;
    case SetupKeyword::kPassword: {
      std::optional<PacketPassword> p = ReadPacketPassword(line, pos);
      if (!p) return SetupLineResult::kBadLine;
      cfg.packetPasswords.push_back(std::move(*p));
      break;
    }
    case SetupKeyword::kRoute: {
      const std::optional<formats::FullAddress> a = formats::ReadFullAddress(token(' '));
      if (!a || a->point != 0) return SetupLineResult::kBadLine;
      cfg.route = NetAddress{a->net, a->node};
      cfg.routeZone = a->zone;
      break;
    }
    case SetupKeyword::kDrive:
      // A DRIVE line without a drive letter and a directory is reported as
      // a failed number is.
      if (!ReadDriveLine(ctx, line, pos).ok) return SetupLineResult::kBadNumber;
      break;
    case SetupKeyword::kSwitch:  // set by the loop over the lines
      break;
  }
  return SetupLineResult::kDone;
}

}  // namespace

void ReadSetupFile(RunContext& ctx) {
  SetupConfig& cfg = ctx.cfg;
  platform::TextReader file;
  if (platform::OpenText(ctx.disk, cfg.setupFileName, file) != 0) {
    Halt(ctx, "  Cannot open " + cfg.setupFileName + " as input; Tarnwick halts.");
  }
  ScreenLine(ctx, "Reading Setup File " + cfg.setupFileName);
  SetupLineActions actions;
  actions.onLine = [&](unsigned lineNumber, const std::string& line) {
    if (cfg.echoSetup)
      ScreenLine(ctx, platform::NumberText(lineNumber) + ": " + MaskedEcho(line));
  };
  actions.onKeyword = [&](SetupKeyword keyword, const std::string& line, std::size_t& pos) {
    return ApplyKeyword(ctx, keyword, line, pos);
  };
  actions.badLinePrefix = "  **  Command error in ";
  actions.badNumberPrefix = "  **  Command error in ";
  // A line the reader did not understand may name where mail goes (a
  // misspelt OUTBOUND would send it where no mailer looks): the run stops
  // before it touches the BBS or a packet.
  const unsigned errors = ReadSetupLines(ctx, file, actions);
  SetDefaultOriginText(cfg);
  if (errors != 0)
    Halt(ctx, "  Setup file " + cfg.setupFileName + " has errors; see tarnwick C. Tarnwick halts.");
  ScreenLine(ctx, "Done Reading Setup File");
  ScreenLine(ctx, "");
  WriteActivityStamp(ctx);
}

}  // namespace tarnwick::config
