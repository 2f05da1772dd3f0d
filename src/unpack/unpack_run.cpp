#include "unpack/unpack_run.h"

#include <string>

#include "run/log.h"
#include "formats/message_records.h"
#include "run/run_context.h"
#include "run/stop.h"
#include "platform/files.h"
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

void LogPacketHeader(RunContext& ctx, const formats::PacketHeaderBytes& bytes) {
  const formats::PacketHeader h = formats::DecodePacketHeader(bytes);
  LogLine(ctx, "  --Orig: " + NumberText(h.origNet) + "/" + NumberText(h.origNode) +
                        "; Dest: " + NumberText(h.destNet) + "/" + NumberText(h.destNode) +
                        "; Product: " + NumberText(h.prodCode));
}

// Reads one open packet: its header, then every packed message.
void UnpackPacket(RunContext& ctx, PacketReader& reader, formats::PackedMessage& message) {
  formats::PacketInput in = StartPacket(reader);
  formats::PacketHeaderBytes headerBytes{};
  CheckIo(platform::ReadExact(reader.file, headerBytes.data(), headerBytes.size()));
  if (ctx.cfg.logToFile || ctx.cfg.logToScreen) LogPacketHeader(ctx, headerBytes);
  while (formats::PeekPacketByte(in) == formats::kMessageStart) {
    formats::MessageHeader header = formats::NewMessageHeader();
    ReadPackedMessage(ctx, in, header, message);
    ImportMessage(ctx, header, message);
  }
  LogLine(ctx, "  *** End of Messages ***");
}

}  // namespace

void UnpackMailPackets(RunContext& ctx) {
  ctx.touchedBoards.clear();
  SetupConfig& cfg = ctx.cfg;
  cfg.inboundDir = platform::AppendSeparator(cfg.inboundDir);
  // An inbound directory that does not exist is a fault of the setup (a
  // misspelt name, a disk not mounted), not a day without mail: the run
  // says so and fails.
  if (!platform::IsDirectory(ctx.disk, cfg.inboundDir)) {
    LogLine(ctx, "  Cannot open inbound directory " + cfg.inboundDir + "; Tarnwick halts.");
    StopRun(1);
  }

  PacketReader reader;
  OpenPacketGuard guard{reader};
  reader.buffer.assign(ReadBufferSizeFor(ctx.services.FreeMemory()), 0);
  LogLine(ctx, "  Buffer size = " + NumberText(static_cast<int64_t>(reader.buffer.size())) +
                        " bytes.");
  LogLine(ctx, "  Unpacking Mail Packets");

  formats::PackedMessage message;
  message.text.reserve(formats::kMaxStoredText);
  for (const std::string& name : platform::FindEntries(ctx.disk, cfg.inboundDir, "*.pkt")) {
    const std::string path = cfg.inboundDir + name;
    LogLine(ctx, "  Proceeding to " + path);
    if (platform::OpenReadWrite(ctx.disk, path, reader.file) != 0) {
      LogLine(ctx, "  Error opening PF " + path + " as input; packet file NOT read!");
      continue;
    }
    UnpackPacket(ctx, reader, message);
    platform::Close(reader.file);
  }

  reader.buffer = {};
  message = {};
  if (cfg.buildThreads) threading::BuildMessageThreads(ctx);
  LogLine(ctx, "Unpacking Finished.");
  LogLine(ctx, "");
}

}  // namespace tarnwick::unpack
