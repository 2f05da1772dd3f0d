// The configuration of one run and the tables loaded with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnwick {

// Fixed texts of the program.
inline constexpr char kProductBanner[] = "Tarnwick v2.41 Beta";
inline constexpr char kOriginPrefix[] = " * Origin: ";
inline constexpr char kDefaultSetupFile[] = "Tarnwick.cfg";
inline constexpr char kLogFileName[] = "tarnwick.log";

// A FidoNet address as the program routes it: net and node, within the one
// zone of this system (SetupConfig::originZone); points are not used.
struct NetAddress {
  uint16_t net = 0;
  uint16_t node = 0;
  friend bool operator==(const NetAddress&, const NetAddress&) = default;
  friend auto operator<=>(const NetAddress&, const NetAddress&) = default;
};

// One linked system of a board.
using NodeLink = NetAddress;

// One board of the BBS board list.
struct BoardEntry {
  uint16_t number = 0;
  std::string areaFileName;      // stem of the .lin/.mes/.ptr files, as written (<= 80)
  std::vector<NodeLink> links;   // ascending by net, then node; no repeats
};

// One echo area: a tag and the board that holds it.
struct AreaEntry {
  std::string tag;  // as written, case kept (<= 80)
  uint16_t board = 0;
};

// The packet password of one system (PASSWORD): written into every packet
// for it, and asked of every packet from it.
struct PacketPassword {
  std::optional<uint16_t> zone;  // when the line names one
  uint16_t net = 0, node = 0;
  std::string password;          // 1 to 8 characters, as written
};

// One NAME rule, both names upper-cased.
struct NameTranslation {
  std::string localName;  // the name the BBS knows (<= 80)
  std::string netName;    // the name used in FidoNet mail (<= 80)
};

// Settings of the command line and the setup file, and the loaded tables.
// Lookups of the board list and the area table by key, made by the lookups
// (config::FindBoard, FindArea, AreaOfBoard) whenever the table they index
// is not the one they were made of.
struct SetupIndex {
  const void* boards = nullptr;  // the board list indexed: its first entry
  std::size_t boardCount = 0;    // and its size
  const void* areas = nullptr;
  std::size_t areaCount = 0;
  std::unordered_map<uint16_t, std::size_t> boardByNumber;  // the first board of a number
  std::unordered_map<std::string, std::size_t> areaByTag;   // the first area of a tag
  std::unordered_map<uint16_t, std::size_t> areaByBoard;    // the first area of a board
};

struct SetupConfig {
  // Command line.
  std::string setupFileName = kDefaultSetupFile;  // <= 80
  bool packMode = false;
  bool unpackMode = false;
  bool checkMode = false;
  bool pointersToEndMode = false;  // S: the packer's pointers past every message
  bool fileLocking = false;
  uint16_t packBoardNumber = 0;  // 0 = every board
  int16_t packFirstIndex = 0;
  int16_t packLastIndex = 0;

  // Setup file.
  std::string bbsDir;
  std::string outboundDir;
  std::string inboundDir;
  std::string usersDir;
  uint16_t emailBoard = 0;
  std::optional<uint16_t> originZone;  // when ORIGIN names one
  uint16_t originNet = 0;
  uint16_t originNode = 0;
  std::string originText;
  std::string originLine;  // what follows " * Origin: ": the text and the address
  std::string tearLine;
  std::string packerUserName = "Tarnwick";
  std::optional<std::string> packerPassword;  // only ever from USER_PW (<= 14)
  bool logToFile = false;
  bool logToScreen = true;
  bool countUsage = true;
  bool stripSeenBy = false;
  bool buildThreads = false;
  bool properNames = true;
  bool echoSetup = true;
  uint16_t maxMessageLines = 40;

  // Tables. Entries are only ever appended, so indexes stay valid.
  std::vector<BoardEntry> boardList;
  std::vector<std::size_t> packList;        // indexes into boardList, in order added
  std::vector<AreaEntry> areaTable;
  std::optional<std::size_t> dumpArea;      // index into areaTable
  std::vector<NameTranslation> nameTranslations;
  std::vector<PacketPassword> packetPasswords;
  mutable SetupIndex index;
  // The uplink (ROUTE): netmail for systems that are no link, and for other
  // zones, goes into its packet.
  std::optional<NetAddress> route;
  std::optional<uint16_t> routeZone;
};

}  // namespace tarnwick
