// The packet codec: a packet reads the same whatever pieces its input comes
// in, a cut packet reports where it ends, and a written record reads back.
#include "formats/packet_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/packed_messages.h"

namespace tarnwick::formats {
namespace {

using testing::PackedHeaderOf;
using testing::PacketBytes;
using testing::TestPackedMessage;

// An input that hands over `bytes` in pieces of at most `size` bytes.
PacketInput InputInPieces(const std::string& bytes, std::size_t size) {
  PacketInput in;
  in.fill = [&bytes, size, at = std::size_t{0}]() mutable {
    const std::size_t n = std::min(size, bytes.size() - at);
    const auto* from = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
    at += n;
    return std::span<const uint8_t>(from, n);
  };
  return in;
}

PacketInput WholeInput(const std::string& bytes) {
  return InputOfBytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

// Every field of a message read and where the input ended, as one text.
std::string Described(const PackedMessage& m, PacketEnd end) {
  const PackedMessageHeader& h = m.header;
  std::string s;
  for (uint16_t v : {h.messageType, h.origNode, h.destNode, h.origNet, h.destNet, h.attribute, h.cost})
    s += std::to_string(v) + ",";
  s.append(h.dateTime.begin(), h.dateTime.end());
  s += "|" + m.to + "|" + m.from + "|" + m.subject + "|" + m.text + "|";
  return s + std::to_string(static_cast<int>(end));
}

// Reads the messages as the unpack run does, while the next byte is 2;
// then where the reading stopped and whether the input was used up.
std::vector<std::string> ReadAll(PacketInput in, std::size_t maxText) {
  std::vector<std::string> read;
  PackedMessage m;
  while (PeekPacketByte(in) == kMessageStart) {
    const PacketEnd end = ReadPackedMessage(in, maxText, m);
    read.push_back(Described(m, end));
  }
  read.push_back("stopped at " + std::to_string(InputOffset(in)) +
                 (AtEndOfInput(in) ? " at the end" : ""));
  return read;
}

// The messages of a packet without its header.
std::string Body(const std::vector<TestPackedMessage>& messages) {
  return PacketBytes(250, 14, 250, 1, messages).substr(kPacketHeaderSize);
}

TEST(PacketCodec, AnyPiecesReadAsTheWholeInputAtEveryCut) {
  std::vector<TestPackedMessage> messages(4);
  messages[0].text = "AREA:FIDO_CHAT\rHello\r";
  messages[1].to = std::string(36, 'T');  // fills its field: no NUL read
  messages[1].text = std::string(40, 'x');
  messages[2].dateTime = "7 Mar";  // a short date ends at its NUL
  messages[2].subject = std::string(71, 's');
  messages[2].attribute = 5;
  messages[3].text = std::string(30, 'y');
  const std::string body = Body(messages);
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    const std::string bytes = body.substr(0, cut);
    for (std::size_t maxText : {std::size_t{16}, kWholeText}) {
      const std::vector<std::string> whole = ReadAll(WholeInput(bytes), maxText);
      for (std::size_t size : {1, 2, 3, 7, 64}) {
        ASSERT_EQ(ReadAll(InputInPieces(bytes, size), maxText), whole)
            << "cut " << cut << ", pieces of " << size << ", text kept " << maxText;
      }
    }
  }
}

TEST(PacketCodec, LongTextsReadTheSameFromAnyPieces) {
  std::vector<TestPackedMessage> messages(4);
  for (std::size_t i = 0; i < messages.size(); ++i)
    messages[i].text = std::string(std::size_t{8190} + i * 400, static_cast<char>('a' + i));
  const std::string body = Body(messages);
  for (std::size_t cut : {body.size(), body.size() - 3, std::size_t{8300}, std::size_t{8190 + 60}}) {
    const std::string bytes = body.substr(0, cut);
    for (std::size_t maxText : {kMaxStoredText, kWholeText}) {
      const std::vector<std::string> whole = ReadAll(WholeInput(bytes), maxText);
      for (std::size_t size : {1, 13, 4096, 65500})
        EXPECT_EQ(ReadAll(InputInPieces(bytes, size), maxText), whole)
            << "cut " << cut << ", pieces of " << size << ", text kept " << maxText;
    }
  }
}

TEST(PacketCodec, ACutInputEndsInsideTheFieldItCuts) {
  TestPackedMessage m;
  m.to = "Bob";
  m.from = "Al";
  m.subject = "Hi";
  m.text = "Text";
  const std::string body = Body({m});
  // 14 fixed bytes, the date's 20, "Bob", "Al", "Hi", "Text", each and
  // its NUL, then EndOfPacket.
  struct Case {
    std::size_t cut;
    PacketEnd end;
    std::string text;  // the text kept
  } const cases[] = {
      {5, PacketEnd::kHeader, std::string(1, '\0')},
      {14 + 19, PacketEnd::kHeader, std::string(1, '\0')},
      {34, PacketEnd::kTo, std::string(1, '\0')},
      {36, PacketEnd::kTo, std::string(1, '\0')},
      {38, PacketEnd::kFrom, std::string(1, '\0')},
      {41, PacketEnd::kSubject, std::string(1, '\0')},
      {44, PacketEnd::kText, std::string(1, '\0')},
      {46, PacketEnd::kText, std::string("Te") + '\0'},   // the zero past the end ends it
      {49, PacketEnd::kNone, std::string("Text") + '\0'},  // the NUL is the last byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut);
    const std::string bytes = body.substr(0, c.cut);
    PacketInput in = WholeInput(bytes);
    PackedMessage read;
    EXPECT_EQ(ReadPackedMessage(in, kWholeText, read), c.end);
    EXPECT_EQ(read.text, c.text);
    EXPECT_TRUE(AtEndOfInput(in));
    EXPECT_EQ(ReadPacketByte(in), 0);
  }
  // A text cut after as many bytes as are kept keeps them without a NUL.
  const std::string cut = body.substr(0, 46);
  PacketInput in = WholeInput(cut);
  PackedMessage read;
  EXPECT_EQ(ReadPackedMessage(in, 2, read), PacketEnd::kText);
  EXPECT_EQ(read.text, "Te");
}

TEST(PacketCodec, AWrittenRecordReadsBack) {
  PackedMessageHeader h;
  h.origNode = 1;
  h.destNode = 2;
  h.origNet = 250;
  h.destNet = 251;
  h.attribute = 5;
  h.cost = 7;
  const std::string date = "07 Mar 95  14:05:09";
  std::copy(date.begin(), date.end(), h.dateTime.begin());
  PackedMessageBuffer buf;
  StartPackedMessage(buf, h);
  AppendPackedName(buf, std::string("Jo\0hn", 5));  // a NUL would end the field
  AppendPackedName(buf, "Jane");
  AppendPackedSubject(buf, "");
  AppendPackedText(buf, std::string("Hi\0\r\0", 5));
  AppendPackedText(buf, "there\r");
  FinishPackedMessage(buf);
  const std::vector<uint8_t> before = buf.data;
  SetPackedDestination(buf, 65535, 3);
  EXPECT_EQ(PackedHeaderOf(buf).destNet, 65535);
  EXPECT_EQ(PackedHeaderOf(buf).destNode, 3);
  SetPackedDestination(buf, 251, 2);
  EXPECT_EQ(buf.data, before);  // only the destination changed

  ASSERT_GE(buf.data.size(), 3u);
  EXPECT_TRUE(std::all_of(buf.data.end() - 3, buf.data.end(), [](uint8_t b) { return b == 0; }));
  PacketInput in = InputOfBytes(buf.data);
  PackedMessage m;
  EXPECT_EQ(ReadPackedMessage(in, kWholeText, m), PacketEnd::kNone);
  EXPECT_EQ(m.header.origNet, 250);
  EXPECT_EQ(m.header.destNode, 2);
  EXPECT_EQ(m.header.attribute, 5);
  EXPECT_EQ(m.header.cost, 7);
  EXPECT_EQ(m.header.dateTime, h.dateTime);
  EXPECT_EQ(m.to, "John");
  EXPECT_EQ(m.from, "Jane");
  EXPECT_EQ(m.subject, "");
  EXPECT_EQ(m.text, std::string("Hi\rthere\r") + '\0');
  // EndOfPacket follows.
  EXPECT_EQ(ReadPacketByte(in), 0);
  EXPECT_EQ(ReadPacketByte(in), 0);
  EXPECT_TRUE(AtEndOfInput(in));
}

TEST(PacketCodec, NamesAndSubjectsAreCutToTheFieldLimits) {
  // Each field holds at most 35 name bytes or 71 subject bytes before its
  // NUL; NULs of the value are left out before the cut.
  struct Case {
    std::string value;
    std::size_t name, subject;  // bytes written before the NUL
  };
  const Case cases[] = {
      {"", 0, 0},
      {std::string(35, 'n'), 35, 35},
      {std::string(36, 'n'), 35, 36},
      {std::string(37, 'n'), 35, 37},
      {std::string(71, 's'), 35, 71},
      {std::string(72, 's'), 35, 71},
      {std::string(200, 's'), 35, 71},
      {std::string(20, 'a') + std::string(3, '\0') + std::string(60, 'b'), 35, 71},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.size());
    std::string clean = c.value;
    std::erase(clean, '\0');
    PackedMessageHeader h;
    const std::string date = "07 Mar 95  14:05:09";
    std::copy(date.begin(), date.end(), h.dateTime.begin());
    PackedMessageBuffer buf;
    StartPackedMessage(buf, h);
    AppendPackedName(buf, c.value);
    AppendPackedName(buf, c.value);
    AppendPackedSubject(buf, c.value);
    AppendPackedText(buf, "text\r");
    FinishPackedMessage(buf);
    EXPECT_EQ(buf.data.size(), kPackedHeaderSize + 2 * (c.name + 1) + c.subject + 1 + 5 + 3);
    // The reader takes every field whole, and the text after it.
    PacketInput in = InputOfBytes(buf.data);
    PackedMessage m;
    EXPECT_EQ(ReadPackedMessage(in, kWholeText, m), PacketEnd::kNone);
    EXPECT_EQ(m.to, clean.substr(0, c.name));
    EXPECT_EQ(m.from, clean.substr(0, c.name));
    EXPECT_EQ(m.subject, clean.substr(0, c.subject));
    EXPECT_EQ(m.text, std::string("text\r") + '\0');
  }
}

}  // namespace
}  // namespace tarnwick::formats
