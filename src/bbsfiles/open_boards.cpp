#include "bbsfiles/open_boards.h"

#include <algorithm>

#include "run/run_context.h"

namespace tarnwick::bbs {

OpenBoards::OpenBoards(RunContext& ctx)
    : limit_(std::clamp<std::size_t>(ctx.services.OpenFileLimit() / 16, 4, kMaxOpenBoards)) {}

Board* OpenBoards::Get(RunContext& ctx, std::string_view stem, bool quiet) {
  const std::string key(stem);
  if (const auto it = byStem_.find(key); it != byStem_.end()) {
    boards_.splice(boards_.begin(), boards_, it->second);
    return &it->second->board;
  }
  if (boards_.size() >= limit_) {
    Entry& oldest = boards_.back();
    byStem_.erase(oldest.stem);
    if (beforeClose) beforeClose(oldest.board);
    oldest.board.Close();
    boards_.pop_back();
  }
  boards_.emplace_front();
  Entry& e = boards_.front();
  if (!e.board.Open(ctx, stem, quiet)) {
    boards_.pop_front();
    return nullptr;
  }
  e.stem = key;
  byStem_.emplace(key, boards_.begin());
  return &e.board;
}

void OpenBoards::CloseAll() {
  byStem_.clear();
  while (!boards_.empty()) {
    if (beforeClose) beforeClose(boards_.front().board);
    boards_.front().board.Close();
    boards_.pop_front();
  }
}

}  // namespace tarnwick::bbs
