// Message import: one packed message stored as a BBS message. It goes in
// two steps: ConvertMessage turns the message into what its board will
// hold (header fields, the stored lines word-wrapped with the control lines
// removed, split into parts when it is longer than the BBS allows) without
// touching a file; StoreMessage finds the board and writes it there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/imported_lines.h"
#include "formats/message_ids.h"
#include "formats/message_records.h"
#include "formats/packet_codec.h"
#include "formats/state_records.h"
#include "unpack/dupe_base.h"

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::bbs {
class Board;
class StateFile;
struct UserNames;
class OpenBoards;
struct TouchedBoard;
}

namespace tarnwick::unpack {

// Every this many bytes stored on a board its write-back is started.
inline constexpr uint64_t kWriteBackBytes = 1u << 20;

// Width at which stored lines are wrapped.
inline constexpr std::size_t kLineWrapWidth = 75;
using formats::kContinuationNotice;
// Line-end markers of stored lines: a line that ends where the text ended
// a line, and a line that was wrapped and runs on into the next.
inline constexpr uint8_t kHardLineEnd = 1;
inline constexpr uint8_t kSoftLineEnd = 0;

// The working values of one import: the text and the scan through it, and
// the stored lines built from it.
struct ImportState {
  std::string_view text;       // the stored text bytes, its NUL when kept
  std::size_t position = 1;    // 1-based position of the next text byte
  std::string_view token;      // the token in hand: bytes of the text
  std::string lineInProgress;  // the stored line being built
  bool softCrIsLetter = false; // the text named its character set: 0x8D is a letter
  std::string areaTag;         // empty unless the text has an AREA line
  bool hasAreaLine = false;    // the text began with an AREA line
  uint16_t linesInPart = 0;    // lines stored for the current part
  // The line records built, in file order, and for every part closed by
  // a continuation notice the record count at its end.
  std::vector<formats::LineRecord> records;
  std::vector<std::size_t> partEnds;
};
// The records lie back to back in memory, as they are written to the file.
static_assert(sizeof(formats::LineRecord) == formats::kLineRecordSize);

// Starts the scan of `text` and takes its first token.
void BeginText(ImportState& s, std::string_view text);

// Reads the AREA line when the text begins with one ("AREA:TAG",
// "AREA: TAG" or "AREA TAG"): sets the area tag and passes over the line
// and its line end. False for a text without one (netmail).
bool ReadAreaLine(ImportState& s);

// Turns the rest of the text into stored lines after the origin-address
// line: wraps at 75, drops LF, soft CRs and kludge lines (and SEEN-BY lines
// when `stripSeenBy`), closes a part with the continuation notice when it
// reaches `maxMessageLines` - 1 lines, and adds the final line.
void StoreText(ImportState& s, std::string_view originLine, bool stripSeenBy,
               uint16_t maxMessageLines);

// "ORIGIN:net/node " of the packed message's sender.
std::string OriginAddressLine(const formats::PackedMessageHeader& h);

// MM/DD/YY of a packed message's 20 date bytes (both date forms).
std::string ConvertPacketDate(const formats::PackedDateTime& dateTime);
// HH:MM:SS of a packed message's 20 date bytes (both date forms).
std::string ConvertPacketTime(const formats::PackedDateTime& dateTime);

// What the conversion takes from the setup.
struct ConversionRules {
  bool stripSeenBy = false;
  uint16_t maxMessageLines = 40;
};

// What FidoNet knows a converted message by (its MSGID, the hash of its
// REPLY, and for echomail its dupe key), tied to its header.
formats::MessageIdRecord MessageIdsOf(const ImportState& s, const formats::MessageHeader& header);

// Where a message comes from, for the state of the run.
struct MessageOrigin {
  bbs::StateFile* state = nullptr;  // null: no state is kept (in tests)
  formats::PacketIdentity packet;
  uint32_t ordinal = 0;             // its place in the packet, from 0
  uint64_t offset = 0;              // where its packed message begins
  ConversionRules rules;
  DupeBase* dupes = nullptr;        // null: no dupe check (in tests)
  bbs::UserNames* users = nullptr;  // the run's table of user names (null: none)
  bbs::OpenBoards* boards = nullptr;  // the boards the job keeps open (null: none)
};

// How the import of a message ended.
enum class StoreResult {
  kStored,     // the message is on its board
  kOrphaned,   // no board qualifies for it: logged and dropped
  kNotStored,  // its board could not take it (files that do not open, a
               // full board): a later run may store it
  kDupe,       // its board holds it already
};

// Moves the packer's pointer past the imported part at `index` of the open
// board when the pointer stands at it, and never past a message the import
// did not write.
// `touched` (when given) is the board's entry in the job's touched boards,
// which keeps the pointer and notes the write.
void MovePointerPast(RunContext& ctx, bbs::Board& board, bbs::TouchedBoard* touched,
                     uint32_t index);

// Records in the state's group the board's ends (`lines`, `headers`) and
// the packer's pointer before the run first writes the board in the group,
// synced, so that a run after a crash can cut back what this one wrote.
// Without `sync` the caller syncs the state before the board is written.
// `touched` (when given) notes that it was recorded.
void NoteBoardStart(RunContext& ctx, bbs::StateFile& state, bbs::Board& board,
                    bbs::TouchedBoard* touched, uint32_t lines, uint32_t headers,
                    bool sync = true);

// The conversion: the header fields that come from the packet (Date, Time,
// Received and Private from the attribute, Deleted 0) set in `header`, which
// holds the names and subject as read; the AREA line and the stored lines
// of every part in `s`, which keeps views of `message`'s text.
void ConvertMessage(const formats::PackedMessage& message, const ConversionRules& rules,
                    formats::MessageHeader& header, ImportState& s);

// The storing: finds the board of the converted message (logging its file
// name), records the message in the state (when the origin has one), writes
// its parts there and moves the packer user's pointer past every header
// written; a message for which no board qualifies, whose board does not
// open or is full, is logged as orphaned. With L the line and header counts
// that decide where the message goes are taken under their locks.
StoreResult StoreMessage(RunContext& ctx, formats::MessageHeader& header, const ImportState& s,
                         const MessageOrigin& origin = {});

// Finishes the message that an interrupted run was storing, as its state
// slot describes it: the parts already whole on the board stay (their links
// and the pointer are made good), the rest are stored after them, nothing
// twice. Without L what the interrupted run left of a part that is not
// whole is cut away first.
StoreResult ResumeMessage(RunContext& ctx, formats::MessageHeader& header,
                          const formats::PackedMessage& message, const formats::UnpackSlot& slot,
                          DupeBase* dupes = nullptr);

// Both steps, with the message's log lines ("  --Fr: ...", "  Area line is
// ..."); with `resume` the message is finished as ResumeMessage does. The
// conversion is made in `work` when given (a run keeps one for all its
// messages, so that its room is not made anew for each).
StoreResult ImportMessage(RunContext& ctx, formats::MessageHeader& header,
                          const formats::PackedMessage& message, const MessageOrigin& origin = {},
                          const formats::UnpackSlot* resume = nullptr,
                          ImportState* work = nullptr);

}  // namespace tarnwick::unpack
