// Boards a job keeps open from one message to the next, and from one
// stretch of its work (a packet) to the next, so that a board is opened
// once for the whole run rather than once for every message. With L, when
// the BBS works beside the run, a kept board is looked at once more in each
// stretch before it is used: when the BBS put a new file in the place of
// one of its files it is opened again, else its counts are taken afresh.
// Without L no other program writes the boards while the run works, and a
// kept board stays as the run left it. At most half of the files the
// program may hold open are boards kept so (four files each), and no more
// than kMaxOpenBoards; the one unused longest is closed to make room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bbsfiles/board.h"
#include "bbsfiles/touched_boards.h"

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::bbs {

inline constexpr std::size_t kMaxOpenBoards = 4096;

class OpenBoards {
 public:
  // Each board opened for the first time in the run is recorded in
  // `touched` (when given) with its message count then.
  explicit OpenBoards(RunContext& ctx, TouchedBoards* touched = nullptr);
  OpenBoards(const OpenBoards&) = delete;
  OpenBoards& operator=(const OpenBoards&) = delete;

  // The board of `stem`, open; null when it does not open (Board::Open
  // logged why, unless `quiet`). A board got before may be closed by this
  // call (the one unused longest): a job holds at most `limit()` boards at
  // once.
  Board* Get(RunContext& ctx, std::string_view stem, bool quiet = false);
  std::size_t limit() const { return limit_; }
  // The board's entry in the touched boards (null without a list).
  TouchedBoard* TouchedOf(const Board& board) {
    return touched_ ? FindTouched(*touched_, board.stem()) : nullptr;
  }
  TouchedBoards* touched() { return touched_; }
  // Begins a stretch of work: with L every kept board is looked at again
  // when it is next got.
  void NewStretch() { ++stretch_; }
  // Ends a stretch: `leaving` is called with every kept board, which stays
  // open.
  void EndStretch();
  // Closes every board; a close that fails ends the run with its line.
  void CloseAll();
  // Called with each board when a stretch ends and before it is closed (to
  // write what the job keeps for it while it is still open).
  std::function<void(Board&)> leaving;

 private:
  struct Entry {
    std::string stem;
    Board board;
    uint64_t stretch = 0;  // the stretch it was last looked at in
  };
  // Closes the entry's board (after `leaving`) and forgets it.
  void Drop(std::list<Entry>::iterator entry, bool leave);

  std::size_t limit_;
  TouchedBoards* touched_;
  bool recheck_;  // boards are looked at again in each stretch (L)
  uint64_t stretch_ = 0;
  std::list<Entry> boards_;  // the one used last first
  std::unordered_map<std::string, std::list<Entry>::iterator> byStem_;
};

}  // namespace tarnwick::bbs
