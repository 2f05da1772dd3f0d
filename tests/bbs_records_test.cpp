// The message-base and user-file records, against the byte layouts the BBS
// fixes, checked with the independent encoders of the test fixtures.
#include <gtest/gtest.h>

#include <string>

#include "formats/message_records.h"
#include "formats/state_records.h"
#include "formats/user_records.h"
#include "support/fixtures.h"

namespace tarnwick::formats {
namespace {

using testing::Counted;

// The length goes in with the pointer, so zero bytes inside a record stay in the string and
// comparisons cover the whole record.
template <std::size_t N>
std::string Bytes(const std::array<uint8_t, N>& rec) {
  return std::string(reinterpret_cast<const char*>(rec.data()), rec.size());
}

// A size other than N is reported but does not stop the test. The copy ends at the shorter of the
// two, so short input leaves zeros at the end and long input is cut.
template <std::size_t N>
std::array<uint8_t, N> Record(const std::string& bytes) {
  std::array<uint8_t, N> rec{};
  EXPECT_EQ(bytes.size(), N);
  for (std::size_t i = 0; i < N && i < bytes.size(); ++i) rec[i] = static_cast<uint8_t>(bytes[i]);
  return rec;
}

// Both bytes go through uint8_t first: where char is signed, 0xDC would otherwise widen to a
// negative number and fill the high byte. DC FE gives 0xFEDC. The string must reach at least to at
// + 1.
uint16_t WordAt(const std::string& b, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}

// A line has a hard end when its marker is not zero or when its text fills all 80 bytes. So 79
// characters with marker 0 run on, while 80 with the same marker do not.
TEST(BbsLineRecord, EncodesAndDecodesEveryKindOfLineEnd) {
  struct Case {
    std::string text;
    uint8_t marker;
    bool hardEnd;
  } cases[] = {
      {"Hello, world", 1, true},
      {"runs on into the next line", 0, false},
      {"", 1, true},
      {"", 0, false},
      {"marker 13 is a hard end too", 13, true},
      {std::string(79, 'x'), 0, false},
      {std::string(80, 'y'), 0, true},  // no room for a marker: a hard end
      {"holds\r\nCR LF", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LineRecord rec = EncodeLine(c.text, c.marker);
    // Comparing with the fixture's own encoder keeps an error that EncodeLine and DecodeLine share
    // from cancelling out in the round trip.
    EXPECT_EQ(Bytes(rec), testing::LineRecordBytes(c.text, c.marker));
    MessageLine line = DecodeLine(rec);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.hardEnd, c.hardEnd);
  }
}

TEST(BbsLineRecord, LongerTextIsCutAndABadLengthByteIsCapped) {
  LineRecord rec = EncodeLine(std::string(90, 'z'));
  EXPECT_EQ(rec[kLineLength], 80);
  // A length of 200 would send the decoder past the 80 text bytes; it must take 80, and a full
  // line then counts as a hard end.
  rec[kLineLength] = 200;  // damaged
  MessageLine line = DecodeLine(rec);
  EXPECT_EQ(line.text, std::string(80, 'z'));
  EXPECT_TRUE(line.hardEnd);
}

// Most words have two different bytes, so a swapped pair shows. The reserved words are set too,
// because zeros there would hide a field that was dropped on the way through.
testing::TestHeader FullTestHeader() {
  testing::TestHeader t;
  t.from = "John Doe";
  t.to = "All";
  t.isPrivate = 1;
  t.date = "12/31/99";
  t.time = "23:59:58";
  t.board = 0xC8;
  t.nextReply = 0x1234;
  t.firstLine = 0xFEDC;
  t.lastLine = 0xFEDD;
  t.subject = "A subject of some length";
  t.deleted = 0;
  t.received = 1;
  t.replyTo = 0x0302;
  t.readCount = 7;
  t.reserved1 = 0xA5A5;
  t.reserved2 = 0x0102;
  return t;
}

TEST(BbsHeaderRecord, RoundTripsEveryFieldAtItsOffset) {
  const testing::TestHeader t = FullTestHeader();
  const std::string bytes = testing::HeaderRecordBytes(t);
  MessageHeader h = DecodeHeader(Record<kHeaderRecordSize>(bytes));
  EXPECT_EQ(h.from, t.from);
  EXPECT_EQ(h.to, t.to);
  EXPECT_EQ(h.isPrivate, 1);
  EXPECT_EQ(h.date, t.date);
  EXPECT_EQ(h.time, t.time);
  EXPECT_EQ(h.board, 0xC8);
  EXPECT_EQ(h.nextReply, 0x1234);
  EXPECT_EQ(h.firstLine, 0xFEDC);
  EXPECT_EQ(h.lastLine, 0xFEDD);
  EXPECT_EQ(h.subject, t.subject);
  EXPECT_EQ(h.deleted, 0);
  EXPECT_EQ(h.received, 1);
  EXPECT_EQ(h.replyTo, 0x0302);
  EXPECT_EQ(h.readCount, 7);
  EXPECT_EQ(h.reserved1, 0xA5A5);
  EXPECT_EQ(h.reserved2, 0x0102);

  const std::string encoded = Bytes(EncodeHeader(h));
  EXPECT_EQ(encoded, bytes);
  // A few offsets of the table, spelled out.
  EXPECT_EQ(encoded.substr(38, 4), std::string("\x03" "All", 4));
  EXPECT_EQ(encoded[76], '\x01');
  EXPECT_EQ(encoded.substr(77, 9), Counted("12/31/99", 8));
  EXPECT_EQ(static_cast<uint8_t>(encoded[95]), 0xC8);
  EXPECT_EQ(WordAt(encoded, 98), 0xFEDC);
  EXPECT_EQ(encoded.substr(102, 41), Counted(t.subject, 40));
  EXPECT_EQ(WordAt(encoded, 145), 0x0302);
  EXPECT_EQ(WordAt(encoded, 151), 0x0102);
}

TEST(BbsHeaderRecord, TextsAreCutToTheirCapacities) {
  MessageHeader h = NewMessageHeader();
  h.from = std::string(50, 'F');
  h.to = std::string(38, 'T');
  h.date = "123456789";
  h.subject = std::string(45, 'S');
  MessageHeader back = DecodeHeader(EncodeHeader(h));
  EXPECT_EQ(back.from, std::string(37, 'F'));
  EXPECT_EQ(back.to, std::string(37, 'T'));
  EXPECT_EQ(back.date, "12345678");
  EXPECT_EQ(back.subject, std::string(40, 'S'));
}

TEST(BbsHeaderRecord, NewHeaderReadsAsDeletedAndEmpty) {
  MessageHeader h = NewMessageHeader();
  std::string bytes = Bytes(EncodeHeader(h));
  std::string want(kHeaderRecordSize, '\0');
  // Byte 143, right behind the 41 bytes of the subject that start at 102, is the deleted flag.
  want[143] = '\x01';
  EXPECT_EQ(bytes, want);
}

TEST(BbsPointerRecord, IsOneLittleEndianWord) {
  uint8_t b[kPointerRecordSize] = {};
  PutWord(b, 0xBEEF);
  EXPECT_EQ(b[0], 0xEF);
  EXPECT_EQ(b[1], 0xBE);
  EXPECT_EQ(GetWord(b), 0xBEEF);
}

// The packer's new record, byte for byte from the table of start values.
std::string WantedPackerRecord(const std::string& name, const std::string& password) {
  std::string r(184, '\0');
  // Each replacement must be as long as the span it replaces, a length byte plus the capacity (38,
  // 31 and 15 bytes), or everything behind it would shift.
  r.replace(0, 38, Counted(name, 37));
  r.replace(38, 31, Counted("Quorb FIDO Netmail Packer", 30));
  r.replace(69, 15, Counted(password, 14));
  r[119] = 100;                             // word 100
  r[133] = 1, r[135] = 1, r[137] = 1;      // three words 1
  r[139] = 1;
  r[142] = 1;
  r[144] = 1;                               // word 1
  return r;
}

TEST(BbsUserRecord, NewPackerRecordHoldsExactlyTheStartValues) {
  EXPECT_EQ(Bytes(NewPackerUserRecord("Tarnwick", "secret")),
            WantedPackerRecord("Tarnwick", "secret"));
  // Name and password are cut to their capacities.
  EXPECT_EQ(Bytes(NewPackerUserRecord(std::string(40, 'N'), "abcdefghijklmnopq")),
            WantedPackerRecord(std::string(37, 'N'), "abcdefghijklmn"));
}

TEST(BbsUserRecord, DecodesItsFieldsAndEncodesBackExactly) {
  // Every byte differs, so a field read from a wrong offset shows.
  std::string bytes(184, '\0');
  // Since 7 is odd, i * 7 + 3 gives no value twice modulo 256 within these 184 bytes: 3, 10, 17
  // and, past the wrap, 6 at i = 37.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  // The literal is split because \x05A would be read as one hex escape. Bytes 6 to 37 keep their
  // filler, so encoding has to preserve what lies behind a short name.
  bytes.replace(0, 6, "\x05" "Alice");
  bytes.replace(69, 5, "\x04" "pass");
  bytes.replace(84, 18, Counted("01/02/93 04:05:06", 17));
  bytes[129] = '\x34', bytes[130] = '\x12';
  bytes[140] = '\x09', bytes[141] = '\x0A';

  UserRecord u = DecodeUser(Record<kUserRecordSize>(bytes));
  EXPECT_EQ(u.name, "Alice");
  EXPECT_EQ(u.password, "pass");
  EXPECT_EQ(u.lastOn, "01/02/93 04:05:06");
  EXPECT_EQ(u.usageCount, 0x1234);
  EXPECT_EQ(u.byte140, 9);
  EXPECT_EQ(u.byte141, 10);
  EXPECT_EQ(Bytes(EncodeUser(u)), bytes);

  // Updating the used fields touches no other byte.
  u.lastOn = "12/31/99 23:59:59";
  u.usageCount = 0xFFFF;
  u.byte140 = 0;
  u.byte141 = 0;
  std::string want = bytes;
  want.replace(84, 18, Counted("12/31/99 23:59:59", 17));
  want[129] = '\xFF', want[130] = '\xFF';
  want[140] = '\0', want[141] = '\0';
  EXPECT_EQ(Bytes(EncodeUser(u)), want);
}

TEST(BbsUserRecord, IndexEntryHoldsTheNumberAndTheName) {
  std::string bytes = testing::UserIndexEntry(0x0203, "SYSOP");
  ASSERT_EQ(bytes.size(), kUserIndexEntrySize);
  UserIndexEntry e = DecodeUserIndexEntry(reinterpret_cast<const uint8_t*>(bytes.data()));
  EXPECT_EQ(e.userNumber, 0x0203);
  EXPECT_EQ(e.name, "SYSOP");
}

// The check sum that seals the state file's records is the usual CRC-32,
// for any length and when it is carried on from one piece to the next.
TEST(StateRecordSeal, IsTheStandardCrc32) {
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
  // A bit-at-a-time reference: start from all ones, shift right, fold in the reversed polynomial
  // when a one falls out, and invert at the end.
  auto bitwise = [](const std::string& b, std::size_t n) {
    uint32_t c = ~0u;
    for (std::size_t i = 0; i < n; ++i) {
      c ^= static_cast<uint8_t>(b[i]);
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
  };
  // Steps of 7 begin with the empty input and pass through each remainder modulo 8, so code that
  // works in blocks of eight would meet every tail length.
  for (std::size_t n = 0; n <= bytes.size(); n += 7) {
    EXPECT_EQ(Crc32(bytes.data(), n), bitwise(bytes, n)) << n;
    // The sum of the first third is handed on as the start for the rest, 2 and 5 bytes when n is
    // 7.
    EXPECT_EQ(Crc32(bytes.data() + n / 3, n - n / 3, Crc32(bytes.data(), n / 3)), bitwise(bytes, n))
        << n;
  }
}

}  // namespace
}  // namespace tarnwick::formats
