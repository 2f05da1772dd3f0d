// libFuzzer target: the setup-file reader and the setup check.
#include "support/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarnwick::testing::FuzzSetupFile(data, size);
  return 0;
}
