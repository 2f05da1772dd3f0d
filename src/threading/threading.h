// Message threading: links the new messages of an unpack run into reply
// chains by subject.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bbsfiles/board.h"
#include "formats/message_records.h"

namespace tarnwick {
struct RunContext;
struct TouchedBoard;
}  // namespace tarnwick

namespace tarnwick::threading {

// A subject is remembered in a list that already holds one only while more
// than this many bytes of memory are free.
inline constexpr uint64_t kThreadNodeReserve = 94;

// The highest number of headers of a board that threading looks at: a
// message number must fit the 16-bit NextReply and ReplyTo fields, so the
// headers from index 65,535 on can be neither linked nor linked to.
inline constexpr uint32_t kMaxThreadedHeaders = 65535;

// The threading of one board.
struct BoardThreading {
  // The open board.
  bbs::Board& board;
  // The header record in hand, as read from the header file.
  formats::HeaderRecord buffer{};
  // Every normalised subject seen so far among the new messages, with the
  // index (from 0) of the oldest new header seen with it.
  std::unordered_map<std::string, uint32_t> subjects;
};

// Logs "Building Message Threads", threads every board of the touched
// boards in order of first opening and empties the list.
void BuildMessageThreads(RunContext& ctx);

// Threads one board: chains its new messages (from board.firstNewMessage
// on) by subject, and links the oldest new message of each subject to the
// newest earlier message with that subject. A board whose files cannot be
// opened is left alone after its error line.
void ThreadBoard(RunContext& ctx, const TouchedBoard& board);

// For the header `index` in t.buffer with the normalised subject: when a
// newer new message `j` has the same subject, links them (NextReply of
// `index` = j + 1, ReplyTo of j = index + 1) and remembers `index` for the
// subject; otherwise remembers the subject with `index` (memory allowing).
void LinkSubject(RunContext& ctx, BoardThreading& t, const std::string& subject, uint32_t index);

// The subject (at most 40 bytes) without blanks, upper-cased, without
// leading "RE:" prefixes.
std::string NormaliseSubject(std::string_view subject);

// The text with `c` removed: mode L from the start, R from the end, B from
// both ends, A everywhere (the mode letter in either case); any other mode
// leaves the text as it is.
std::string StripChar(std::string_view text, char mode, char c);

}  // namespace tarnwick::threading
