#include "threading/threading.h"

#include <algorithm>

#include "bbsfiles/board_files.h"
#include "run/log.h"
#include "run/run_context.h"
#include "run/stop.h"
#include "locking/locking.h"
#include "platform/text.h"

namespace tarnwick::threading {
namespace {

using formats::kHeaderRecordSize;

// Reads header `index` into the buffer, the record locked around the read.
void ReadHeader(RunContext& ctx, BoardThreading& t, uint32_t index) {
  platform::File& f = ctx.board.headers;
  CheckIo(bbs::SeekHeader(ctx, index));
  locking::LockRecord(ctx, f, index, formats::kHeaderRecordSize);
  int err = bbs::ReadHeaderRecord(ctx, t.buffer);
  locking::UnlockRecord(ctx, f, index, formats::kHeaderRecordSize);
  CheckIo(err);
}

// Sets NextReply of the header in the buffer (header `index`) and writes
// it back, the record locked around the write.
void WriteNextReply(RunContext& ctx, BoardThreading& t, uint32_t index, uint32_t nextReply) {
  platform::File& f = ctx.board.headers;
  formats::PutWord(t.buffer.data() + formats::header::kNextReply, static_cast<uint16_t>(nextReply));
  CheckIo(bbs::SeekHeader(ctx, index));
  locking::LockRecord(ctx, f, index, formats::kHeaderRecordSize);
  int err = bbs::WriteHeaderRecord(ctx, t.buffer);
  locking::UnlockRecord(ctx, f, index, formats::kHeaderRecordSize);
  CheckIo(err);
}

// Reads header `index` into the buffer, sets its ReplyTo and writes it back,
// the record locked from the read to the write.
void WriteReplyTo(RunContext& ctx, BoardThreading& t, uint32_t index, uint32_t replyTo) {
  platform::File& f = ctx.board.headers;
  CheckIo(bbs::SeekHeader(ctx, index));
  locking::LockRecord(ctx, f, index, formats::kHeaderRecordSize);
  int err = bbs::ReadHeaderRecord(ctx, t.buffer);
  if (err == 0) {
    formats::PutWord(t.buffer.data() + formats::header::kReplyTo, static_cast<uint16_t>(replyTo));
    err = bbs::SeekHeader(ctx, index);
  }
  if (err == 0) err = bbs::WriteHeaderRecord(ctx, t.buffer);
  locking::UnlockRecord(ctx, f, index, formats::kHeaderRecordSize);
  CheckIo(err);
}

// Links header `older` (in the buffer) to the newer header `newer`:
// older.NextReply = newer + 1, newer.ReplyTo = older + 1.
void LinkHeaders(RunContext& ctx, BoardThreading& t, uint32_t older, uint32_t newer) {
  WriteNextReply(ctx, t, older, newer + 1);
  WriteReplyTo(ctx, t, newer, older + 1);
}

// The normalised subject of the header in the buffer.
std::string BufferSubject(const BoardThreading& t) {
  return NormaliseSubject(formats::GetCounted(t.buffer.data() + formats::header::kSubject,
                                          formats::header::kSubjectCapacity));
}

}  // namespace

void BuildMessageThreads(RunContext& ctx) {
  LogLine(ctx, "Building Message Threads");
  // The board stays in the list while it is threaded, so that opening it
  // again does not record it a second time.
  while (!ctx.touchedBoards.empty()) {
    TouchedBoard board = ctx.touchedBoards.front();
    ThreadBoard(ctx, board);
    ctx.touchedBoards.erase(ctx.touchedBoards.begin());
  }
}

void ThreadBoard(RunContext& ctx, const TouchedBoard& board) {
  if (!bbs::OpenBoardFiles(ctx, board.areaFileName)) {
    bbs::CloseBoardFiles(ctx);
    return;
  }
  LogLine(ctx, "  Threading " + board.areaFileName);
  BoardThreading t;
  uint32_t count = std::min(bbs::HeaderCount(ctx), kMaxThreadedHeaders);
  uint32_t firstNew = std::min(board.firstNewMessage, count);

  // New messages, newest first: chain each to the next newer one of its
  // subject, and remember the oldest of each subject.
  for (uint32_t i = count; i-- > firstNew;) {
    ReadHeader(ctx, t, i);
    LinkSubject(ctx, t, BufferSubject(t), i);
  }

  // Earlier messages, newest first, until every subject has found the
  // newest earlier message that shares it.
  for (uint32_t i = firstNew; i-- > 0 && !t.subjects.empty();) {
    ReadHeader(ctx, t, i);
    auto found = t.subjects.find(BufferSubject(t));
    if (found == t.subjects.end()) continue;
    LinkHeaders(ctx, t, i, found->second);
    t.subjects.erase(found);
  }

  bbs::CloseBoardFiles(ctx);
}

void LinkSubject(RunContext& ctx, BoardThreading& t, const std::string& subject, uint32_t index) {
  auto found = t.subjects.find(subject);
  if (found != t.subjects.end()) {
    LinkHeaders(ctx, t, index, found->second);
    found->second = index;
    return;
  }
  if (t.subjects.empty() || ctx.services.FreeMemory() > kThreadNodeReserve)
    t.subjects.emplace(subject, index);
}

std::string NormaliseSubject(std::string_view subject) {
  std::string s = platform::UpperCase(StripChar(platform::Cap(subject, 40), 'A', ' '));
  std::size_t start = 0;
  while (s.compare(start, 3, "RE:") == 0) start += 3;
  return s.substr(start);
}

std::string StripChar(std::string_view text, char mode, char c) {
  bool fromStart = false, fromEnd = false;
  switch (platform::UpperChar(static_cast<unsigned char>(mode))) {
    case 'L': fromStart = true; break;
    case 'R': fromEnd = true; break;
    case 'B': fromStart = fromEnd = true; break;
    case 'A': {
      std::string out(text);
      std::erase(out, c);
      return out;
    }
    default: return std::string(text);
  }
  std::size_t first = 0, last = text.size();
  if (fromStart)
    while (first < last && text[first] == c) ++first;
  if (fromEnd)
    while (last > first && text[last - 1] == c) --last;
  return std::string(text.substr(first, last - first));
}

}  // namespace tarnwick::threading
