#include "threading/threading.h"

#include <algorithm>
#include <optional>

#include "formats/message_ids.h"
#include "run/log.h"
#include "run/run_context.h"
#include "run/stop.h"
#include "platform/text.h"

namespace tarnwick::threading {
namespace {


// Puts a record just written into the block, when the block holds it.
void NoteWritten(BoardThreading& t, uint32_t index, const formats::HeaderRecord& record) {
  HeaderBlock& b = t.block;
  if (index < b.first || index - b.first >= b.count) return;
  std::copy(record.begin(), record.end(),
            b.bytes.begin() + std::ptrdiff_t{index - b.first} * formats::kHeaderRecordSize);
}

// Reads header `index` into the buffer: with L the record alone, locked
// around the read; without L from the block, which is read anew (ending at
// the record, as the headers are walked from the last towards the first)
// when it does not hold the record.
void ReadHeader(BoardThreading& t, uint32_t index) {
  HeaderBlock& b = t.block;
  if (t.readsBlocks && (index < b.first || index - b.first >= b.count)) {
    b.first = index + 1 > kHeaderBlockRecords ? index + 1 - kHeaderBlockRecords : 0;
    b.count = t.board.ReadHeaderRecords(b.first, index + 1 - b.first, b.bytes);
  }
  if (!t.readsBlocks || index - b.first >= b.count) {
    // With L, or where the file ended before the record: read alone, as
    // any failure is reported.
    t.buffer = t.board.ReadHeaderRecord(index);
    return;
  }
  const auto at = b.bytes.begin() + std::ptrdiff_t{index - b.first} * formats::kHeaderRecordSize;
  std::copy(at, at + formats::kHeaderRecordSize, t.buffer.begin());
}

// Sets NextReply of the header in the buffer (header `index`) and writes
// it back, the record locked around the write.
void WriteNextReply(BoardThreading& t, uint32_t index, uint32_t nextReply) {
  formats::SetNextReply(t.buffer, static_cast<uint16_t>(nextReply));
  t.board.WriteHeaderRecord(index, t.buffer);
  NoteWritten(t, index, t.buffer);
}

// Reads header `index` afresh into the buffer, sets its ReplyTo and writes
// it back, the record locked from the read to the write.
void WriteReplyTo(BoardThreading& t, uint32_t index, uint32_t replyTo) {
  t.board.UpdateHeaderRecord(index, [&](formats::HeaderRecord& rec) {
    formats::SetReplyTo(rec, static_cast<uint16_t>(replyTo));
    t.buffer = rec;
  });
  NoteWritten(t, index, t.buffer);
}

// The free memory left, as the host reported it less what the subjects
// remembered since take; asked of the host again when that may be near the
// reserve.
uint64_t FreeMemoryLeft(RunContext& ctx, BoardThreading& t) {
  const uint64_t left = t.freeMemory > t.memoryTaken ? t.freeMemory - t.memoryTaken : 0;
  if (left > kThreadNodeReserve + kFreeMemoryMargin) return left;
  t.freeMemory = ctx.services.FreeMemory();
  t.memoryTaken = 0;
  return t.freeMemory;
}

// Links header `older` (in the buffer) to the newer header `newer`:
// older.NextReply = newer + 1 (unless an answer by REPLY took it),
// newer.ReplyTo = older + 1.
void LinkHeaders(BoardThreading& t, uint32_t older, uint32_t newer) {
  if (t.answered.count(older) == 0) WriteNextReply(t, older, newer + 1);
  WriteReplyTo(t, newer, older + 1);
}

// Message-id records read from the board's file, from `first` on.
struct IdsBlock {
  uint32_t first = 0;
  std::vector<uint8_t> bytes;
  std::optional<formats::MessageIdRecord> At(uint32_t index) const {
    const std::size_t at = std::size_t{index - first} * formats::kMessageIdRecordSize;
    if (index < first || at + formats::kMessageIdRecordSize > bytes.size()) return std::nullopt;
    return formats::DecodeMessageId(bytes.data() + at);
  }
};

// Links every new message whose REPLY names the MSGID of an older message
// of the board to it: the answer's ReplyTo names that message, whose
// NextReply names its first answer.
void LinkAnswers(BoardThreading& t, uint32_t firstNew, uint32_t count) {
  IdsBlock news{firstNew, {}};
  t.board.ReadIdsBlock(firstNew, count - firstNew, news.bytes);
  // The answers, by the hash of the MSGID they name.
  std::unordered_map<uint64_t, std::vector<uint32_t>> waiting;
  for (uint32_t j = firstNew; j < count; ++j)
    if (const auto r = news.At(j); r && r->replyHash != 0) waiting[r->replyHash].push_back(j);
  if (waiting.empty()) return;

  // The message a REPLY names, the newest with that MSGID before its answers.
  std::unordered_map<uint64_t, uint32_t> named;
  auto look = [&](const IdsBlock& block, uint32_t from, uint32_t to) {
    for (uint32_t i = to; i-- > from;)
      if (const auto r = block.At(i); r && r->msgidHash != 0 && waiting.count(r->msgidHash) != 0 &&
                                      named.count(r->msgidHash) == 0) {
        // Only a record that belongs to its header: the BBS may have
        // renumbered the messages since it was written.
        ReadHeader(t, i);
        if (formats::HeaderTie(formats::DecodeHeader(t.buffer)) == r->tie) named[r->msgidHash] = i;
      }
  };
  look(news, firstNew, count);
  constexpr uint32_t kBlock = 4096;
  const uint32_t oldest = firstNew > kReplyWindow ? firstNew - kReplyWindow : 0;
  for (uint32_t to = firstNew; to > oldest && named.size() < waiting.size();) {
    const uint32_t from = to - std::min(kBlock, to - oldest);
    IdsBlock earlier{from, {}};
    t.board.ReadIdsBlock(from, to - from, earlier.bytes);
    look(earlier, from, to);
    to = from;
  }

  for (const auto& [hash, answers] : waiting) {
    const auto found = named.find(hash);
    if (found == named.end()) continue;
    const uint32_t parent = found->second;
    for (uint32_t j : answers) {
      if (j <= parent) continue;
      ReadHeader(t, parent);
      if (formats::DecodeHeader(t.buffer).nextReply == 0) WriteNextReply(t, parent, j + 1);
      WriteReplyTo(t, j, parent + 1);
      t.answers.insert(j);
      t.answered.insert(parent);
    }
  }
}

// The normalised subject of the header in the buffer.
std::string BufferSubject(const BoardThreading& t) {
  return NormaliseSubject(formats::RecordSubject(t.buffer));
}

}  // namespace

void BuildMessageThreads(RunContext& ctx, bbs::TouchedBoards& boards) {
  LogLine(ctx, "Building Message Threads");
  for (const bbs::TouchedBoard& board : boards.list) ThreadBoard(ctx, board);
  boards.list.clear();
  boards.index.clear();
}

void ThreadBoard(RunContext& ctx, const bbs::TouchedBoard& board) {
  bbs::Board files;
  if (!files.Open(ctx, board.areaFileName)) return;
  LogLine(ctx, "  Threading " + board.areaFileName);
  // The host's free memory is asked once for the board (see FreeMemoryLeft).
  BoardThreading t{files, {}, {}, !ctx.cfg.fileLocking, {}, ctx.services.FreeMemory(), 0, {}, {}};
  uint32_t count = std::min(files.HeaderCount(), kMaxThreadedHeaders);
  uint32_t firstNew = std::min(board.firstNewMessage, count);
  if (firstNew < count) LinkAnswers(t, firstNew, count);

  // New messages, newest first: chain each to the next newer one of its
  // subject, and remember the oldest of each subject.
  for (uint32_t i = count; i-- > firstNew;) {
    if (t.answers.count(i) != 0) continue;
    ReadHeader(t, i);
    LinkSubject(ctx, t, BufferSubject(t), i);
  }

  // Earlier messages, newest first, until every subject has found the
  // newest earlier message that shares it.
  for (uint32_t i = firstNew; i-- > 0 && !t.subjects.empty();) {
    ReadHeader(t, i);
    auto found = t.subjects.find(BufferSubject(t));
    if (found == t.subjects.end()) continue;
    LinkHeaders(t, i, found->second);
    t.subjects.erase(found);
  }
  // The links are on the disk before the run ends.
  files.Sync();
  files.Close();
}

void LinkSubject(RunContext& ctx, BoardThreading& t, const std::string& subject, uint32_t index) {
  auto found = t.subjects.find(subject);
  if (found != t.subjects.end()) {
    LinkHeaders(t, index, found->second);
    found->second = index;
    return;
  }
  if (t.subjects.empty() || FreeMemoryLeft(ctx, t) > kThreadNodeReserve) {
    t.subjects.emplace(subject, index);
    t.memoryTaken += kSubjectNodeBytes + subject.size();
  }
}

std::string NormaliseSubject(std::string_view subject) {
  // In one pass: the first 40 bytes without their blanks, upper-cased.
  constexpr std::size_t kCapacity = 40;
  char text[kCapacity];
  std::size_t length = 0;
  for (char c : subject.substr(0, kCapacity))
    if (c != ' ') text[length++] = static_cast<char>(platform::UpperChar(static_cast<unsigned char>(c)));
  const std::string_view s(text, length);
  std::size_t start = 0;
  while (s.compare(start, 3, "RE:") == 0) start += 3;
  return std::string(s.substr(start));
}

}  // namespace tarnwick::threading
