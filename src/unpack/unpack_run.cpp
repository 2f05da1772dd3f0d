#include "unpack/unpack_run.h"

#include <algorithm>
#include <map>
#include <array>
#include <optional>
#include <string_view>
#include <set>
#include <string>

#include "bbsfiles/board.h"
#include "bbsfiles/open_boards.h"
#include "bbsfiles/run_state.h"
#include "bbsfiles/users.h"
#include "config/board_list.h"
#include "formats/message_records.h"
#include "formats/state_records.h"
#include "platform/dos_errors.h"
#include "platform/text.h"
#include "run/log.h"
#include "run/run_context.h"
#include "run/stop.h"
#include "platform/files.h"
#include "threading/threading.h"
#include "unpack/bundles.h"
#include "unpack/import.h"
#include "unpack/packet_reader.h"
#include "unpack/trust.h"

namespace tarnwick::unpack {
namespace {

using platform::NumberText;

// Closes the packet being read however the run leaves the loop over the
// packets, a stop included.
struct OpenPacketGuard {
  PacketReader& reader;
  ~OpenPacketGuard() { platform::Close(reader.file); }
};

void LogPacketHeader(RunContext& ctx, const formats::PacketHeaderBytes& bytes) {
  const formats::PacketHeader h = formats::DecodePacketHeader(bytes);
  LogLine(ctx, "  --Orig: " + NumberText(h.origNet) + "/" + NumberText(h.origNode) +
                   "; Dest: " + NumberText(h.destNet) + "/" + NumberText(h.destNode) +
                   "; Product: " + NumberText(h.prodCode));
}

// Where the reading of a packet begins, and what of it is to be stored.
struct PacketPlan {
  uint32_t ordinal = 0;  // the first message read
  uint64_t offset = formats::kPacketHeaderSize;
  // Only the messages an earlier run could not store are stored (the
  // packet was read whole before).
  const std::set<uint32_t>* onlyThese = nullptr;
  // The reading goes on where an earlier run found the file cut short.
  bool afterCut = false;
};

// The first bytes of a packet and what they make it: false when there are
// fewer than its header.
bool TryIdentifyPacket(platform::File& file, const std::string& name,
                       std::array<uint8_t, formats::kPacketHashBytes>& start,
                       formats::PacketIdentity& id, int& err) {
  std::size_t got = 0;
  const uint64_t size = file.sizeAtOpen;
  err = platform::ReadSomeAt(file, 0, start.data(), std::min<uint64_t>(size, start.size()), got);
  if (err || got < formats::kPacketHeaderSize) return false;
  id = {name, size, formats::Fnv64(start.data(), got)};
  return true;
}

// The parts of the interrupted message that are on its board, when its
// packet is gone: the headers from the first index the slot gives on that
// name lines of the message's own region, which only it wrote. The
// packer's pointer is moved past them where it stands at them.
void PassStoredParts(RunContext& ctx, const formats::UnpackSlot& slot) {
  bbs::Board board;
  if (!board.Open(ctx, slot.stem)) return;
  const uint32_t count = board.HeaderCount();
  for (uint32_t index = slot.firstHeader; index < count; ++index) {
    const bbs::HeaderRead h = board.TryReadHeader(index);
    if (h.result == 0 && h.header.firstLine >= slot.firstLine &&
        h.header.lastLine < slot.firstLine + slot.records && h.header.firstLine <= h.header.lastLine)
      MovePointerPast(ctx, board, nullptr, index);
  }
  board.Close();
}

// The hold packet of one inbound packet: the messages of it that their
// boards could not take, as a packet of their own in the folder "hold" of
// the inbound directory, under the inbound packet's header. It is a whole
// packet after every message written to it, and is made with the first.
struct HeldMail {
  std::string packetName;                   // the inbound packet's
  formats::PacketHeaderBytes header{};      // and its header
  std::string path;                         // the hold packet, once made
  platform::File file;
  uint64_t size = 0;                        // its bytes, the end mark included
  std::map<std::string, uint32_t> counts;   // messages held, by area
};

// The name of a hold packet for `packet` that no file has yet.
std::string FreeHoldName(RunContext& ctx, const std::string& dir, const std::string& packet) {
  std::string stem = packet;
  if (stem.size() > 4 && platform::UpperCase(stem.substr(stem.size() - 4)) == ".PKT")
    stem.resize(stem.size() - 4);
  if (stem.size() > 40) stem.resize(40);
  for (int n = 0;; ++n) {
    const std::string name = n == 0 ? stem + ".pkt" : stem + "_" + NumberText(n) + ".pkt";
    if (!platform::FileExists(ctx.disk, dir + name)) return name;
  }
}

void MakeHoldPacket(RunContext& ctx, HeldMail& held, bbs::StateFile* state) {
  const std::string dir = ctx.cfg.inboundDir + kHoldFolder + "/";
  if (!platform::IsDirectory(ctx.disk, dir))
    CheckIo(platform::MakeDirectory(ctx.disk, dir), "making the folder " + dir);
  const std::string name = FreeHoldName(ctx, dir, held.packetName);
  held.path = dir + name;
  if (state && state->Grouping()) {
    // On the disk before the file is: a run after a crash removes it.
    state->EnsureGroup();
    formats::StateRecord r;
    r.kind = formats::StateRecordKind::kHoldStart;
    r.packet.name = name;
    r.created = true;
    state->Append(r);
    state->Sync();
  }
  CheckIo(platform::CreateNew(ctx.disk, held.path, held.file), "making the hold packet " + held.path);
  std::vector<uint8_t> bytes(held.header.begin(), held.header.end());
  bytes.push_back(0);
  bytes.push_back(0);
  CheckFileIo(platform::WriteAt(held.file, 0, bytes.data(), bytes.size()), held.file, "writing");
  held.size = bytes.size();
}

// Copies the packed message at [from, to) of the packet into its hold
// packet, with the end mark after it.
void HoldMessage(RunContext& ctx, HeldMail& held, bbs::StateFile* state, platform::File& packet,
                 uint64_t from, uint64_t to, const std::string& area) {
  std::vector<uint8_t> bytes(static_cast<std::size_t>(to - from) + 2, 0);
  CheckFileIo(platform::ReadAt(packet, from, bytes.data(), bytes.size() - 2), packet, "reading");
  if (!platform::IsOpen(held.file)) MakeHoldPacket(ctx, held, state);
  CheckFileIo(platform::WriteAt(held.file, held.size - 2, bytes.data(), bytes.size()), held.file,
              "writing");
  held.size += bytes.size() - 2;
  ++held.counts[area.empty() ? std::string("netmail") : "area " + area];
}

// Closes the hold packet, synced, with a line for each area whose messages
// it holds.
void CloseHoldPacket(RunContext& ctx, HeldMail& held) {
  if (!platform::IsOpen(held.file)) return;
  for (const auto& [area, count] : held.counts)
    ErrorLine(ctx, "  " + NumberText(count) + " message(s) for " + area + " held in " + held.path +
                       " (why: the lines above); move that packet into the inbound directory to "
                       "toss them again");
  CheckFileIo(platform::Sync(held.file), held.file, "syncing");
  CheckIo(platform::Close(held.file), "closing " + held.path);
  CheckIo(platform::SyncDirectoryOf(ctx.disk, held.path), "syncing the folder of " + held.path);
}

// Makes durable every board the run wrote since the last time, through the
// boards the run keeps open.
void SyncWrittenBoards(RunContext& ctx, bbs::OpenBoards& open, DupeBase* dupes = nullptr) {
  if (dupes) WritePendingIds(ctx, *dupes);
  std::vector<std::string> stems;
  if (open.touched())
    for (bbs::TouchedBoard& t : open.touched()->list)
      if (t.written) {
        stems.push_back(t.areaFileName);
        t.written = false;
      }
  // Many boards: the file systems that hold them are synced whole, one
  // wait for each instead of one for every few boards.
  constexpr std::size_t kManyBoards = 8;
  if (stems.size() > kManyBoards) {
    std::set<std::string> directories;
    for (const std::string& stem : stems) {
      const std::size_t end = stem.find_last_of("/\\:");
      if (!directories.insert(end == std::string::npos ? std::string() : stem.substr(0, end)).second)
        continue;
      CheckIo(platform::SyncFileSystemOf(ctx.disk, stem), "syncing the file system of " + stem);
    }
    return;
  }
  // A few boards at a time, synced together (no more than are kept open
  // at once).
  const std::size_t atOnce = std::min<std::size_t>(8, open.limit());
  for (std::size_t first = 0; first < stems.size(); first += atOnce) {
    std::vector<platform::File*> files;
    for (std::size_t i = first; i < std::min(first + atOnce, stems.size()); ++i) {
      bbs::Board* board = open.Get(ctx, stems[i]);
      if (!board)
        Halt(ctx, "  ERROR: the board " + stems[i] + " written by this run does not open again; "
                  "Tarnwick halts!");
      board->AddFiles(files);
    }
    platform::File* failed = nullptr;
    if (const int err = platform::SyncAll(files, failed)) CheckFileIo(err, *failed, "syncing");
  }
}

// Renames a packet refused whole in place, so that it no longer ends in
// ".pkt", with a line that says why and where it is kept.
void RefusePacket(RunContext& ctx, const std::string& name, const PacketCheck& check) {
  const std::string& dir = ctx.cfg.inboundDir;
  std::string stem = name;
  if (stem.size() > 4 && platform::UpperCase(stem.substr(stem.size() - 4)) == ".PKT")
    stem.resize(stem.size() - 4);
  const char* ext = RefusedExtension(check.trust);
  std::string kept;
  for (int n = 0;; ++n) {
    kept = n == 0 ? stem + ext : stem + "_" + NumberText(n) + ext;
    if (!platform::FileExists(ctx.disk, dir + kept)) break;
  }
  if (const int err = platform::RenameFile(ctx.disk, dir + name, dir + kept)) {
    ErrorLine(ctx, "  Packet " + dir + name + " refused: " + check.why + "; error " +
                       NumberText(err) + " renaming it, left as it is");
    return;
  }
  ErrorLine(ctx, "  Packet " + dir + name + " refused: " + check.why + "; kept as " + dir + kept);
}

// How the reading of a packet ended.
enum class PacketStop {
  kEndMark,    // its end mark was read: the packet is whole
  kCut,        // the file ends before the end mark: the rest waits
  kReadError,  // a read failed
};

// Where the reading of a packet stopped: the next message's place in it and
// where it begins.
struct PacketProgress {
  PacketStop stop = PacketStop::kEndMark;
  uint32_t ordinal = 0;
  uint64_t offset = 0;
  // A message was held or passed over, or the packet was not read to its
  // end: the run ends with exit code 1.
  bool failed = false;
};

// The bytes that stand before every packed message but the first: the NUL
// that ends the text before it, and the message type 2 as a 16-bit word.
constexpr std::string_view kMessageJoint{"\0\2\0", 3};

// Where the next message begins at or after `from` in the file (the place of
// its type word), reading through the reader's buffer; nothing when no
// message follows.
std::optional<uint64_t> FindNextMessage(PacketReader& reader, uint64_t from) {
  std::vector<uint8_t>& block = reader.buffer;
  for (uint64_t at = from;;) {
    std::size_t got = 0;
    if (platform::ReadSomeAt(reader.file, at, block.data(), block.size(), got) != 0 ||
        got < kMessageJoint.size())
      return std::nullopt;
    const std::string_view bytes(reinterpret_cast<const char*>(block.data()), got);
    const std::size_t hit = bytes.find(kMessageJoint);
    if (hit != std::string_view::npos) return at + hit + 1;
    if (got < block.size()) return std::nullopt;
    at += got - (kMessageJoint.size() - 1);  // a joint across two blocks is found
  }
}

// The name of a field that has no end.
const char* FieldName(formats::FieldFault fault) {
  switch (fault) {
    case formats::FieldFault::kTo: return "toUserName";
    case formats::FieldFault::kFrom: return "fromUserName";
    case formats::FieldFault::kSubject: return "subject";
    case formats::FieldFault::kNone: break;
  }
  return "";
}

// Before the first message of a packet is stored, the state learns the ends
// of every board that the packet's whole messages may go to (their areas'
// boards, and for netmail or an area not carried here the EMAIL and DUMP
// boards), in one sync: a board is then written without a sync of its own
// first. What the read stops at is the main reading's to report.
void NoteBoardsOfPacket(RunContext& ctx, PacketReader& reader, formats::PackedMessage& message,
                        bbs::StateFile& state, uint64_t offset, bbs::OpenBoards& boards) {
  const SetupConfig& cfg = ctx.cfg;
  std::set<uint16_t> numbers;
  CheckFileIo(platform::Seek(reader.file, offset), reader.file, "positioning");
  formats::PacketInput in = StartPacket(reader);
  ImportState s;
  const bool hasDump = cfg.dumpArea && *cfg.dumpArea < cfg.areaTable.size();
  const uint16_t dump = hasDump ? cfg.areaTable[*cfg.dumpArea].board : 0;
  while (!formats::AtEndOfInput(in) && formats::PeekPacketByte(in) == formats::kMessageStart) {
    const formats::PacketEnd end = formats::ReadPackedMessage(in, formats::kMaxStoredText, message);
    if (reader.readError != 0 || end != formats::PacketEnd::kNone ||
        message.fault != formats::FieldFault::kNone)
      break;
    BeginText(s, message.text);
    const AreaEntry* area = ReadAreaLine(s) ? config::FindArea(cfg, s.areaTag) : nullptr;
    if (area) {
      numbers.insert(area->board);
      continue;
    }
    if (!s.hasAreaLine && cfg.emailBoard != 0) numbers.insert(cfg.emailBoard);
    if (hasDump) numbers.insert(dump);
  }
  // A read that failed here is tried again, and reported, by the reading
  // that stores the messages.
  reader.readError = 0;
  bool noted = false;
  for (uint16_t number : numbers) {
    const BoardEntry* entry = config::FindBoard(cfg, number);
    if (!entry) continue;
    // A board the group knows already is not opened.
    const std::string stem = entry->areaFileName.substr(0, formats::state_record::kStemCapacity);
    if (const bbs::TouchedBoard* known = bbs::FindTouched(*boards.touched(), stem);
        known && known->started)
      continue;
    // Opened as the storing will want it: it stays open for it.
    bbs::Board* board = boards.Get(ctx, stem, true);
    if (!board) continue;
    bbs::TouchedBoard* touched = boards.TouchedOf(*board);
    if (!touched || !touched->started) {
      NoteBoardStart(ctx, state, *board, touched, board->LineCountKnown(), board->HeaderCountKnown(),
                     false);
      noted = true;
    }
  }
  if (noted) state.Sync();
}

// The packet a message is read from, and what its reading keeps.
struct MessageSource {
  PacketReader& reader;
  bbs::StateFile* state;
  const formats::PacketIdentity& id;
  const std::string& path;
  HeldMail& held;
  MessageOrigin& origin;  // where the message stands in the packet
  ImportState& work;
};

// Stores a whole message that the reading wants (the one at origin.offset,
// ending at `end`), or holds it in the hold packet with its line: one that
// this system does not take from this sender, one whose text is longer than
// any board holds (`textCut`), or one its board cannot take. False when it
// is held.
bool TakeMessage(RunContext& ctx, const MessageSource& from, formats::MessageHeader& header,
                 const formats::PackedMessage& message, const formats::PacketHeader& packetHeader,
                 bool textCut, uint64_t end) {
  std::string area;
  const std::string refusal = textCut ? std::string("its text is longer than any board holds")
                                      : MessageRefusal(ctx.cfg, packetHeader, message, area);
  if (!refusal.empty()) {
    // Not for a board of this system from this sender: it waits in the
    // hold packet, with its reason.
    ErrorLine(ctx, "  Message " + NumberText(from.origin.ordinal + 1) + " of " + from.path +
                       " held: " + refusal);
    HoldMessage(ctx, from.held, from.state, from.reader.file, from.origin.offset, end, area);
    return false;
  }
  if (ImportMessage(ctx, header, message, from.origin, nullptr, &from.work) !=
      StoreResult::kNotStored)
    return true;
  // The board cannot take it: it waits in the hold packet, and the inbound
  // packet counts as handled.
  HoldMessage(ctx, from.held, from.state, from.reader.file, from.origin.offset, end,
              from.work.areaTag);
  return false;
}

// Reads one open packet from the plan's message on and stores its messages
// that the file holds whole. A damaged message (a field without its end, a
// message type other than 2, bytes that begin no message) is passed over
// with its line, and the reading goes on from the next message that can be
// found. Returns where and how the reading stopped.
PacketProgress ReadPacketMessages(RunContext& ctx, PacketReader& reader,
                                  formats::PackedMessage& message, bbs::StateFile* state,
                                  const formats::PacketIdentity& id,
                                  const std::set<uint32_t>& pending, const PacketPlan& plan,
                                  const std::string& path, HeldMail& held, DupeBase* dupes,
                                  bbs::UserNames* users, bbs::OpenBoards& boards) {
  const formats::PacketHeader packetHeader = formats::DecodePacketHeader(held.header);
  uint64_t base = plan.offset;  // where the input in hand begins in the file
  CheckFileIo(platform::Seek(reader.file, base), reader.file, "positioning");
  formats::PacketInput in = StartPacket(reader);
  MessageOrigin origin{state, id, plan.ordinal, plan.offset,
                       {ctx.cfg.stripSeenBy, ctx.cfg.maxMessageLines}, dupes, users, &boards};
  ImportState work;
  bool failed = false;  // a message was not stored, or the packet not read to its end
  auto stop = [&](PacketStop how) {
    return PacketProgress{how, origin.ordinal, origin.offset, failed};
  };
  auto damaged = [&](const std::string& line) {
    ErrorLine(ctx, line);
    failed = true;
  };
  // Goes on from the next message after the damaged bytes at origin.offset;
  // false when none follows.
  auto resync = [&]() {
    const std::optional<uint64_t> next = FindNextMessage(reader, origin.offset + 1);
    if (!next) return false;
    base = *next;
    CheckFileIo(platform::Seek(reader.file, base), reader.file, "positioning");
    in = StartPacket(reader);
    return true;
  };
  for (;;) {
    origin.offset = base + formats::InputOffset(in);
    if (formats::AtEndOfInput(in)) break;
    const uint8_t first = formats::PeekPacketByte(in);
    if (first == formats::kNul) {
      // The end mark, a 16-bit zero: its first byte ends the packet,
      // whatever follows, once the file holds the whole mark.
      formats::ReadPacketByte(in);
      if (formats::AtEndOfInput(in)) break;
      LogLine(ctx, "  *** End of Messages ***");
      return stop(PacketStop::kEndMark);
    }
    if (first == formats::kMessageStart) {
      formats::MessageHeader header = formats::NewMessageHeader();
      bool textCut = false;
      const formats::PacketEnd end = ReadPackedMessage(ctx, reader, in, header, message, &textCut);
      if (reader.readError != 0) break;
      if (message.fault != formats::FieldFault::kNone) {
        damaged("  Message " + NumberText(origin.ordinal + 1) + " of " + path +
                " is damaged: its " + FieldName(message.fault) +
                " has no end within its size; NOT stored, the packet is read on from the next "
                "message");
      } else if (end != formats::PacketEnd::kNone) {
        // The file ends inside the message: perhaps a packet that is still
        // being written. Nothing of the message is stored.
        ErrorLine(ctx, "  Packet " + path + " ends inside message " +
                           NumberText(origin.ordinal + 1) + "; the rest waits");
        failed = true;
        return stop(PacketStop::kCut);
      } else {
        const bool wanted = !plan.onlyThese || plan.onlyThese->count(origin.ordinal) != 0;
        if (wanted &&
            !TakeMessage(ctx, {reader, state, id, path, held, origin, work}, header, message,
                         packetHeader, textCut, base + formats::InputOffset(in)))
          failed = true;
        if (wanted && state && pending.count(origin.ordinal) != 0)
          state->Append(bbs::PacketRecord(formats::StateRecordKind::kStoredAfter, id, origin.ordinal));
        ++origin.ordinal;
        continue;
      }
      ++origin.ordinal;
    } else {
      damaged("  Packet " + path + " holds no message where message " +
              NumberText(origin.ordinal + 1) +
              " should begin; the packet is read on from the next message");
    }
    // What follows the damage holds no further message: the packet ends
    // there, as far as it can be read.
    if (!resync()) {
      LogLine(ctx, "  *** End of Messages ***");
      return stop(PacketStop::kEndMark);
    }
  }
  if (reader.readError != 0) {
    ErrorLine(ctx, "  Error " + platform::RightAligned(reader.readError, 3) + " reading PF " + path +
                       "; the rest of the packet file NOT read!");
    failed = true;
    return stop(PacketStop::kReadError);
  }
  // The file ends where a message or the end mark should begin.
  ErrorLine(ctx, "  Packet " + path + " ends after message " + NumberText(origin.ordinal) +
                     ", before its end mark; the rest waits");
  failed = true;
  return stop(PacketStop::kCut);
}

// ReadPacketMessages as one stretch of the boards kept open: with L each
// board is looked at again before the packet's first message for it, and
// what the run keeps for the boards is written when the packet is read.
PacketProgress UnpackPacket(RunContext& ctx, PacketReader& reader, formats::PackedMessage& message,
                            bbs::StateFile* state, const formats::PacketIdentity& id,
                            const std::set<uint32_t>& pending, const PacketPlan& plan,
                            const std::string& path, HeldMail& held, DupeBase* dupes,
                            bbs::UserNames* users, bbs::OpenBoards& boards) {
  boards.NewStretch();
  // Without L the state learns first which boards the packet writes.
  if (state && !ctx.cfg.fileLocking) NoteBoardsOfPacket(ctx, reader, message, *state, plan.offset, boards);
  const PacketProgress read = ReadPacketMessages(ctx, reader, message, state, id, pending, plan,
                                                 path, held, dupes, users, boards);
  boards.EndStretch();
  return read;
}

// Records how far the packet was read: whole, or up to the message it
// could not read (a read error) or that the file does not hold yet.
void RecordProgress(bbs::StateFile& state, PacketReader& reader, const formats::PacketIdentity& id,
                    const bbs::InboundPacket* known, const PacketPlan& plan,
                    const PacketProgress& read);

// The hash of the packet's first `length` bytes, read through the reader's
// buffer; nothing when they cannot be read.
std::optional<uint64_t> PrefixHash(PacketReader& reader, uint64_t length) {
  uint64_t hash = formats::kFnv64Start;
  for (uint64_t at = 0; at < length;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<uint64_t>(reader.buffer.size(), length - at));
    if (platform::ReadAt(reader.file, at, reader.buffer.data(), want) != 0) return std::nullopt;
    hash = formats::Fnv64(reader.buffer.data(), want, hash);
    at += want;
  }
  return hash;
}

void RecordProgress(bbs::StateFile& state, PacketReader& reader, const formats::PacketIdentity& id,
                    const bbs::InboundPacket* known, const PacketPlan& plan,
                    const PacketProgress& read) {
  switch (read.stop) {
    case PacketStop::kEndMark:
      if (!(known && known->read)) state.Append(bbs::PacketRecord(formats::StateRecordKind::kPacketRead, id));
      return;
    case PacketStop::kReadError:
      // The next run reads on from the message that could not be read.
      state.Append(bbs::PacketRecord(formats::StateRecordKind::kProgress, id, read.ordinal, read.offset));
      return;
    case PacketStop::kCut:
      break;
  }
  // Nothing new was read: the state knows it already.
  if (plan.afterCut && read.offset == plan.offset) return;
  const std::optional<uint64_t> hash = PrefixHash(reader, read.offset);
  if (!hash) return;  // the next run reads it from where the state knew it
  state.Append(bbs::PacketRecord(formats::StateRecordKind::kReadTo, {id.name, read.offset, *hash},
                                 read.ordinal, read.offset));
}

}  // namespace

bool FinishInterruptedImport(RunContext& ctx, bbs::StateFile& state) {
  if (!state.unpack()) return true;
  const formats::UnpackSlot slot = *state.unpack();
  if (state.afterRestart()) {
    // The machine was restarted: the boards may have lost messages stored
    // before the one the slot names (the BBS writes beside the run, so
    // nothing can be cut back). The packet is read again from where the
    // state last knew it whole: nothing is lost, and messages the boards
    // kept may be stored a second time.
    ErrorLine(ctx, "  The machine was restarted while the last unpack run was storing messages "
                   "from " + slot.packet.name + ": the packet is read again, and messages of it "
                   "may be stored twice on " + slot.stem);
    state.ClearUnpack();
    state.Sync();
    return false;
  }
  const std::string path = platform::AppendSeparator(ctx.cfg.inboundDir) + slot.packet.name;
  PacketReader reader;
  std::array<uint8_t, formats::kPacketHashBytes> start{};
  formats::PacketIdentity id;
  int err = 0;
  if (platform::OpenReadWrite(ctx.disk, path, reader.file) != 0 ||
      !TryIdentifyPacket(reader.file, slot.packet.name, start, id, err) || !(id == slot.packet)) {
    LogLine(ctx, "  The message the last run was storing on " + slot.stem +
                     " is gone with its packet; its parts on the board stay");
    PassStoredParts(ctx, slot);
    state.ClearUnpack();
    return true;
  }
  reader.buffer.assign(ReadBufferSizeFor(ctx.services.FreeMemory()), 0);
  CheckFileIo(platform::Seek(reader.file, slot.offset), reader.file, "positioning");
  formats::PacketInput in = StartPacket(reader);
  formats::PackedMessage message;
  formats::MessageHeader header = formats::NewMessageHeader();
  ReadPackedMessage(ctx, reader, in, header, message);
  if (reader.readError != 0) {
    // The message cannot be read again: what of it is there is passed.
    ErrorLine(ctx, "  Error " + platform::RightAligned(reader.readError, 3) + " reading PF " +
                     path + "; the rest of the packet file NOT read!");
    PassStoredParts(ctx, slot);
    state.Append(bbs::PacketRecord(formats::StateRecordKind::kProgress, id, slot.ordinal, slot.offset));
    state.ClearUnpack();
    return false;
  }
  const bool stored = ResumeMessage(ctx, header, message, slot) != StoreResult::kNotStored;
  if (!stored) {
    HeldMail held;
    held.packetName = slot.packet.name;
    std::copy_n(start.begin(), held.header.size(), held.header.begin());
    HoldMessage(ctx, held, nullptr, reader.file, slot.offset,
                slot.offset + formats::InputOffset(in), "");
    CloseHoldPacket(ctx, held);
  }
  state.Append(bbs::PacketRecord(formats::StateRecordKind::kProgress, id, slot.ordinal + 1,
                                 slot.offset + formats::InputOffset(in)));
  state.ClearUnpack();
  state.Sync();
  return stored;
}

namespace {

// True when the header at `index`, after the board's end as `start` gives
// it, is a part that the import wrote (or what a power failure left of
// one): its first line is an origin-address line, or it is a later part of
// a message split there; a header or line torn or lost counts as the
// import's.
bool IsImportedPart(bbs::Board& board, uint32_t index, const formats::StateRecord& start) {
  const bbs::HeaderRead h = board.TryReadHeader(index);
  if (h.result != 0 || h.header.firstLine > h.header.lastLine) return true;
  if (h.header.firstLine < start.lines) return false;
  formats::MessageLine line;
  if (board.TryReadLine(h.header.firstLine, line) != 0) return true;
  if (formats::IsOriginAddressLine(line.text)) return true;
  const uint32_t before = h.header.replyTo - 1u;
  if (h.header.replyTo == 0 || before < start.headers || before >= index) return false;
  const bbs::HeaderRead b = board.TryReadHeader(before);
  return b.result == 0 && board.TryReadLine(b.header.lastLine, line) == 0 &&
         line.text == formats::kContinuationNotice;
}

// Cuts a board back to its ends before the interrupted group wrote it, and
// the packer's pointer back to its value then. A board that holds a
// message of the BBS's after them is left as it is.
// False when it was not (its line was logged).
bool CutBoardBack(RunContext& ctx, const formats::StateRecord& start) {
  bbs::Board board;
  if (!board.Open(ctx, start.stem)) return false;
  const uint32_t headers = board.HeaderCount();
  for (uint32_t index = start.headers; index < headers; ++index)
    if (!IsImportedPart(board, index, start)) {
      ErrorLine(ctx, "  Board " + start.stem + " holds a message written after the unpack run that "
                     "ended early; it is not cut back, and messages that run stored there may be "
                     "stored again");
      board.Close();
      return false;
    }
  board.CutBack(std::min(board.LineCount(), start.lines), std::min(headers, start.headers));
  if (start.pointerKnown) {
    uint16_t pointer = 0;
    if (board.TryReadPointer(ctx.packerUserNumber, pointer) != 0 || pointer != start.pointer)
      board.WritePointer(ctx.packerUserNumber, start.pointer);
  } else {
    board.CutPointersTo(uint64_t{ctx.packerUserNumber} * formats::kPointerRecordSize);
  }
  board.Sync();
  board.Close();
  return true;
}

}  // namespace

bool UndoInterruptedImport(RunContext& ctx, bbs::StateFile& state) {
  const std::vector<formats::StateRecord>& group = state.openGroup();
  if (group.empty() || group.front().job != formats::GroupJob::kUnpack) return true;
  bool done = true;
  LogLine(ctx, "  The last unpack run ended before it was done: what it wrote is taken back, "
               "and its packets are read again");
  const std::string holdDir = platform::AppendSeparator(ctx.cfg.inboundDir) + kHoldFolder + "/";
  for (const formats::StateRecord& r : group) {
    if (r.kind == formats::StateRecordKind::kBoardStart && !CutBoardBack(ctx, r)) done = false;
    if (r.kind == formats::StateRecordKind::kHoldStart && r.created) {
      const int err = platform::RemoveFile(ctx.disk, holdDir + r.packet.name);
      if (err != 0 && err != platform::kFileNotFound)
        CheckIo(err, "removing the hold packet " + holdDir + r.packet.name);
    }
  }
  state.RollBack();
  state.DropLastGroup();
  return done;
}

namespace {

// What the unpack run works with from one packet to the next.
struct UnpackJob {
  UnpackJob(RunContext& ctx, bbs::StateFile* s)
      : state(s), grouped(s && !ctx.cfg.fileLocking), boards(ctx, &touched) {}

  bbs::StateFile* state;
  // Without L the run's writes are one group: a run after a crash cuts the
  // boards back to where this one found them and reads the packets again.
  // With L the BBS writes beside it, and each message is finished instead.
  bool grouped;
  PacketReader reader;
  formats::PackedMessage message;
  std::array<uint8_t, formats::kPacketHashBytes> start{};
  std::set<std::string> present;  // the packets of the inbound directory
  DupeBase dupes;
  bbs::UserNames users;
  // The boards the run opened, in that order: they are threaded after it.
  bbs::TouchedBoards touched;
  bbs::OpenBoards boards;
  bool failed = false;  // a packet or message was not read or stored
};

// Opens the inbound packet and reads what identifies it; false, with its
// line, when it cannot be read (yet).
bool OpenInboundPacket(RunContext& ctx, UnpackJob& job, const std::string& name,
                       const std::string& path, formats::PacketIdentity& id) {
  if (platform::OpenReadWrite(ctx.disk, path, job.reader.file) != 0) {
    ErrorLine(ctx, "  Error opening PF " + path + " as input; packet file NOT read!");
    return false;
  }
  // The packet's first bytes: its header, and what tells it from any
  // other packet of the name.
  int err = 0;
  if (TryIdentifyPacket(job.reader.file, name, job.start, id, err)) return true;
  if (err)
    ErrorLine(ctx, "  Error " + platform::RightAligned(err, 3) + " reading PF " + path +
                       "; packet file NOT read!");
  else  // perhaps a packet that the mailer is still writing: it is read once whole
    ErrorLine(ctx, "  Packet " + path + " is shorter than its 58-byte header; packet file NOT read!");
  platform::Close(job.reader.file);
  return false;
}

// Where the reading of a packet begins, from what the state knows of it;
// false when an earlier run read all of it.
bool PlanPacket(RunContext& ctx, UnpackJob& job, const std::string& name, const std::string& path,
                const bbs::InboundPacket* known, PacketPlan& plan) {
  if (known && known->read) {
    if (known->pending.empty()) {
      LogLine(ctx, "  " + path + " was unpacked by an earlier run; packet file NOT read again.");
      return false;
    }
    plan.onlyThese = &known->pending;
  } else if (known && known->nextOffset != 0) {
    plan.ordinal = known->nextOrdinal;
    plan.offset = known->nextOffset;
  } else if (const formats::StateRecord* readTo =
                 job.state ? job.state->FindReadTo(name) : nullptr) {
    // A packet of that name that an earlier run found cut short: the same
    // file, as far as it was read then, is read on from there.
    if (readTo->offset <= job.reader.file.sizeAtOpen &&
        PrefixHash(job.reader, readTo->offset) == std::optional(readTo->packet.hash)) {
      plan.ordinal = readTo->ordinal;
      plan.offset = readTo->offset;
      plan.afterCut = true;
    }
  }
  return true;
}

// Reads one packet of the inbound directory and stores its messages.
void UnpackInboundPacket(RunContext& ctx, UnpackJob& job, const std::string& name) {
  const SetupConfig& cfg = ctx.cfg;
  job.present.insert(name);
  const std::string path = cfg.inboundDir + name;
  LogLine(ctx, "  Proceeding to " + path);
  formats::PacketIdentity id;
  if (!OpenInboundPacket(ctx, job, name, path, id)) {
    job.failed = true;
    return;
  }
  PacketPlan plan;
  static const std::set<uint32_t> kNone;
  const bbs::InboundPacket* known = job.state ? job.state->Find(id) : nullptr;
  const std::set<uint32_t>& pending = known ? known->pending : kNone;
  if (!PlanPacket(ctx, job, name, path, known, plan)) {
    platform::Close(job.reader.file);
    return;
  }
  formats::PacketHeaderBytes headerBytes;
  std::copy_n(job.start.begin(), headerBytes.size(), headerBytes.begin());
  if (cfg.logToFile || cfg.logToScreen) LogPacketHeader(ctx, headerBytes);
  // A packet that is not one, not for this system, or without the
  // password set for its sender, is kept whole under another name.
  const std::size_t startBytes = static_cast<std::size_t>(
      std::min<uint64_t>(job.reader.file.sizeAtOpen, job.start.size()));
  const PacketCheck check =
      CheckPacket(cfg, formats::DecodePacketHeader(headerBytes),
                  job.start.data() + formats::kPacketHeaderSize, startBytes - formats::kPacketHeaderSize);
  if (check.trust != PacketTrust::kTaken) {
    platform::Close(job.reader.file);
    RefusePacket(ctx, name, check);
    job.failed = true;
    return;
  }
  if (plan.onlyThese)
    LogLine(ctx, "  Storing the messages of this packet that an earlier run could not store");
  else if (plan.ordinal != 0)
    LogLine(ctx, "  Going on from message " + NumberText(plan.ordinal + 1) +
                     ", where an earlier run stopped");

  HeldMail held;
  held.packetName = name;
  std::copy_n(job.start.begin(), held.header.size(), held.header.begin());
  const PacketProgress read = UnpackPacket(ctx, job.reader, job.message, job.state, id, pending,
                                           plan, path, held, &job.dupes, &job.users, job.boards);
  if (read.failed) job.failed = true;
  CloseHoldPacket(ctx, held);
  if (job.state) {
    // With L a packet is recorded as read only once the boards hold its
    // messages on the disk.
    if (!job.grouped) SyncWrittenBoards(ctx, job.boards, &job.dupes);
    RecordProgress(*job.state, job.reader, id, known, plan, read);
  }
  platform::Close(job.reader.file);
}

}  // namespace

bool UnpackMailPackets(RunContext& ctx, bbs::StateFile* state) {
  SetupConfig& cfg = ctx.cfg;
  cfg.inboundDir = platform::AppendSeparator(cfg.inboundDir);
  // An inbound directory that does not exist is a fault of the setup (a
  // misspelt name, a disk not mounted), not a day without mail: the run
  // says so and fails.
  if (!platform::IsDirectory(ctx.disk, cfg.inboundDir)) {
    Halt(ctx, "  Cannot open inbound directory " + cfg.inboundDir + "; Tarnwick halts.");
  }

  UnpackJob job(ctx, state);
  OpenPacketGuard guard{job.reader};
  job.reader.buffer.assign(ReadBufferSizeFor(ctx.services.FreeMemory()), 0);
  LogLine(ctx, "  Buffer size = " + NumberText(static_cast<int64_t>(job.reader.buffer.size())) +
                   " bytes.");
  LogLine(ctx, "  Unpacking Mail Packets");
  job.message.text.reserve(8192);
  // The packets of the bundles become bare packets first.
  if (!UnpackBundles(ctx)) job.failed = true;
  // A directory that cannot be read is no directory without mail.
  std::vector<std::string> names;
  if (const int err = platform::FindEntries(ctx.disk, cfg.inboundDir, "*.pkt", names))
    Halt(ctx, "  Error " + NumberText(err) + " reading the inbound directory " + cfg.inboundDir +
                  "; Tarnwick halts.");
  // A board's message-id records go out while it is open.
  DupeBase& dupes = job.dupes;
  job.boards.leaving = [&dupes](bbs::Board& board) { WritePendingIdsOf(dupes, board); };
  if (job.grouped) state->PlanGroup(formats::GroupJob::kUnpack);
  for (const std::string& name : names) UnpackInboundPacket(ctx, job, name);

  if (state) {
    // The boards hold the messages on the disk before the state says that
    // their packets were read.
    SyncWrittenBoards(ctx, job.boards, &dupes);
    job.boards.CloseAll();
    state->ClearUnpack();
    state->Commit();
    // The packets that are gone are forgotten.
    state->KeepOnly(job.present);
  }
  job.boards.CloseAll();
  job.reader.buffer = {};
  job.message = {};
  if (!state) WritePendingIds(ctx, dupes);
  // Dupes are normal on the network: one line per area, and no failure.
  for (const auto& [area, count] : dupes.dupesByArea)
    LogLine(ctx, "  " + NumberText(count) + " dupe(s) in area " + area + " not stored again");
  if (cfg.buildThreads) threading::BuildMessageThreads(ctx, job.touched);
  LogLine(ctx, "Unpacking Finished.");
  LogLine(ctx, "");
  return !job.failed;
}

}  // namespace tarnwick::unpack
