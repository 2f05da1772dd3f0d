// Unit tests of the message export: SEEN-BY lines, the address set, the
// first-line instructions and the name and date texts.
#include <gtest/gtest.h>

#include <optional>

#include "bbsfiles/board.h"
#include "platform/host_file_system.h"
#include "run/run_context.h"
#include "pack/export.h"
#include "support/fake_services.h"
#include "support/fixtures.h"
#include "support/packed_messages.h"

namespace tarnwick::pack {
namespace {

using testing::Destination;
using testing::FakeServices;
using testing::LineRecordBytes;
using testing::NewPackedMessage;
using testing::PackedHeaderOf;
using testing::TempDir;
using testing::WriteFile;

// With `from` set to the size of the packed header, this gives the names and text alone; the
// default gives the whole buffer. NUL bytes are kept, as the string is built from iterators.
std::string Text(const formats::PackedMessageBuffer& buf, std::size_t from = 0) {
  return std::string(buf.data.begin() + static_cast<std::ptrdiff_t>(from), buf.data.end());
}

std::string SeenBy(const AddressSet& set) {
  formats::PackedMessageBuffer buf;
  AppendSeenBy(buf, set);
  return Text(buf);
}

// The input must end in "\r\n", because each round continues two characters past the pair it
// found. A leading "\r\n", as AppendSeenBy writes it, gives an empty first element.
std::vector<std::string> SplitCrLf(const std::string& s) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t end = s.find("\r\n", at);
    out.push_back(s.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

TEST(AppendSeenBy, WritesTheNetOnlyWhenItChanges) {
  AddressSet set;
  // 260/3 goes in between two nodes of net 250, yet 15 is expected right after 14 without its net.
  // The grouping relies on the set being sorted, not on the order of insertion.
  for (NetAddress a : {NetAddress{250, 14}, {260, 3}, {250, 15}}) InsertAddress(set, a.net, a.node);
  EXPECT_EQ(SeenBy(set), "\r\nSEEN-BY: 250/14 15 260/3 \r\n");
}

TEST(AppendSeenBy, NetZeroAtTheHeadIsWrittenAsItsNodeAlone) {
  AddressSet set;
  InsertAddress(set, 250, 1);
  InsertAddress(set, 0, 5);
  EXPECT_EQ(SeenBy(set), "\r\nSEEN-BY: 5 250/1 \r\n");
}

TEST(AppendSeenBy, LongListsContinueOnLinesOfAtMost78Characters) {
  AddressSet set;
  // Forty nodes at thirteen a line give lines of 13, 13, 13 and 1 nodes. Together with the empty
  // element before the first CR LF, the split yields five elements.
  for (uint16_t node = 1000; node < 1040; ++node) InsertAddress(set, 250, node);
  std::vector<std::string> lines = SplitCrLf(SeenBy(set));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "");
  // 9 + 4 + 13 x 5 = 78: thirteen nodes fill the first line exactly.
  EXPECT_EQ(lines[1].size(), 78u);
  EXPECT_EQ(lines[1].substr(0, 18), "SEEN-BY: 250/1000 ");
  // Every continuation line begins with the net again.
  EXPECT_EQ(lines[2].substr(0, 18), "SEEN-BY: 250/1013 ");
  std::string all;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 78u);
    EXPECT_EQ(lines[i].back(), ' ');
    EXPECT_EQ(lines[i].substr(0, 13), "SEEN-BY: 250/") << lines[i];
    // Past the 13 characters of "SEEN-BY: 250/" just the nodes remain. Joined over the lines, they
    // show that no node is lost or doubled where a line breaks.
    all += lines[i].substr(13);
  }
  std::string want;
  for (int node = 1000; node < 1040; ++node) want += std::to_string(node) + " ";
  EXPECT_EQ(all, want);
}

TEST(AppendSeenBy, ANewNetStaysOnTheLineOfItsFirstNode) {
  AddressSet set;
  // 9 + 4 + 12 x 5 = 73. A further "260/3 " takes 6 characters and would make 79, one over the
  // limit, so net and node move to the next line together.
  for (uint16_t node = 1000; node < 1012; ++node) InsertAddress(set, 250, node);  // 73 characters
  InsertAddress(set, 260, 3);
  std::vector<std::string> lines = SplitCrLf(SeenBy(set));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].size(), 73u);
  EXPECT_EQ(lines[1].substr(lines[1].size() - 5), "1011 ");
  EXPECT_EQ(lines[2], "SEEN-BY: 260/3 ");
}

TEST(InsertAddress, KeepsTheSetSortedWithoutRepeats) {
  struct Case {
    std::vector<NetAddress> inserted;
    std::vector<NetAddress> set;
  };
  // The values 0 and 65535 check that net and node compare as unsigned 16-bit numbers, net first:
  // as signed numbers, 65535 would sort before 0.
  const Case cases[] = {
      {{{250, 14}, {250, 1}, {1, 65535}}, {{1, 65535}, {250, 1}, {250, 14}}},
      {{{250, 14}, {250, 14}}, {{250, 14}}},                                  // repeat at the head
      {{{1, 1}, {250, 14}, {250, 14}, {1, 1}}, {{1, 1}, {250, 14}}},          // further on
      {{{65535, 0}, {0, 65535}, {65535, 65535}}, {{0, 65535}, {65535, 0}, {65535, 65535}}},
  };
  for (const Case& c : cases) {
    AddressSet set;
    for (NetAddress a : c.inserted) InsertAddress(set, a.net, a.node);
    EXPECT_EQ(set, c.set);
    ClearAddresses(set);
    EXPECT_TRUE(set.empty());
  }
}

TEST(ProperName, CapitalisesTheFirstLetterOfEachWord) {
  // A word starts at the beginning of the text or after a blank. A hyphen or an apostrophe starts
  // none, so "ann" and "neil" stay small, while a leading blank does not stop "bob" from getting
  // its capital.
  EXPECT_EQ(ProperName("JOHN SMITH"), "John Smith");
  EXPECT_EQ(ProperName("mary-ann o'neil"), "Mary-ann O'neil");
  EXPECT_EQ(ProperName(" bob"), " Bob");
  EXPECT_EQ(ProperName(""), "");
  EXPECT_EQ(ProperName("\x8e\x8e"), "\x8e\x84");  // code page 437 capitals
}

TEST(MonthName, NamesMonthsOneToTwelve) {
  EXPECT_EQ(MonthName("01"), "Jan");
  EXPECT_EQ(MonthName("03"), "Mar");
  EXPECT_EQ(MonthName("12"), "Dec");
  // Text that names no month gives an empty string rather than an error. "3/" is what a date
  // without leading zeros such as "3/7/95" has in its month position.
  for (const char* bad : {"00", "13", "ab", "", "3/"}) EXPECT_EQ(MonthName(bad), "") << bad;
}

// A board of one message in a temporary directory, opened as the board of a
// run with a fixed clock.
class BuildTest : public ::testing::Test {
 protected:
  // `originZone` is left unset here, so tests run without a zone unless they set one.
  // `properNames` is off so that names pass through unchanged.
  BuildTest() : ctx(services, files) {
    ctx.cfg.originNet = 250;
    ctx.cfg.originNode = 1;
    ctx.cfg.originText = "(250/1)";
    ctx.cfg.tearLine = "---Tarnwick v2.41 Beta";
    ctx.cfg.properNames = false;
  }

  // Builds the message made of `lines` (hard line ends).
  BuiltMessage Build(const std::vector<std::string>& lines, formats::MessageHeader& h) {
    std::string lin;
    // The line file holds just the lines of this message, hence `firstLine` 0 below. The header
    // file and the pointer file are created empty, as the header comes from the caller and is not
    // read from the board.
    for (const auto& l : lines) lin += LineRecordBytes(l);
    WriteFile(dir / "b.lin", lin);
    WriteFile(dir / "b.mes", "");
    WriteFile(dir / "b.ptr", "");
    EXPECT_TRUE(board.Open(ctx, dir / "b"));
    h.firstLine = 0;
    h.lastLine = static_cast<uint16_t>(lines.size() - 1);
    // A new buffer for each build keeps one table case from seeing the bytes of the case before.
    // It is a member so that the tests can inspect it after the call.
    buf = NewPackedMessage();
    return BuildPackedMessage(ctx, board, buf, h, 9);
  }

  // The text of the built message after its three names and the CHRS
  // line that opens every text (checked here).
  std::string MessageText() const {
    std::string all = Text(buf, formats::kPackedHeaderSize);
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) at = all.find('\0', at) + 1;
    const std::string chrs = "\x01" "CHRS: IBMPC 2\r";
    EXPECT_EQ(all.compare(at, chrs.size(), chrs), 0) << all.substr(at);
    if (all.compare(at, chrs.size(), chrs) == 0) at += chrs.size();
    return all.substr(at);
  }

  // The order of these members matters: `ctx` is constructed from `services` and `files`, so both
  // have to be declared before it. Tests read `services.screen` to see what the build printed
  // through `ctx`.
  TempDir dir;
  FakeServices services;
  platform::HostFileSystem files;
  RunContext ctx;
  bbs::Board board;
  formats::PackedMessageBuffer buf;
};

TEST_F(BuildTest, FirstLineInstructions) {
  struct Case {
    std::string line;
    NetAddress dest;
    bool nosend;
    bool kept;
  };
  const Case cases[] = {
      {"TO: 250/14", {250, 14}, false, false},
      {"to:250/14", {250, 14}, false, false},
      {"  To:   250/14  ", {250, 14}, false, false},
      {"TO: 250/14 please", {250, 14}, false, false},
      {"TO: 250", {0, 0}, false, false},        // no slash: no destination, still left out
      {"TO: 70000/14", {0, 0}, false, false},   // not a 16-bit net
      {"TO : 250/14", {0, 0}, false, true},     // a blank before the colon: plain text
      {"TOM: hello", {0, 0}, false, true},
      {"NOSEND", {0, 0}, true, false},
      {"nosend: keep it here", {0, 0}, true, false},
      {"NOSEND more words", {0, 0}, false, true},
  };
  const std::string tail = "---Tarnwick v2.41 Beta\r\n * Origin: (250/1)\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The fixture lives through the whole table, so the screen is emptied for each case. Otherwise
    // a "Message to" line of an earlier case would be found again.
    services.screen.clear();
    formats::MessageHeader h;
    h.deleted = 0;
    BuiltMessage built = Build({c.line, "second"}, h);
    EXPECT_EQ(built.nosend, c.nosend);
    EXPECT_FALSE(built.undeliverable);
    EXPECT_EQ(Destination(buf), c.dest);
    // A NOSEND message loses its whole body and keeps just the tear and origin lines. In other
    // cases the second line stays, and the first one stays when it was no instruction.
    std::string want = c.nosend ? tail : (c.kept ? c.line + "\r\n" : "") + "second\r\n" + tail;
    EXPECT_EQ(MessageText(), want);
    // Searching for the fixed text works because each row that has a destination names 250/14.
    bool shown = services.screen.find("Message to 250/14\r\n") != std::string::npos;
    EXPECT_EQ(shown, c.dest.net != 0);
  }
}

TEST_F(BuildTest, ZonesAndPointsOfToLines) {
  // Messages are routed by net and node within the zone of ORIGIN: a TO
  // line may name that zone and point 0; one that names another zone or a
  // point makes the message undeliverable and stays in the text.
  struct Case {
    std::optional<uint16_t> originZone;
    std::string line;
    NetAddress dest;
    bool undeliverable;
  };
  const Case cases[] = {
      {2, "TO: 2:250/14", {250, 14}, false},
      {2, "to:2:250/14.0", {250, 14}, false},
      {2, "TO: 250/14.0", {250, 14}, false},
      {2, "TO: 250/14", {250, 14}, false},
      {2, "TO: $2:$FA/$E", {250, 14}, false},
      {2, "TO: 1:250/14", {0, 0}, true},
      {2, "TO: 250/14.3", {0, 0}, true},
      {2, "TO: 2:250/14.3", {0, 0}, true},
      {std::nullopt, "TO: 2:250/14", {0, 0}, true},  // no zone of its own to compare
      {std::nullopt, "TO: 250/14.0", {250, 14}, false},
      {std::nullopt, "TO: 250/14.1", {0, 0}, true},
      // Not numbers: no address at all, left out as before.
      {2, "TO: x:250/14", {0, 0}, false},
      {2, "TO: 2:250/14.x", {0, 0}, false},
      {2, "TO: 2:250/14.", {0, 0}, false},
      {2, "TO: 70000:250/14", {0, 0}, false},
  };
  const std::string tail = "second\r\n---Tarnwick v2.41 Beta\r\n * Origin: (250/1)\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ctx.cfg.originZone = c.originZone;
    services.screen.clear();
    formats::MessageHeader h;
    h.deleted = 0;
    BuiltMessage built = Build({c.line, "second"}, h);
    EXPECT_FALSE(built.nosend);
    // A point or another zone is routed as netmail by its full address
    // (RouteNetmail); the TO line then stays in the text.
    EXPECT_FALSE(built.undeliverable);
    EXPECT_EQ(built.to.has_value(), c.dest.net != 0 || c.undeliverable);
    EXPECT_EQ(Destination(buf), c.dest);
    EXPECT_EQ(MessageText(), (c.undeliverable ? c.line + "\r\n" : "") + tail);
    bool shown = services.screen.find("Message to 250/14\r\n") != std::string::npos;
    EXPECT_EQ(shown, c.dest.net != 0);
  }
}

TEST_F(BuildTest, DateTimeIsAlwaysNineteenCharactersAndItsZero) {
  struct Case {
    std::string date, time, want;
  };
  const Case cases[] = {
      {"03/07/95", "14:05:09", "07 Mar 95  14:05:09"},
      {"12/31/99", "23:59:59", "31 Dec 99  23:59:59"},
      {"3/7/95", "1:05", "/9    1:05         "},  // short texts are padded with blanks
      {std::string("03/0\0/95", 8), "14:05:09", "0 Mar 95  14:05:09 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    formats::MessageHeader h;
    h.date = c.date;
    h.time = c.time;
    Build({"x"}, h);
    const formats::PackedDateTime field = PackedHeaderOf(buf).dateTime;
    EXPECT_EQ(std::string(field.begin(), field.end()), c.want + '\0');
  }
}

TEST_F(BuildTest, AttributeFromPrivateAndReceived) {
  for (auto [isPrivate, received, attribute] : {std::tuple{0, 0, 0}, {1, 0, 1}, {0, 1, 4}, {1, 1, 5}}) {
    formats::MessageHeader h;
    h.isPrivate = static_cast<uint8_t>(isPrivate);
    h.received = static_cast<uint8_t>(received);
    Build({"x"}, h);
    EXPECT_EQ(PackedHeaderOf(buf).attribute, attribute);
  }
}

}  // namespace
}  // namespace tarnwick::pack
namespace tarnwick::testing {
namespace {

// Where netmail goes by its full address: points through their boss with
// TOPT, another zone and systems that are no link through ROUTE, INTL when
// ORIGIN names the zone.
TEST(RouteNetmailTest, EachAddressGoesWhereFidoNetRoutesIt) {
  SetupConfig cfg;
  cfg.originZone = 2;
  cfg.originNet = 250;
  cfg.originNode = 1;
  BoardEntry board;
  board.number = 1;
  board.links = {{250, 14}};
  cfg.boardList.push_back(board);
  struct Case {
    const char* to;
    bool withRoute;
    bool ok;
    NetAddress packet, packed;
    std::string kludges;
  } cases[] = {
      {"250/14", false, true, {250, 14}, {250, 14}, "\1INTL 2:250/14 2:250/1\r"},
      {"2:250/14.5", false, true, {250, 14}, {250, 14}, "\1INTL 2:250/14 2:250/1\r\1TOPT 5\r"},
      {"250/20", false, true, {250, 20}, {250, 20}, "\1INTL 2:250/20 2:250/1\r"},
      {"250/20", true, true, {250, 14}, {250, 20}, "\1INTL 2:250/20 2:250/1\r"},
      {"1:260/3", false, false, {}, {}, ""},
      {"1:260/3", true, true, {250, 14}, {260, 3}, "\1INTL 1:260/3 2:250/1\r"},
      {"1:260/3.7", true, true, {250, 14}, {260, 3}, "\1INTL 1:260/3 2:250/1\r\1TOPT 7\r"},
      {"250/1.5", true, false, {}, {}, ""},  // a point of this system
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.to) + (c.withRoute ? " with ROUTE" : ""));
    if (c.withRoute)
      cfg.route = NetAddress{250, 14};
    else
      cfg.route.reset();
    const std::optional<formats::FullAddress> to = formats::ReadFullAddress(c.to);
    ASSERT_TRUE(to);
    const pack::NetmailRoute r = pack::RouteNetmail(cfg, *to);
    EXPECT_EQ(r.ok, c.ok) << r.why;
    if (!c.ok) {
      EXPECT_FALSE(r.why.empty());
      continue;
    }
    EXPECT_EQ(r.packet, c.packet);
    EXPECT_EQ(r.packed, c.packed);
    EXPECT_EQ(r.kludges, c.kludges);
  }
}

}  // namespace
}  // namespace tarnwick::testing
