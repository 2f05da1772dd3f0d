// libFuzzer target: a damaged message base exported by the pack run.
#include "support/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarnwick::testing::FuzzMessageBase(data, size);
  return 0;
}
