// Replays every saved fuzz input (seeds and inputs that once crashed)
// through the fuzz harness, so each stays a regression case.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/bbs_tree.h"
#include "support/fuzz_harness.h"

namespace tarnwick::testing {
namespace {

void ReplayAll(const std::string& target, void (*run)(const uint8_t*, std::size_t)) {
  std::filesystem::path dir = std::filesystem::path(TARNWICK_SOURCE_DIR) / "tests/fuzz_cases" / target;
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string bytes = ReadFile(entry.path().string());
    SCOPED_TRACE(entry.path().string());
    run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++replayed;
  }
  EXPECT_GT(replayed, 0);
}

TEST(FuzzRegression, SetupFileInputs) { ReplayAll("setup", FuzzSetupFile); }
TEST(FuzzRegression, BoardListInputs) { ReplayAll("boardlist", FuzzBoardList); }
TEST(FuzzRegression, PacketInputs) { ReplayAll("packet", FuzzPacket); }
TEST(FuzzRegression, MessageBaseInputs) { ReplayAll("messagebase", FuzzMessageBase); }
TEST(FuzzRegression, BundleInputs) { ReplayAll("bundle", FuzzBundle); }

}  // namespace
}  // namespace tarnwick::testing
