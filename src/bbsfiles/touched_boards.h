// The boards a job wrote or meant to write in the run, in the order it
// first opened them, with what the job keeps of each: the unpack run's
// starts, pointers and writes to sync, and for the threading after it the
// board's message count before the run. The job owns the list; the boards
// it keeps open (OpenBoards) record each board they open for the first
// time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnwick::bbs {

// A board opened during the run, with its message count at first opening.
struct TouchedBoard {
  std::string areaFileName;
  uint32_t firstNewMessage = 0;
  // The packer's pointer as the unpack run last read or wrote it.
  bool pointerKnown = false;
  uint16_t packerPointer = 0;
  // The unpack run recorded the board's ends before it first wrote it.
  bool started = false;
  // The run wrote the board since it last synced it.
  bool written = false;
  // Bytes written since the board's write-back was last started.
  uint64_t unwritten = 0;
};

struct TouchedBoards {
  std::vector<TouchedBoard> list;
  // Where each stem stands in the list (made again when it does not match
  // the list, as after a test filled the list by hand).
  std::unordered_map<std::string, std::size_t> index;
};

// The entry of `stem`, or null.
TouchedBoard* FindTouched(TouchedBoards& boards, const std::string& stem);
// The entry of `stem`, added with `headers` as its first new message when
// the list does not hold it yet.
TouchedBoard& NoteTouched(TouchedBoards& boards, const std::string& stem, uint32_t headers);

}  // namespace tarnwick::bbs
