// Boards a job keeps open from one message to the next, so that a board is
// opened, and its files looked at, once for a stretch of work (a packet)
// rather than once for every message. At most a sixteenth of the files the
// program may hold open are boards kept so (four files each, beside the
// files the host keeps), and no more than kMaxOpenBoards; the one unused
// longest is closed to make room.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bbsfiles/board.h"

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::bbs {

inline constexpr std::size_t kMaxOpenBoards = 1024;

class OpenBoards {
 public:
  explicit OpenBoards(RunContext& ctx);
  OpenBoards(const OpenBoards&) = delete;
  OpenBoards& operator=(const OpenBoards&) = delete;

  // The board of `stem`, open; null when it does not open (Board::Open
  // logged why, unless `quiet`).
  Board* Get(RunContext& ctx, std::string_view stem, bool quiet = false);
  // Closes every board; a close that fails ends the run with its line.
  void CloseAll();
  // Called with each board before it is closed (to write what the job
  // keeps for it while it is still open).
  std::function<void(Board&)> beforeClose;

 private:
  struct Entry {
    std::string stem;
    Board board;
  };
  std::size_t limit_;
  std::list<Entry> boards_;  // the one used last first
  std::unordered_map<std::string, std::list<Entry>::iterator> byStem_;
};

}  // namespace tarnwick::bbs
