// libFuzzer target: the board list, the start-up file and AREA lines.
#include "support/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarnwick::testing::FuzzBoardList(data, size);
  return 0;
}
