#include "unpack/dupe_base.h"

#include "bbsfiles/board.h"
#include "run/log.h"
#include "run/run_context.h"

namespace tarnwick::unpack {
platform::KeySet& KnownKeys(DupeBase& base, bbs::Board& board) {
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

void WritePendingIdsOf(DupeBase& base, bbs::Board& board) {
  const auto it = base.pending.find(board.stem());
  if (it == base.pending.end() || it->second.empty()) return;
  board.WriteIdsRun(it->second, true);
  it->second.clear();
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
