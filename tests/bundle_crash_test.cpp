// Runs that unpack a bundle and crash: a run in memory is stopped at every
// file call it makes, of every kind, the power failing there or not, then
// run again. Whatever the point, the run after it ends with exit code 0 and
// leaves the boards and the inbound directory exactly as one run without a
// crash does: every message of the bundle stored once, the bundle gone.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/memory_file_system.h"
#include "support/fixtures.h"
#include "support/memory_run.h"
#include "support/memory_tree.h"
#include "support/small_trees.h"
#include "support/zip_bundle.h"

namespace tarnwick::testing {
namespace {

using platform::FileCall;
using platform::MemoryFileSystem;

// A bundle of two packets of short and long messages of every kind, and a
// bare packet beside it.
struct BundleCase : UnpackTree {
  BundleCase() {
    std::vector<ZipMember> members;
    for (int p = 0; p < 2; ++p) {
      std::vector<TestPackedMessage> packed;
      for (int i = 1; i <= 3; ++i)
        packed.push_back(Message(i + p, "Bundled " + std::to_string(p) + " message " + std::to_string(i)));
      members.push_back({"5a00000" + std::to_string(p) + ".pkt", PacketBytes(250, 14, 250, 1, packed)});
    }
    WriteFile(tree.Path("in/0000FFF1.MO0"), ZipBytes(members));
    WriteFile(tree.Path("in/bare.pkt"),
              PacketBytes(250, 14, 250, 1, {Message(3, "Bare 1"), Message(4, "Bare 2")}));
    Take();
  }
};

// The boards and the inbound directory (its files and the hold packets,
// not the work folder), by path.
std::map<std::string, std::string> Outcome(MemoryFileSystem& files, const BbsTree& tree) {
  std::map<std::string, std::string> out;
  for (const TestBoard& b : tree.boards)
    for (const char* ext : {".lin", ".mes", ".ptr", ".mid"}) out[b.stem + ext] = BytesOf(files, b.stem + ext);
  const std::string in = tree.Path("in/"), work = tree.Path("in/tarnwick.unb/");
  for (const auto& [path, node] : files.nodes)
    if (path.starts_with(in) && !path.starts_with(work) && !node->directory) out[path] = node->bytes;
  return out;
}

// What a power failure at the crash keeps of the writes no sync covered.
enum class Power { kStays, kNone, kHalf, kTorn };

class BundleCrash : public ::testing::TestWithParam<Power> {};

TEST_P(BundleCrash, EveryMessageOfTheBundleIsStoredOnceWhereverTheRunCrashed) {
  BundleCase t;
  MemoryFileSystem clean;
  t.Fresh(clean, {});
  const MemoryRun once = RunInMemory(clean, {"U"});
  ASSERT_EQ(once.exitCode, 0) << once.screen << once.errors;
  const std::map<std::string, std::string> want = Outcome(clean, t.tree);
  ASSERT_FALSE(want.count(t.tree.Path("in/0000FFF1.MO0")));
  const Power power = GetParam();
  int positions = 0;
  for (int kind = 0; kind < platform::kFileCallKinds; ++kind) {
    const FileCall call = static_cast<FileCall>(kind);
    for (int k = 1; k <= clean.Calls(call); ++k) {
      SCOPED_TRACE("crash at call kind " + std::to_string(kind) + " number " + std::to_string(k));
      MemoryFileSystem files;
      // Without a power failure a crashing write leaves a part of its bytes.
      t.Fresh(files, {{call, k, MemoryFileSystem::Effect::kCrash, 0, power == Power::kStays ? 40u : 0u}});
      RunInMemory(files, {"U"});
      EXPECT_TRUE(files.crashed());
      if (power != Power::kStays)
        files.LosePower([power](const std::string&, std::size_t changes) {
          MemoryFileSystem::Kept kept;
          if (power != Power::kNone) kept.whole = changes / 2;
          if (power == Power::kTorn) kept.torn = 20;
          return kept;
        });
      MemoryFileSystem after;
      CopyFiles(files, after);
      const MemoryRun again = RunInMemory(after, {"U"});
      ASSERT_EQ(again.exitCode, 0) << again.screen << again.errors;
      const std::map<std::string, std::string> got = Outcome(after, t.tree);
      for (const auto& [path, bytes] : want)
        EXPECT_TRUE(got.count(path) && got.at(path) == bytes) << path << " differs\n" << again.screen;
      for (const auto& [path, bytes] : got) EXPECT_TRUE(want.count(path)) << path << " is left";
      if (::testing::Test::HasFailure()) return;
      ++positions;
    }
  }
  EXPECT_GT(positions, 100);
}

std::string PowerName(const ::testing::TestParamInfo<Power>& param) {
  switch (param.param) {
    case Power::kStays: return "TornWrites";
    case Power::kNone: return "PowerLostNothingUnsyncedKept";
    case Power::kHalf: return "PowerLostHalfKept";
    case Power::kTorn: return "PowerLostHalfKeptAndATornWrite";
  }
  return "";
}

// A bundle that cannot be read or unpacked now (a read of it fails, the
// work folder's disk is full) is left as it is with its line and exit code
// 1, and nothing of it is tossed; the next run unpacks it whole.
TEST(BundleFaults, ABundleThatCannotBeReadNowWaitsForTheNextRun) {
  BundleCase t;
  MemoryFileSystem clean;
  t.Fresh(clean, {});
  ASSERT_EQ(RunInMemory(clean, {"U"}).exitCode, 0);
  const std::map<std::string, std::string> want = Outcome(clean, t.tree);
  const std::string bundle = t.tree.Path("in/0000FFF1.MO0");
  struct Case {
    MemoryFileSystem::Fault fault;
    std::string line;
  };
  const Case cases[] = {
      {{FileCall::kRead, 2, MemoryFileSystem::Effect::kFail, platform::kGeneralFailure, 0, "0000FFF1.MO0"},
       "  Bundle " + bundle + ": error 31 reading it; NOT unpacked, it waits for the next run"},
      {{FileCall::kWrite, 2, MemoryFileSystem::Effect::kShortWrite, platform::kDiskWriteError, 10,
        "tarnwick.unb"},
       "  Error 101 writing into " + t.tree.Path("in/tarnwick.unb/") + " from bundle " + bundle +
           " (in 5a000001.pkt); NOT unpacked, it waits for the next run"},
      {{FileCall::kSync, 1, MemoryFileSystem::Effect::kFail, platform::kDiskWriteError, 0,
        "tarnwick.unb"},
       "  Error 101 writing into " + t.tree.Path("in/tarnwick.unb/") + " from bundle " + bundle +
           "; NOT unpacked, it waits for the next run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    MemoryFileSystem files;
    t.Fresh(files, {c.fault});
    const MemoryRun first = RunInMemory(files, {"U"});
    EXPECT_EQ(first.exitCode, 1) << first.screen;
    EXPECT_NE(first.errors.find(c.line), std::string::npos) << first.errors;
    EXPECT_EQ(BytesOf(files, bundle), ReadFile(t.made, bundle));
    std::vector<std::string> work;
    ASSERT_EQ(files.ListDirectory(t.tree.Path("in/tarnwick.unb"), work), 0);
    EXPECT_TRUE(work.empty());
    MemoryFileSystem after;
    CopyFiles(files, after);
    ASSERT_EQ(RunInMemory(after, {"U"}).exitCode, 0);
    // The bare packet was tossed first this time.
    EXPECT_EQ(Subjects(after, t.tree), Subjects(clean, t.tree));
    std::map<std::string, std::string> got = Outcome(after, t.tree), inbound = want;
    std::erase_if(got, [](const auto& f) { return !f.first.ends_with(".pkt"); });
    std::erase_if(inbound, [](const auto& f) { return !f.first.ends_with(".pkt"); });
    EXPECT_EQ(got.size(), 3u);
    EXPECT_TRUE(got == inbound);
  }
}

INSTANTIATE_TEST_SUITE_P(AtEveryCall, BundleCrash,
                         ::testing::Values(Power::kStays, Power::kNone, Power::kHalf, Power::kTorn),
                         PowerName);

}  // namespace
}  // namespace tarnwick::testing
