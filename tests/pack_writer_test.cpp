// Unit tests of the outbound packet writer with a fixed clock: packet names,
// the header of a new packet and the outbound directory's separator.
#include <gtest/gtest.h>

#include "run/run_context.h"
#include "platform/host_file_system.h"
#include "pack/export.h"
#include "pack/packet_writer.h"
#include "support/fake_services.h"
#include "support/fixtures.h"
#include "support/packed_messages.h"

namespace tarnwick::pack {
namespace {

using testing::FakeServices;
using testing::NewPackedMessage;
using testing::ParsePacket;
using testing::ReadFile;
using testing::TempDir;
using testing::WritePackedMessage;

// The net fills the first four hex digits and the node the last four, each padded with zeros: 250
// is 00FA and 14 is 000E.
TEST(PacketFileName, EightUpperCaseHexDigits) {
  EXPECT_EQ(PacketFileName(250, 14), "00FA000E.out");
  EXPECT_EQ(PacketFileName(0, 0), "00000000.out");
  EXPECT_EQ(PacketFileName(65535, 65535), "FFFFFFFF.out");
  // 4660 is 1234 and 43981 is ABCD, so swapped halves or lower-case digits would fail here.
  EXPECT_EQ(PacketFileName(4660, 43981), "1234ABCD.out");
}

class WriterTest : public ::testing::Test {
 protected:
  WriterTest() : ctx(services, files) {
    // Drive C stands for the temporary directory, so a file written to C:\OUT is read back from
    // dir / "OUT".
    platform::MapDrive(ctx.disk, 'C', dir.path());
    ctx.cfg.originNet = 250;
    ctx.cfg.originNode = 1;
    ctx.cfg.logToScreen = true;
  }

  // A finished message for net/node.
  static formats::PackedMessageBuffer Message(uint16_t net, uint16_t node) {
    formats::PackedMessageBuffer buf = NewPackedMessage();
    SetDestination(buf, {net, node});
    // The explicit length keeps the embedded NULs that end the first three fields; without it the
    // string would stop after "To". The count is 3 + 5 + 8 + 6 = 22, which leaves out the
    // literal's own final NUL.
    for (char c : std::string("To\0From\0Subject\0Text\r\n", 22)) buf.data.push_back(static_cast<uint8_t>(c));
    formats::FinishPackedMessage(buf);
    return buf;
  }

  TempDir dir;
  FakeServices services;
  platform::HostFileSystem files;
  // Declared last because members are built in declaration order and the constructor passes
  // services and files to it.
  RunContext ctx;
};

TEST_F(WriterTest, NewPacketHeaderComesFromTheClock) {
  services.date = {1995, 3, 7};
  services.time = {14, 5, 9, 37};
  ctx.cfg.outboundDir = "C:\\OUT";
  testing::MakeDirs(dir / "OUT");
  const std::size_t openBefore = testing::OpenDescriptors();
  // The highest 16-bit net and node, to show that neither the name nor the header cuts them short.
  formats::PackedMessageBuffer message = Message(65535, 65535);
  BusyFlags busy(ctx, nullptr);
  ASSERT_TRUE(WritePackedMessage(ctx, busy, message));
  EXPECT_EQ(testing::OpenDescriptors(), openBefore);  // the packet is closed again
  EXPECT_EQ(ctx.cfg.outboundDir, "C:\\OUT\\");  // corrected and stored back
  EXPECT_NE(services.screen.find("  Message to  :65535/65535\r\n  Writing C:\\OUT\\FFFFFFFF.out\r\n"),
            std::string::npos)
      << services.screen;
  testing::ParsedPacket p = ParsePacket(ReadFile(dir / "OUT/FFFFFFFF.out"));
  EXPECT_EQ(p.year, 1995);
  EXPECT_EQ(p.month, 2);  // March, counted from 0
  EXPECT_EQ(p.day, 7);
  EXPECT_EQ(p.hour, 14);
  EXPECT_EQ(p.minute, 5);
  EXPECT_EQ(p.second, 9);
  EXPECT_EQ(p.origNet, 250);
  EXPECT_EQ(p.origNode, 1);
  EXPECT_EQ(p.destNet, 65535);
  EXPECT_EQ(p.destNode, 65535);
  EXPECT_EQ(p.packetType, 2);
  EXPECT_EQ(p.messages.size(), 1u);
  EXPECT_TRUE(p.endsWithEndOfPacket);
}

TEST_F(WriterTest, SeparatorIsAddedOnlyWhereNeeded) {
  struct Case {
    std::string dir, corrected, file;
  };
  // No separator, one already there, and a bare drive, which must stay "C:" so that the packet
  // lands directly in the mapped directory.
  const Case cases[] = {
      {"C:\\OUT", "C:\\OUT\\", "OUT/00FA000E.out"},
      {"C:\\OUT\\", "C:\\OUT\\", "OUT/00FA000E.out"},
      {"C:", "C:", "00FA000E.out"},
  };
  testing::MakeDirs(dir / "OUT");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    ctx.cfg.outboundDir = c.dir;
    // The first two cases log the same path, so text left from the first would let the second pass
    // without writing a line.
    services.screen.clear();
    formats::PackedMessageBuffer message = Message(250, 14);
    BusyFlags busy(ctx, nullptr);  // the flag goes with the packet it guards
    ASSERT_TRUE(WritePackedMessage(ctx, busy, message));
    EXPECT_EQ(ctx.cfg.outboundDir, c.corrected);
    EXPECT_NE(services.screen.find("  Writing " + c.corrected + "00FA000E.out\r\n"), std::string::npos)
        << services.screen;
    EXPECT_FALSE(ParsePacket(ReadFile(dir / c.file)).messages.empty());
  }
  // The first two wrote into one packet: the second extended the first.
  testing::ParsedPacket p = ParsePacket(ReadFile(dir / "OUT/00FA000E.out"));
  // The bare-drive case wrote to a different file, so it adds nothing to this count.
  EXPECT_EQ(p.messages.size(), 2u);
  EXPECT_TRUE(p.endsWithEndOfPacket);
}

}  // namespace
}  // namespace tarnwick::pack
