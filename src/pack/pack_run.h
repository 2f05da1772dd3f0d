// The pack run: new BBS messages into outbound packets, guided by the packer
// user's message pointer of every board.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bbsfiles/board.h"
#include "formats/message_records.h"
#include "formats/packet_codec.h"
#include "formats/state_records.h"
#include "pack/export.h"
#include "pack/message_serials.h"
#include "pack/packet_writer.h"

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::bbs {
class StateFile;
}

namespace tarnwick::pack {

// A message the run sent, to be marked once every packet holds it: its
// header record, and Received and ReadCount before.
struct SentMessage {
  uint32_t index = 0;
  uint8_t receivedBefore = 0;
  uint16_t readCountBefore = 0;
  uint32_t serial = 0;  // its MSGID serial
};
// The marks of one board, and where its packer's pointer goes.
struct BoardMarks {
  std::string stem;
  std::vector<SentMessage> sent;
  std::optional<uint16_t> pointer;
};

// What the pack run holds while it works: the state file (none in some
// tests), the busy flags of the systems it writes to, the packets it keeps
// open (closed before the flags are removed), and the room that one
// message after another uses again.
// How a pack run ended, beside the lines it logged; any of them ends the
// program with exit code 1.
struct PackOutcome {
  // Mail was left unsent (a board that could not be read, a message that
  // could not be written to its packets): the unpack run waits for it.
  bool unsent = false;
  // A message was passed over because it could not be read whole.
  bool damaged = false;
  // Something else of the run's work was not done.
  bool failed = false;
};

struct PackState {
  PackState(RunContext& ctx, bbs::StateFile* s) : state(s), busy(ctx, s) {}

  bbs::StateFile* state = nullptr;
  PackOutcome outcome;
  BusyFlags busy;
  OpenPackets packets;
  formats::HeaderRecord record{};  // the message's header as read
  formats::MessageHeader header;
  formats::PackedMessageBuffer buf;
  ExportRoom room;
  std::vector<NetAddress> destinations;
  std::vector<PlannedCopy> copies;
  // With a state: the packets the run has written to, and the messages it
  // sent and the pointers it moved, board by board.
  std::set<std::pair<uint16_t, uint16_t>> started;
  std::set<std::string> pointersNoted;  // boards whose pointer the state knows
  std::vector<BoardMarks> marks;
  std::string line;  // a log line
  uint32_t fromNetwork = 0;  // messages of the board passed over as imported
  SerialSource serials;
  // The message-id records of the board's messages that were there when
  // the run came to it, read ahead a block at a time from the message the
  // run is at: a message sent before keeps its serial. The first record's
  // index, the records, and the end of the messages that have them.
  std::vector<uint8_t> ids;
  uint32_t idsFirst = 0;
  uint32_t idsEnd = 0;
  std::string idLines;  // the message's MSGID and REPLY lines
  // Without L, the board's headers read ahead a block at a time (no other
  // program writes them meanwhile): the first record's index, the records.
  uint32_t headersFirst = 0;
  std::vector<uint8_t> headerBlock;
  // The serials of the board's messages sent by this run, by header index:
  // their records are written with the marks, and an answer sent after
  // them names them in its REPLY line.
  std::unordered_map<uint32_t, uint32_t> sentSerials;
};

// Packs the new messages of every board of the pack list (or the selected
// range of one board) into the packets of their destinations. A message
// goes into all its packets or none: one that cannot be written to one of
// them stays unsent (no copy of it stays), is neither marked nor passed by
// the pointer, its board is left, and the run says so in its outcome
// (`unsent`) after the other boards. A message whose header names lines
// the line file does not hold is passed over with its line (`damaged`).
PackOutcome PackMessageBases(RunContext& ctx, bbs::StateFile* state = nullptr);

// What a pack run that ended before its message was in all its packets (a
// crash) left: the message is taken out of the packets that hold it, or,
// when all hold it, marked and passed. The busy flags it could not remove
// are removed. Every pack or unpack run does this first. False when a
// board could not be opened to be set right (its line was logged).
bool FinishInterruptedRun(RunContext& ctx, bbs::StateFile& state);

// Marks the messages sent (Received, the read count, the names as they went
// out) and moves the packer's pointers, board by board, each board synced;
// after a crash a message already marked is left as it is and a pointer is
// only moved on. False when a board did not open (its line was logged).
bool MarkAndPass(RunContext& ctx, const std::vector<BoardMarks>& marks, bool afterCrash);

// Reads the packer's pointer of the board; returns the DOS result of the
// read (0 = success), never ends the run.
int TryReadPackerPointer(RunContext& ctx, bbs::Board& files, uint16_t& pointer);

// Writes the packer's pointer of the board; a failure ends the run.
void WritePackerPointer(RunContext& ctx, bbs::Board& files, uint16_t pointer);

// Logs the pointer error and sets the packer's pointer of the board to its
// message count.
void ResetPackerPointer(RunContext& ctx, bbs::Board& files);

// Raises the read count, sets Received and writes the names as they went
// out, into the header as the file holds it now, under its lock.
void MarkMessageSent(bbs::Board& files, const formats::MessageHeader& header, uint32_t index);
// The same into `record`, the header as it was read before the message was
// exported: without L no other program writes the board, so the file holds
// it still; with L it is read again under its lock, as above.
void MarkMessageSent(RunContext& ctx, bbs::Board& files, const formats::MessageHeader& header,
                     uint32_t index, formats::HeaderRecord& record);

}  // namespace tarnwick::pack
