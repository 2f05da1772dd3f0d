// The unpack run: inbound packets into the message bases.
#pragma once

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::bbs {
class StateFile;
}

namespace tarnwick::unpack {

// Imports every *.pkt of the inbound directory, the packets of its mail
// bundles among them (unpacked first, see bundles.h), then threads the
// boards it touched when MESSAGE_THREADS is set. With a state file every message of
// every packet is stored once, whatever ended an earlier run: a packet
// unpacked whole before is passed over, one that an earlier run did not
// finish is read on from where it stopped, and the messages that a board
// could not take are tried again. A packet that cannot be opened or read,
// and a message that its board could not take, make it return false (the
// program ends with exit code 1), after the other packets.
bool UnpackMailPackets(RunContext& ctx, bbs::StateFile* state = nullptr);

// Finishes the message that an unpack run was storing when it ended (a
// crash, a stop), so that nothing of it can be taken for a local message:
// the parts that are whole stay, the rest are stored, and the packer's
// pointer is moved past them. Every pack or unpack run does this first.
// When the packet is gone (or changed), the parts that are there are
// passed by the pointer. False when the message could not be finished (its
// line was logged).
bool FinishInterruptedImport(RunContext& ctx, bbs::StateFile& state);

// Undoes the work of an unpack run (without L) that ended before it was
// done, as the state's open group records it: every board it wrote is cut
// back to its ends before the run and the packer's pointer set back, the
// hold packets it made are removed, and the group is closed. Its packets
// are then read again as if it had never run. A board on which the BBS
// wrote since is left as it is, with a line, and false is returned.
bool UndoInterruptedImport(RunContext& ctx, bbs::StateFile& state);

// The folder of the inbound directory for the hold packets.
inline constexpr char kHoldFolder[] = "hold";

}  // namespace tarnwick::unpack
