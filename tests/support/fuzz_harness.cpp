#include "support/fuzz_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "config/areas.h"
#include "config/board_list.h"
#include "check/checker.h"
#include "program/command_line.h"
#include "program/main_sequence.h"
#include "run/run_context.h"
#include "run/stop.h"
#include "config/setup_reader.h"
#include "formats/bundle.h"
#include "pack/pack_run.h"
#include "platform/memory_file_system.h"
#include "support/bbs_tree.h"
#include "support/bundle_listing.h"
#include "support/fake_services.h"
#include "support/fixtures.h"
#include "support/invariants.h"
#include "support/memory_tree.h"
#include "unpack/unpack_run.h"

namespace tarnwick::testing {
namespace {

using platform::MemoryFileSystem;

// A small BBS that setup inputs can name through drive C:, in the fuzz
// directory. The current directory stays the root, where a run finds no
// BBS files, as in the directory a fuzzer is started from.
void LayOutBbs(MemoryFileSystem& files) {
  const std::string& dir = FuzzDirectory();
  files.AddFile(dir + "/quorblst.bbs",
                CrLf({"1,X,General,C:\\MSG\\GENERAL", "2,X,Netmail,C:\\MSG\\NET",
                      "300,X,Dump,C:\\MSG\\DUMP"}));
  files.AddFile(dir + "/startup.bbs", CrLf({"MESSAGE LINES 40"}));
  files.AddDirectory(dir + "/msg");
}

// The files every setup or board-list input starts from.
const MemoryFileSystem& SetupTree() {
  static const MemoryFileSystem tree = [] {
    MemoryFileSystem files;
    LayOutBbs(files);
    return files;
  }();
  return tree;
}

void Prepare(RunContext& ctx) {
  program::SetDefaults(ctx);
  platform::MapDrive(ctx.disk, 'C', FuzzDirectory());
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
  static const std::string dir = "/fuzz";
  return dir;
}

void FuzzSetupFile(const uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  FakeServices services;
  MemoryFileSystem ctxFiles;
  CopyFiles(SetupTree(), ctxFiles);
  ctxFiles.AddFile(FuzzDirectory() + "/Tarnwick.cfg", std::string(input));
  {
    RunContext ctx(services, ctxFiles);
    Prepare(ctx);
    try {
      config::ReadSetupFile(ctx);
    } catch (const RunStopped&) {
    }
    CheckTables(ctx.cfg);
  }
  {
    RunContext ctx(services, ctxFiles);
    Prepare(ctx);
    try {
      check::CheckSetupFile(ctx);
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
  MemoryFileSystem ctxFiles;
  CopyFiles(SetupTree(), ctxFiles);
  ctxFiles.AddFile(dir + "/quorblst.bbs", list);
  ctxFiles.AddFile(dir + "/startup.bbs", startup);
  FakeServices services;
  RunContext ctx(services, ctxFiles);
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

namespace {

// A fault the run left behind: the input that caused it is what the fuzzer
// keeps.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}

void Expect(const std::string& problem) {
  if (!problem.empty()) Fail(problem);
}

uint16_t WordOf(const std::string& b, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                               (static_cast<uint8_t>(b[at + 1]) << 8));
}

// ---- The BBS that inbound packets are unpacked into.

// Boards of the packet BBS with files: echo areas, the EMAIL board and the
// DUMP area (the board list also names board 4, whose files are missing).
// The host names are in lower case, the board list names them in upper case.
struct FuzzBoard {
  uint16_t number;
  const char* name;  // file name under pkt/msg
};
constexpr FuzzBoard kPacketBoards[] = {
    {1, "general"}, {2, "net"}, {3, "chat"}, {300, "dump"}};
constexpr uint16_t kPacketPacker = 2;  // TARNWICK is user 2 of users.bbs
constexpr uint16_t kPacketUsers = 3;

std::string PacketDir() { return FuzzDirectory() + "/pkt"; }
std::string BoardStem(const FuzzBoard& b) { return PacketDir() + "/msg/" + b.name; }

// The message every run finds on the general board, so threading has an
// earlier message to link to.
std::string EarlierHeader() {
  TestHeader h;
  h.from = "SYSOP";
  h.to = "ALL";
  h.subject = "Hello";
  h.deleted = 0;
  h.board = 1;
  h.firstLine = 0;
  h.lastLine = 1;
  return HeaderRecordBytes(h);
}

// The packet BBS as every run starts from it: the small BBS of the setup
// inputs, and under pkt the boards, the users, the setup file and an empty
// inbound directory.
const MemoryFileSystem& PacketTree() {
  static const MemoryFileSystem tree = [] {
    MemoryFileSystem files;
    LayOutBbs(files);
    for (const FuzzBoard& b : kPacketBoards) {
      const bool general = b.number == 1;
      std::string ptr;
      for (uint16_t u = 0; u < kPacketUsers; ++u) AppendWord(ptr, general && u == kPacketPacker);
      files.AddFile(BoardStem(b) + ".lin",
                    general ? LineRecordBytes("ORIGIN:250/14 ") + LineRecordBytes("Earlier text")
                            : "");
      files.AddFile(BoardStem(b) + ".mes", general ? EarlierHeader() : "");
      files.AddFile(BoardStem(b) + ".ptr", ptr);
    }
    const std::string dir = PacketDir();
    files.AddFile(dir + "/quorblst.bbs",
                  CrLf({"1,X,General,C:\\PKT\\MSG\\GENERAL", "2,X,Netmail,C:\\PKT\\MSG\\NET",
                        "3,X,Chat,C:\\PKT\\MSG\\CHAT", "4,X,Broken,C:\\PKT\\MSG\\NOFILES",
                        "300,X,Dump,C:\\PKT\\MSG\\DUMP"}));
    files.AddFile(dir + "/startup.bbs", CrLf({"MESSAGE LINES 6"}));
    files.AddFile(dir + "/users.bbs", UserRecord({"SYSOP", "x"}) +
                                          UserRecord({"JOHN SMITH", "y"}) +
                                          UserRecord({"TARNWICK", "secret"}));
    files.AddDirectory(dir + "/in");
    files.AddFile(dir + "/Tarnwick.cfg",
                  CrLf({"NOSETUP", "QUORB_DIR C:\\PKT", "USERS_DIR C:\\PKT", "INBOUND C:\\PKT\\IN",
                        "OUTBOUND C:\\PKT\\OUT", "USER_PW secret", "ORIGIN 250/1", "EMAIL 2",
                        "AREA 1 GENERAL", "AREA 3 FIDO_CHAT 250/14 15", "AREA 4 BROKEN",
                        "AREA 7 NOBOARD", "AREA 300 DUMP", "NAME John Smith:SYSOP",
                        "NAME Mary Jones:SYSOP", "NAME Tarnwick:FIDO GATE"}));
    return files;
  }();
  return tree;
}

// Reads the packet BBS's setup file once (from a copy of the tree); every
// run starts from a copy of the tables it gives.
const SetupConfig& PacketSetup() {
  static const SetupConfig cfg = [] {
    FakeServices services;
    MemoryFileSystem ctxFiles;
    CopyFiles(PacketTree(), ctxFiles);
    RunContext ctx(services, ctxFiles);
    Prepare(ctx);
    ctx.cfg.setupFileName = PacketDir() + "/Tarnwick.cfg";
    try {
      config::ReadSetupFile(ctx);
    } catch (const RunStopped&) {
      Fail("the packet BBS's setup file stops the run: " + services.screen);
    }
    return ctx.cfg;
  }();
  return cfg;
}

// How one unpack run of the input is set up.
struct PacketRun {
  uint64_t freeMemory;  // two thirds of it is the read buffer
  bool stripSeenBy = false;
  bool threads = false;
  bool locking = false;
  uint16_t maxMessageLines = 6;
};

// The board files after a run, for comparing runs.
std::string BoardBytes(const MemoryFileSystem& files) {
  std::string all;
  for (const FuzzBoard& b : kPacketBoards)
    for (const char* ext : {".lin", ".mes", ".ptr"})
      all += ReadFile(files, BoardStem(b) + ext) + '|';
  return all;
}

// What an unpack run must leave on every board, whatever the packet held:
// whole records; every header's lines written; the new messages' lines one
// after the other from the old end of the line file, each part beginning
// where the one before it ended; chains inside the board; the packer's
// pointer at the message count of a board that received mail.
void CheckPacketBoards(const MemoryFileSystem& files, bool threaded) {
  for (const FuzzBoard& b : kPacketBoards) {
    const std::string stem = BoardStem(b);
    const std::string lin = ReadFile(files, stem + ".lin"), mes = ReadFile(files, stem + ".mes"),
                      ptr = ReadFile(files, stem + ".ptr");
    if (lin.size() % 81 || mes.size() % 153)
      Fail(stem + ": part of a record (" + std::to_string(lin.size()) + " line bytes, " +
           std::to_string(mes.size()) + " header bytes)");
    Expect(CheckBoard(files, stem));
    const std::size_t oldHeaders = b.number == 1 ? 1 : 0, oldLines = b.number == 1 ? 2 : 0;
    const std::size_t headers = mes.size() / 153, lines = lin.size() / 81;
    if (headers < oldHeaders) Fail(stem + ": messages lost");
    if (headers == oldHeaders) {
      if (lines != oldLines) Fail(stem + ": lines without a message");
      continue;
    }
    std::size_t next = oldLines;
    for (std::size_t i = oldHeaders; i < headers; ++i) {
      const std::string rec = mes.substr(i * 153, 153);
      TestHeader h = ParseHeader(rec);
      if (h.firstLine != next)
        Fail(stem + ": message " + std::to_string(i + 1) + " starts at line " +
             std::to_string(h.firstLine) + ", not " + std::to_string(next));
      next = std::size_t{h.lastLine} + 1;
      if (h.deleted != 0 || h.date.size() != 8 || h.time.size() != 8 || h.subject.size() > 40 ||
          h.from.size() > 37 || h.to.size() > 37 || h.board != (b.number & 0xFF))
        Fail(stem + ": message " + std::to_string(i + 1) + " has a malformed header");
      if (!threaded && (h.replyTo > headers || h.nextReply > headers ||
                        (h.replyTo != 0 && h.replyTo != i) ||
                        (h.nextReply != 0 && h.nextReply != i + 2)))
        Fail(stem + ": message " + std::to_string(i + 1) + " chained outside its parts");
    }
    if (next != lines) Fail(stem + ": lines after the last message");
    if (WordOf(ptr, kPacketPacker * 2) != headers)
      Fail(stem + ": packer pointer " + std::to_string(WordOf(ptr, kPacketPacker * 2)) +
           " after " + std::to_string(headers) + " messages");
  }
}

// One unpack run of the packet on a fresh copy of the packet BBS; returns
// the board files it left.
std::string UnpackOnce(const std::string_view packet, const PacketRun& how) {
  MemoryFileSystem files;
  CopyFiles(PacketTree(), files);
  files.AddFile(PacketDir() + "/in/fuzz.pkt", std::string(packet));
  FakeServices services;
  services.freeMemory = how.freeMemory;
  RunContext ctx(services, files);
  Prepare(ctx);
  ctx.cfg = PacketSetup();
  ctx.cfg.stripSeenBy = how.stripSeenBy;
  ctx.cfg.buildThreads = how.threads;
  ctx.cfg.fileLocking = how.locking;
  ctx.cfg.maxMessageLines = how.maxMessageLines;
  ctx.cfg.unpackMode = true;
  ctx.packerUserNumber = kPacketPacker;
  try {
    unpack::UnpackMailPackets(ctx);
  } catch (const RunStopped&) {
    // A packet shorter than its header ends the run; the boards must be
    // whole all the same.
  }
  program::ExitRoutine(ctx);
  CheckPacketBoards(files, how.threads);
  return BoardBytes(files);
}

// ---- A damaged message base exported by the pack run.

std::string BaseDir() { return FuzzDirectory() + "/base"; }

// The message base's BBS as every input starts from it: the small BBS of
// the setup inputs, and under base the board list, the setup file and an
// empty outbound directory; each input adds the board files.
const MemoryFileSystem& BaseTree() {
  static const MemoryFileSystem tree = [] {
    MemoryFileSystem files;
    LayOutBbs(files);
    const std::string dir = BaseDir();
    files.AddFile(dir + "/quorblst.bbs",
                  CrLf({"1,X,Chat,C:\\BASE\\ECHO", "2,X,Netmail,C:\\BASE\\NET"}));
    files.AddFile(dir + "/startup.bbs", CrLf({"MESSAGE LINES 40"}));
    files.AddDirectory(dir + "/out");
    files.AddFile(dir + "/Tarnwick.cfg",
                  CrLf({"NOSETUP", "QUORB_DIR C:\\BASE", "OUTBOUND C:\\BASE\\OUT", "USER_PW secret",
                        "ORIGIN 250/1", "EMAIL 2", "AREA 1 FIDO_CHAT 250/14 15 260/3",
                        "NAME John Smith:SYSOP"}));
    return files;
  }();
  return tree;
}

const SetupConfig& BaseSetup() {
  static const SetupConfig cfg = [] {
    FakeServices services;
    MemoryFileSystem ctxFiles;
    CopyFiles(BaseTree(), ctxFiles);
    RunContext ctx(services, ctxFiles);
    Prepare(ctx);
    ctx.cfg.setupFileName = BaseDir() + "/Tarnwick.cfg";
    try {
      config::ReadSetupFile(ctx);
    } catch (const RunStopped&) {
      Fail("the message base's setup file stops the run: " + services.screen);
    }
    return ctx.cfg;
  }();
  return cfg;
}

}  // namespace

void FuzzPacket(const uint8_t* data, std::size_t size) {
  const std::string_view packet(reinterpret_cast<const char*>(data), size);
  // A buffer of 65,500 bytes and one of 64: the messages that span fills of
  // the small buffer must come out exactly as from the large one.
  const std::string whole = UnpackOnce(packet, {200000});
  if (UnpackOnce(packet, {97}) != whole) Fail("a small read buffer stores the packet differently");
  // Seen-by lines stripped, threads built, records locked, and a part size
  // from the input (0 and 1 included).
  UnpackOnce(packet, {1000, true, true, true, static_cast<uint16_t>(size % 8)});
}

void FuzzMessageBase(const uint8_t* data, std::size_t size) {
  // Ten control bytes: flags, packer user, selective first and last, then
  // the lengths of the header, line and pointer files; what follows them is
  // an outbound packet already waiting for 250/14 (none when empty).
  std::string in(reinterpret_cast<const char*>(data), size);
  in.resize(std::max<std::size_t>(in.size(), 10), '\0');
  const uint8_t flags = static_cast<uint8_t>(in[0]);
  std::size_t at = 10;
  auto segment = [&](std::size_t lengthAt) {
    std::size_t n = std::min<std::size_t>(WordOf(in, lengthAt), in.size() - at);
    std::string s = in.substr(at, n);
    at += n;
    return s;
  };
  const std::string mes = segment(4), lin = segment(6), ptr = segment(8);
  const std::string waiting = in.substr(at);

  const std::string dir = BaseDir();
  const SetupConfig& setup = BaseSetup();
  MemoryFileSystem files;
  CopyFiles(BaseTree(), files);
  const std::string waitingPath = dir + "/out/00FA000E.out";
  if (!waiting.empty()) files.AddFile(waitingPath, waiting);
  for (const char* stem : {"/echo", "/net"}) {
    files.AddFile(dir + stem + ".mes", mes);
    files.AddFile(dir + stem + ".lin", lin);
    files.AddFile(dir + stem + ".ptr", ptr);
  }

  FakeServices services;
  RunContext ctx(services, files);
  Prepare(ctx);
  ctx.cfg = setup;
  ctx.cfg.packMode = true;
  ctx.cfg.properNames = flags & 1;
  ctx.cfg.fileLocking = flags & 2;
  if (flags & 4) {
    ctx.cfg.packBoardNumber = flags & 8 ? 2 : 1;
    ctx.cfg.packFirstIndex = static_cast<int16_t>(static_cast<uint8_t>(in[2]));
    ctx.cfg.packLastIndex = static_cast<int16_t>(static_cast<uint8_t>(in[3]));
  }
  ctx.packerUserNumber = static_cast<uint8_t>(in[1]) % 4;
  try {
    pack::PackMessageBases(ctx);
  } catch (const RunStopped&) {
    // A damaged base may end the run (a line past the end of the line
    // file); what was written must be whole all the same.
  }
  program::ExitRoutine(ctx);

  if (!waiting.empty()) {
    // The writer extends a waiting packet that has room for its header and
    // ends in EndOfPacket, and leaves any other alone. What it adds must be
    // whole messages and EndOfPacket; what was there is not checked.
    const std::string after = ReadFile(files, waitingPath);
    const std::size_t kept = waiting.size() - 2;
    const bool extendable = waiting.size() >= 60 && waiting[kept] == 0 && waiting[kept + 1] == 0;
    if (!extendable) {
      if (after != waiting) Fail("a damaged packet was changed");
    } else if (after.compare(0, kept, waiting, 0, kept) != 0) {
      Fail("a waiting packet lost its messages");
    } else {
      Expect(CheckPacket(waiting.substr(0, 58) + after.substr(kept)));
    }
    files.nodes.erase(files.Normalise(waitingPath));
  }
  Expect(CheckOutbound(files, dir + "/out"));
  for (const char* stem : {"/echo", "/net"}) {
    if (ReadFile(files, dir + stem + ".lin") != lin) Fail("the pack run changed a line file");
    if (ReadFile(files, dir + stem + ".mes").size() != mes.size())
      Fail("the pack run changed the size of a header file");
    if (ReadFile(files, dir + stem + ".ptr").size() != ptr.size())
      Fail("the pack run changed the size of a pointer file");
  }
}

}  // namespace tarnwick::testing

namespace tarnwick::testing {
namespace {

// Bytes a bundle input may unpack to before the harness stops reading it:
// a small input can inflate to far more, and time is all that would cost.
constexpr uint64_t kMaxUnpacked = 16u << 20;

// How a bundle read went, entry by entry, as one text.
struct BundleRead {
  std::string described;
  bool capped = false;  // kMaxUnpacked was reached
};

// A result's promises: a reason exactly when it failed, printable ASCII.
void CheckResult(const formats::BundleResult& r) {
  if (r.ok() != r.reason.empty()) Fail("a bundle result with a reason that does not fit: " + r.reason);
  for (unsigned char c : r.reason)
    if (c < 32 || c > 126) Fail("a bundle reason that is not printable ASCII");
  if (r.status == formats::BundleStatus::kReadError && !r.restLost)
    Fail("a failed read that does not end the bundle");
}

std::string Described(const formats::BundleResult& r) {
  return "[" + std::to_string(static_cast<int>(r.status)) + (r.restLost ? " lost " : " ") +
         r.reason + "]";
}

// Reads every entry of the bundle to its end: raw pieces, or for a packet
// entry `asPacket` through a PacketInput, message by message as the unpack
// run reads it.
BundleRead ReadBundle(platform::File& file, bool asPacket) {
  BundleRead read;
  formats::BundleReader reader;
  const formats::BundleResult opened = reader.TryOpen(formats::ReadAtOf(file), file.sizeAtOpen);
  CheckResult(opened);
  read.described = Described(opened);
  if (!opened.ok()) {
    formats::BundleEntry none;
    if (reader.NextEntry(none) || !reader.NextPiece().empty()) Fail("a bundle that failed to open reads on");
    return read;
  }
  uint64_t unpacked = 0;
  formats::BundleEntry entry;
  while (reader.NextEntry(entry)) {
    read.described += "\n" + std::to_string(entry.index) + " " + formats::EscapedEntryName(entry.name) +
                      (entry.isPacket ? " packet" : "");
    uint64_t bytes = 0;
    if (asPacket && entry.isPacket) {
      formats::PacketInput in = reader.EntryInput();
      in.fill = [&] {
        if (unpacked > kMaxUnpacked) return std::span<const uint8_t>();
        const std::span<const uint8_t> piece = reader.NextPiece();
        unpacked += piece.size();
        return piece;
      };
      formats::PackedMessage m;
      while (!formats::AtEndOfInput(in)) {
        if (formats::PeekPacketByte(in) == formats::kMessageStart)
          formats::ReadPackedMessage(in, formats::kMaxStoredText, m);
        else
          formats::ReadPacketByte(in);
      }
      bytes = formats::InputOffset(in);
    } else {
      for (auto piece = reader.NextPiece(); !piece.empty(); piece = reader.NextPiece()) {
        bytes += piece.size();
        unpacked += piece.size();
        if (unpacked > kMaxUnpacked) break;
      }
    }
    if (unpacked > kMaxUnpacked) {
      read.capped = true;
      return read;
    }
    CheckResult(reader.result());
    read.described += " " + std::to_string(bytes) + " " + Described(reader.result());
  }
  CheckResult(reader.result());
  if (reader.result().ok() == reader.result().restLost) Fail("a bundle's end that does not fit");
  read.described += "\nend " + Described(reader.result());
  formats::BundleEntry after;
  if (!reader.result().ok() && (reader.NextEntry(after) || !reader.NextPiece().empty()))
    Fail("a bundle reads on after it was lost");
  return read;
}

}  // namespace

void FuzzBundle(const uint8_t* data, std::size_t size) {
  MemoryFileSystem files;
  const std::string path = FuzzDirectory() + "/in/0A1B0001.MO0";
  files.AddFile(path, std::string(reinterpret_cast<const char*>(data), size));
  platform::Disk disk{&files, {}};
  platform::File file;
  if (platform::OpenReadOnly(disk, path, file)) Fail("the bundle input cannot be opened");
  // Read raw and read as packets, the bundle reads the same.
  const BundleRead raw = ReadBundle(file, false);
  const BundleRead packets = ReadBundle(file, true);
  if (!raw.capped && !packets.capped && raw.described != packets.described)
    Fail("a bundle reads differently through a PacketInput:\n" + raw.described + "\n--\n" +
         packets.described);
  // Listed, its entries passed over unread. (A damaged ZIP may list
  // otherwise than it reads: libarchive finds the next header another way
  // when it passes over an entry whose size its local header leaves open.)
  std::vector<formats::BundleEntry> listed;
  CheckResult(ListBundle(formats::ReadAtOf(file), file.sizeAtOpen, listed));
}

}  // namespace tarnwick::testing
