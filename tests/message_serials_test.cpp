// The MSGID serials of the messages sent: never the same twice for this
// system's address, whatever happened between two runs; a message sent
// again keeps its own.
#include <gtest/gtest.h>

#include "pack/message_serials.h"
#include "support/memory_run.h"
#include "support/small_trees.h"

namespace tarnwick::testing {
namespace {

TEST(ClockSerial, CountsTheSecondsSince1970) {
  struct Case {
    platform::CalendarDate date;
    platform::ClockTime time;
    uint32_t serial;
  };
  for (const Case& c : std::vector<Case>{
           {{1970, 1, 1}, {0, 0, 0, 0}, 1},  // never 0
           {{1970, 1, 2}, {0, 0, 1, 99}, 86401},
           {{1995, 3, 7}, {14, 5, 9, 37}, 794585109},
           {{2000, 2, 29}, {23, 59, 59, 0}, 951868799},
           {{2106, 2, 7}, {6, 28, 16, 0}, 0xFFFFFFFFu},  // the last one, kept from then on
           {{1960, 5, 1}, {12, 0, 0, 0}, 1}}) {
    SCOPED_TRACE(c.date.year);
    EXPECT_EQ(pack::ClockSerial(c.date, c.time), c.serial);
  }
}

std::string Hex(uint32_t serial) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", serial);
  return text;
}

// The MSGIDs of the messages in the packet for 250/15 (chat alone goes there).
std::vector<std::string> ChatMsgids(platform::MemoryFileSystem& files, const PackTree& t) {
  std::vector<std::string> ids;
  for (const TestPackedMessage& m : ParsePacket(BytesOf(files, t.tree.Path("out/00FA000F.out"))).messages)
    ids.push_back(m.msgid);
  return ids;
}

TEST(MessageSerials, ASerialIsNeverGivenTwiceAndAMessageSentAgainKeepsItsOwn) {
  const PackTree t(3, 0, 0, 1);
  const uint32_t s = 794585109;  // the first run's clock
  const RunClock first;
  // The clock `seconds` after 1970 (ClockSerial takes seconds out of their
  // minute's range as they come).
  auto at = [&](uint32_t seconds) {
    RunClock c = first;
    c.time.second += static_cast<int>(int64_t{seconds} - s);
    return c;
  };
  struct Case {
    const char* what;
    bool stateLost;
    std::vector<std::string> second;  // the second run's arguments
    uint32_t clock;
    std::vector<uint32_t> serials;    // of the messages the second run sends
  };
  for (const Case& c : std::vector<Case>{
           {"the clock set back: the floor the state keeps", false, {"P1,3"}, s - 1000, {s + 1024}},
           {"the clock far ahead", false, {"P1,3"}, s + 5000, {s + 5000}},
           {"the state lost, the clock set back: past the serials beside the boards", true,
            {"P1,3"}, s - 1000, {s + 2}},
           {"sent again", false, {"P1,1-3"}, s + 50, {s, s + 1}},
           {"sent again, the state lost", true, {"P1,1-3"}, s - 50, {s, s + 1}},
       }) {
    SCOPED_TRACE(c.what);
    platform::MemoryFileSystem files;
    t.Fresh(files, {});
    ASSERT_EQ(RunInMemory(files, {"P1,1-3"}, "boot 1", first).exitCode, 0);
    ASSERT_EQ(ChatMsgids(files, t), (std::vector<std::string>{"250/1 " + Hex(s), "250/1 " + Hex(s + 1)}));
    if (c.stateLost) {
      ASSERT_EQ(files.Remove(t.tree.Path("bbs/tarnwick.sta")), 0);
    }
    const MemoryRun second = RunInMemory(files, c.second, "boot 1", at(c.clock));
    ASSERT_EQ(second.exitCode, 0) << second.screen;
    std::vector<std::string> want = {"250/1 " + Hex(s), "250/1 " + Hex(s + 1)};
    for (uint32_t serial : c.serials) want.push_back("250/1 " + Hex(serial));
    EXPECT_EQ(ChatMsgids(files, t), want);
  }
}

}  // namespace
}  // namespace tarnwick::testing
