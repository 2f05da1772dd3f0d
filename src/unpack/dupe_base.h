// The dupe base of an unpack run: the dupe keys of the last kDupeWindow
// messages of every board the run stores on, read from the board's
// message-id file the first time the run stores there, and the records of
// the messages it stored since they were last written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "formats/message_ids.h"
#include "platform/key_set.h"

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::bbs {
class Board;
}

namespace tarnwick::unpack {

inline constexpr uint32_t kDupeWindow = 20000;
// At most this many message-id records of a board wait to be written.
inline constexpr std::size_t kPendingIds = 1024;

// What the run knows of one board.
struct BoardDupes {
  platform::KeySet keys;
  bool keysRead = false;  // the keys of its message-id file are in `keys`
  // The records of messages stored since they were last written: written
  // in one go before the boards are synced.
  std::vector<std::pair<uint32_t, formats::MessageIdBytes>> pending;
};

struct DupeBase {
  std::map<std::string, BoardDupes> boards;  // by stem
  std::map<std::string, uint32_t> dupesByArea;
};

// The keys of the board's last kDupeWindow messages, read from its
// message-id file the first time the run asks.
platform::KeySet& KnownKeys(DupeBase& base, bbs::Board& board);

// Notes the record of a message stored at `index` of the open board: its
// key counts from now on, and the record is written with the others of the
// board (at once when kPendingIds wait).
void NoteStored(DupeBase& base, bbs::Board& board, uint32_t index,
                const formats::MessageIdRecord& ids);

// Writes the pending message-id records to their boards' files.
void WritePendingIds(RunContext& ctx, DupeBase& base);
// The same for the one board, open.
void WritePendingIdsOf(DupeBase& base, bbs::Board& board);

}  // namespace tarnwick::unpack
