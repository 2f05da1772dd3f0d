#include "unpack/unpack_run.h"

#include <string>

#include "bbsfiles/log.h"
#include "bbsfiles/message_records.h"
#include "config/run_context.h"
#include "config/run_control.h"
#include "platform/text.h"
#include "threading/threading.h"
#include "unpack/import.h"
#include "unpack/packet_reader.h"

namespace tarnwick::unpack {
namespace {

using platform::NumberText;

// Closes the packet being read however the run leaves the loop over the
// packets, a stop included.
struct OpenPacketGuard {
  PacketReader& reader;
  ~OpenPacketGuard() { platform::Close(reader.file); }
};

void LogPacketHeader(RunContext& ctx, const PacketHeaderBytes& bytes) {
  const PacketHeader h = DecodePacketHeader(bytes);
  bbs::LogLine(ctx, "  --Orig: " + NumberText(h.origNet) + "/" + NumberText(h.origNode) +
                        "; Dest: " + NumberText(h.destNet) + "/" + NumberText(h.destNode) +
                        "; Product: " + NumberText(h.prodCode));
}

// Reads one open packet: its header, then every packed message.
void UnpackPacket(RunContext& ctx, PacketReader& reader, PackedMessageBuffer& message) {
  StartPacket(reader);
  PacketHeaderBytes headerBytes{};
  CheckIo(platform::ReadExact(reader.file, headerBytes.data(), headerBytes.size()));
  if (ctx.cfg.logToFile || ctx.cfg.logToScreen) LogPacketHeader(ctx, headerBytes);
  while (PeekPacketByte(reader) == kMessageStart) {
    bbs::MessageHeader header = bbs::NewMessageHeader();
    ReadPackedMessage(ctx, reader, header, message);
    ImportMessage(ctx, header, message);
  }
  bbs::LogLine(ctx, "  *** End of Messages ***");
}

}  // namespace

void UnpackMailPackets(RunContext& ctx) {
  ctx.touchedBoards.clear();
  SetupConfig& cfg = ctx.cfg;
  cfg.inboundDir = platform::AppendSeparator(cfg.inboundDir);

  PacketReader reader;
  OpenPacketGuard guard{reader};
  reader.buffer.assign(ReadBufferSizeFor(ctx.services.FreeMemory()), 0);
  bbs::LogLine(ctx, "  Buffer size = " + NumberText(static_cast<int64_t>(reader.buffer.size())) +
                        " bytes.");
  bbs::LogLine(ctx, "  Unpacking Mail Packets");

  PackedMessageBuffer message;
  message.data.reserve(kPackedBufferSize);
  for (const std::string& name : platform::FindEntries(ctx.drives, cfg.inboundDir, "*.pkt")) {
    const std::string path = cfg.inboundDir + name;
    bbs::LogLine(ctx, "  Proceeding to " + path);
    if (platform::OpenReadWrite(ctx.drives, path, reader.file) != 0) {
      bbs::LogLine(ctx, "  Error opening PF " + path + " as input; packet file NOT read!");
      continue;
    }
    UnpackPacket(ctx, reader, message);
    platform::Close(reader.file);
  }

  reader.buffer = {};
  message.data = {};
  if (cfg.buildThreads) threading::BuildMessageThreads(ctx);
  bbs::LogLine(ctx, "Unpacking Finished.");
  bbs::LogLine(ctx, "");
}

}  // namespace tarnwick::unpack
