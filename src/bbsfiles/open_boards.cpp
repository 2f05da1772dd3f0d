#include "bbsfiles/open_boards.h"

#include <algorithm>
#include <iterator>

#include "run/run_context.h"

namespace tarnwick::bbs {

OpenBoards::OpenBoards(RunContext& ctx, TouchedBoards* touched)
    : limit_(std::clamp<std::size_t>(ctx.services.OpenFileLimit() / 8, 4, kMaxOpenBoards)),
      touched_(touched),
      recheck_(ctx.cfg.fileLocking) {}

void OpenBoards::Drop(std::list<Entry>::iterator entry, bool leave) {
  byStem_.erase(entry->stem);
  // Out of the list first: a board that fails to close is closed quietly
  // on the way out.
  std::list<Entry> gone;
  gone.splice(gone.begin(), boards_, entry);
  if (leave && leaving) leaving(gone.front().board);
  gone.front().board.Close();
}

Board* OpenBoards::Get(RunContext& ctx, std::string_view stem, bool quiet) {
  const std::string key(stem);
  if (const auto it = byStem_.find(key); it != byStem_.end()) {
    const auto entry = it->second;
    boards_.splice(boards_.begin(), boards_, entry);
    if (!recheck_ || entry->stretch == stretch_) return &entry->board;
    if (entry->board.StillCurrent()) {
      entry->stretch = stretch_;
      return &entry->board;
    }
    // A file of the board was replaced: what the job keeps for the board
    // waits for its new files, which are opened below.
    Drop(entry, false);
  }
  if (boards_.size() >= limit_) Drop(std::prev(boards_.end()), true);
  boards_.emplace_front();
  Entry& e = boards_.front();
  if (!e.board.Open(ctx, stem, quiet)) {
    boards_.pop_front();
    return nullptr;
  }
  e.stem = key;
  e.stretch = stretch_;
  if (touched_) NoteTouched(*touched_, key, e.board.HeaderCountKnown());
  byStem_.emplace(key, boards_.begin());
  return &e.board;
}

void OpenBoards::EndStretch() {
  if (!leaving) return;
  for (Entry& e : boards_) leaving(e.board);
}

void OpenBoards::CloseAll() {
  while (!boards_.empty()) Drop(boards_.begin(), true);
}

}  // namespace tarnwick::bbs
