// The import's text handling in-process: the AREA line, stored lines with
// their wrap and line-end markers, kludge and SEEN-BY lines, parts, dates.
#include "unpack/import.h"
#include "platform/host_file_system.h"

#include <gtest/gtest.h>

#include "run/run_context.h"
#include "platform/text.h"
#include "support/fake_services.h"

namespace tarnwick::unpack {
namespace {

using testing::FakeServices;

// One stored line as the import built it.
struct Stored {
  std::string text;
  // True if the line ended as the text did, false if it was broken by wrapping and runs on into
  // the next one.
  bool hard = true;
  bool operator==(const Stored&) const = default;
};

// The test framework finds this operator when it prints lines that differ; without it a failure
// would show raw bytes.
std::ostream& operator<<(std::ostream& os, const Stored& s) {
  return os << '"' << s.text << '"' << (s.hard ? " hard" : " soft");
}

// The import's view of a text: the tag of its AREA line and its lines.
struct Converted {
  std::string areaTag;
  std::vector<Stored> lines;
  // For each part but the last, the index just past its final line, counted over all lines. A text
  // that fits one part leaves this empty.
  std::vector<std::size_t> partEnds;
  bool hasAreaLine = false;
};

// Must match the net and node that Convert puts into the message header. The blank at the end
// belongs to the stored line.
const char kOrigin[] = "ORIGIN:250/14 ";

// Runs one text through the import and decodes the records it built, so the tests compare readable
// lines and the packing is exercised too. withNul adds the closing NUL of a complete text; without
// it the text simply ends at its length.
Converted Convert(std::string text, bool stripSeenBy = false, uint16_t maxLines = 40,
                  bool withNul = true) {
  if (withNul) text.push_back('\0');
  // The conversion alone: no context, no file.
  formats::PackedMessage message;
  message.header.origNet = 250;
  message.header.origNode = 14;
  message.text = text;
  formats::MessageHeader header = formats::NewMessageHeader();
  ImportState s;
  ConvertMessage(message, {stripSeenBy, maxLines}, header, s);
  EXPECT_EQ(header.deleted, 0);
  Converted c;
  c.areaTag = s.areaTag;
  c.hasAreaLine = s.hasAreaLine;
  c.partEnds = s.partEnds;
  for (const formats::LineRecord& rec : s.records) {
    formats::MessageLine line = formats::DecodeLine(rec);
    c.lines.push_back({line.text, line.hardEnd});
  }
  return c;
}

std::vector<Stored> Hard(std::vector<std::string> texts) {
  std::vector<Stored> out;
  for (auto& t : texts) out.push_back({t, true});
  return out;
}

// The AREA line itself is not stored, and an LF after its CR goes with it, so the origin line is
// followed directly by "Hello".
TEST(AreaLine, TheThreeFormsGiveTheTag) {
  for (const char* first : {"AREA:FIDO_CHAT\r\n", "AREA: FIDO_CHAT\r", "AREA FIDO_CHAT\r",
                            "AREA:   FIDO_CHAT\r\n"}) {
    SCOPED_TRACE(first);
    Converted c = Convert(std::string(first) + "Hello\rBye\r");
    EXPECT_EQ(c.areaTag, "FIDO_CHAT");
    EXPECT_TRUE(c.hasAreaLine);
    EXPECT_EQ(c.lines, Hard({kOrigin, "Hello", "Bye"}));
  }
}

TEST(AreaLine, OneCharacterTag) {
  EXPECT_EQ(Convert("AREA:X\rHi").areaTag, "X");
}

TEST(AreaLine, NotAllCapitalsIsNetmailAndStored) {
  Converted c = Convert("Area:FIDO_CHAT\rHello\r");
  EXPECT_EQ(c.areaTag, "");
  EXPECT_FALSE(c.hasAreaLine);
  EXPECT_EQ(c.lines, Hard({kOrigin, "Area:FIDO_CHAT", "Hello"}));
}

TEST(StoredLines, OriginLineFirstAndOneLinePerCr) {
  Converted c = Convert("One\rTwo\rThree\r");
  EXPECT_EQ(c.lines, Hard({kOrigin, "One", "Two", "Three"}));
  EXPECT_TRUE(c.partEnds.empty());
}

// With or without the NUL, the text runs out while "words" has been read but not yet added to the
// line. It has to be picked up after the main loop.
TEST(StoredLines, LastLineWithoutCrKeepsItsLastWord) {
  EXPECT_EQ(Convert("One\rTwo words").lines, Hard({kOrigin, "One", "Two words"}));
  // A text cut at 8,192 bytes has no NUL: its last word stays too.
  EXPECT_EQ(Convert("One\rTwo words", false, 40, false).lines, Hard({kOrigin, "One", "Two words"}));
}

TEST(StoredLines, EmptyTextGivesOriginAndAnEmptyLine) {
  EXPECT_EQ(Convert("").lines, Hard({kOrigin, ""}));
  EXPECT_EQ(Convert("AREA:X\r").lines, Hard({kOrigin, ""}));
}

TEST(StoredLines, ALongLineWrapsAt75AfterTheBlank) {
  std::string line;
  // Each word has five characters and a blank. Twelve of them fill 72, and the next word would
  // make 77, so the break comes there and the remaining 48 form the second line.
  for (int i = 0; line.size() < 120; ++i) line += (line.empty() ? "" : " ") + std::string("word") + std::to_string(i % 10);
  line.resize(120);
  Converted c = Convert(line + "\rNext\r");
  ASSERT_EQ(c.lines.size(), 4u);
  const Stored& first = c.lines[1];
  EXPECT_LE(first.text.size(), 75u);
  EXPECT_EQ(first.text.back(), ' ');  // a line broken before a word keeps the blank
  EXPECT_FALSE(first.hard);           // and runs on into the next line
  EXPECT_EQ(first.text + c.lines[2].text, line);
  EXPECT_TRUE(c.lines[2].hard);
  EXPECT_GT(first.text.size() + c.lines[2].text.find(' '), 75u);  // the next word did not fit
  EXPECT_EQ(c.lines[3], (Stored{"Next", true}));
}

// A word is split only if it is 75 or longer, and then the line is filled to 74, not 75. After "Hi
// " there is room for 71, which leaves 9 of the 80.
TEST(StoredLines, LongWordsAreSplit) {
  const std::string word80(80, 'a');
  EXPECT_EQ(Convert(word80 + "\r").lines,
            (std::vector<Stored>{{kOrigin, true}, {std::string(74, 'a'), false}, {std::string(6, 'a'), true}}));
  // After other text the word fills the line up to 74 characters.
  EXPECT_EQ(Convert("Hi " + word80).lines,
            (std::vector<Stored>{{kOrigin, true}, {"Hi " + std::string(71, 'a'), false},
                                 {std::string(9, 'a'), true}}));
  // A run longer than 80 keeps its first 80 bytes.
  EXPECT_EQ(Convert(std::string(90, 'b') + "\r").lines,
            (std::vector<Stored>{{kOrigin, true}, {std::string(74, 'b'), false}, {std::string(6, 'b'), true}}));
  // A word of exactly 75 fits an empty line.
  EXPECT_EQ(Convert(std::string(75, 'c') + "\rx").lines, Hard({kOrigin, std::string(75, 'c'), "x"}));
}

// Some literals are split after a hex escape, because a following letter such as A, B or F would
// be read as part of the number.
TEST(StoredLines, KludgeLinesAreDropped) {
  Converted c = Convert("AREA:FIDO_CHAT\r\x01MSGID: 250/14 12345678\rHello\r\n\x01PATH: 250/14\r");
  // The empty line at the end is the final line, which is stored even when the closing kludge line
  // has left nothing in it.
  EXPECT_EQ(c.lines, Hard({kOrigin, "Hello", ""}));
  // Text gathered before the byte 1 goes with the kludge line.
  EXPECT_EQ(Convert("Lost words\x01" "FLAGS X\rKept\r").lines, Hard({kOrigin, "Kept"}));
  // A kludge ended by a soft CR: the line goes on after it.
  EXPECT_EQ(Convert("\x01" "A\x8d" "B\rC").lines, Hard({kOrigin, "B", "C"}));
}

TEST(StoredLines, LfAndSoftCrAreDropped) {
  // Nothing takes the place of a dropped byte: "one" and "two" run together, while "two three"
  // keeps the blank that was in the text.
  EXPECT_EQ(Convert("one\x8dtwo \x8dthree\r\nfour\n").lines, Hard({kOrigin, "onetwo three", "four"}));
}

TEST(StoredLines, SeenByLinesDroppedOnlyWhenAsked) {
  const std::string seenBy = "SEEN-BY: 250/1 250/14";
  const std::string text = "Text\r" + seenBy + "\r" + seenBy + "\r";
  EXPECT_EQ(Convert(text, true).lines, Hard({kOrigin, "Text", seenBy}));  // last written directly
  EXPECT_EQ(Convert(text, false).lines, Hard({kOrigin, "Text", seenBy, seenBy}));
  // The wrapped rest of a long SEEN-BY line does not begin with SEEN-BY.
  std::string longSeenBy = "SEEN-BY:";
  // The line has 8 + 15 * 8 = 128 characters. Its first 73, up to the blank after 250/107, begin
  // with SEEN-BY and are dropped; the other 55 are stored as a line of their own.
  for (int i = 0; i < 15; ++i) longSeenBy += " 250/" + std::to_string(100 + i);
  Converted c = Convert(longSeenBy + "\rEnd\r", true);
  ASSERT_EQ(c.lines.size(), 3u);
  const std::string& rest = c.lines[1].text;
  EXPECT_LT(rest.size(), longSeenBy.size());
  EXPECT_EQ(longSeenBy.substr(longSeenBy.size() - rest.size()), rest);
  EXPECT_NE(rest.substr(0, 7), "SEEN-BY");
  EXPECT_EQ(c.lines[2].text, "End");
}

std::string NumberedLines(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += "Line " + std::to_string(i) + "\r";
  return text;
}

TEST(Parts, ThirtyNineStoredLinesMakeOnePartOfForty) {
  // The origin line and 38 text lines pass through StoreLine; the 39th text
  // line is the final line.
  Converted c = Convert(NumberedLines(39));
  // The 39 text lines and the origin line fill the limit of 40 exactly, so no notice is needed.
  EXPECT_EQ(c.lines.size(), 40u);
  EXPECT_TRUE(c.partEnds.empty());
}

TEST(Parts, OneMoreLineMakesTwoParts) {
  Converted c = Convert(NumberedLines(40));
  ASSERT_EQ(c.partEnds, std::vector<std::size_t>{40});
  ASSERT_EQ(c.lines.size(), 42u);
  EXPECT_EQ(c.lines[38].text, "Line 38");
  // The notice takes the fortieth place of the first part, and the line that did not fit opens the
  // next. That makes 40 text lines, the origin line and one notice: 42.
  EXPECT_EQ(c.lines[39], (Stored{kContinuationNotice, true}));
  EXPECT_EQ(c.lines[40].text, "Line 39");
  EXPECT_EQ(c.lines[41].text, "Line 40");
}

TEST(Parts, ThreeParts) {
  Converted c = Convert(NumberedLines(100), false, 40);
  // 100 text lines, the origin line and two notices give 103, and the last part holds the 23 that
  // remain.
  EXPECT_EQ(c.partEnds, (std::vector<std::size_t>{40, 80}));
  EXPECT_EQ(c.lines.size(), 103u);
}

TEST(Dates, BothFormsAndTheMonthTable) {
  struct Case {
    std::string dateTime, date, time;
  };
  // The expected dates are month first. Missing seconds become 00, a blank before a one-digit hour
  // becomes 0, and a month not spelled as in the table, such as MAR, becomes 00.
  const Case cases[] = {
      {"07 Mar 95  14:05:09", "03/07/95", "14:05:09"},
      {"Tue  7 Mar 95 14:05", "03/07/95", "14:05:00"},
      {"Mon 17 Dec 01 09:30", "12/17/01", "09:30:00"},
      {"31 Jan 99  23:59:58", "01/31/99", "23:59:58"},
      {"07 MAR 95  14:05:09", "00/07/95", "14:05:09"},
      {"07 Mar 95   4:05:09", "03/07/95", "04:05:09"},
      {"7 Mar", "00/7 /00", "00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dateTime);
    // Zero-filled first, so a text shorter than the field is followed by NUL bytes and not by
    // leftovers.
    formats::PackedDateTime d{};
    std::copy(c.dateTime.begin(), c.dateTime.end(), d.begin());
    EXPECT_EQ(ConvertPacketDate(d), c.date);
    EXPECT_EQ(ConvertPacketTime(d), c.time);
  }
}

TEST(OriginLine, NetAndNodeOfTheSender) {
  formats::PackedMessageHeader h;
  // The largest 16-bit value, which would come out negative if it passed through a signed 16-bit
  // number.
  h.origNet = 65535;
  h.origNode = 7;
  EXPECT_EQ(OriginAddressLine(h), "ORIGIN:65535/7 ");
}


// The stored lines of a text worked out byte by byte, step by step as the
// import's algorithm is written, without any shortcut: the yardstick for
// the import on many generated texts.
namespace reference {

struct Result {
  std::vector<Stored> lines;
  std::vector<std::size_t> partEnds;
  std::string areaTag;
};

// NUL, the kludge byte 1, LF, CR, blank and soft CR (141). The parameter is unsigned because 141
// would be negative in a signed char and never match.
bool Delimiter(uint8_t c) { return c == 0 || c == 1 || c == 10 || c == 13 || c == 32 || c == 141; }

Result Lines(const std::string& text, bool stripSeenBy, uint16_t maxLines) {
  Result r;
  const std::size_t textLength = text.size();
  std::size_t pos = 1;
  // Positions count from 1, and reading past the end gives NUL, so a text without a closing NUL
  // still yields one.
  auto at = [&](std::size_t p) { return p <= textLength ? static_cast<uint8_t>(text[p - 1]) : uint8_t{0}; };
  auto nextChar = [&] { return at(pos++); };
  // A token is one delimiter byte or a word. It is never empty, which lets the code below look at
  // token[0] unchecked. A word keeps its first 80 bytes; the rest is read and dropped.
  auto nextToken = [&] {
    std::string t;
    if (Delimiter(at(pos))) {
      t.push_back(static_cast<char>(nextChar()));
      return t;
    }
    while (!Delimiter(at(pos)) && pos <= textLength) {
      char c = static_cast<char>(nextChar());
      if (t.size() < 80) t.push_back(c);
    }
    return t;
  };
  auto is = [](const std::string& t, int c) { return t.size() == 1 && static_cast<uint8_t>(t[0]) == c; };
  uint16_t linesInPart = 0;
  auto append = [&](const std::string& line, bool hard) { r.lines.push_back({line.substr(0, 80), hard}); };
  auto storeLine = [&](const std::string& line, bool hard) {
    // The notice needs the last place of a part, so with a limit of 40 it is written once 39 lines
    // are in. The cast matters at the ends: a limit of 0 wraps to 65535, and a limit of 1 puts a
    // notice before each line stored here.
    if (linesInPart >= static_cast<uint16_t>(maxLines - 1)) {
      append(kContinuationNotice, true);
      ++linesInPart;
      r.partEnds.push_back(r.lines.size());
      linesInPart = 0;
    }
    append(line, hard);
    ++linesInPart;
  };

  std::string token = nextToken();
  std::size_t q = 1;
  if (platform::NextToken(token, ':', q) == "AREA") {
    // True when nothing follows the colon, or there is no colon, so the tag is the next word after
    // any blanks. In "AREA:TAG" the tag is the rest of the same token.
    if (q > token.size()) {
      token = nextToken();
      while (is(token, ' ')) token = nextToken();
    }
    if (token.find(':') != std::string::npos) token = platform::NextToken(token, ' ', q);
    r.areaTag = token;
    token = nextToken();
    if (is(token, 13)) token = nextToken();
    if (is(token, 10)) token = nextToken();
  }
  storeLine(kOrigin, true);
  std::string line;
  // Ends the current line, either at a CR or because the token does not fit. Only a CR is
  // consumed; a word stays in token and opens the next line.
  auto caseA = [&] {
    bool cr = is(token, 13);
    if (token.size() >= 75) {
      std::size_t t = line.size();
      if (t < 74) {
        // An oversized word gives up just enough to fill the line to 74. If 74 are already there,
        // the line is stored as it is and the word is split on the next turn, so each call makes
        // progress.
        line += token.substr(0, 74 - t);
        token = token.substr(74 - t);
      }
    }
    std::size_t p = 1;
    if (!(stripSeenBy && platform::NextToken(line, ':', p) == "SEEN-BY")) storeLine(line, cr);
    line.clear();
    if (cr) token = nextToken();
  };
  // Stops once the last token has been read. That token is still pending and is dealt with after
  // the loop.
  while (static_cast<uint8_t>(token[0]) != 0 && pos < textLength) {
    // The length test has to come first: after a line of 75 even an LF or a byte 1 counts as too
    // long, so the line is stored before the kludge branch could discard it.
    if (token.size() + line.size() > 75 || is(token, 13)) {
      caseA();
    } else if (is(token, 10) || is(token, 141)) {
      token = nextToken();
    } else if (is(token, 1)) {
      // The test for NUL ends this loop when a kludge line is never closed, since reading past the
      // end gives NUL without limit.
      do token = nextToken();
      while (!is(token, 13) && !is(token, 141) && !is(token, 0));
      line.clear();
      // The CR that closes a kludge line goes with it; otherwise it would store an empty line.
      if (is(token, 13) || is(token, 10)) token = nextToken();
    } else {
      line += token;
      token = nextToken();
    }
  }
  // A CR or other delimiter still pending here is dropped, which is why a CR at the very end adds
  // no empty line.
  if (!Delimiter(static_cast<uint8_t>(token[0]))) {
    while (token.size() + line.size() > 75) caseA();
    line += token;
  }
  // Bypasses both the part limit and the SEEN-BY check. The place kept free for a notice holds
  // this line instead.
  append(line, true);
  return r;
}

}  // namespace reference

TEST(StoredLines, GeneratedTextsAreStoredAsTheAlgorithmSays) {
  const std::vector<std::string> pieces = {
      "a", "to", "word", "message", "FidoNet", " ", " ", " ", "  ", "\r", "\r", "\r\n", "\n",
      "\x8d", "\x8d\n", "\x01MSGID: 250/14 1234", "\x01", "SEEN-BY: 250/1 250/14", "SEEN-BY:",
      "AREA:", "AREA", ":", "\x81\x94", std::string(74, 'x'), std::string(76, 'y'),
      std::string(81, 'z'), std::string(120, 'w'), "{x}", "-----"};
  // A fixed seed and unsigned arithmetic, which wraps in a defined way, give the same texts on
  // each run, so a failure can be repeated. The shift drops the low bits, which vary least in such
  // a generator.
  unsigned seed = 12345;
  auto next = [&seed](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  const uint16_t limits[] = {40, 3, 2, 1, 0};
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    if (next(3) == 0) text = next(2) ? "AREA:TAG\r" : "AREA  TAG\r\n";
    // Every tenth text may have up to 399 pieces, enough to cross a limit of 40 lines; the others
    // stay below 60. No pieces at all is possible too.
    const unsigned count = next(i % 10 == 0 ? 400 : 60);
    for (unsigned k = 0; k < count; ++k) text += pieces[next(static_cast<unsigned>(pieces.size()))];
    const bool withNul = next(4) != 0;
    const bool strip = next(2) != 0;
    const uint16_t maxLines = limits[next(5)];
    SCOPED_TRACE(::testing::PrintToString(text) + (withNul ? " NUL" : "") + (strip ? " strip" : "") +
                 " max " + std::to_string(maxLines));
    // Convert adds its own NUL, so the reference gets a separate copy with the same ending.
    std::string stored = text;
    if (withNul) stored.push_back('\0');
    reference::Result want = reference::Lines(stored, strip, maxLines);
    Converted got = Convert(text, strip, maxLines, withNul);
    ASSERT_EQ(got.areaTag, want.areaTag);
    ASSERT_EQ(got.lines.size(), want.lines.size());
    for (std::size_t l = 0; l < want.lines.size(); ++l) ASSERT_EQ(got.lines[l], want.lines[l]) << "line " << l;
    ASSERT_EQ(got.partEnds, want.partEnds);
  }
}

}  // namespace
}  // namespace tarnwick::unpack
