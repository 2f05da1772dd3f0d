// Message threading: links the new messages of an unpack run into reply
// chains, by the MSGID their REPLY names and else by subject.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bbsfiles/board.h"
#include "bbsfiles/touched_boards.h"
#include "formats/message_records.h"

namespace tarnwick {
struct RunContext;
}  // namespace tarnwick

namespace tarnwick::threading {

// A subject is remembered in a list that already holds one only while more
// than this many bytes of memory are free.
inline constexpr uint64_t kThreadNodeReserve = 94;
// The memory a remembered subject is counted to take, besides its text.
inline constexpr uint64_t kSubjectNodeBytes = 96;
// The host is asked for its free memory when a board's threading starts,
// and again only once the subjects remembered since may have taken what was
// free beyond the reserve and this margin.
inline constexpr uint64_t kFreeMemoryMargin = 64 * 1024;
// Without L the headers are read this many at a time.
inline constexpr uint32_t kHeaderBlockRecords = 428;  // 65,484 bytes

// The highest number of headers of a board that threading looks at: a
// message number must fit the 16-bit NextReply and ReplyTo fields, so the
// headers from index 65,535 on can be neither linked nor linked to.
inline constexpr uint32_t kMaxThreadedHeaders = 65535;

// Header records read together from the header file. Every record the
// threading writes is written into the block too, so that it never holds
// an older copy of a record than the file.
struct HeaderBlock {
  uint32_t first = 0;  // index of the first record held
  uint32_t count = 0;  // records held
  std::vector<uint8_t> bytes;
};

// The threading of one board.
struct BoardThreading {
  // The open board.
  bbs::Board& board;
  // The header record in hand, as read from the header file.
  formats::HeaderRecord buffer{};
  // Every normalised subject seen so far among the new messages, with the
  // index (from 0) of the oldest new header seen with it.
  std::unordered_map<std::string, uint32_t> subjects;
  // Without L the headers are read in blocks (with L each one is read
  // under its lock when it is needed).
  bool readsBlocks = false;
  HeaderBlock block;
  // The free memory the host reported, and what the subjects remembered
  // since are counted to take of it.
  uint64_t freeMemory = 0;
  uint64_t memoryTaken = 0;
  // Messages linked by their REPLY: the answers, which the subject rule
  // leaves alone, and the answered messages, whose NextReply it keeps.
  std::unordered_set<uint32_t> answers, answered;
};

// How far back from the new messages threading looks for the message that
// a REPLY names (as far as the dupe check looks).
inline constexpr uint32_t kReplyWindow = 20000;

// Logs "Building Message Threads", threads every board of the touched
// boards in order of first opening and empties the list.
void BuildMessageThreads(RunContext& ctx, bbs::TouchedBoards& boards);

// Threads one board: links each new message (from board.firstNewMessage
// on) whose REPLY names the MSGID of a message on the board (a new one, or
// one of the kReplyWindow before them) to that message, as the message-id
// file knows them; then chains the other new messages by subject, and
// links the oldest new message of each subject to the newest earlier
// message with that subject. A board whose files cannot be
// opened is left alone after its error line.
void ThreadBoard(RunContext& ctx, const bbs::TouchedBoard& board);

// For the header `index` in t.buffer with the normalised subject: when a
// newer new message `j` has the same subject, links them (NextReply of
// `index` = j + 1, ReplyTo of j = index + 1) and remembers `index` for the
// subject; otherwise remembers the subject with `index` (memory allowing:
// always in an empty list, else only while more than kThreadNodeReserve
// bytes are free).
void LinkSubject(RunContext& ctx, BoardThreading& t, const std::string& subject, uint32_t index);

// The subject (at most 40 bytes) without blanks, upper-cased, without
// leading "RE:" prefixes.
std::string NormaliseSubject(std::string_view subject);

}  // namespace tarnwick::threading
