// One board of the BBS: its line file (.lin), header file (.mes) and
// pointer file (.ptr), opened together, with every access that the jobs
// make to them. With L every record is locked while it is read or written,
// the lock held by a guard, so that every way out of a call (a stop
// included) releases it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/message_ids.h"
#include "formats/message_records.h"
#include "locking/locking.h"
#include "platform/files.h"

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::bbs {

// Result of Board::TryReadHeader.
struct HeaderRead {
  formats::MessageHeader header;  // NewMessageHeader() values when the read failed
  int result = 0;                 // DOS result of the read
};

class Board {
 public:
  Board() = default;
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;
  ~Board() { CloseQuietly(); }

  // Opens stem.lin, stem.mes and stem.ptr; logs the error of the first that
  // fails ("  Error   2 opening <stem>.ptr as input", unless `quiet`) and
  // returns false, the board then closed.
  bool Open(RunContext& ctx, std::string_view stem, bool quiet = false);
  // Closes whichever of the files are open; a close that fails ends the run
  // with its error and a line naming the file.
  void Close();
  // Closes them, dropping any error (on a way out that is failing anyway).
  void CloseQuietly();
  bool IsOpen() const { return ctx_ != nullptr; }
  // For a board held open across a stretch of work while another program
  // may change it: true when its line and header files are still the ones
  // it opened (no file was put in the place of one), its counts then taken
  // afresh as an opening would take them; false when one is not, or that
  // cannot be told (the board is then to be opened again).
  bool StillCurrent();
  const std::string& stem() const { return stem_; }

  // The record counts as the files held when the board was opened, with
  // the records written through this board since (the counts without L,
  // when no other program writes the board), and as they hold now (asked
  // of the host; a failure ends the run).
  uint32_t HeaderCountKnown() const { return headersKnown_; }
  uint32_t LineCountKnown() const { return linesKnown_; }
  uint32_t HeaderCount();
  uint32_t LineCount();

  // Header `index` (from 0): a failed read is reported in the result.
  HeaderRead TryReadHeader(uint32_t index);
  // The same into `header` (the room of its texts used again), with the
  // record as it lies in the file in `record`; returns the DOS result of
  // the read (`header` then holds NewMessageHeader() values).
  int TryReadHeader(uint32_t index, formats::HeaderRecord& record, formats::MessageHeader& header);
  // The record of header `index` as it lies in the file; a failure ends
  // the run. Writing it back changes only what the caller changed in it.
  formats::HeaderRecord ReadHeaderRecord(uint32_t index);
  void WriteHeaderRecord(uint32_t index, const formats::HeaderRecord& record);
  // Reads up to `count` header records from `first` into `block` (as whole
  // records; fewer where the file ends) and returns how many it read. With
  // L they are read under one lock over all of them. A failed read ends the
  // run.
  uint32_t ReadHeaderRecords(uint32_t first, uint32_t count, std::vector<uint8_t>& block);
  // The same without the lock, returning the DOS result of the read (the
  // whole records read are in `block`).
  int TryReadHeaderRecords(uint32_t first, uint32_t count, std::vector<uint8_t>& block);
  // Reads header record `index`, lets `change` alter it and writes it back,
  // the record locked from the read to the write; a failure ends the run.
  template <typename Change>
  void UpdateHeaderRecord(uint32_t index, Change change) {
    locking::RegionLock lock = LockHeader(index);
    formats::HeaderRecord record = ReadHeaderRecordUnlocked(index);
    change(record);
    WriteHeaderRecordUnlocked(index, record);
    lock.Release();
  }

  // The same for the `count` records from `first` at once: read in one go
  // and written back in one go, with L under one lock over all of them;
  // `change(index, record)` alters each.
  template <typename Change>
  void UpdateHeaderRecords(uint32_t first, uint32_t count, Change change) {
    locking::RegionLock lock(*ctx_, headers_, first * formats::kHeaderRecordSize,
                             count * formats::kHeaderRecordSize);
    std::vector<uint8_t>& block = blockRoom_;
    ReadHeaderBlockUnlocked(first, count, block);
    for (uint32_t i = 0; i < count; ++i) {
      formats::HeaderRecord record;
      std::copy_n(block.data() + std::size_t{i} * formats::kHeaderRecordSize, record.size(),
                  record.begin());
      change(first + i, record);
      std::copy(record.begin(), record.end(),
                block.begin() + std::ptrdiff_t{i} * formats::kHeaderRecordSize);
    }
    WriteHeaderBlockUnlocked(first, block);
    lock.Release();
  }

  // Line `index`; a failure ends the run.
  formats::MessageLine ReadLine(uint32_t index);
  // Line `index`; returns the DOS result.
  int TryReadLine(uint32_t index, formats::MessageLine& line);
  // Reads up to `count` line records from `first` into `block` (as whole
  // records; fewer where the file ends) and returns how many it read. With
  // L they are read under one lock over all of them. A failed read ends
  // the run.
  uint32_t ReadLineRecords(uint32_t first, uint32_t count, std::vector<uint8_t>& block);

  // Locks the line file's region where a message's `lines` lines are
  // appended, from line `first` on: 65,535 bytes, or as many as the lines
  // take (nothing without L).
  locking::RegionLock LockAppendRegion(uint32_t first, uint32_t lines = 0);
  // The end of the line file, with the region from there locked for
  // `lines` lines: with L the count is read again once the region is held,
  // and when another program appended meanwhile the region moves to the new
  // end. Without L the count at opening (`known`, when given) is taken as it
  // is.
  uint32_t LockLineEnd(locking::RegionLock& region, std::optional<uint32_t> known,
                       uint32_t lines = 0);
  // Writes `header` as the next record of the header file and returns its
  // index: with L the count is read again under the lock of that record, and
  // a record that another program appended meanwhile is left alone.
  // Without L `known` (when given) is the index. Returns the DOS result of
  // the write in `err`; an index of `limit` or more is not written
  // (kDiskWriteError).
  uint32_t TryAppendHeader(const formats::MessageHeader& header, std::optional<uint32_t> known,
                           uint32_t limit, int& err);
  // Cuts the line and header files to `lines` and `headers` records (the
  // rest being what an interrupted run of the program left); a failure ends
  // the run.
  void CutBack(uint32_t lines, uint32_t headers);
  // The message-id file (STEM.mid) beside the board, opened when first
  // asked for and made when `create`; false when it is not there.
  bool OpenIds(bool create);
  // The record of header `index`; nothing when the file or the record is
  // not there, or not whole.
  std::optional<formats::MessageIdRecord> ReadIds(uint32_t index);
  // Writes the record of header `index` (the file made when missing); a
  // failure ends the run.
  void WriteIds(uint32_t index, const formats::MessageIdRecord& record);
  // Writes records at their indexes, in ascending order, those that follow
  // one another in one write (the file made when missing); with
  // `fillGaps` records a few apart go in one write too, the records between
  // them written empty (only where those messages have none). A failure
  // ends the run.
  void WriteIdsRun(const std::vector<std::pair<uint32_t, formats::MessageIdBytes>>& records,
                   bool fillGaps = false);
  // The records of the file (0 when it is not there).
  uint32_t IdsCount();
  // Reads the records [first, first + count) into `block` in one read (as
  // far as the file holds them); a failed read ends the run.
  void ReadIdsBlock(uint32_t first, uint32_t count, std::vector<uint8_t>& block);
  // Cuts the pointer file to `size` bytes when it is longer.
  void CutPointersTo(uint64_t size);
  // Makes what was written to the three files durable; a failure ends the
  // run.
  void Sync();
  // Adds the three files to `files`, for a sync of many boards at once.
  void AddFiles(std::vector<platform::File*>& files);
  // Starts writing the line and header files' changes to the disk.
  void StartWriteBack();
  // Writes `count` line records from `records` at line `first`, under the
  // append region's lock that the caller holds; returns the DOS result.
  int TryWriteLines(uint32_t first, const uint8_t* records, std::size_t count);

  // User `user`'s entry in the pointer file: the read reports a failure in
  // its result, the write ends the run.
  int TryReadPointer(uint16_t user, uint16_t& value);
  void WritePointer(uint16_t user, uint16_t value);

 private:
  locking::RegionLock LockHeader(uint32_t index);
  // Reads up to `count` records of `size` bytes from `first` of the file
  // into `block` (under one lock over them with L); returns how many it
  // read.
  uint32_t ReadRecords(platform::File& file, std::size_t size, uint32_t first, uint32_t count,
                       std::vector<uint8_t>& block);
  formats::HeaderRecord ReadHeaderRecordUnlocked(uint32_t index);
  // `count` whole header records from `first` (a failed or short read ends
  // the run), and records written back from `first`.
  void ReadHeaderBlockUnlocked(uint32_t first, uint32_t count, std::vector<uint8_t>& block);
  void WriteHeaderBlockUnlocked(uint32_t first, const std::vector<uint8_t>& block);
  void WriteHeaderRecordUnlocked(uint32_t index, const formats::HeaderRecord& record);

  RunContext* ctx_ = nullptr;
  std::string stem_;
  platform::File lines_, headers_, pointers_;
  platform::File ids_;  // STEM.mid, once opened
  uint32_t linesKnown_ = 0, headersKnown_ = 0;
  bool idsMissing_ = false;  // STEM.mid was looked for and is not there
  std::vector<uint8_t> blockRoom_;  // UpdateHeaderRecords' records
};

}  // namespace tarnwick::bbs
