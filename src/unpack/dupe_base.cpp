/*
 * Keeps, per board stem, a set of dupe keys and a queue of message-id records in the shared
 * DupeBase. KnownKeys fills the set from the file once; NoteStored adds to both as messages are
 * stored. The queue reaches the file when it is full or through the two WritePending calls, so one
 * of these must come last.
 */
#include "unpack/dupe_base.h"

#include <algorithm>

#include "bbsfiles/board.h"
#include "run/log.h"
#include "run/run_context.h"

namespace tarnwick::unpack {
platform::KeySet& KnownKeys(DupeBase& base, bbs::Board& board) {
  // Map entries do not move when other boards are added, so the returned reference stays valid.
  BoardDupes& known = base.boards[board.stem()];
  if (known.keysRead) return known.keys;
  known.keysRead = true;
  const uint32_t count = board.IdsCount();
  // With 25,000 records, first is 5,000, and the loop reads 19 blocks of 1,024 and a last one of
  // 544.
  const uint32_t first = count > kDupeWindow ? count - kDupeWindow : 0;
  // Read a block at a time: a full window's records would take 1.4 MB.
  constexpr uint32_t kReadAtOnce = 1024;
  std::vector<uint8_t> block;
  for (uint32_t from = first; from < count; from += kReadAtOnce) {
    board.ReadIdsBlock(from, std::min(kReadAtOnce, count - from), block);
    for (std::size_t at = 0; at + formats::kMessageIdRecordSize <= block.size();
         at += formats::kMessageIdRecordSize)
      if (const std::optional<uint64_t> key = formats::DecodeDupeKey(block.data() + at))
        known.keys.Insert(*key);
  }
  return known.keys;
}

void NoteStored(DupeBase& base, bbs::Board& board, uint32_t index,
                const formats::MessageIdRecord& ids) {
  BoardDupes& known = base.boards[board.stem()];
  // A record with dupeKey 0 adds no key but is still queued.
  if (ids.dupeKey != 0 && known.keysRead) known.keys.Insert(ids.dupeKey);
  auto& pending = known.pending;
  pending.emplace_back(index, formats::EncodeMessageId(ids));
  // A thousand or so at a time: the memory a run needs stays bounded.
  if (pending.size() >= kPendingIds) {
    board.WriteIdsRun(pending, true);
    pending.clear();
  }
}

void WritePendingIdsOf(DupeBase& base, bbs::Board& board) {
  // find, unlike operator[], adds no entry for a board the run has not noted.
  const auto it = base.boards.find(board.stem());
  if (it == base.boards.end() || it->second.pending.empty()) return;
  board.WriteIdsRun(it->second.pending, true);
  it->second.pending.clear();
}

void WritePendingIds(RunContext& ctx, DupeBase& base) {
  for (auto& [stem, known] : base.boards) {
    std::vector<std::pair<uint32_t, formats::MessageIdBytes>>& records = known.pending;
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
