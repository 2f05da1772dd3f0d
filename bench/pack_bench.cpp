// Times `tarnwick P` on N new local messages of six lines each, on echo
// boards of 5,000 messages each linked to three systems, and Debian's
// crashmail exporting the same messages (SCAN) from *.MSG areas of 5,000
// messages with the same three links, dupe checking off, side by side.
// Tarnwick runs twice: logging its lines for every message to the screen
// (standard output to /dev/null, as for every program here), and with
// NOSCREEN, which logs nothing per message, as crashmail at log level 1
// does. Each run gets a fresh tree and starts after the dirty data of the
// runs before it is written out; the runs take turns, and the best of five
// runs of each counts. Every run must have written all N x 3 copies (the
// packets are read back and their messages counted by destination).
// Prints the time, messages per second and the peak resident memory of
// each program, and the ratio of the times.
//
//   pack_bench [--binary PATH] [--locking] [--lines L] [N ...]
//                               (default: 20000 80000 messages of 6
//                               lines; PATH: another build's tarnwick, to
//                               compare two builds; --locking: P L)
//   pack_bench --lay-out DIR N  lays out the tree of N messages in DIR
//                               (Tarnwick.cfg there) and crashmail's in
//                               DIR/crashmail (crashmail.prefs there), and
//                               exits, for runs to be looked at (strace -c,
//                               callgrind) by hand
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bench_files.h"
#include "child_run.h"
#include "formats/message_records.h"
#include "formats/packet_codec.h"
#include "formats/user_records.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;
using bench::RunChild;
using bench::Timing;
using bench::UserRecord;
using bench::WriteBytes;

// The lines of a message (--lines), and the messages of a board: at most
// 5,000, and few enough that a board's line indexes stay inside 16 bits,
// so the number of boards grows with N.
int gLinesPerMessage = 6;
int MessagesPerBoard() { return std::min(5000, 60000 / gLinesPerMessage); }
constexpr int kRepeats = 5;
using bench::kCrashmail;

// The three systems every board is linked to.
const std::pair<uint16_t, uint16_t> kLinks[] = {{250, 14}, {250, 15}, {260, 3}};

std::string ReadBytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

template <std::size_t N>
void Append(std::string& out, const std::array<uint8_t, N>& rec) {
  out.append(reinterpret_cast<const char*>(rec.data()), rec.size());
}

int Boards(int messages) { return (messages + MessagesPerBoard() - 1) / MessagesPerBoard(); }

int MessagesOfBoard(int messages, int board) {
  return std::min(MessagesPerBoard(), messages - (board - 1) * MessagesPerBoard());
}

std::string LineText(int line) {
  return "Line " + std::to_string(line + 1) +
         " of a message that the BBS stored with its line end marker.";
}

// Even lines were wrapped by the BBS (a soft line end), odd ones end hard.
bool HardEnd(int line) { return line % 2 != 0; }

std::string Subject(int message) { return "Benchmark message " + std::to_string(message + 1); }

// A BBS of echo boards holding `messages` between them.
void LayOutTarnwick(const fs::path& root, int messages) {
  fs::create_directories(root / "bbs/msg");
  fs::create_directories(root / "out");
  fs::create_directories(root / "in");
  std::string list, setup;
  setup += "QUORB_DIR " + (root / "bbs").string() + "\r\n";
  setup += "USERS_DIR " + (root / "bbs").string() + "\r\n";
  setup += "INBOUND " + (root / "in").string() + "\r\n";
  setup += "OUTBOUND " + (root / "out").string() + "\r\n";
  setup += "USER_PW secret\r\nORIGIN 250/1\r\nNOSETUP\r\n";
  for (int b = 1; b <= Boards(messages); ++b) {
    std::string stem = (root / "bbs/msg" / ("echo" + std::to_string(b))).string();
    list += std::to_string(b) + ",X,ECHO" + std::to_string(b) + "," + stem + "\r\n";
    setup += "AREA " + std::to_string(b) + " ECHO_" + std::to_string(b) + " 250/14 15 260/3\r\n";
    std::string lin, mes;
    const int count = MessagesOfBoard(messages, b);
    lin.reserve(static_cast<std::size_t>(count) * gLinesPerMessage * formats::kLineRecordSize);
    mes.reserve(static_cast<std::size_t>(count) * formats::kHeaderRecordSize);
    uint32_t line = 0;
    for (int m = 0; m < count; ++m) {
      formats::MessageHeader h;
      h.from = "JOHN SMITH";
      h.to = "ALL";
      h.subject = Subject(m);
      h.date = "03/07/95";
      h.time = "14:05:09";
      h.deleted = 0;
      h.board = static_cast<uint8_t>(b);
      h.firstLine = static_cast<uint16_t>(line);
      for (int l = 0; l < gLinesPerMessage; ++l) {
        Append(lin, formats::EncodeLine(LineText(l), HardEnd(l) ? 1 : 0));
        ++line;
      }
      h.lastLine = static_cast<uint16_t>(line - 1);
      Append(mes, formats::EncodeHeader(h));
    }
    WriteBytes(stem + ".lin", lin);
    WriteBytes(stem + ".mes", mes);
    WriteBytes(stem + ".ptr", std::string(4, '\0'));  // users 0 and 1 at 0
  }
  WriteBytes(root / "bbs/quorblst.bbs", list);
  WriteBytes(root / "bbs/startup.bbs", "MESSAGE LINES 40\r\n");
  WriteBytes(root / "bbs/users.bbs", UserRecord("Sysop", "x") + UserRecord("Tarnwick", "secret"));
  WriteBytes(root / "Tarnwick.cfg", setup);
}

void PutWord(std::string& s, std::size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

// A stored *.MSG message (190-byte header, then the text and its NUL) as
// the BBS's users would have written it for crashmail: local, not yet
// sent, with the text that Tarnwick sends of the same message (its lines,
// the tear and the origin line); crashmail adds AREA, SEEN-BY and PATH.
std::string MsgFile(int message) {
  std::string b(190, '\0');
  auto field = [&b](std::size_t at, const std::string& text) { b.replace(at, text.size(), text); };
  field(0, "John Smith");
  field(36, "All");
  field(72, Subject(message));
  field(144, "07 Mar 95  14:05:09");
  PutWord(b, 166, 1);          // origNode
  PutWord(b, 172, 250);        // origNet
  PutWord(b, 186, 0x0100);     // attribute: Local
  for (int l = 0; l < gLinesPerMessage; ++l)
    b += LineText(l) + (HardEnd(l) ? "\r\n" : " \x8d\n");
  b += "---Tarnwick v2.41 Beta\r\n * Origin: (250/1)\r\n";
  b += '\0';
  return b;
}

// crashmail's setup and *.MSG areas under `root`: one area per board of the
// same messages, each exported to the same three systems; the areas' first
// message (1.msg) is left to crashmail, which keeps its highwater mark there
// as Tarnwick keeps its pointer.
void LayOutCrashmail(const fs::path& root, int messages) {
  for (const char* d : {"in", "out", "tmp", "msg/NETMAIL", "msg/BAD"})
    fs::create_directories(root / d);
  const std::string r = root.string();
  std::string prefs = "SYSOP \"Bench\"\nLOGFILE \"" + r + "/crashmail.log\"\nLOGLEVEL 1\n" +
                      "DUPEMODE IGNORE\nDEFAULTZONE 2\nMSG_HIGHWATER\n" + "INBOUND \"" + r +
                      "/in\"\nOUTBOUND \"" + r + "/out\"\nTEMPDIR \"" + r + "/tmp\"\n" +
                      "CREATEPKTDIR \"" + r + "/tmp\"\nPACKETDIR \"" + r + "/out\"\n" +
                      "STATSFILE \"" + r + "/crashmail.stats\"\n" +
                      "AKA 2:250/1\nDOMAIN \"FidoNet\"\n";
  for (const auto& [net, node] : kLinks)
    prefs += "NODE 2:" + std::to_string(net) + "/" + std::to_string(node) + " \"\" \"\"\n";
  prefs += "NETMAIL \"NETMAIL\" 2:250/1 MSG \"" + r + "/msg/NETMAIL\"\n";
  prefs += "AREA \"BAD\" 2:250/1 MSG \"" + r + "/msg/BAD\"\n";
  for (int b = 1; b <= Boards(messages); ++b) {
    const fs::path area = root / "msg" / ("ECHO" + std::to_string(b));
    fs::create_directories(area);
    prefs += "AREA \"ECHO_" + std::to_string(b) + "\" 2:250/1 MSG \"" + area.string() + "\"\n";
    prefs += "EXPORT 2:250/14 2:250/15 2:260/3\n";
    for (int m = 0; m < MessagesOfBoard(messages, b); ++m)
      WriteBytes(area / (std::to_string(m + 2) + ".msg"), MsgFile(m));
  }
  WriteBytes(root / "crashmail.prefs", prefs);
}

// The messages of every packet (*.out, *.pkt) in the directories, counted
// by the destination in the packet's header; a packet that does not end
// properly counts under 0/0.
std::map<std::pair<uint16_t, uint16_t>, int> CopiesIn(const std::vector<fs::path>& dirs,
                                                     uintmax_t& bytes) {
  std::map<std::pair<uint16_t, uint16_t>, int> copies;
  bytes = 0;
  for (const fs::path& dir : dirs) {
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string ext = e.path().extension().string();
      if (ext != ".out" && ext != ".pkt") continue;
      const std::string b = ReadBytes(e.path());
      bytes += b.size();
      if (b.size() < formats::kPacketHeaderSize + 2) {
        ++copies[{0, 0}];
        continue;
      }
      formats::PacketHeaderBytes hb;
      std::copy_n(reinterpret_cast<const uint8_t*>(b.data()), hb.size(), hb.begin());
      const formats::PacketHeader h = formats::DecodePacketHeader(hb);
      formats::PacketInput in = formats::InputOfBytes(std::span<const uint8_t>(
          reinterpret_cast<const uint8_t*>(b.data()) + hb.size(), b.size() - hb.size()));
      formats::PackedMessage m;
      for (;;) {
        if (formats::AtEndOfInput(in)) {
          ++copies[{0, 0}];
          break;
        }
        if (formats::PeekPacketByte(in) == 0) break;  // EndOfPacket
        if (formats::ReadPackedMessage(in, 0, m) != formats::PacketEnd::kNone) {
          ++copies[{0, 0}];
          break;
        }
        ++copies[{h.destNet, h.destNode}];
      }
    }
  }
  return copies;
}

// True when every link got each of the N messages once.
bool AllCopies(const std::map<std::pair<uint16_t, uint16_t>, int>& copies, int messages) {
  if (copies.size() != std::size(kLinks)) return false;
  for (const auto& link : kLinks) {
    auto it = copies.find(link);
    if (it == copies.end() || it->second != messages) return false;
  }
  return true;
}


void PrintRow(const char* who, int messages, const Timing& t, uintmax_t bytes) {
  std::printf("  %-16s %8.3f s %10.0f msg/s   peak RSS %5.1f MB   packets %6.1f MB\n", who,
              t.seconds, messages / t.seconds, static_cast<double>(t.maxRssKb) / 1024.0,
              static_cast<double>(bytes) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--lay-out") {
    const int n = std::atoi(argv[3]);
    LayOutTarnwick(argv[2], n);
    LayOutCrashmail(fs::path(argv[2]) / "crashmail", n);
    return 0;
  }
  std::string tarnwick = TARNWICK_BINARY;
  bool locking = false;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--binary" && i + 1 < argc)
      tarnwick = argv[++i];
    else if (std::string(argv[i]) == "--locking")
      locking = true;
    else if (std::string(argv[i]) == "--lines" && i + 1 < argc)
      gLinesPerMessage = std::max(1, std::atoi(argv[++i]));
    else
      sizes.push_back(std::atoi(argv[i]));
  }
  if (sizes.empty()) sizes = {20000, 80000};
  std::string tmpl = (fs::temp_directory_path() / "pack-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 2;
  const fs::path base = tmpl;
  const bool haveCrashmail = ::access(kCrashmail, X_OK) == 0;
  if (!haveCrashmail)
    std::printf("crashmail is not installed (apt-get install crashmail): Tarnwick only\n");
  int rc = 0;

  for (int n : sizes) {
    std::printf("pack_bench: %d messages of %d lines on %d boards, each to 3 systems (%d copies)%s, "
                "best of %d\n",
                n, gLinesPerMessage, Boards(n), 3 * n, locking ? ", P L" : "", kRepeats);
    // Best time and highest peak memory of each program over the repeats.
    Timing loud, quiet, crash;
    uintmax_t tarnwickBytes = 0, crashmailBytes = 0;
    auto keep = [](Timing& into, const Timing& t, bool first) {
      if (first || t.seconds < into.seconds) into.seconds = t.seconds;
      into.maxRssKb = std::max(into.maxRssKb, t.maxRssKb);
    };
    for (int r = 0; r < kRepeats; ++r) {
      for (bool noScreen : {false, true}) {
        const fs::path root = base / "bbs-tree";
        fs::remove_all(root);
        LayOutTarnwick(root, n);
        if (noScreen) {
          std::ofstream setup(root / "Tarnwick.cfg", std::ios::binary | std::ios::app);
          setup << "NOSCREEN\r\n";
        }
        ::sync();  // the writeback of earlier runs does not compete with this one
        std::vector<std::string> args = {tarnwick, "P"};
        if (locking) args.push_back("L");
        const Timing t = RunChild(root, args);
        const auto copies = CopiesIn({root / "out"}, tarnwickBytes);
        if (t.exitCode != 0 || !AllCopies(copies, n)) {
          std::fprintf(stderr, "tarnwick P: exit %d, not every copy written\n", t.exitCode);
          rc = 1;
        }
        keep(noScreen ? quiet : loud, t, r == 0);
      }
      if (!haveCrashmail) continue;
      const fs::path cm = base / "crashmail";
      fs::remove_all(cm);
      LayOutCrashmail(cm, n);
      ::sync();
      const Timing c =
          RunChild(cm, {kCrashmail, "SETTINGS", (cm / "crashmail.prefs").string(), "SCAN"});
      const auto copies = CopiesIn({cm / "out", cm / "tmp"}, crashmailBytes);
      if (c.exitCode != 0 || !AllCopies(copies, n)) {
        std::fprintf(stderr, "crashmail SCAN: exit %d, not every copy written\n", c.exitCode);
        rc = 1;
      }
      keep(crash, c, r == 0);
    }
    PrintRow("tarnwick P", n, loud, tarnwickBytes);
    PrintRow("  NOSCREEN", n, quiet, tarnwickBytes);
    if (haveCrashmail) {
      PrintRow("crashmail SCAN", n, crash, crashmailBytes);
      std::printf("  time ratio tarnwick / crashmail: %.2f (NOSCREEN %.2f)\n",
                  loud.seconds / crash.seconds, quiet.seconds / crash.seconds);
    }
    std::fflush(stdout);
  }
  fs::remove_all(base);
  return rc;
}
