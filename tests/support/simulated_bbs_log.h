// What the simulated BBS (tarnwick-simulated-bbs) writes and how a test reads
// it back: the text of the lines it stores, and its log of the operations it
// completed, one text line each:
//
//   append B N FIRST LAST SUBJECT   message N (header index from 0) of board B,
//                                   lines FIRST..LAST
//   read B N SUBJECT                a user read message N
//   mark B N COUNT SUBJECT          a user read it: ReadCount is now COUNT
//   delete B N SEEN SUBJECT         message N deleted; SEEN is the pointer of
//                                   the followed user read after the deletion
//                                   was written, "-" when none is followed
//   pointer B U VALUE               the node's user U moved its pointer
//
// B is the position of the board on the simulator's command line (from 0);
// SUBJECT is the subject the header held when the operation read it (for an
// append, the one written), and is always the last field. A line is written
// only once its operation is complete, its locks released.
//
// Header-only, so that the simulator needs nothing but this file.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tarnwick::testing {

struct SimulatedOp {
  enum Kind { kAppend, kRead, kMark, kDelete, kPointer };
  Kind kind = kRead;
  int board = 0;
  uint32_t index = 0;        // header index; the user for kPointer
  uint32_t first = 0;        // kAppend: FirstLine
  uint32_t last = 0;         // kAppend: LastLine
  uint32_t value = 0;        // kMark: ReadCount written; kPointer: the pointer
  int64_t seenPointer = -1;  // kDelete: the followed user's pointer after it, -1 unknown
  std::string subject;
};

// The text of line `line` (from 1) of `lines` of the simulated message with
// `subject`: at most 79 characters, a hard line end, varying in length.
inline std::string SimulatedLineText(const std::string& subject, uint32_t line, uint32_t lines) {
  std::string text = subject + " line " + std::to_string(line) + " of " + std::to_string(lines);
  uint32_t h = 2166136261u;
  for (char c : text) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  static const char* const kWords[] = {"quick", "brown", "fox",   "lazy", "dog",
                                       "modem", "baud",  "sysop", "echo", "node"};
  for (uint32_t words = h % 8; words > 0; --words) {
    h = h * 1103515245u + 12345u;
    const std::string word = kWords[(h >> 16) % 10];
    if (text.size() + 1 + word.size() > 79) break;
    text += ' ';
    text += word;
  }
  return text;
}

// One log line; false when it is not one of the forms above.
inline bool ParseSimulatedOp(const std::string& line, SimulatedOp& op) {
  std::istringstream in(line);
  std::string kind;
  if (!(in >> kind >> op.board)) return false;
  if (kind == "append") {
    op.kind = SimulatedOp::kAppend;
    if (!(in >> op.index >> op.first >> op.last)) return false;
  } else if (kind == "read") {
    op.kind = SimulatedOp::kRead;
    if (!(in >> op.index)) return false;
  } else if (kind == "mark") {
    op.kind = SimulatedOp::kMark;
    if (!(in >> op.index >> op.value)) return false;
  } else if (kind == "delete") {
    op.kind = SimulatedOp::kDelete;
    std::string seen;
    if (!(in >> op.index >> seen)) return false;
    op.seenPointer = seen == "-" ? -1 : std::stoll(seen);
  } else if (kind == "pointer") {
    op.kind = SimulatedOp::kPointer;
    if (!(in >> op.index >> op.value)) return false;
    return true;
  } else {
    return false;
  }
  if (in.peek() == ' ') in.get();
  std::getline(in, op.subject);
  return true;
}

// Every operation of a log file, in the order they completed; a line that
// does not parse is returned in `bad` (the first one).
inline std::vector<SimulatedOp> ReadSimulatedLog(const std::string& path,
                                                 std::string* bad = nullptr) {
  std::vector<SimulatedOp> ops;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    SimulatedOp op;
    if (ParseSimulatedOp(line, op))
      ops.push_back(op);
    else if (bad && bad->empty())
      *bad = line.empty() ? "(an empty line)" : line;
  }
  return ops;
}

}  // namespace tarnwick::testing
