// The outbound packet writer: one type-2 packet per destination system in
// the outbound directory, created with its header or extended over its
// closing zero word, complete after every message. A message goes into all
// the packets it is due in or into none: every packet is opened (or its
// making planned) first, then the copies are written, and a copy that
// cannot be written takes back the ones written before it.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "formats/packet_codec.h"
#include "platform/files.h"

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::bbs {
class StateFile;
}

namespace tarnwick::pack {

// The smallest packet that may be extended: its header and EndOfPacket.
inline constexpr std::size_t kMinPacketSize = formats::kPacketHeaderSize + 2;

// "NNNNnnnn.out": net and node as four upper-case hex digits each.
std::string PacketFileName(uint16_t net, uint16_t node);
// "NNNNnnnn.bsy": the busy flag of the system's mail in the outbound
// directory, which a mailer holds while it sends that mail.
std::string BusyFlagName(uint16_t net, uint16_t node);

// The busy flags the run holds: each destination's flag is made (only when
// no other program holds it) before its packet is first written in the run,
// and all are removed when the holder goes away.
class BusyFlags {
 public:
  // With a state file, each flag is noted there before it is made.
  // The outbound directory of the setup gets its separator here, once for
  // the run, as every path of the outbound is made from it.
  BusyFlags(RunContext& ctx, bbs::StateFile* state);
  BusyFlags(const BusyFlags&) = delete;
  BusyFlags& operator=(const BusyFlags&) = delete;
  // Removes the flags still held (on a way out that skipped Release),
  // dropping any error.
  ~BusyFlags();
  // Removes every flag held.
  // Each failure is logged; false when a flag could not be removed.
  bool Release();
  // Holds the flag of net/node, waiting a few seconds for another program
  // that holds it: kOk, kLockViolation when it stays held (the node is then
  // not waited for again in this run), or the DOS error that kept the flag
  // from being made.
  int TryHold(uint16_t net, uint16_t node);
  // Removes the flags that an earlier run of the program could not remove
  // (it was killed): no other run works on the BBS now. Ours are those that
  // hold kBusyFlagText, and the one the state notes as about to be made.
  void RemoveStale();

 private:
  // Makes the flag of net/node at `path` with its text: kOk,
  // kAccessDenied when a flag of that name is there, or the DOS error. On a
  // host without links the flag is made first and given its text after: a
  // failure to write or close it once it is made ends the run.
  int TryMakeFlag(uint16_t net, uint16_t node, const std::string& path);

  RunContext& ctx_;
  bbs::StateFile* state_ = nullptr;
  std::set<std::pair<uint16_t, uint16_t>> held_, busy_;
};

// About this long the run waits for a busy flag that another program holds.
inline constexpr int kBusyWaitMilliseconds = 5000;
// The text of the program's busy flags.
inline constexpr char kBusyFlagText[] = "Tarnwick\r\n";
// The draft of a busy flag in the outbound directory, which the flag is
// made from.
inline constexpr char kBusyFlagDraftName[] = "tarnwick.bs_";

// A packet kept open from one message to the next.
struct OpenPacket {
  uint16_t net = 0, node = 0;
  platform::File file;    // not open: the entry is free
  uint64_t size = 0;      // where its EndOfPacket ends
  uint64_t lastUse = 0;   // when a message last went into it
  uint64_t writtenBack = 0;  // its size when its write-back was last started
};

// The packets of the run's destinations, kept open while the run holds
// their busy flags, so that the mailer leaves them alone: each is opened
// (or made) once and written at its end for every message, complete after
// each as a packet opened and closed for it is. What a close would report
// of a message's copies is asked of every packet before the message is
// marked (platform::Flush); ClosePackets closes them when the run is done.
// At most kMaxOpenPackets stay open; the one longest unused is closed for
// another.
struct OpenPackets {
  std::vector<OpenPacket> packets;
  uint64_t uses = 0;     // messages written so far
  std::string line;      // room for the log lines of a copy
  std::vector<uint8_t> made;  // room for a new packet's first bytes
};
inline constexpr std::size_t kMaxOpenPackets = 16;
// Every this many bytes written to a packet its write-back is started.
inline constexpr uint64_t kWriteBackBytes = 4u << 20;

// Closes every packet kept open; a close that fails ends the run with its
// error number, once the others are closed.
void ClosePackets(OpenPackets& open);

// One copy of a message planned for the packet of its destination (PlanCopy),
// on its way into it.
struct PlannedCopy {
  uint16_t net = 0, node = 0;
  std::string path;        // OutboundDir + PacketFileName
  platform::File file;     // the packet, open from its planning on
  bool created = false;    // the packet is not there yet: the copy makes it
  uint64_t resumeAt = 0;   // offset of the first byte of the message
  bool written = false;    // something of the copy reached the disk
  // The packed message goes to another system than the packet (routed
  // netmail): its final node, or a point's boss.
  bool packedElsewhere = false;
  uint16_t packedNet = 0, packedNode = 0;
};

// Makes ready the copy for net/node: holds its busy flag, takes its packet
// from those kept open or opens it and finds where the message goes (an
// existing packet over its EndOfPacket, a missing one after the header it
// will be given). Logs the "Adding Message to" or "Message to" line and
// the "Writing" line. An existing packet shorter than 60 bytes or not
// ending in two zero bytes is left untouched and counts as one that cannot
// be opened (the reason is logged), as does one whose busy flag another
// program keeps. False when the packet cannot be used: the caller logs the "Error
// opening NMF" line.
bool PlanCopy(RunContext& ctx, BusyFlags& busy, OpenPackets& open, uint16_t net, uint16_t node,
              PlannedCopy& out);

// Keeps the packets of copies that were planned and not written (a later
// copy could not be planned) open for the next message.
void KeepUnwritten(OpenPackets& open, std::vector<PlannedCopy>& copies);

// Logs "  Error opening NMF <path> for output; message NOT written!".
void LogCannotWrite(RunContext& ctx, uint16_t net, uint16_t node);

// Writes the finished message as every planned copy, all or none: when a
// planned packet cannot be made (its line is logged) the copies written are
// taken back and the result is false; a write that fails, or a packet
// whose close (its Flush) reports a failure, takes back every copy and
// ends the run with its error number. Each copy is written with its own
// destination. The packets are kept open in `open` afterwards.
bool WriteCopies(RunContext& ctx, OpenPackets& open, std::vector<PlannedCopy>& copies,
                 formats::PackedMessageBuffer& buf);

// Takes a copy back: its packet cut to where the message began, with
// EndOfPacket written again, or removed when the copy made it. Failures
// change nothing more.
void UndoCopy(RunContext& ctx, const std::string& path, bool created, uint64_t resumeAt);

// True when the packet at `path` holds, from `resumeAt`, a copy of the
// `length` bytes whose PackedCopyHash is `hash`.
bool CopyIsWhole(RunContext& ctx, const std::string& path, uint64_t resumeAt, uint32_t length,
                 uint64_t hash);

}  // namespace tarnwick::pack
