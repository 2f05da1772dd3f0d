// The pack run: new BBS messages into outbound packets.
#pragma once

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::pack {

// Packs the new messages of every board of the pack list (or the selected
// range of one board) into the packets of their destinations.
void PackMessageBases(RunContext& ctx);

}  // namespace tarnwick::pack
