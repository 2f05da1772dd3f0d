#include "pack/packet_writer.h"

#include <string_view>

#include "bbsfiles/run_state.h"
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

// Checks that an existing packet can be extended: long enough for its header
// and EndOfPacket, and ending in two zero bytes (otherwise its last two bytes
// are message data that the next message would overwrite). Returns the
// reason when it cannot be used.
std::string CheckExistingPacket(platform::File& f, uint64_t& size) {
  CheckIo(platform::FileSize(f, size));
  if (size < kMinPacketSize) return "is shorter than " + NumberText(kMinPacketSize) + " bytes";
  uint8_t tail[2] = {1, 1};
  CheckIo(platform::ReadAt(f, size - 2, tail, sizeof tail));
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

// The outbound directory, with its separator added and stored back.
const std::string& OutboundDir(RunContext& ctx) {
  std::string& dir = ctx.cfg.outboundDir;
  // Not cut: the directory may be the host's current one, of any length.
  dir = platform::AddBackslash(dir);
  return dir;
}

}  // namespace

BusyFlags::~BusyFlags() { Release(); }

void BusyFlags::Release() {
  while (!held_.empty()) {
    const auto [net, node] = *held_.begin();
    held_.erase(held_.begin());
    platform::RemoveFile(ctx_.disk, OutboundDir(ctx_) + BusyFlagName(net, node));
  }
}

int BusyFlags::Hold(uint16_t net, uint16_t node) {
  if (held_.count({net, node})) return platform::kOk;
  if (busy_.count({net, node})) return platform::kLockViolation;
  const std::string path = OutboundDir(ctx_) + BusyFlagName(net, node);
  constexpr int kPause = 100;
  if (state_) state_->NoteFlag(net, node);
  for (int waited = 0;; waited += kPause) {
    platform::File flag;
    const int err = platform::CreateNew(ctx_.disk, path, flag);
    if (err == platform::kOk) {
      held_.insert({net, node});
      CheckIo(platform::WriteAt(flag, 0, kBusyFlagText, sizeof kBusyFlagText - 1));
      CheckIo(platform::Close(flag));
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
}

void LogCannotWrite(RunContext& ctx, uint16_t net, uint16_t node) {
  LogLine(ctx, "  Error opening NMF " + OutboundDir(ctx) + PacketFileName(net, node) +
                   " for output; message NOT written!");
}

bool PlanCopy(RunContext& ctx, BusyFlags& busy, uint16_t net, uint16_t node, PacketCopy& out) {
  const std::string& dir = OutboundDir(ctx);
  platform::Close(out.file);
  out = PacketCopy{};
  out.net = net;
  out.node = node;
  out.path = dir + PacketFileName(net, node);
  if (const int held = busy.Hold(net, node)) {
    if (held == platform::kLockViolation)
      LogLine(ctx, "  Packet " + out.path + " is busy: another program holds " + dir +
                       BusyFlagName(net, node) + ".");
    return false;
  }
  platform::File& f = out.file;
  int err = platform::OpenReadWrite(ctx.disk, out.path, f);
  if (err == 0) {
    uint64_t size = 0;
    std::string damage = CheckExistingPacket(f, size);
    if (!damage.empty()) {
      platform::Close(f);
      LogLine(ctx, "  Packet " + out.path + " " + damage + "; left untouched.");
      return false;
    }
    out.resumeAt = size - 2;
    LogLine(ctx, "  Adding Message to  :" + HexDigits(net, 4) + "/" + HexDigits(node, 4));
    LogLine(ctx, "  Writing " + out.path);
    return true;
  }
  if (err != platform::kFileNotFound) return false;
  LogLine(ctx, "  Message to  :" + NumberText(net) + "/" + NumberText(node));
  LogLine(ctx, "  Writing " + out.path);
  out.created = true;
  out.resumeAt = formats::kPacketHeaderSize;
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
void UndoWritten(RunContext& ctx, std::vector<PacketCopy>& copies) {
  for (PacketCopy& c : copies) {
    platform::Close(c.file);
    if (c.written) UndoCopy(ctx, c.path, c.created, c.resumeAt);
  }
}

}  // namespace

bool WriteCopies(RunContext& ctx, std::vector<PacketCopy>& copies,
                 formats::PackedMessageBuffer& buf) {
  for (PacketCopy& c : copies) {
    formats::SetPackedDestination(buf, c.net, c.node);
    if (c.created) {
      const formats::PacketHeaderBytes header = NewPacketHeader(ctx, c.net, c.node);
      if (platform::CreateFile(ctx.disk, c.path, c.file) != 0) {
        UndoWritten(ctx, copies);
        LogCannotWrite(ctx, c.net, c.node);
        return false;
      }
      c.written = true;
      // A packet without its whole header is no packet: it is not left behind.
      if (platform::WriteAt(c.file, 0, header.data(), header.size()) != 0) {
        UndoWritten(ctx, copies);
        LogCannotWrite(ctx, c.net, c.node);
        return false;
      }
    }
    c.written = true;
    if (int err = platform::WriteAt(c.file, c.resumeAt, buf.data.data(), buf.data.size())) {
      UndoWritten(ctx, copies);
      StopRun(err);
    }
  }
  // A packet whose close fails may not hold what was written: every copy
  // is taken back, and the run ends as on a failed write.
  int closeError = 0;
  for (PacketCopy& c : copies)
    if (int err = platform::Close(c.file); err && !closeError) closeError = err;
  if (closeError) {
    UndoWritten(ctx, copies);
    StopRun(closeError);
  }
  return true;
}

bool WritePackedMessage(RunContext& ctx, BusyFlags& busy, formats::PackedMessageBuffer& buf) {
  const formats::PackedMessageHeader h = formats::PackedHeaderOf(buf);
  std::vector<PacketCopy> copies(1);
  if (!PlanCopy(ctx, busy, h.destNet, h.destNode, copies[0])) {
    LogCannotWrite(ctx, h.destNet, h.destNode);
    return false;
  }
  return WriteCopies(ctx, copies, buf);
}

}  // namespace tarnwick::pack
