// Access to the one open board: its line, header and pointer files.
#pragma once

#include <cstdint>
#include <string_view>

#include "formats/message_records.h"

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::bbs {

// Opens stem.lin, stem.mes and stem.ptr as the open board; logs the error
// of the first that fails ("  Error   2 opening <stem>.ptr as input") and
// returns false, leaving the files opened before it open. The first opening
// of a stem in the run records it in the touched boards.
bool OpenBoardFiles(RunContext& ctx, std::string_view stem);

// Closes whichever board files are open.
void CloseBoardFiles(RunContext& ctx);

// Result of ReadMessageHeader.
struct HeaderRead {
  formats::MessageHeader header;  // formats::NewMessageHeader() values when the read failed
  int result = 0;        // DOS result of the positioning and read
};

// Reads header `index` (from 0) of the open header file under a record lock
// when locking is on, A failure
// is reported in the result, never ends the run.
HeaderRead ReadMessageHeader(RunContext& ctx, uint32_t index);

// Writes header `index` under a record lock when locking is on; a failure
// ends the run.
void WriteMessageHeaderRecord(RunContext& ctx, uint32_t index, const formats::MessageHeader& h);

// Positions the open header file at header `index` (from 0); returns the
// DOS result.
int SeekHeader(RunContext& ctx, uint32_t index);
// Reads one header record at the present position of the open header file,
// without locking (callers that hold a record across a read and a write lock
// it themselves); returns the DOS result.
int ReadHeaderRecord(RunContext& ctx, formats::HeaderRecord& rec);
// Writes one header record at the present position of the open header file,
// without locking; returns the DOS result.
int WriteHeaderRecord(RunContext& ctx, const formats::HeaderRecord& rec);

// Number of records of the open header file (the message count).
uint32_t HeaderCount(RunContext& ctx);
// Number of records of the open line file.
uint32_t LineCount(RunContext& ctx);

// The same counts as the files held when OpenBoardFiles opened them, without
// asking the host again: for the work that follows the opening directly.
uint32_t HeaderCountAtOpen(const RunContext& ctx);
uint32_t LineCountAtOpen(const RunContext& ctx);

// Reads line `index` of the open line file under a lock when locking is on;
// a failure ends the run.
formats::MessageLine ReadMessageLine(RunContext& ctx, uint32_t index);

// Pointer entry of user `user` in the open pointer file. Read returns the
// DOS result and never ends the run; Write ends the run when it fails. Both
// lock the entry when locking is on.
int ReadLastRead(RunContext& ctx, uint16_t user, uint16_t& value);
void WriteLastRead(RunContext& ctx, uint16_t user, uint16_t value);

}  // namespace tarnwick::bbs
