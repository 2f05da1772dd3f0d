// The pack run: new BBS messages into outbound packets, guided by the packer
// user's message pointer of every board.
#pragma once

#include <cstdint>

#include "bbsfiles/board.h"
#include "formats/message_records.h"

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::pack {

// Packs the new messages of every board of the pack list (or the selected
// range of one board) into the packets of their destinations. A message
// that cannot be written to one of its packets stays unsent: it is neither
// marked nor passed by the pointer, its board is left, and the run ends with
// exit code 1 (ctx.packFailed) after the other boards.
void PackMessageBases(RunContext& ctx);

// Reads the packer's pointer of the board; returns the DOS result of the
// read (0 = success), never ends the run.
int ReadPackerPointer(RunContext& ctx, bbs::Board& files, uint16_t& pointer);

// Writes the packer's pointer of the board; a failure ends the run.
void WritePackerPointer(RunContext& ctx, bbs::Board& files, uint16_t pointer);

// Logs the pointer error and sets the packer's pointer of the board to its
// message count.
void ResetPackerPointer(RunContext& ctx, bbs::Board& files);

// Raises the read count, sets Received and writes the header back.
void MarkMessageSent(bbs::Board& files, formats::MessageHeader& header, uint32_t index);

}  // namespace tarnwick::pack
