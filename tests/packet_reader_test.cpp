// The packet reader in-process: the read buffer and its fills, the field
// limits of a packed message, upper-casing and NAME translation.
#include "unpack/packet_reader.h"
#include "platform/host_file_system.h"

#include <gtest/gtest.h>

#include "run/run_context.h"
#include "platform/text.h"
#include "support/bbs_tree.h"
#include "support/fake_services.h"
#include "support/fixtures.h"

namespace tarnwick::unpack {
namespace {

using testing::FakeServices;
using testing::PacketBytes;
using testing::TempDir;
using testing::TestPackedMessage;

// A packet file in a temporary directory, opened for reading with a read
// buffer of the given size, positioned after the packet header.
struct OpenPacket {
  // Members are built in the order they are declared, so services and ctxFiles come before ctx,
  // which is constructed from both.
  FakeServices services;
  platform::HostFileSystem ctxFiles;
  RunContext ctx{services, ctxFiles};
  TempDir dir;
  PacketReader reader;
  formats::PacketInput in;

  OpenPacket(const std::string& bytes, std::size_t bufferSize) {
    // Log lines must reach services.screen, where the name translation tests compare them exactly.
    ctx.cfg.logToScreen = true;
    testing::WriteFile(dir / "p.pkt", bytes);
    EXPECT_EQ(platform::OpenReadWrite(ctx.disk, dir / "p.pkt", reader.file), 0);
    reader.buffer.assign(bufferSize, 0);
    in = StartPacket(reader);
    // The packet header is read straight from the file, not through in. That works because
    // StartPacket has not yet filled the buffer, so the first fill begins at the first message.
    uint8_t header[formats::kPacketHeaderSize];
    EXPECT_EQ(platform::ReadExact(reader.file, header, sizeof header), 0);
  }
  ~OpenPacket() { platform::Close(reader.file); }

  // Reads the next message when one starts here.
  bool Next(formats::MessageHeader& h, formats::PackedMessage& m) {
    // Peeking consumes nothing. At the end of a packet the next byte is 0, so this returns false
    // and leaves h and m as they were.
    if (formats::PeekPacketByte(in) != formats::kMessageStart) return false;
    // Only h is made new here. Callers pass the same m again and again, so ReadPackedMessage
    // itself has to clear what an earlier message left in it.
    h = formats::NewMessageHeader();
    ReadPackedMessage(ctx, reader, in, h, m);
    return true;
  }
};

// Copies the whole date field, NULs included, so a comparison also covers the bytes after the
// visible date.
std::string DateOf(const formats::PackedMessage& m) {
  return std::string(m.header.dateTime.begin(), m.header.dateTime.end());
}

std::string OnePacket(const TestPackedMessage& m) { return PacketBytes(250, 14, 250, 1, {m}); }

TEST(ReadBufferSize, TwoThirdsOfFreeMemoryAtMost65500) {
  EXPECT_EQ(ReadBufferSizeFor(60000), 40000);
  EXPECT_EQ(ReadBufferSizeFor(200000), 65500);
  // 98250 is the smallest amount that reaches the cap: two thirds of it is exactly 65500, while
  // 98249 gives 65499.33, rounded down.
  EXPECT_EQ(ReadBufferSizeFor(98250), 65500);
  EXPECT_EQ(ReadBufferSizeFor(98249), 65499);
  // 24 << 30 is a multiple of 2^32, so an amount cut to 32 bits would be 0 and give a size of 1.
  EXPECT_EQ(ReadBufferSizeFor(uint64_t{24} << 30), 65500);  // no 32-bit wrap
  // Without free memory the size is still one byte, since a fill of zero bytes could never
  // advance.
  EXPECT_EQ(ReadBufferSizeFor(0), 1);
}

TEST(PacketReader, ReadsTheFieldsOfAMessage) {
  TestPackedMessage m;
  m.origNet = 250;
  m.origNode = 14;
  // 5 has bit 0 set, the private flag of a packed message, which becomes isPrivate. The whole word
  // stays in buf.header.
  m.attribute = 5;
  m.to = "All";
  m.from = "John Doe";
  m.subject = "Hello There";
  m.text = "AREA:FIDO_CHAT\rHi\r";
  OpenPacket p(OnePacket(m), 65500);
  formats::MessageHeader h;
  formats::PackedMessage buf;
  ASSERT_TRUE(p.Next(h, buf));
  EXPECT_EQ(h.to, "ALL");
  EXPECT_EQ(h.from, "JOHN DOE");
  EXPECT_EQ(h.subject, "Hello There");  // case kept
  EXPECT_EQ(h.isPrivate, 1);
  EXPECT_EQ(buf.header.origNet, 250);
  EXPECT_EQ(buf.header.attribute, 5);
  EXPECT_EQ(DateOf(buf), std::string("07 Mar 95  14:05:09") + '\0');
  // The text keeps its closing NUL, unlike the names and the subject.
  EXPECT_EQ(buf.text, m.text + '\0');
  EXPECT_EQ(formats::PeekPacketByte(p.in), 0);
}

TEST(PacketReader, NamesAreUpperCasedWithTheAccentedLetters) {
  TestPackedMessage m;
  m.to = "J\x81rgen";    // u with diaeresis
  m.from = "Fran\x83oise";  // a with circumflex
  OpenPacket p(OnePacket(m), 65500);
  formats::MessageHeader h;
  formats::PackedMessage buf;
  ASSERT_TRUE(p.Next(h, buf));
  EXPECT_EQ(h.to, "J\x9aRGEN");
  // Code page 437 has a capital for 0x81, which is 0x9a, but none for 0x83, so that letter becomes
  // a plain A.
  EXPECT_EQ(h.from, "FRANAOISE");
}

TEST(PacketReader, NameAndSubjectLimits) {
  // 35 characters and the NUL are read whole; 36 characters without their
  // NUL within the field make the message damaged there.
  const std::string name35(35, 'N'), name36(36, 'M');
  TestPackedMessage a;
  a.to = name35;
  a.from = "x";
  a.subject = std::string(71, 's');
  OpenPacket p(OnePacket(a), 65500);
  formats::MessageHeader h;
  formats::PackedMessage buf;
  ASSERT_TRUE(p.Next(h, buf));
  EXPECT_EQ(h.to, name35);
  EXPECT_EQ(h.from, "X");
  // All 71 characters are read from the packet, but the message header keeps the first 40.
  EXPECT_EQ(h.subject, std::string(40, 's'));

  TestPackedMessage b;
  b.to = name36;
  b.from = "Sender";
  b.subject = "Subj";
  b.text = "Text";
  OpenPacket q(OnePacket(b), 65500);
  ASSERT_TRUE(q.Next(h, buf));
  EXPECT_EQ(buf.fault, formats::FieldFault::kTo);
  // The 36 characters that were read are still handed over, although the fault marks the field as
  // damaged.
  EXPECT_EQ(h.to, name36);
  EXPECT_EQ(h.from, "");  // nothing after the damaged field is read
  EXPECT_EQ(buf.subject, "");
  EXPECT_EQ(buf.text, "");
}

TEST(PacketReader, TextLimits) {
  struct Case {
    std::size_t textSize;
    std::size_t kept;
    bool keepsNul;
  };
  // Every text is kept whole, its NUL included.
  const Case cases[] = {{0, 1, true}, {8191, 8192, true}, {8192, 8193, true}, {30000, 30001, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.textSize);
    TestPackedMessage m;
    // Cycling letters make a lost or repeated stretch of text visible, which a single repeated
    // letter would show only by its length.
    for (std::size_t i = 0; i < c.textSize; ++i) m.text.push_back(static_cast<char>('a' + i % 26));
    TestPackedMessage next;
    next.subject = "second";
    OpenPacket p(PacketBytes(250, 14, 250, 1, {m, next}), 65500);
    formats::MessageHeader h;
    formats::PackedMessage buf;
    ASSERT_TRUE(p.Next(h, buf));
    EXPECT_EQ(buf.text.size(), c.kept);
    std::string want = m.text;
    if (c.keepsNul) want += '\0';
    EXPECT_EQ(buf.text, want);
    // The next message is read from the byte after the text's NUL.
    ASSERT_TRUE(p.Next(h, buf));
    EXPECT_EQ(h.subject, "second");
    EXPECT_FALSE(p.Next(h, buf));
  }
}

TEST(PacketReader, AShortDateFieldEndsAtItsNul) {
  TestPackedMessage m;
  m.to = "Bob";
  // The date starts at byte 72, after 58 bytes of packet header and 14 bytes of message fields.
  // The shorter date takes 6 bytes instead of 20, so a reader that skipped a fixed 20 would land
  // 14 bytes into the names.
  std::string bytes = OnePacket(m);
  // A date field of 5 characters and its NUL; the names follow it.
  bytes.replace(58 + 14, 20, std::string("7 Mar") + '\0');
  OpenPacket p(bytes, 65500);
  formats::MessageHeader h;
  formats::PackedMessage buf;
  ASSERT_TRUE(p.Next(h, buf));
  EXPECT_EQ(h.to, "BOB");
  EXPECT_EQ(h.from, "JOHN DOE");
  // The rest of the date holds no byte of the packet.
  EXPECT_EQ(DateOf(buf), std::string("7 Mar") + std::string(15, '\0'));
  EXPECT_FALSE(p.Next(h, buf));
}

TEST(PacketReader, SmallBufferReadsMessagesAcrossFillsExactly) {
  std::vector<TestPackedMessage> messages;
  for (int i = 0; i < 12; ++i) {
    TestPackedMessage m;
    m.to = "User " + std::to_string(i);
    m.subject = "Subject " + std::to_string(i);
    m.text = std::string(static_cast<std::size_t>(50 + 37 * i), static_cast<char>('a' + i)) + "\r";
    messages.push_back(m);
  }
  const std::string bytes = PacketBytes(250, 14, 250, 1, messages);
  // Size 1 needs a fill for each byte, 7 and 64 split fields at shifting places, and 65500 holds
  // the whole packet at once. The results must not differ.
  for (std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{65500}}) {
    SCOPED_TRACE(size);
    OpenPacket p(bytes, size);
    formats::MessageHeader h;
    formats::PackedMessage buf;
    for (const auto& m : messages) {
      ASSERT_TRUE(p.Next(h, buf));
      EXPECT_EQ(h.to, platform::UpperCase(m.to));
      EXPECT_EQ(h.subject, m.subject);
      EXPECT_EQ(buf.text, m.text + '\0');
    }
    EXPECT_FALSE(p.Next(h, buf));
  }
}

TEST(PacketReader, PastTheEndOfATruncatedPacketEveryByteIsZero) {
  TestPackedMessage m;
  m.to = "Bob";
  m.text = std::string(300, 'x');
  std::string bytes = PacketBytes(250, 14, 250, 1, {m});
  bytes.resize(bytes.size() - 100);  // ends inside the text
  // A buffer of 128 bytes: the last fill is short, the fills before it were
  // full of 'x', which must not come back.
  OpenPacket p(bytes, 128);
  formats::MessageHeader h;
  formats::PackedMessage buf;
  ASSERT_TRUE(p.Next(h, buf));
  EXPECT_EQ(h.to, "BOB");
  const std::string text = buf.text;
  // The first zero past the end closes the text, so it comes back as the surviving x characters
  // and one NUL.
  EXPECT_EQ(text, std::string(text.size() - 1, 'x') + '\0');
  EXPECT_LT(text.size(), 300u);
  EXPECT_FALSE(p.Next(h, buf));
  // 500 reads are more than three buffers of 128 bytes, so bytes left over from an earlier fill
  // would show up.
  for (int i = 0; i < 500; ++i) ASSERT_EQ(formats::ReadPacketByte(p.in), 0);
}

TEST(PacketReader, TruncatedInsideTheFixedHeader) {
  TestPackedMessage m;
  m.to = "Bob";
  std::string bytes = PacketBytes(250, 14, 250, 1, {m});
  // The packet stops 9 bytes into the 14 bytes before the date. The message start is still there,
  // so Next begins a message whose remaining fields are all read as zeros.
  bytes.resize(58 + 9);
  OpenPacket p(bytes, 4);
  formats::MessageHeader h;
  formats::PackedMessage buf;
  ASSERT_TRUE(p.Next(h, buf));
  EXPECT_EQ(h.to, "");
  EXPECT_EQ(h.from, "");
  EXPECT_EQ(buf.text, std::string(1, '\0'));
  EXPECT_FALSE(p.Next(h, buf));
}

TEST(NameTranslation, FirstMatchingRuleOnlyAndNeverTheSender) {
  TestPackedMessage m;
  m.to = "Sysop";
  m.from = "Sysop";
  OpenPacket p(OnePacket(m), 65500);
  // Each rule is the local name, then the net name it replaces. The second rule also matches
  // SYSOP, and the third would turn JOHN SMITH into X if the result were translated again.
  p.ctx.cfg.nameTranslations = {{"JOHN SMITH", "SYSOP"}, {"JANE ROE", "SYSOP"}, {"X", "JOHN SMITH"}};
  formats::MessageHeader h;
  formats::PackedMessage buf;
  ASSERT_TRUE(p.Next(h, buf));
  EXPECT_EQ(h.to, "JOHN SMITH");
  EXPECT_EQ(h.from, "SYSOP");
  EXPECT_EQ(p.services.screen, "  -Name translation: SYSOP->JOHN SMITH\r\n");
}

TEST(NameTranslation, NoMatchingRuleKeepsTheNameAndLogsNothing) {
  TestPackedMessage m;
  m.to = "Somebody Else";
  OpenPacket p(OnePacket(m), 65500);
  p.ctx.cfg.nameTranslations = {{"JOHN SMITH", "SYSOP"}};
  formats::MessageHeader h;
  formats::PackedMessage buf;
  ASSERT_TRUE(p.Next(h, buf));
  EXPECT_EQ(h.to, "SOMEBODY ELSE");
  EXPECT_EQ(p.services.screen, "");
}

TEST(NameTranslation, LocalNameIsCutTo37) {
  TestPackedMessage m;
  m.to = "Sysop";
  OpenPacket p(OnePacket(m), 65500);
  p.ctx.cfg.nameTranslations = {{std::string(50, 'L'), "SYSOP"}};
  formats::MessageHeader h;
  formats::PackedMessage buf;
  ASSERT_TRUE(p.Next(h, buf));
  // The limit for a local name is 37, longer than the 35 characters and NUL that fit a name field
  // of the packet.
  EXPECT_EQ(h.to, std::string(37, 'L'));
}

}  // namespace
}  // namespace tarnwick::unpack
