// libFuzzer target: an inbound mail bundle listed and read, entry by entry.
#include "support/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarnwick::testing::FuzzBundle(data, size);
  return 0;
}
