/*
 * Builds and decodes packed message buffers, and sends one through the packet writer as plan,
 * write, close. The destination comes from the buffer's own header, so destNet and destNode must
 * be set before WritePackedMessage is called.
 */
#include "support/packed_messages.h"

#include <vector>

#include "run/run_context.h"

namespace tarnwick::testing {

formats::PackedMessageHeader PackedHeaderOf(const formats::PackedMessageBuffer& buf) {
  return formats::DecodePackedHeader(buf.data.data());
}

formats::PackedMessageBuffer NewPackedMessage() {
  formats::PackedMessageBuffer buf;
  formats::StartPackedMessage(buf, formats::PackedMessageHeader{});
  return buf;
}

NetAddress Destination(const formats::PackedMessageBuffer& buf) {
  const formats::PackedMessageHeader h = PackedHeaderOf(buf);
  return {h.destNet, h.destNode};
}

bool WritePackedMessage(RunContext& ctx, pack::BusyFlags& busy, formats::PackedMessageBuffer& buf) {
  const formats::PackedMessageHeader h = PackedHeaderOf(buf);
  pack::OpenPackets open;
  std::vector<pack::PlannedCopy> copies(1);
  if (!pack::PlanCopy(ctx, busy, open, h.destNet, h.destNode, copies[0])) {
    pack::LogCannotWrite(ctx, h.destNet, h.destNode);
    return false;
  }
  // The result is held back rather than returned at once, so the packets are closed after a failed
  // write too.
  const bool written = pack::WriteCopies(ctx, open, copies, buf);
  pack::ClosePackets(open);
  return written;
}

}  // namespace tarnwick::testing
