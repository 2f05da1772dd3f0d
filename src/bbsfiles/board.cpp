#include "bbsfiles/board.h"

#include <algorithm>
#include <string>

#include "platform/dos_errors.h"
#include "platform/text.h"
#include "run/log.h"
#include "run/run_context.h"
#include "run/stop.h"

namespace tarnwick::bbs {
namespace {

using formats::kHeaderRecordSize;
using formats::kLineRecordSize;
using formats::kPointerRecordSize;

bool OpenOne(RunContext& ctx, platform::File& file, std::string_view stem,
             std::string_view extension, std::string_view ending, bool quiet) {
  std::string path;
  path.reserve(stem.size() + extension.size());
  path.append(stem).append(extension);
  const int err = platform::OpenReadWrite(ctx.disk, path, file);
  if (err == 0) return true;
  if (quiet) return false;
  // A message for which no board qualifies opens the empty stem: that is
  // no failure of the run.
  const std::string line =
      "  Error " + platform::RightAligned(err, 3) + " opening " + std::string(stem) + std::string(ending);
  if (stem.empty())
    LogLine(ctx, line);
  else
    ErrorLine(ctx, line);
  return false;
}

uint32_t RecordCount(platform::File& f, std::size_t size) {
  uint64_t bytes = 0;
  CheckFileIo(platform::FileSize(f, bytes), f, "asking the size of");
  return static_cast<uint32_t>(bytes / size);
}

}  // namespace

bool Board::Open(RunContext& ctx, std::string_view stem, bool quiet) {
  Close();  // the files of an earlier board are closed, not abandoned
  stem = stem.substr(0, 80);
  // The line and header counts at opening are kept.
  if (!OpenOne(ctx, lines_, stem, ".lin", ".lin as input", quiet) ||
      !OpenOne(ctx, headers_, stem, ".mes", ".mes as input.", quiet) ||
      !OpenOne(ctx, pointers_, stem, ".ptr", ".ptr as input", quiet)) {
    CloseQuietly();
    return false;
  }
  ctx_ = &ctx;
  stem_ = std::string(stem);
  idsMissing_ = false;
  linesKnown_ = static_cast<uint32_t>(lines_.sizeAtOpen / kLineRecordSize);
  headersKnown_ = static_cast<uint32_t>(headers_.sizeAtOpen / kHeaderRecordSize);
  return true;
}

bool Board::StillCurrent() {
  if (!IsOpen()) return false;
  // A board made again (the BBS's message base rebuilt) has a new header
  // and line file; the pointer file is only ever written in place, and the
  // message-id file is the run's own.
  for (platform::File* f : {&lines_, &headers_}) {
    bool same = false;
    if (platform::StillNamed(*f, same) != 0 || !same) return false;
  }
  linesKnown_ = static_cast<uint32_t>(lines_.sizeAtOpen / kLineRecordSize);
  headersKnown_ = static_cast<uint32_t>(headers_.sizeAtOpen / kHeaderRecordSize);
  // A message-id file found missing is looked for again, as by an opening.
  idsMissing_ = false;
  return true;
}

void Board::Close() {
  // Header, line and pointer file, in that order; every one is closed
  // before a failure is reported.
  int failed = 0;
  std::string failedPath;
  for (platform::File* f : {&headers_, &lines_, &pointers_, &ids_}) {
    if (f == &ids_ && !platform::IsOpen(ids_)) continue;
    std::string path = f->hostPath;
    if (int err = platform::Close(*f); err && !failed) {
      failed = err;
      failedPath = std::move(path);
    }
  }
  ctx_ = nullptr;
  stem_.clear();
  CheckIo(failed, "closing " + failedPath);
}

void Board::CloseQuietly() {
  platform::CloseAll(headers_, lines_, pointers_);
  if (platform::IsOpen(ids_)) platform::Close(ids_);  // its failure is dropped, as the others'
  ctx_ = nullptr;
  stem_.clear();
}


uint32_t Board::HeaderCount() { return RecordCount(headers_, kHeaderRecordSize); }

uint32_t Board::LineCount() { return RecordCount(lines_, kLineRecordSize); }

locking::RegionLock Board::LockHeader(uint32_t index) {
  return locking::RegionLock::Record(*ctx_, headers_, index, kHeaderRecordSize);
}

HeaderRead Board::TryReadHeader(uint32_t index) {
  HeaderRead r;
  formats::HeaderRecord rec{};
  r.result = TryReadHeader(index, rec, r.header);
  return r;
}

int Board::TryReadHeader(uint32_t index, formats::HeaderRecord& record,
                         formats::MessageHeader& header) {
  locking::RegionLock lock = LockHeader(index);
  const int err = platform::ReadAt(headers_, uint64_t{index} * kHeaderRecordSize, record.data(),
                                   record.size());
  lock.Release();
  if (err == 0)
    formats::DecodeHeader(record, header);
  else
    header = formats::NewMessageHeader();
  return err;
}

formats::HeaderRecord Board::ReadHeaderRecordUnlocked(uint32_t index) {
  formats::HeaderRecord rec{};
  CheckFileIo(platform::ReadAt(headers_, uint64_t{index} * kHeaderRecordSize, rec.data(), rec.size()),
              headers_, "reading");
  return rec;
}

void Board::WriteHeaderRecordUnlocked(uint32_t index, const formats::HeaderRecord& record) {
  CheckFileIo(platform::WriteAt(headers_, uint64_t{index} * kHeaderRecordSize, record.data(),
                                record.size()),
              headers_, "writing");
  headersKnown_ = std::max(headersKnown_, index + 1);
}

void Board::ReadHeaderBlockUnlocked(uint32_t first, uint32_t count, std::vector<uint8_t>& block) {
  block.resize(std::size_t{count} * kHeaderRecordSize);
  CheckFileIo(platform::ReadAt(headers_, uint64_t{first} * kHeaderRecordSize, block.data(), block.size()),
              headers_, "reading");
}

void Board::WriteHeaderBlockUnlocked(uint32_t first, const std::vector<uint8_t>& block) {
  CheckFileIo(platform::WriteAt(headers_, uint64_t{first} * kHeaderRecordSize, block.data(),
                                block.size()),
              headers_, "writing");
  headersKnown_ = std::max(headersKnown_,
                           first + static_cast<uint32_t>(block.size() / kHeaderRecordSize));
}

formats::HeaderRecord Board::ReadHeaderRecord(uint32_t index) {
  locking::RegionLock lock = LockHeader(index);
  formats::HeaderRecord rec = ReadHeaderRecordUnlocked(index);
  lock.Release();
  return rec;
}

void Board::WriteHeaderRecord(uint32_t index, const formats::HeaderRecord& record) {
  locking::RegionLock lock = LockHeader(index);
  WriteHeaderRecordUnlocked(index, record);
  lock.Release();
}

uint32_t Board::ReadRecords(platform::File& file, std::size_t size, uint32_t first,
                            uint32_t count, std::vector<uint8_t>& block) {
  block.resize(std::size_t{count} * size);
  std::size_t got = 0;
  // With L the records are read in one go under one lock over all of them:
  // the BBS, which locks one record at a time while it writes it, has none
  // of them half written then, and holds no lock while it waits for ours.
  locking::RegionLock lock(*ctx_, file, static_cast<uint32_t>(uint64_t{first} * size),
                           static_cast<uint32_t>(uint64_t{count} * size));
  CheckFileIo(platform::ReadSomeAt(file, uint64_t{first} * size, block.data(), block.size(), got),
              file, "reading");
  lock.Release();
  return static_cast<uint32_t>(got / size);
}

int Board::TryReadHeaderRecords(uint32_t first, uint32_t count, std::vector<uint8_t>& block) {
  block.resize(std::size_t{count} * kHeaderRecordSize);
  std::size_t got = 0;
  const int err =
      platform::ReadSomeAt(headers_, uint64_t{first} * kHeaderRecordSize, block.data(), block.size(), got);
  block.resize(err == 0 ? got - got % kHeaderRecordSize : 0);
  return err;
}

uint32_t Board::ReadHeaderRecords(uint32_t first, uint32_t count, std::vector<uint8_t>& block) {
  return ReadRecords(headers_, kHeaderRecordSize, first, count, block);
}

int Board::TryReadLine(uint32_t index, formats::MessageLine& line) {
  formats::LineRecord rec{};
  locking::RegionLock lock = locking::RegionLock::Record(*ctx_, lines_, index, kLineRecordSize);
  const int err = platform::ReadAt(lines_, uint64_t{index} * kLineRecordSize, rec.data(), rec.size());
  lock.Release();
  if (err == 0) line = formats::DecodeLine(rec);
  return err;
}

formats::MessageLine Board::ReadLine(uint32_t index) {
  formats::MessageLine line;
  CheckFileIo(TryReadLine(index, line), lines_, "reading");
  return line;
}

uint32_t Board::ReadLineRecords(uint32_t first, uint32_t count, std::vector<uint8_t>& block) {
  return ReadRecords(lines_, kLineRecordSize, first, count, block);
}

locking::RegionLock Board::LockAppendRegion(uint32_t first, uint32_t lines) {
  // The region that stays locked while one message's lines are appended:
  // at least 65,535 bytes, and every line of a longer message, so that no
  // program that locks where it appends can write among them.
  constexpr uint32_t kAppendRegionLength = 65535;
  const uint32_t length =
      std::max(kAppendRegionLength, lines * static_cast<uint32_t>(kLineRecordSize));
  return locking::RegionLock(*ctx_, lines_, first * static_cast<uint32_t>(kLineRecordSize),
                             length);
}

uint32_t Board::LockLineEnd(locking::RegionLock& region, std::optional<uint32_t> known,
                            uint32_t lines) {
  if (!ctx_->cfg.fileLocking) {
    const uint32_t end = known ? *known : LineCount();
    region = LockAppendRegion(end, lines);  // no lock without L
    return end;
  }
  // The end this board knows first: when no other program appended
  // meanwhile, one look at the size under the lock confirms it.
  uint32_t end = linesKnown_;
  for (;;) {
    region = LockAppendRegion(end, lines);
    const uint32_t now = LineCount();
    if (now == end) return end;
    region.Release();
    end = now;
  }
}

uint32_t Board::TryAppendHeader(const formats::MessageHeader& header, std::optional<uint32_t> known,
                                uint32_t limit, int& err) {
  const formats::HeaderRecord rec = formats::EncodeHeader(header);
  // With L the count this board knows is tried first: one look at the size
  // under the lock confirms it when no other program appended meanwhile.
  uint32_t n = !ctx_->cfg.fileLocking && known ? *known : headersKnown_;
  for (;;) {
    locking::RegionLock lock = LockHeader(n);
    if (ctx_->cfg.fileLocking) {
      const uint32_t now = HeaderCount();
      if (now != n) {
        n = now;
        continue;  // the lock is released here
      }
    }
    if (n >= limit) {
      err = platform::kDiskWriteError;
      return n;
    }
    err = platform::WriteAt(headers_, uint64_t{n} * kHeaderRecordSize, rec.data(), rec.size());
    if (err == 0) headersKnown_ = std::max(headersKnown_, n + 1);
    lock.Release();
    return n;
  }
}

void Board::CutBack(uint32_t lines, uint32_t headers) {
  CheckFileIo(platform::Truncate(lines_, uint64_t{lines} * kLineRecordSize), lines_, "cutting back");
  CheckFileIo(platform::Truncate(headers_, uint64_t{headers} * kHeaderRecordSize), headers_,
              "cutting back");
  linesKnown_ = lines;
  headersKnown_ = headers;
  // The message ids go with their headers.
  if (IdsCount() > headers)
    CheckFileIo(platform::Truncate(ids_, uint64_t{headers} * formats::kMessageIdRecordSize), ids_,
                "cutting back");
}

bool Board::OpenIds(bool create) {
  if (platform::IsOpen(ids_)) return true;
  // Beside the header file as the host spells it, in the letter case of the
  // board's name: upper case beside a board whose name has no small letter,
  // as on a DOS tree.
  const std::size_t base = stem_.find_last_of("/\\:") + 1;
  const std::string name = stem_.substr(base);
  const bool upper = platform::UpperCase(name) == name && platform::LowerCase(name) != name;
  std::string path = headers_.hostPath;
  path.resize(path.size() - std::string_view(".mes").size());
  path += upper ? platform::UpperCase(formats::kMessageIdExtension) : formats::kMessageIdExtension;
  // A file this board found missing is not looked for again, only made.
  if (!idsMissing_ &&
      platform::OpenHostPath(ctx_->disk, path, platform::OpenMode::kReadWrite, ids_) == 0)
    return true;
  idsMissing_ = true;
  if (!create) return false;
  CheckIo(platform::OpenHostPath(ctx_->disk, path, platform::OpenMode::kOpenOrCreate, ids_),
          "opening " + path);
  return true;
}

std::optional<formats::MessageIdRecord> Board::ReadIds(uint32_t index) {
  if (!OpenIds(false)) return std::nullopt;
  formats::MessageIdBytes b{};
  if (platform::ReadAt(ids_, uint64_t{index} * formats::kMessageIdRecordSize, b.data(), b.size()) != 0)
    return std::nullopt;
  return formats::DecodeMessageId(b.data());
}

void Board::WriteIds(uint32_t index, const formats::MessageIdRecord& record) {
  OpenIds(true);
  const formats::MessageIdBytes b = formats::EncodeMessageId(record);
  CheckFileIo(platform::WriteAt(ids_, uint64_t{index} * formats::kMessageIdRecordSize, b.data(), b.size()),
              ids_, "writing");
}

void Board::ReadIdsBlock(uint32_t first, uint32_t count, std::vector<uint8_t>& block) {
  block.assign(std::size_t{count} * formats::kMessageIdRecordSize, 0);
  if (!OpenIds(false) || count == 0) return;
  std::size_t got = 0;
  CheckFileIo(platform::ReadSomeAt(ids_, uint64_t{first} * formats::kMessageIdRecordSize, block.data(),
                                   block.size(), got),
              ids_, "reading");
  block.resize(got - got % formats::kMessageIdRecordSize);
}

void Board::WriteIdsRun(const std::vector<std::pair<uint32_t, formats::MessageIdBytes>>& records,
                        bool fillGaps) {
  OpenIds(true);
  std::vector<uint8_t> run;
  uint32_t first = 0;
  auto flush = [&]() {
    if (run.empty()) return;
    CheckFileIo(platform::WriteAt(ids_, uint64_t{first} * formats::kMessageIdRecordSize, run.data(),
                                  run.size()),
                ids_, "writing");
    run.clear();
  };
  // Records a few apart go in one write, where the records between them
  // are known to be empty (a split message's later parts, messages of the
  // BBS).
  const uint32_t kGap = fillGaps ? 8 : 0;
  for (const auto& [index, bytes] : records) {
    const uint32_t at = static_cast<uint32_t>(first + run.size() / formats::kMessageIdRecordSize);
    if (!run.empty() && (index < at || index - at > kGap)) flush();
    if (run.empty()) first = index;
    const uint32_t next = static_cast<uint32_t>(first + run.size() / formats::kMessageIdRecordSize);
    run.resize(run.size() + std::size_t{index - next} * formats::kMessageIdRecordSize, 0);
    run.insert(run.end(), bytes.begin(), bytes.end());
  }
  flush();
}

uint32_t Board::IdsCount() {
  if (!OpenIds(false)) return 0;
  return RecordCount(ids_, formats::kMessageIdRecordSize);
}

void Board::CutPointersTo(uint64_t size) {
  uint64_t now = 0;
  CheckFileIo(platform::FileSize(pointers_, now), pointers_, "asking the size of");
  if (now > size) CheckFileIo(platform::Truncate(pointers_, size), pointers_, "cutting back");
}

void Board::Sync() {
  for (platform::File* f : {&lines_, &headers_, &pointers_, &ids_})
    if (platform::IsOpen(*f)) CheckFileIo(platform::Sync(*f), *f, "syncing");
}

void Board::AddFiles(std::vector<platform::File*>& files) {
  OpenIds(false);
  files.insert(files.end(), {&lines_, &headers_, &pointers_, &ids_});
}

void Board::StartWriteBack() {
  platform::StartWriteBack(lines_);
  platform::StartWriteBack(headers_);
}

int Board::TryWriteLines(uint32_t first, const uint8_t* records, std::size_t count) {
  const int err = platform::WriteAt(lines_, uint64_t{first} * kLineRecordSize, records,
                                    count * kLineRecordSize);
  if (err == 0) linesKnown_ = std::max(linesKnown_, static_cast<uint32_t>(first + count));
  return err;
}

int Board::TryReadPointer(uint16_t user, uint16_t& value) {
  uint8_t b[kPointerRecordSize] = {};
  locking::RegionLock lock = locking::RegionLock::Record(*ctx_, pointers_, user, kPointerRecordSize);
  const int err = platform::ReadAt(pointers_, uint64_t{user} * kPointerRecordSize, b, sizeof b);
  lock.Release();
  if (err == 0) value = formats::GetWord(b);
  return err;
}

void Board::WritePointer(uint16_t user, uint16_t value) {
  uint8_t b[kPointerRecordSize];
  formats::PutWord(b, value);
  locking::RegionLock lock = locking::RegionLock::Record(*ctx_, pointers_, user, kPointerRecordSize);
  CheckFileIo(platform::WriteAt(pointers_, uint64_t{user} * kPointerRecordSize, b, sizeof b),
              pointers_, "writing");
  lock.Release();
}

}  // namespace tarnwick::bbs
