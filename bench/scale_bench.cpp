// Times `tarnwick U` (NOSCREEN) as a BBS grows in the dimensions other than
// the number of messages, beside Debian's crashmail tossing the same packets
// into *.MSG areas (dupe checking off): the number of boards with mail, the
// number of users of the BBS (netmail is filed by its addressee), the size
// of the messages, and record locking (`U L`). Every run gets a fresh tree,
// starts after the dirty data of the runs before it is written out, and the
// best of three runs counts; every run must have stored every message.
//
//   scale_bench [--messages N] [--boards N] [--users N] [--netmail PERCENT]
//               [--text BYTES] [--locking] [--binary PATH]
//                (defaults: 20000 messages, 20 boards, 2 users, 0 %,
//                1,500 bytes; PATH: another build's tarnwick)
//   scale_bench --lay-out DIR [the options]
//                lays out Tarnwick's tree in DIR and exits, for a run to be
//                looked at by hand
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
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
using bench::CrashmailMessages;
using bench::UserRecord;
using bench::WriteBytes;

constexpr int kPackets = 40;
constexpr int kRepeats = 3;
using bench::kCrashmail;

struct Shape {
  int messages = 20000;
  int boards = 20;
  int users = 2;      // the sysop and the packer at least
  int netmail = 0;    // percent of the messages, each for one of the users
  int text = 1500;    // bytes of text a message
  bool locking = false;
  std::string binary = TARNWICK_BINARY;
};

std::string Tag(int board) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "AREA%05d", board + 1);
  return buf;
}

std::string UserName(int user) { return "USER NUMBER " + std::to_string(user); }

// Message `n`: netmail for a user (every 100/netmail-th), else echomail of
// board n % boards; about `text` bytes of words in lines of 66.
std::string MessageText(const Shape& s, int n, bool netmail) {
  std::string t = netmail ? std::string() : "AREA:" + Tag(n % s.boards) + "\r";
  t += "\x01MSGID: 250/14 " + std::to_string(10000000 + n) + "\r";
  bench::AppendWords(t, n, static_cast<std::size_t>(s.text));
  t += "\r--- Bench 1.0\r * Origin: Bench system (250/14)\r";
  if (!netmail) t += "SEEN-BY: 250/1 250/14\r\x01PATH: 250/14\r";
  return t;
}

bool IsNetmail(const Shape& s, int n) { return s.netmail > 0 && n % 100 < s.netmail; }

void WritePackets(const Shape& s, const std::string& dir) {
  int n = 0;
  for (int p = 0; p < kPackets; ++p) {
    formats::PacketHeader h;
    h.origNet = 250;
    h.origNode = 14;
    h.destNet = 250;
    h.destNode = 1;
    h.year = 1995;
    h.month = 2;
    h.day = 7;
    const formats::PacketHeaderBytes hb = formats::EncodePacketHeader(h);
    std::string bytes(hb.begin(), hb.end());
    const int count = s.messages / kPackets + (p < s.messages % kPackets ? 1 : 0);
    for (int i = 0; i < count; ++i, ++n) {
      const bool netmail = IsNetmail(s, n);
      formats::PackedMessageHeader m;
      m.origNet = 250;
      m.origNode = 14;
      m.destNet = 250;
      m.destNode = 1;
      const std::string date = "07 Mar 95  14:05:09";
      std::copy(date.begin(), date.end(), m.dateTime.begin());
      uint8_t fixed[formats::kPackedHeaderSize];
      formats::EncodePackedHeader(m, fixed);
      bytes.append(reinterpret_cast<const char*>(fixed), sizeof fixed);
      // Netmail goes to users spread over the whole user file.
      const std::string to = netmail ? UserName(2 + (n * 7919) % std::max(1, s.users - 2)) : "All";
      bytes += to + '\0' + "John Doe" + '\0' + "Subject " + std::to_string(n % 500) + '\0' +
               MessageText(s, n, netmail) + '\0';
    }
    bytes += std::string(2, '\0');
    char name[32];
    std::snprintf(name, sizeof name, "%08x.pkt", 0x5a000000u + static_cast<unsigned>(p));
    WriteBytes(dir + "/" + name, bytes);
  }
}

void MakeTarnwickTree(const Shape& s, const std::string& root, const std::string& inbound) {
  fs::remove_all(root);
  fs::create_directories(root + "/bbs/msg");
  fs::create_directories(root + "/out");
  std::string list, setup = "QUORB_DIR " + root + "/bbs\r\nUSERS_DIR " + root + "/bbs\r\nINBOUND " +
                            inbound + "\r\nOUTBOUND " + root + "/out\r\nUSER_PW secret\r\n" +
                            "ORIGIN 250/1\r\nNOSETUP\r\nNOSCREEN\r\nEMAIL " +
                            std::to_string(s.boards + 1) + "\r\n";
  for (int b = 0; b <= s.boards; ++b) {
    const std::string name = b < s.boards ? Tag(b) : "NETMAIL";
    const std::string stem = root + "/bbs/msg/" + name;
    for (const char* ext : {".lin", ".mes", ".ptr"}) WriteBytes(stem + ext, "");
    list += std::to_string(b + 1) + ",X," + name + "," + stem + "\r\n";
    if (b < s.boards) setup += "AREA " + std::to_string(b + 1) + " " + name + " 250/14\r\n";
  }
  WriteBytes(root + "/bbs/quorblst.bbs", list);
  WriteBytes(root + "/bbs/startup.bbs", "MESSAGE LINES 1000\r\n");
  std::string users = UserRecord("SYSOP", "pw") + UserRecord("Tarnwick", "secret");
  for (int u = 2; u < s.users; ++u) users += UserRecord(UserName(u), "pw");
  WriteBytes(root + "/bbs/users.bbs", users);
  WriteBytes(root + "/Tarnwick.cfg", setup);
}

void MakeCrashmailTree(const Shape& s, const std::string& root) {
  fs::remove_all(root);
  for (const char* d : {"in", "out", "tmp", "msg"}) fs::create_directories(root + "/" + d);
  std::vector<std::string> tags;
  for (int b = 0; b < s.boards; ++b) tags.push_back(Tag(b));
  const std::string prefs = bench::CrashmailPrefs(root, tags);
  WriteBytes(root + "/crashmail.prefs", prefs);
}

std::size_t TarnwickMessages(const Shape& s, const std::string& root) {
  std::size_t bytes = 0;
  for (int b = 0; b <= s.boards; ++b)
    bytes += fs::file_size(root + "/bbs/msg/" + (b < s.boards ? Tag(b) : "NETMAIL") + ".mes");
  return bytes / formats::kHeaderRecordSize;
}

}  // namespace

int main(int argc, char** argv) {
  Shape s;
  std::string layOut;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--messages") s.messages = std::atoi(value().c_str());
    else if (a == "--boards") s.boards = std::max(1, std::atoi(value().c_str()));
    else if (a == "--users") s.users = std::max(2, std::atoi(value().c_str()));
    else if (a == "--netmail") s.netmail = std::clamp(std::atoi(value().c_str()), 0, 100);
    else if (a == "--text") s.text = std::max(100, std::atoi(value().c_str()));
    else if (a == "--locking") s.locking = true;
    else if (a == "--binary") s.binary = value();
    else if (a == "--lay-out") layOut = value();
    else {
      std::fprintf(stderr, "scale_bench: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (!layOut.empty()) {
    MakeTarnwickTree(s, layOut, layOut + "/in");
    fs::create_directories(layOut + "/in");
    WritePackets(s, layOut + "/in");
    return 0;
  }
  std::string tmpl = (fs::temp_directory_path() / "scale-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 2;
  const std::string base = tmpl, packets = base + "/packets";
  fs::create_directories(packets);
  WritePackets(s, packets);
  std::printf("scale_bench: %d messages of %d bytes, %d boards, %d users, %d %% netmail%s, best of %d\n",
              s.messages, s.text, s.boards, s.users, s.netmail, s.locking ? ", U L" : "", kRepeats);
  const bool haveCrashmail = ::access(kCrashmail, X_OK) == 0;
  Timing tw, cm;
  int rc = 0;
  for (int r = 0; r < kRepeats; ++r) {
    const std::string root = base + "/bbs-tree";
    MakeTarnwickTree(s, root, packets);
    ::sync();
    std::vector<std::string> args = {s.binary, "U"};
    if (s.locking) args.push_back("L");
    const Timing t = RunChild(root, args);
    if (t.exitCode != 0 || TarnwickMessages(s, root) != static_cast<std::size_t>(s.messages)) {
      std::fprintf(stderr, "tarnwick U: exit %d, %zu messages stored\n", t.exitCode,
                   TarnwickMessages(s, root));
      rc = 1;
    }
    if (r == 0 || t.seconds < tw.seconds) tw.seconds = t.seconds;
    tw.maxRssKb = std::max(tw.maxRssKb, t.maxRssKb);
    if (!haveCrashmail) continue;
    const std::string cmRoot = base + "/crashmail";
    MakeCrashmailTree(s, cmRoot);
    for (const auto& e : fs::directory_iterator(packets))
      fs::copy_file(e.path(), cmRoot + "/in/" + e.path().filename().string());
    ::sync();
    const Timing c = RunChild(cmRoot, {kCrashmail, "SETTINGS", cmRoot + "/crashmail.prefs", "TOSSDIR",
                                       cmRoot + "/in", "NOSECURITY"});
    if (c.exitCode != 0 || CrashmailMessages(cmRoot) != static_cast<std::size_t>(s.messages)) {
      std::fprintf(stderr, "crashmail: exit %d, %zu messages tossed\n", c.exitCode,
                   CrashmailMessages(cmRoot));
      rc = 1;
    }
    if (r == 0 || c.seconds < cm.seconds) cm.seconds = c.seconds;
    cm.maxRssKb = std::max(cm.maxRssKb, c.maxRssKb);
  }
  std::printf("  tarnwick U   %8.3f s   peak RSS %6.1f MB\n", tw.seconds, static_cast<double>(tw.maxRssKb) / 1024.0);
  if (haveCrashmail) {
    std::printf("  crashmail    %8.3f s   peak RSS %6.1f MB\n", cm.seconds, static_cast<double>(cm.maxRssKb) / 1024.0);
    std::printf("  time ratio tarnwick / crashmail: %.2f\n", tw.seconds / cm.seconds);
  }
  fs::remove_all(base);
  return rc;
}
