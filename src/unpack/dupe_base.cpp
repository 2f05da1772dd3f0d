#include "unpack/dupe_base.h"

#include "bbsfiles/board.h"
#include "run/log.h"
#include "run/run_context.h"

namespace tarnwick::unpack {
namespace {

// Where a key's probe starts: its bits mixed, so that keys alike in some
// bits still spread over the table.
std::size_t Home(uint64_t key, std::size_t mask) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdull;
  key ^= key >> 33;
  return static_cast<std::size_t>(key) & mask;
}

}  // namespace

bool KeySet::Contains(uint64_t key) const {
  if (slots_.empty() || key == 0) return false;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = Home(key, mask);; at = (at + 1) & mask) {
    if (slots_[at] == key) return true;
    if (slots_[at] == 0) return false;
  }
}

void KeySet::Insert(uint64_t key) {
  if (key == 0) return;
  // At most two thirds full: the probes stay short.
  if ((used_ + 1) * 3 > slots_.size() * 2) Grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = Home(key, mask);; at = (at + 1) & mask) {
    if (slots_[at] == key) return;
    if (slots_[at] == 0) {
      slots_[at] = key;
      ++used_;
      return;
    }
  }
}

void KeySet::Grow() {
  std::vector<uint64_t> old = std::move(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, 0);
  used_ = 0;
  for (uint64_t key : old)
    if (key != 0) Insert(key);
}

KeySet& KnownKeys(DupeBase& base, bbs::Board& board) {
  auto [it, added] = base.boards.try_emplace(board.stem());
  if (!added) return it->second;
  const uint32_t count = board.IdsCount();
  const uint32_t first = count > kDupeWindow ? count - kDupeWindow : 0;
  std::vector<uint8_t> block;
  board.ReadIdsBlock(first, count - first, block);
  for (std::size_t at = 0; at + formats::kMessageIdRecordSize <= block.size();
       at += formats::kMessageIdRecordSize)
    if (const std::optional<uint64_t> key = formats::DecodeDupeKey(block.data() + at))
      it->second.Insert(*key);
  return it->second;
}

void NoteStored(DupeBase& base, bbs::Board& board, uint32_t index,
                const formats::MessageIdRecord& ids) {
  if (ids.dupeKey != 0) {
    const auto known = base.boards.find(board.stem());
    if (known != base.boards.end()) known->second.Insert(ids.dupeKey);
  }
  auto& pending = base.pending[board.stem()];
  pending.emplace_back(index, formats::EncodeMessageId(ids));
  // A thousand or so at a time: the memory a run needs stays bounded.
  if (pending.size() >= kPendingIds) {
    board.WriteIdsRun(pending, true);
    pending.clear();
  }
}

void WritePendingIds(RunContext& ctx, DupeBase& base) {
  for (auto& [stem, records] : base.pending) {
    if (records.empty()) continue;
    bbs::Board board;
    if (!board.Open(ctx, stem))
      Halt(ctx, "  ERROR: the board " + stem + " written by this run does not open again; "
                "Tarnwick halts!");
    board.WriteIdsRun(records, true);
    board.Close();
    records.clear();
  }
}

}  // namespace tarnwick::unpack
