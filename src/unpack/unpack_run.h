// The unpack run: inbound packets into the message bases.
#pragma once

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::bbs {
class StateFile;
}

namespace tarnwick::unpack {

// Imports every *.pkt of the inbound directory, then threads the boards it
// touched when MESSAGE_THREADS is set. With a state file every message of
// every packet is stored once, whatever ended an earlier run: a packet
// unpacked whole before is passed over, one that an earlier run did not
// finish is read on from where it stopped, and the messages that a board
// could not take are tried again. A packet that cannot be opened or read,
// and a message that its board could not take, make the run end with exit
// code 1 (ctx.unpackFailed), after the other packets.
void UnpackMailPackets(RunContext& ctx, bbs::StateFile* state = nullptr);

}  // namespace tarnwick::unpack
