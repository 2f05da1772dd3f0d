// Times `tarnwick U` on N echomail messages (about 1.5 KB of text each, in
// 20 areas, spread over 40 packets) unpacked into a fresh BBS tree, and
// Debian's crashmail tossing the same packets into *.MSG areas with dupe
// checking off, side by side. Tarnwick runs twice: logging its three lines
// per message to the screen (standard output to /dev/null, as for every
// program here), and with NOSCREEN, which logs nothing per message, as
// crashmail at log level 1 does; and once more with NOSCREEN on boards whose
// dupe base is full (every board's message-id file holds the 20,000 records
// of earlier messages that a run reads). Every run starts after the dirty data of
// the runs before it is written out, and the best of five runs counts.
// Prints messages per second and the peak resident memory of each program.
//
//   unpack_bench [N ...]      (default: 5000 20000)
//   unpack_bench --bundles [N ...]
//                             the same packets in ZIP bundles of 10 packets
//                             each (made with zip -j, as crashmail's ZIP
//                             packer makes them), which both programs
//                             unpack and toss (crashmail with unzip -j)
//   unpack_bench --lay-out DIR N [full]
//                             lays out the tree of N messages in DIR (the
//                             dupe bases full with `full`; the
//                             packets in DIR/in) and exits, for a run to
//                             be looked at (strace -c, perf) by hand

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_files.h"
#include "child_run.h"
#include "formats/message_ids.h"
#include "formats/state_records.h"
#include "formats/message_records.h"
#include "formats/user_records.h"
#include "formats/packet_codec.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;
using bench::RunChild;
using bench::Timing;
using bench::CrashmailMessages;
using bench::UserRecord;
using bench::WriteBytes;

constexpr int kAreas = 20;
constexpr int kPackets = 40;
constexpr int kRepeats = 5;
using bench::kCrashmail;


std::string Tag(int area) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "AREA%02d", area + 1);
  return buf;
}

// A message text of about 1.5 KB as echomail arrives: AREA line, MSGID,
// paragraphs of words, tear and origin lines, SEEN-BY and PATH.
std::string MessageText(int area, int n) {
  std::string t = "AREA:" + Tag(area) + "\r";
  t += "\x01MSGID: 250/14 " + std::to_string(10000000 + n) + "\r";
  bench::AppendWords(t, n, 1400);
  t += "\r\r--- Bench 1.0\r * Origin: Bench system (250/14)\r";
  t += "SEEN-BY: 250/1 250/14 251/1 251/2 252/7\r\x01PATH: 250/14\r";
  return t;
}

void PutWord(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

// Packets in a bundle, and the zip program that makes the bundles.
constexpr int kPacketsPerBundle = 10;
const char kZip[] = "/usr/bin/zip";
const char kUnzip[] = "/usr/bin/unzip";

// Writes the packets of N messages into `dir`; returns their total size.
std::size_t WritePackets(const std::string& dir, int messages) {
  std::size_t total = 0;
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
    formats::PacketHeaderBytes hb = formats::EncodePacketHeader(h);
    std::string bytes(hb.begin(), hb.end());
    const int count = messages / kPackets + (p < messages % kPackets ? 1 : 0);
    for (int i = 0; i < count; ++i, ++n) {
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
      bytes += std::string("All") + '\0' + "John Doe" + '\0' + "Subject " + std::to_string(n % 500) +
               '\0' + MessageText(n % kAreas, n) + '\0';
    }
    PutWord(bytes, 0);
    char name[32];
    std::snprintf(name, sizeof name, "%08x.pkt", 0x5a000000u + static_cast<unsigned>(p));
    WriteBytes(dir + "/" + name, bytes);
    total += bytes.size();
  }
  return total;
}

// A fresh BBS tree for Tarnwick under `root`, reading packets from `inbound`;
// with `quiet` the setup has NOSCREEN, so no line is logged per message.
void MakeTarnwickTree(const std::string& root, const std::string& inbound, bool quiet) {
  fs::remove_all(root);
  fs::create_directories(root + "/bbs/msg");
  fs::create_directories(root + "/out");
  std::string list, setup;
  setup += "QUORB_DIR " + root + "/bbs\r\nUSERS_DIR " + root + "/bbs\r\nINBOUND " + inbound +
           "\r\nOUTBOUND " + root + "/out\r\nUSER_PW secret\r\nORIGIN 250/1\r\nNOSETUP\r\n";
  if (quiet) setup += "NOSCREEN\r\n";
  for (int a = 0; a <= kAreas; ++a) {
    const std::string name = a < kAreas ? Tag(a) : "DUMP";
    const std::string stem = root + "/bbs/msg/" + name;
    for (const char* ext : {".lin", ".mes", ".ptr"}) WriteBytes(stem + ext, "");
    list += std::to_string(a + 1) + ",X," + name + "," + stem + "\r\n";
    setup += "AREA " + std::to_string(a + 1) + " " + name + (a < kAreas ? " 250/14" : "") + "\r\n";
  }
  WriteBytes(root + "/bbs/quorblst.bbs", list);
  WriteBytes(root + "/bbs/startup.bbs", "MESSAGE LINES 40\r\n");
  WriteBytes(root + "/bbs/users.bbs", UserRecord("SYSOP", "pw") + UserRecord("Tarnwick", "secret"));
  WriteBytes(root + "/Tarnwick.cfg", setup);
}

// Packs the packets of `dir` into bundles of kPacketsPerBundle packets
// (00000001.mo0, 00000002.mo0, ...) in place of the packets; returns the
// bundles' total size, 0 when zip failed.
std::size_t BundlePackets(const std::string& dir) {
  std::vector<std::string> packets;
  for (const auto& e : fs::directory_iterator(dir)) packets.push_back(e.path().filename().string());
  std::sort(packets.begin(), packets.end());
  std::size_t total = 0;
  for (std::size_t first = 0; first < packets.size(); first += kPacketsPerBundle) {
    char name[32];
    std::snprintf(name, sizeof name, "%08zx.mo0", first / kPacketsPerBundle + 1);
    std::vector<std::string> args = {kZip, "-q", "-j", dir + "/" + name};
    for (std::size_t i = first; i < std::min(packets.size(), first + kPacketsPerBundle); ++i)
      args.push_back(dir + "/" + packets[i]);
    if (RunChild(dir, args).exitCode != 0) return 0;
    for (std::size_t i = 4; i < args.size(); ++i) fs::remove(args[i]);
    total += fs::file_size(dir + "/" + name);
  }
  return total;
}

// Fills every area board's message-id file with the records of 20,000
// earlier messages (other MSGIDs than the packets'), as a board that has
// taken mail for weeks holds them.
void FillDupeBases(const std::string& root) {
  constexpr int kEarlier = 20000;
  for (int a = 0; a < kAreas; ++a) {
    std::string bytes;
    bytes.reserve(std::size_t{kEarlier} * formats::kMessageIdRecordSize);
    for (int i = 0; i < kEarlier; ++i) {
      formats::MessageIdRecord r;
      r.kind = formats::MessageIdKind::kImported;
      r.msgid = "250/14 e" + std::to_string(1000000 + i);
      r.msgidHash = formats::Fnv64(r.msgid.data(), r.msgid.size());
      r.dupeKey = formats::DupeKeyOf(Tag(a), r.msgid, {}, {});
      const formats::MessageIdBytes b = formats::EncodeMessageId(r);
      bytes.append(reinterpret_cast<const char*>(b.data()), b.size());
    }
    WriteBytes(root + "/bbs/msg/" + Tag(a) + ".mid", bytes);
  }
}

// A fresh crashmail setup under `root` with one *.MSG area per tag; with
// `bundles` it unpacks ZIP bundles with unzip.
void MakeCrashmailTree(const std::string& root, bool bundles) {
  fs::remove_all(root);
  for (const char* d : {"in", "out", "tmp", "msg"}) fs::create_directories(root + "/" + d);
  std::vector<std::string> tags;
  for (int a = 0; a < kAreas; ++a) tags.push_back(Tag(a));
  const std::string prefs = bench::CrashmailPrefs(
      root, tags,
      bundles ? std::string("PACKER \"ZIP\" \"") + kZip + " -j %a %f\" \"" + kUnzip + " -j -q %a\" \"PK\"\n"
              : std::string());
  WriteBytes(root + "/crashmail.prefs", prefs);
}

std::size_t TarnwickMessages(const std::string& root) {
  std::size_t bytes = 0;
  for (int a = 0; a <= kAreas; ++a)
    bytes += fs::file_size(root + "/bbs/msg/" + (a < kAreas ? Tag(a) : "DUMP") + ".mes");
  return bytes / formats::kHeaderRecordSize;
}

void Print(const char* who, int messages, const Timing& t) {
  std::printf("  %-12s %8.3f s %9.0f msg/s   peak RSS %6.1f MB\n", who, t.seconds,
              messages / t.seconds, static_cast<double>(t.maxRssKb) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 4 || (argc == 5 && std::string(argv[4]) == "full")) &&
      std::string(argv[1]) == "--lay-out") {
    const std::string root = argv[2];
    MakeTarnwickTree(root, root + "/in", false);
    if (argc == 5) FillDupeBases(root);
    fs::create_directories(root + "/in");
    WritePackets(root + "/in", std::atoi(argv[3]));
    return 0;
  }
  std::vector<int> sizes;
  const bool bundles = argc > 1 && std::string(argv[1]) == "--bundles";
  for (int i = bundles ? 2 : 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (bundles && (::access(kZip, X_OK) != 0 || ::access(kUnzip, X_OK) != 0)) {
    std::printf("zip or unzip is not installed (apt-get install zip unzip)\n");
    return 2;
  }
  if (sizes.empty()) sizes = {5000, 20000};
  std::string tmpl = (fs::temp_directory_path() / "unpack-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 2;
  const std::string base = tmpl;
  const bool haveCrashmail = ::access(kCrashmail, X_OK) == 0;
  if (!haveCrashmail) std::printf("crashmail is not installed (apt-get install crashmail): Tarnwick only\n");
  int rc = 0;

  for (int n : sizes) {
    const std::string packets = base + "/packets";
    fs::remove_all(packets);
    fs::create_directories(packets);
    std::size_t packetBytes = WritePackets(packets, n);
    std::printf("unpack_bench: %d messages in %d packets (%.1f MB), %d areas, best of %d\n", n,
                kPackets, static_cast<double>(packetBytes) / 1e6, kAreas, kRepeats);
    if (bundles) {
      const std::size_t bundleBytes = BundlePackets(packets);
      if (bundleBytes == 0) return 2;
      std::printf("  in %d ZIP bundles of %d packets (%.1f MB)\n", kPackets / kPacketsPerBundle,
                  kPacketsPerBundle, static_cast<double>(bundleBytes) / 1e6);
    }

    // Best time and highest peak memory of each program over the repeats.
    Timing loud, quiet, full, crash;
    auto keep = [](Timing& into, const Timing& t, bool first) {
      if (first || t.seconds < into.seconds) into.seconds = t.seconds;
      into.maxRssKb = std::max(into.maxRssKb, t.maxRssKb);
    };
    for (int r = 0; r < kRepeats; ++r) {
      for (int variant = 0; variant < 3; ++variant) {
        const bool noScreen = variant > 0;
        const std::string root = base + "/bbs-tree";
        // The bundles are removed once unpacked: each run gets a copy.
        const std::string inbound = bundles ? root + "/in" : packets;
        MakeTarnwickTree(root, inbound, noScreen);
        if (variant == 2) FillDupeBases(root);
        if (bundles) {
          fs::create_directories(inbound);
          for (const auto& e : fs::directory_iterator(packets))
            fs::copy_file(e.path(), inbound + "/" + e.path().filename().string());
        }
        ::sync();  // the writeback of earlier runs does not compete with this one
        Timing t = RunChild(root, {TARNWICK_BINARY, "U"});
        std::size_t stored = TarnwickMessages(root);
        if (t.exitCode != 0 || stored != static_cast<std::size_t>(n)) {
          std::fprintf(stderr, "tarnwick U: exit %d, %zu messages stored\n", t.exitCode, stored);
          rc = 1;
        }
        keep(variant == 0 ? loud : variant == 1 ? quiet : full, t, r == 0);
      }
      if (!haveCrashmail) continue;
      const std::string cm = base + "/crashmail";
      MakeCrashmailTree(cm, bundles);
      for (const auto& e : fs::directory_iterator(packets))
        fs::copy_file(e.path(), cm + "/in/" + e.path().filename().string());
      ::sync();
      Timing c = RunChild(cm, {kCrashmail, "SETTINGS", cm + "/crashmail.prefs", "TOSSDIR", cm + "/in",
                               "NOSECURITY"});
      std::size_t tossed = CrashmailMessages(cm);
      if (c.exitCode != 0 || tossed != static_cast<std::size_t>(n)) {
        std::fprintf(stderr, "crashmail: exit %d, %zu messages tossed\n", c.exitCode, tossed);
        rc = 1;
      }
      keep(crash, c, r == 0);
    }
    Print("tarnwick U", n, loud);
    Print("  NOSCREEN", n, quiet);
    Print("  dupes full", n, full);
    if (haveCrashmail) {
      Print("crashmail", n, crash);
      std::printf("  time ratio tarnwick / crashmail: %.2f (NOSCREEN %.2f)\n", loud.seconds / crash.seconds,
                  quiet.seconds / crash.seconds);
    }
  }
  fs::remove_all(base);
  return rc;
}
