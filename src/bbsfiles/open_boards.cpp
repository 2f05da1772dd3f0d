#include "bbsfiles/open_boards.h"

namespace tarnwick::bbs {

Board* OpenBoards::Get(RunContext& ctx, std::string_view stem) {
  const std::string key(stem);
  if (const auto it = byStem_.find(key); it != byStem_.end()) {
    boards_.splice(boards_.begin(), boards_, it->second);
    return &it->second->board;
  }
  if (boards_.size() >= kMaxOpenBoards) {
    Entry& oldest = boards_.back();
    byStem_.erase(oldest.stem);
    oldest.board.Close();
    boards_.pop_back();
  }
  boards_.emplace_front();
  Entry& e = boards_.front();
  if (!e.board.Open(ctx, stem)) {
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
    boards_.front().board.Close();
    boards_.pop_front();
  }
}

}  // namespace tarnwick::bbs
