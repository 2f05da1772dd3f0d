#include "pack/packet_writer.h"

#include <string_view>

#include <algorithm>

#include "bbsfiles/run_state.h"
#include "config/setup_reader.h"
#include "formats/state_records.h"

#include "run/log.h"
#include "run/run_context.h"
#include "run/stop.h"
#include "platform/dos_errors.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tarnwick::pack {
namespace {

using platform::HexDigits;
using platform::NumberText;

// Checks that an existing packet, of `size` bytes when it was opened, can
// be extended: long enough for its header and EndOfPacket, and ending in
// two zero bytes (otherwise its last two bytes are message data that the
// next message would overwrite). Returns the reason when it cannot be used.
std::string CheckExistingPacket(platform::File& f, uint64_t size) {
  if (size < kMinPacketSize) return "is shorter than " + NumberText(kMinPacketSize) + " bytes";
  uint8_t tail[2] = {1, 1};
  CheckFileIo(platform::ReadAt(f, size - 2, tail, sizeof tail), f, "reading");
  if (tail[0] != 0 || tail[1] != 0) return "does not end in two zero bytes";
  return {};
}

formats::PacketHeaderBytes NewPacketHeader(RunContext& ctx, uint16_t net, uint16_t node) {
  formats::PacketHeader h;
  platform::CalendarDate d = ctx.services.Today();
  platform::ClockTime t = ctx.services.Now();  // read after the date
  h.origNode = ctx.cfg.originNode;
  h.destNode = node;
  h.year = static_cast<uint16_t>(d.year);
  h.month = static_cast<uint16_t>(d.month - 1);  // the packet counts months from 0
  h.day = static_cast<uint16_t>(d.day);
  h.hour = static_cast<uint16_t>(t.hour);
  h.minute = static_cast<uint16_t>(t.minute);
  h.second = static_cast<uint16_t>(t.second);
  h.packetType = 2;
  h.origNet = ctx.cfg.originNet;
  h.destNet = net;
  // Every destination lies in this system's zone. Without a zone on ORIGIN
  // both words stay 0, which peers read as their own zone.
  if (ctx.cfg.originZone) h.origZone = h.destZone = *ctx.cfg.originZone;
  // The system's packet password, NUL-padded.
  if (const PacketPassword* p = config::FindPacketPassword(ctx.cfg, ctx.cfg.originZone, net, node))
    std::copy(p->password.begin(), p->password.end(), h.password.begin());
  return formats::EncodePacketHeader(h);
}

}  // namespace

std::string PacketFileName(uint16_t net, uint16_t node) {
  return HexDigits(net, 4) + HexDigits(node, 4) + ".out";
}

std::string BusyFlagName(uint16_t net, uint16_t node) {
  return HexDigits(net, 4) + HexDigits(node, 4) + ".bsy";
}

namespace {

// The outbound directory, with its separator (given when the run's busy
// flags were set up).
const std::string& OutboundDir(const RunContext& ctx) { return ctx.cfg.outboundDir; }

// The kept packet of net/node, or null.
OpenPacket* FindOpen(OpenPackets& open, uint16_t net, uint16_t node) {
  for (OpenPacket& p : open.packets)
    if (platform::IsOpen(p.file) && p.net == net && p.node == node) return &p;
  return nullptr;
}

// Closes the packet kept open, synced first (the messages it holds are
// marked as sent once the run is done); returns the DOS error.
int TryCloseOpen(OpenPacket& p) {
  if (!platform::IsOpen(p.file)) return platform::kOk;
  const int synced = platform::Sync(p.file);
  const int closed = platform::Close(p.file);
  return synced ? synced : closed;
}

// Keeps the packet of a copy just written open for the next message, the
// one longest unused closed when more would be open than the run keeps; a
// close that fails ends the run with its error.
void KeepOpen(OpenPackets& open, PlannedCopy& c, uint64_t size) {
  OpenPacket* entry = nullptr;
  std::size_t inUse = 0;
  for (OpenPacket& p : open.packets) {
    if (platform::IsOpen(p.file))
      ++inUse;
    else if (!entry)
      entry = &p;
  }
  if (inUse >= kMaxOpenPackets) {
    OpenPacket* oldest = nullptr;
    for (OpenPacket& p : open.packets)
      if (platform::IsOpen(p.file) && (!oldest || p.lastUse < oldest->lastUse)) oldest = &p;
    entry = oldest;
    const std::string path = oldest->file.hostPath;
    CheckIo(TryCloseOpen(*oldest), "closing " + path);
  }
  if (!entry) entry = &open.packets.emplace_back();
  if (entry->net != c.net || entry->node != c.node) entry->writtenBack = size;
  entry->net = c.net;
  entry->node = c.node;
  entry->file = std::move(c.file);
  if (size < entry->writtenBack) entry->writtenBack = size;
  entry->size = size;
  entry->lastUse = open.uses;
  // The disk writes the packet while the run goes on: the sync before the
  // messages are marked has little left to wait for.
  if (entry->size - entry->writtenBack >= kWriteBackBytes) {
    platform::StartWriteBack(entry->file);
    entry->writtenBack = entry->size;
  }
}

}  // namespace

BusyFlags::BusyFlags(RunContext& ctx, bbs::StateFile* state) : ctx_(ctx), state_(state) {
  // Not cut: the directory may be the host's current one, of any length.
  platform::AddBackslashTo(ctx.cfg.outboundDir);
}

BusyFlags::~BusyFlags() {
  while (!held_.empty()) {
    const auto [net, node] = *held_.begin();
    held_.erase(held_.begin());
    platform::RemoveFile(ctx_.disk, OutboundDir(ctx_) + BusyFlagName(net, node));
  }
}

bool BusyFlags::Release() {
  bool all = true;
  while (!held_.empty()) {
    const auto [net, node] = *held_.begin();
    held_.erase(held_.begin());
    const std::string path = OutboundDir(ctx_) + BusyFlagName(net, node);
    // A flag left behind keeps the mailer from sending that system's mail.
    if (const int err = platform::RemoveFile(ctx_.disk, path)) {
      ErrorLine(ctx_, "  Error " + NumberText(err) + " removing the busy flag " + path +
                          "; a mailer does not send that mail while it is there!");
      all = false;
    }
  }
  if (all && state_) state_->ClearFlagNote();
  return all;
}

int BusyFlags::TryMakeFlag(uint16_t net, uint16_t node, const std::string& path) {
  // The text goes into a draft first, which then takes the flag's name as
  // a second one: the flag appears with its text or not at all, and a name
  // that exists is another program's flag.
  const std::string draft = OutboundDir(ctx_) + kBusyFlagDraftName;
  platform::File f;
  if (int err = platform::CreateFile(ctx_.disk, draft, f)) return err;
  int err = platform::WriteAt(f, 0, kBusyFlagText, sizeof kBusyFlagText - 1);
  // Its text on the disk before its name: after a power failure too the
  // flag is known by its text for the run's.
  if (err == 0) err = platform::Sync(f);
  const int closed = platform::Close(f);
  if (err == 0) err = closed;
  if (err == 0) err = platform::LinkFile(ctx_.disk, draft, path);
  platform::RemoveFile(ctx_.disk, draft);
  if (err != platform::kInvalidFunction) return err;
  // A host without links: the flag is made, noted, then given its text,
  // so that an empty flag left between the two is known for the run's.
  platform::File flag;
  if (const int made = platform::CreateNew(ctx_.disk, path, flag)) return made;
  if (state_) state_->NoteFlag(net, node);
  CheckFileIo(platform::WriteAt(flag, 0, kBusyFlagText, sizeof kBusyFlagText - 1), flag,
              "writing");
  CheckFileIo(platform::Sync(flag), flag, "syncing");
  CheckIo(platform::Close(flag), "closing " + path);
  return platform::kOk;
}

int BusyFlags::TryHold(uint16_t net, uint16_t node) {
  if (held_.count({net, node})) return platform::kOk;
  if (busy_.count({net, node})) return platform::kLockViolation;
  const std::string path = OutboundDir(ctx_) + BusyFlagName(net, node);
  constexpr int kPause = 100;
  // The lines of a message held for the screen reach it before the run
  // makes a file for the message.
  CheckIo(platform::FlushHeldScreen(ctx_.console), "writing the screen (standard output)");
  for (int waited = 0;; waited += kPause) {
    const int err = TryMakeFlag(net, node, path);
    if (err == platform::kOk) {
      held_.insert({net, node});
      return platform::kOk;
    }
    // A flag of that name: another program holds it.
    if (err != platform::kAccessDenied) return err;
    if (waited >= kBusyWaitMilliseconds) {
      busy_.insert({net, node});
      return platform::kLockViolation;
    }
    ctx_.services.Pause(kPause);
  }
}

void BusyFlags::RemoveStale() {
  const std::string& dir = OutboundDir(ctx_);
  std::string noted;
  if (state_ && state_->flagNote())
    noted = BusyFlagName(state_->flagNote()->net, state_->flagNote()->node);
  for (const std::string& name : platform::FindEntries(ctx_.disk, dir, "*.bsy")) {
    platform::File flag;
    if (platform::OpenReadOnly(ctx_.disk, dir + name, flag) != 0) continue;
    char text[sizeof kBusyFlagText - 1] = {};
    std::size_t got = 0;
    const int err = platform::ReadSomeAt(flag, 0, text, sizeof text, got);
    platform::Close(flag);
    // The flag about to be made may have been left before its text.
    const bool ours = err == 0 && (std::string_view(text, got) == kBusyFlagText ||
                                   (got < sizeof text &&
                                    platform::UpperCase(name) == platform::UpperCase(noted) &&
                                    std::string_view(kBusyFlagText).substr(0, got) ==
                                        std::string_view(text, got)));
    if (!ours) continue;
    LogLine(ctx_, "  Removing the busy flag " + dir + name + " that an interrupted run left");
    platform::RemoveFile(ctx_.disk, dir + name);
  }
  if (platform::FileExists(ctx_.disk, dir + kBusyFlagDraftName))
    platform::RemoveFile(ctx_.disk, dir + kBusyFlagDraftName);
}

void LogCannotWrite(RunContext& ctx, uint16_t net, uint16_t node) {
  ErrorLine(ctx, "  Error opening NMF " + OutboundDir(ctx) + PacketFileName(net, node) +
                   " for output; message NOT written!");
}

namespace {

// Logs the two lines of a copy: "Adding Message to" (a packet that is
// there, hexadecimal) or "Message to" (a new one, decimal), and "Writing".
void LogCopy(RunContext& ctx, OpenPackets& open, const PlannedCopy& c) {
  std::string& line = open.line;
  if (c.created) {
    line.assign("  Message to  :");
    platform::AppendNumberText(line, c.net);
    line.push_back('/');
    platform::AppendNumberText(line, c.node);
  } else {
    line.assign("  Adding Message to  :");
    platform::AppendHexDigits(line, c.net, 4);
    line.push_back('/');
    platform::AppendHexDigits(line, c.node, 4);
  }
  LogLine(ctx, line);
  line.assign("  Writing ").append(c.path);
  LogLine(ctx, line);
}

}  // namespace

bool PlanCopy(RunContext& ctx, BusyFlags& busy, OpenPackets& open, uint16_t net, uint16_t node,
              PlannedCopy& out) {
  const std::string& dir = OutboundDir(ctx);
  platform::Close(out.file);
  // The copy's texts keep their room for the next message.
  out.net = net;
  out.node = node;
  out.path.assign(dir).append(PacketFileName(net, node));
  out.created = false;
  out.resumeAt = 0;
  out.written = false;
  if (const int held = busy.TryHold(net, node)) {
    if (held == platform::kLockViolation)
      ErrorLine(ctx, "  Packet " + out.path + " is busy: another program holds " + dir +
                       BusyFlagName(net, node) + ".");
    return false;
  }
  // A packet kept open since an earlier message of the run: the run holds
  // its busy flag, so it is as the run left it.
  if (OpenPacket* kept = FindOpen(open, net, node)) {
    out.file = std::move(kept->file);
    out.resumeAt = kept->size - formats::kEndOfPacket.size();
    LogCopy(ctx, open, out);
    return true;
  }
  platform::File& f = out.file;
  int err = platform::OpenReadWrite(ctx.disk, out.path, f);
  if (err == 0) {
    const uint64_t size = f.sizeAtOpen;
    std::string damage = CheckExistingPacket(f, size);
    if (!damage.empty()) {
      platform::Close(f);
      ErrorLine(ctx, "  Packet " + out.path + " " + damage + "; left untouched.");
      return false;
    }
    out.resumeAt = size - 2;
    LogCopy(ctx, open, out);
    return true;
  }
  if (err != platform::kFileNotFound) return false;
  out.created = true;
  out.resumeAt = formats::kPacketHeaderSize;
  LogCopy(ctx, open, out);
  return true;
}

void UndoCopy(RunContext& ctx, const std::string& path, bool created, uint64_t resumeAt) {
  if (created) {
    platform::RemoveFile(ctx.disk, path);
    return;
  }
  platform::File f;
  if (platform::OpenReadWrite(ctx.disk, path, f) != 0) return;
  uint64_t size = 0;
  if (platform::FileSize(f, size) != 0 || size < resumeAt) return;
  if (platform::Truncate(f, resumeAt + formats::kEndOfPacket.size()) == 0)
    platform::WriteAt(f, resumeAt, formats::kEndOfPacket.data(), formats::kEndOfPacket.size());
  platform::Close(f);
}

bool CopyIsWhole(RunContext& ctx, const std::string& path, uint64_t resumeAt, uint32_t length,
                 uint64_t hash) {
  platform::File f;
  if (platform::OpenReadOnly(ctx.disk, path, f) != 0) return false;
  // The record as written, its EndOfPacket read too (or the beginning of
  // the next message, which was written over it).
  std::vector<uint8_t> bytes(length);
  return platform::ReadAt(f, resumeAt, bytes.data(), bytes.size()) == 0 &&
         formats::PackedCopyHash(bytes.data(), bytes.size()) == hash;
}

namespace {

// Takes back every copy that reached the disk.
void UndoWritten(RunContext& ctx, std::vector<PlannedCopy>& copies) {
  for (PlannedCopy& c : copies) {
    platform::Close(c.file);
    if (c.written) UndoCopy(ctx, c.path, c.created, c.resumeAt);
  }
}

}  // namespace

bool WriteCopies(RunContext& ctx, OpenPackets& open, std::vector<PlannedCopy>& copies,
                 formats::PackedMessageBuffer& buf) {
  for (PlannedCopy& c : copies) {
    if (c.packedElsewhere)
      formats::SetPackedDestination(buf, c.packedNet, c.packedNode);
    else
      formats::SetPackedDestination(buf, c.net, c.node);
    if (c.created) {
      const formats::PacketHeaderBytes header = NewPacketHeader(ctx, c.net, c.node);
      if (platform::CreateFile(ctx.disk, c.path, c.file) != 0) {
        UndoWritten(ctx, copies);
        LogCannotWrite(ctx, c.net, c.node);
        return false;
      }
      c.written = true;
      // The header and the first message in one write: a packet is never
      // seen with its header alone. One that cannot be written whole is
      // not left behind.
      std::vector<uint8_t>& whole = open.made;
      whole.assign(header.begin(), header.end());
      whole.insert(whole.end(), buf.data.begin(), buf.data.end());
      if (int err = platform::WriteAt(c.file, 0, whole.data(), whole.size())) {
        UndoWritten(ctx, copies);
        StopRun(err, FailureLine(err, "writing " + c.path));
      }
      continue;
    }
    c.written = true;
    if (int err = platform::WriteAt(c.file, c.resumeAt, buf.data.data(), buf.data.size())) {
      UndoWritten(ctx, copies);
      StopRun(err, FailureLine(err, "writing " + c.path));
    }
  }
  // A packet whose close would fail may not hold what was written: every
  // copy is taken back, and the run ends as on a failed write. Each packet
  // is asked what its close would report, and stays open.
  int closeError = 0;
  std::string failed;
  for (PlannedCopy& c : copies)
    if (int err = platform::Flush(c.file); err && !closeError) {
      closeError = err;
      failed = c.path;
    }
  if (closeError) {
    UndoWritten(ctx, copies);
    StopRun(closeError, FailureLine(closeError, "closing " + failed));
  }
  ++open.uses;
  for (PlannedCopy& c : copies) KeepOpen(open, c, c.resumeAt + buf.data.size());
  return true;
}

void KeepUnwritten(OpenPackets& open, std::vector<PlannedCopy>& copies) {
  for (PlannedCopy& c : copies)
    if (platform::IsOpen(c.file) && !c.written)
      KeepOpen(open, c, c.resumeAt + formats::kEndOfPacket.size());
}

void ClosePackets(OpenPackets& open) {
  int closeError = 0;
  std::string failed;
  for (OpenPacket& p : open.packets) {
    std::string path = p.file.hostPath;
    if (int err = TryCloseOpen(p); err && !closeError) {
      closeError = err;
      failed = std::move(path);
    }
  }
  CheckIo(closeError, "closing " + failed);
}

}  // namespace tarnwick::pack
