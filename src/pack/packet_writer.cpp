#include "pack/packet_writer.h"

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
  return formats::EncodePacketHeader(h);
}

// Puts a packet back as it was before the message that failed: an existing
// one cut back to its old size with EndOfPacket written again, a new one
// removed. Failures here change nothing more: the run is ending anyway.
void RestorePacket(RunContext& ctx, OpenedPacket& p) {
  platform::File& f = p.file;
  if (p.created) {
    platform::Close(f);
    platform::RemoveFile(ctx.disk, p.path);
    return;
  }
  if (platform::Truncate(f, p.resumeAt + formats::kEndOfPacket.size()) == 0)
    platform::WriteAt(f, p.resumeAt, formats::kEndOfPacket.data(), formats::kEndOfPacket.size());
  platform::Close(f);
}

}  // namespace

std::string PacketFileName(uint16_t net, uint16_t node) {
  return HexDigits(net, 4) + HexDigits(node, 4) + ".out";
}

bool OpenPacket(RunContext& ctx, uint16_t net, uint16_t node, OpenedPacket& out) {
  std::string& dir = ctx.cfg.outboundDir;
  // Not cut: the directory may be the host's current one, of any length.
  dir = platform::AddBackslash(dir);
  platform::Close(out.file);
  out = OpenedPacket{};
  out.path = dir + PacketFileName(net, node);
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

  formats::PacketHeaderBytes header = NewPacketHeader(ctx, net, node);
  LogLine(ctx, "  Message to  :" + NumberText(net) + "/" + NumberText(node));
  LogLine(ctx, "  Writing " + out.path);
  if (platform::CreateFile(ctx.disk, out.path, f) != 0) return false;
  out.created = true;
  if (platform::WriteAll(f, header.data(), header.size()) != 0) {
    // A packet without its whole header is no packet: it is not left behind.
    platform::Close(f);
    platform::RemoveFile(ctx.disk, out.path);
    return false;
  }
  out.resumeAt = header.size();
  return true;
}

bool WritePackedMessage(RunContext& ctx, const formats::PackedMessageBuffer& buf) {
  const formats::PackedMessageHeader fixed = formats::PackedHeaderOf(buf);
  const uint16_t net = fixed.destNet, node = fixed.destNode;
  OpenedPacket packet;
  if (!OpenPacket(ctx, net, node, packet)) {
    LogLine(ctx, "  Error opening NMF " + ctx.cfg.outboundDir + PacketFileName(net, node) +
                          " for output; message NOT written!");
    return false;
  }
  int err = platform::WriteAt(packet.file, packet.resumeAt, buf.data.data(), buf.data.size());
  if (err != 0) {
    RestorePacket(ctx, packet);
    StopRun(err);
  }
  // A packet whose close fails may not hold what was written: the run ends
  // with the error, as on a failed write.
  if (int closed = platform::Close(packet.file)) StopRun(closed);
  return true;
}

}  // namespace tarnwick::pack
