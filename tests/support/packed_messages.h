// Packed messages for the tests: the fixed header of one, a blank one, its
// destination, and one message written into its packet by the packet
// writer's own steps.
#pragma once

#include "formats/packet_codec.h"
#include "pack/packet_writer.h"
#include "run/settings.h"

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::testing {

// The fixed header of a started buffer.
formats::PackedMessageHeader PackedHeaderOf(const formats::PackedMessageBuffer& buf);

// A packed message holding only its fixed header: messageType 2, the rest 0.
formats::PackedMessageBuffer NewPackedMessage();

// The destination held in the buffer's fixed header.
NetAddress Destination(const formats::PackedMessageBuffer& buf);

// One message to the packet of its destNet/destNode: PlanCopy and
// WriteCopies, with the "Error opening NMF" line when it cannot be written;
// the packet is closed again.
bool WritePackedMessage(RunContext& ctx, pack::BusyFlags& busy, formats::PackedMessageBuffer& buf);

}  // namespace tarnwick::testing
