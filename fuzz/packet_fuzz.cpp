// libFuzzer target: an inbound packet read and imported into a small BBS.
#include "support/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarnwick::testing::FuzzPacket(data, size);
  return 0;
}
