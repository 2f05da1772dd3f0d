// The unpack run: inbound packets into the message bases.
#pragma once

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::unpack {

// Imports every *.pkt of the inbound directory, then threads the boards it
// touched when MESSAGE_THREADS is set.
void UnpackMailPackets(RunContext& ctx);

}  // namespace tarnwick::unpack
