#include "bbsfiles/board_files.h"

#include <string>

#include "run/log.h"
#include "run/run_context.h"
#include "run/stop.h"
#include "locking/locking.h"
#include "platform/text.h"

namespace tarnwick::bbs {
namespace {

bool OpenOne(RunContext& ctx, platform::File& file, std::string_view stem,
             std::string_view extension, std::string_view ending, bool needSize) {
  platform::Close(file);  // a file of an earlier board is closed, not abandoned
  std::string path;
  path.reserve(stem.size() + extension.size());
  path.append(stem).append(extension);
  int err = platform::OpenReadWriteIn(ctx.disk, path, file, needSize);
  if (err == 0) return true;
  LogLine(ctx, "  Error " + platform::RightAligned(err, 3) + " opening " + std::string(stem) +
                   std::string(ending));
  return false;
}

uint32_t RecordCount(platform::File& f, std::size_t size) {
  uint64_t bytes = 0;
  CheckIo(platform::FileSize(f, bytes));
  return static_cast<uint32_t>(bytes / size);
}

}  // namespace

bool OpenBoardFiles(RunContext& ctx, std::string_view stem) {
  BoardFiles& b = ctx.board;
  stem = stem.substr(0, 80);
  // The line and header counts at opening are kept; the pointer file's
  // size is never needed.
  if (!OpenOne(ctx, b.lines, stem, ".lin", ".lin as input", true)) return false;
  if (!OpenOne(ctx, b.headers, stem, ".mes", ".mes as input.", true)) return false;
  if (!OpenOne(ctx, b.pointers, stem, ".ptr", ".ptr as input", false)) return false;
  for (const TouchedBoard& t : ctx.touchedBoards)
    if (t.areaFileName == stem) return true;
  ctx.touchedBoards.push_back({std::string(stem), HeaderCountAtOpen(ctx)});
  return true;
}

void CloseBoardFiles(RunContext& ctx) {
  platform::CloseAll(ctx.board.headers, ctx.board.lines, ctx.board.pointers);
}

HeaderRead ReadMessageHeader(RunContext& ctx, uint32_t index) {
  HeaderRead r;
  platform::File& f = ctx.board.headers;
  r.result = platform::Seek(f, uint64_t{index} * formats::kHeaderRecordSize);
  formats::HeaderRecord rec{};
  if (r.result == 0) {
    locking::LockRecord(ctx, f, index, formats::kHeaderRecordSize);
    r.result = platform::ReadExact(f, rec.data(), rec.size());
    locking::UnlockRecord(ctx, f, index, formats::kHeaderRecordSize);
  }
  if (r.result == 0) r.header = formats::DecodeHeader(rec);
  return r;
}

void WriteMessageHeaderRecord(RunContext& ctx, uint32_t index, const formats::MessageHeader& h) {
  platform::File& f = ctx.board.headers;
  formats::HeaderRecord rec = formats::EncodeHeader(h);
  CheckIo(platform::Seek(f, uint64_t{index} * formats::kHeaderRecordSize));
  locking::LockRecord(ctx, f, index, formats::kHeaderRecordSize);
  CheckIo(platform::WriteAll(f, rec.data(), rec.size()));
  locking::UnlockRecord(ctx, f, index, formats::kHeaderRecordSize);
}

int SeekHeader(RunContext& ctx, uint32_t index) {
  return platform::Seek(ctx.board.headers, uint64_t{index} * formats::kHeaderRecordSize);
}

int ReadHeaderRecord(RunContext& ctx, formats::HeaderRecord& rec) {
  return platform::ReadExact(ctx.board.headers, rec.data(), rec.size());
}

int WriteHeaderRecord(RunContext& ctx, const formats::HeaderRecord& rec) {
  return platform::WriteAll(ctx.board.headers, rec.data(), rec.size());
}

uint32_t HeaderCount(RunContext& ctx) { return RecordCount(ctx.board.headers, formats::kHeaderRecordSize); }

uint32_t LineCount(RunContext& ctx) { return RecordCount(ctx.board.lines, formats::kLineRecordSize); }

uint32_t HeaderCountAtOpen(const RunContext& ctx) {
  return static_cast<uint32_t>(ctx.board.headers.sizeAtOpen / formats::kHeaderRecordSize);
}

uint32_t LineCountAtOpen(const RunContext& ctx) {
  return static_cast<uint32_t>(ctx.board.lines.sizeAtOpen / formats::kLineRecordSize);
}

formats::MessageLine ReadMessageLine(RunContext& ctx, uint32_t index) {
  platform::File& f = ctx.board.lines;
  formats::LineRecord rec{};
  CheckIo(platform::Seek(f, uint64_t{index} * formats::kLineRecordSize));
  locking::LockRecord(ctx, f, index, formats::kLineRecordSize);
  CheckIo(platform::ReadExact(f, rec.data(), rec.size()));
  locking::UnlockRecord(ctx, f, index, formats::kLineRecordSize);
  return formats::DecodeLine(rec);
}

int ReadLastRead(RunContext& ctx, uint16_t user, uint16_t& value) {
  platform::File& f = ctx.board.pointers;
  int err = platform::Seek(f, uint64_t{user} * formats::kPointerRecordSize);
  if (err) return err;
  uint8_t b[formats::kPointerRecordSize] = {};
  locking::LockRecord(ctx, f, user, formats::kPointerRecordSize);
  err = platform::ReadExact(f, b, sizeof b);
  locking::UnlockRecord(ctx, f, user, formats::kPointerRecordSize);
  if (err == 0) value = formats::GetWord(b);
  return err;
}

void WriteLastRead(RunContext& ctx, uint16_t user, uint16_t value) {
  platform::File& f = ctx.board.pointers;
  uint8_t b[formats::kPointerRecordSize];
  formats::PutWord(b, value);
  CheckIo(platform::Seek(f, uint64_t{user} * formats::kPointerRecordSize));
  locking::LockRecord(ctx, f, user, formats::kPointerRecordSize);
  CheckIo(platform::WriteAll(f, b, sizeof b));
  locking::UnlockRecord(ctx, f, user, formats::kPointerRecordSize);
}

}  // namespace tarnwick::bbs
