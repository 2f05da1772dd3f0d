// Word operations, AREA lines with their links, and the board list.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>

#include "config/areas.h"
#include "config/board_list.h"
#include "config/board_list_file.h"
#include "config/words.h"
#include "platform/files.h"
#include "support/in_process.h"

namespace tarnwick::testing {
namespace {

using config::ExtractWords;
using config::LeftPart;
using config::RightPart;
using config::WordCount;
using config::WordStart;

// "A", two blanks, "B", two blanks, "C".
constexpr char kSpaced[] = "A  B  C";

// Runs of blanks act as one separator, and blanks at either end add no word, so "  AREA 12 TAG  "
// still counts 3. Text made up of blanks alone gives 0, the same as empty text.
TEST(Words, WordCountTable) {
  struct Case {
    const char* text;
    std::size_t count;
  } cases[] = {{"", 0}, {"   ", 0}, {"A", 1}, {kSpaced, 3}, {"  AREA 12 TAG  ", 3},
               {"a\tb", 1} /* a tab is no separator */};
  for (const auto& c : cases) EXPECT_EQ(WordCount(c.text), c.count) << '"' << c.text << '"';
}

// Positions count from 1, which leaves 0 free to mean that there is no such word. The result is
// measured from the beginning of the text, not from the start position: in kSpaced the words begin
// at 1, 4 and 7, so asking for the second word from position 4 passes B and gives 7. A start
// inside a word counts the rest of it as a word, which is why position 2 of "AB CD" gives 2.
TEST(Words, WordStartTable) {
  struct Case {
    std::size_t start, n;
    const char* text;
    std::size_t pos;
  } cases[] = {
      {1, 1, kSpaced, 1}, {1, 2, kSpaced, 4}, {1, 3, kSpaced, 7},
      {1, 4, kSpaced, 0},  // fewer words than asked for
      {4, 2, kSpaced, 7},  {1, 0, kSpaced, 0}, {8, 1, kSpaced, 0},  // beyond the end
      {1, 1, "", 0},       {2, 1, "AB CD", 2},  // the start position begins a word
      {3, 1, "AB CD", 4},  {1, 1, "  X", 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WordStart(c.start, c.n, c.text), c.pos)
        << "WordStart(" << c.start << ", " << c.n << ", \"" << c.text << "\")";
}

// The result is one unbroken slice of the text, from the first wanted word to the end of the last,
// so the blanks between words survive: words 2 and 2 of kSpaced give "B  C" with both blanks.
// Blanks before the first word are dropped. Since a tab does not separate, "B\tC" comes back as a
// single word.
TEST(Words, ExtractWordsTable) {
  struct Case {
    std::size_t first, count;
    const char* text;
    const char* result;
  } cases[] = {
      {2, 1, kSpaced, "B"},
      {2, 2, kSpaced, "B  C"},
      {1, 1, kSpaced, "A"},
      {1, 2, kSpaced, "A  B"},
      {3, 1, kSpaced, "C"},
      {4, 1, kSpaced, ""},           // no such word
      {1, 1, "", ""},
      {2, 3, "AREA 12 TAG  ", "12 TAG  "},  // no word after: to the end, blanks included
      {2, 1, "AREA 12 TAG", "12"},
      {1, 1, "  lead", "lead"},
      {2, 1, "A B\tC D", "B\tC"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExtractWords(c.first, c.count, c.text), c.result)
        << "ExtractWords(" << c.first << ", " << c.count << ", \"" << c.text << "\")";
}

// Both functions accept a length beyond the text and then return all of it, so a caller need not
// compare lengths first. RightPart counts from the end: 2 characters of "250/12" are "12".
TEST(Words, LeftAndRightParts) {
  EXPECT_EQ(LeftPart(3, "250/12"), "250");
  EXPECT_EQ(LeftPart(9, "ab"), "ab");
  EXPECT_EQ(LeftPart(0, "ab"), "");
  EXPECT_EQ(RightPart(2, "250/12"), "12");
  EXPECT_EQ(RightPart(9, "ab"), "ab");
  EXPECT_EQ(RightPart(0, "ab"), "");
}

// A run with boards 12, 13 and 30 loaded and nothing else.
struct AreaRun : InProcessRun {
  // The order matters, because the pack list stores indexes into boardList: board 12 is index 0,
  // 13 is index 1 and 30 is index 2. The PackList tests compare with these raw indexes.
  AreaRun() {
    for (uint16_t n : {uint16_t{12}, uint16_t{13}, uint16_t{30}})
      ctx.cfg.boardList.push_back({n, "stem" + std::to_string(n), {}});
  }
  // The board must be one that is loaded, because FindBoard returns a null pointer for an unknown
  // number and the result is dereferenced at once.
  std::vector<NetAddress> Links(uint16_t board) const {
    return config::FindBoard(ctx.cfg, board)->links;
  }
  // Turns the stored indexes back into board numbers, keeping order and repeats, so a board packed
  // twice shows up twice.
  std::vector<uint16_t> PackedBoards() const {
    std::vector<uint16_t> out;
    for (std::size_t i : ctx.cfg.packList) out.push_back(ctx.cfg.boardList[i].number);
    return out;
  }
};

// A bare number is a node in the last net named, so "250/12 13" links 250/12 and 250/13. The net
// is remembered even if its own node does not convert: "250/ 9" adds nothing for "250/", yet 9
// becomes 250/9. Links come out sorted by net and then node, without duplicates. A line with
// addresses puts its board on the pack list once, however many there are; a line without addresses
// does not put it there.
TEST(AreaLines, LinksAndPackListTable) {
  struct Case {
    const char* line;
    std::vector<NetAddress> links;  // of board 12
    std::vector<uint16_t> packed;
  } cases[] = {
      {"AREA 12 FIDO_CHAT 250/12 13 14 251/1", {{250, 12}, {250, 13}, {250, 14}, {251, 1}}, {12}},
      {"AREA 12 FIDO_CHAT 251/1 250/12", {{250, 12}, {251, 1}}, {12}},
      {"AREA 12 FIDO_CHAT 250/12 250/12 12", {{250, 12}}, {12}},
      {"AREA 12 FIDO_CHAT", {}, {}},
      {"AREA 12 FIDO_CHAT 13", {{65535, 13}}, {12}},  // a bare node before any net
      {"AREA 12 FIDO_CHAT 250/12 13   ", {{250, 12}, {250, 13}}, {12}},  // trimmed first
      {"area   12   FIDO_CHAT   250/12   7", {{250, 7}, {250, 12}}, {12}},
      // Addresses that do not convert are skipped, the others linked.
      {"AREA 12 FIDO_CHAT 1:234/5 250/12 x 7", {{250, 7}, {250, 12}}, {12}},
      {"AREA 12 FIDO_CHAT 70000/1 250/70000 250/1", {{250, 1}}, {12}},
      {"AREA 12 FIDO_CHAT 250/ 9", {{250, 9}}, {12}},
  };
  for (const auto& c : cases) {
    // Links, pack list and area table all accumulate in the context, so each case needs a fresh
    // run to be judged alone.
    AreaRun run;
    config::ParseAreaLine(run.ctx, c.line);
    EXPECT_EQ(run.Links(12), c.links) << c.line;
    EXPECT_EQ(run.PackedBoards(), c.packed) << c.line;
    ASSERT_EQ(run.ctx.cfg.areaTable.size(), 1u) << c.line;
    EXPECT_EQ(run.ctx.cfg.areaTable[0].tag, "FIDO_CHAT") << c.line;
    EXPECT_EQ(run.ctx.cfg.areaTable[0].board, 12) << c.line;
    EXPECT_EQ(run.services.screen, "") << c.line;
  }
}

// The return value tells a refused address from an unreadable one: a foreign zone or a nonzero
// point gives false, while text that is not a number leaves it true. Bare nodes inherit a refused
// zone too: in "1:250/14 15 2:251/3" both 14 and 15 are turned down and 251/3 is linked. A
// net/node address without a zone falls back to ORIGIN's, so 250/15 after "1:251/3 4" is linked. A
// refused point does not spoil its net: "250/14.1 15" still links 250/15.
TEST(AreaLines, ZonesAndPointsTable) {
  // Links are routed by net and node within ORIGIN's zone: an address may
  // name that zone and point 0; another zone or a point is refused, the
  // rest of the line still linked.
  struct Case {
    // Without a value no named zone can match, so 2:250/14 is refused while the plain 250/15 after
    // it is linked.
    std::optional<uint16_t> originZone;
    const char* line;
    std::vector<NetAddress> links;  // of board 12
    bool taken;                     // no address refused
  } cases[] = {
      {2, "AREA 12 FIDO_CHAT 2:250/14", {{250, 14}}, true},
      {2, "AREA 12 FIDO_CHAT 2:250/14.0 2:251/3.0", {{250, 14}, {251, 3}}, true},
      // A bare node takes the net (and zone) of the address before it.
      {2, "AREA 12 FIDO_CHAT 2:250/14 20 251/3 4", {{250, 14}, {250, 20}, {251, 3}, {251, 4}}, true},
      {2, "AREA 12 FIDO_CHAT 250/14 2:251/3 4.0", {{250, 14}, {251, 3}, {251, 4}}, true},
      {2, "AREA 12 FIDO_CHAT 250/14.0 15", {{250, 14}, {250, 15}}, true},
      {2, "AREA 12 FIDO_CHAT 1:250/14", {}, false},
      {2, "AREA 12 FIDO_CHAT 1:250/14 15 2:251/3", {{251, 3}}, false},
      {2, "AREA 12 FIDO_CHAT 250/14 1:251/3 4 250/15", {{250, 14}, {250, 15}}, false},
      {2, "AREA 12 FIDO_CHAT 250/14.1 15", {{250, 15}}, false},
      {2, "AREA 12 FIDO_CHAT 2:250/14.2", {}, false},
      {2, "AREA 12 FIDO_CHAT 7.1", {}, false},
      {std::nullopt, "AREA 12 FIDO_CHAT 2:250/14 250/15", {{250, 15}}, false},
      {std::nullopt, "AREA 12 FIDO_CHAT 250/14.0", {{250, 14}}, true},
      // Not numbers: skipped without a word, as any other such address.
      {2, "AREA 12 FIDO_CHAT x:250/14 2:250/15.x 2:250/16. :250/17 250/18", {{250, 18}}, true},
      {2, "AREA 12 FIDO_CHAT 70000:250/14 2:3:250/15", {}, true},
  };
  for (const auto& c : cases) {
    AreaRun run;
    // Must be set before the line is parsed, because the zones are judged during that call.
    run.ctx.cfg.originZone = c.originZone;
    EXPECT_EQ(config::ParseAreaLine(run.ctx, c.line), c.taken) << c.line;
    EXPECT_EQ(run.Links(12), c.links) << c.line;
    // The board goes on the pack list even if no address was linked, as with "1:250/14" under zone
    // 2.
    EXPECT_EQ(run.PackedBoards(), (std::vector<uint16_t>{12})) << c.line;
    EXPECT_EQ(run.services.screen, "") << c.line;
  }
}

TEST(AreaLines, TwoLinesForOneBoardMergeTheirLinks) {
  AreaRun run;
  config::ParseAreaLine(run.ctx, "AREA 12 FIDO_CHAT 251/1 250/12");
  config::ParseAreaLine(run.ctx, "AREA 12 OTHER_TAG 250/12 250/5 2/1");
  EXPECT_EQ(run.Links(12), (std::vector<NetAddress>{{2, 1}, {250, 5}, {250, 12}, {251, 1}}));
  // Links are merged without duplicates, but the pack list is not: each of the two lines with
  // addresses adds board 12 again.
  EXPECT_EQ(run.PackedBoards(), (std::vector<uint16_t>{12, 12}));
  ASSERT_EQ(run.ctx.cfg.areaTable.size(), 2u);
  EXPECT_EQ(run.ctx.cfg.areaTable[1].tag, "OTHER_TAG");
  EXPECT_TRUE(run.Links(13).empty());
}

// dumpArea holds an index into areaTable, not a board number. The three lines fill rows 0, 1 and
// 2; the "dump" row is stored but leaves the index at 0, and the last line moves it to 2. None of
// the lines has an address, so nothing is packed.
TEST(AreaLines, DumpAreaIsTheLastExactDumpTag) {
  AreaRun run;
  config::ParseAreaLine(run.ctx, "AREA 30 DUMP");
  ASSERT_TRUE(run.ctx.cfg.dumpArea.has_value());
  EXPECT_EQ(*run.ctx.cfg.dumpArea, 0u);
  config::ParseAreaLine(run.ctx, "AREA 13 dump");  // lower case is another tag
  EXPECT_EQ(*run.ctx.cfg.dumpArea, 0u);
  config::ParseAreaLine(run.ctx, "AREA 12 DUMP");
  EXPECT_EQ(*run.ctx.cfg.dumpArea, 2u);
  EXPECT_TRUE(run.PackedBoards().empty());
}

// A board number that does not convert, or does not fit 16 bits as with 70000, is taken as 0 and
// reported as such. The area row is stored in spite of the error, so later rows keep their places
// in the table, but no loaded board gains a link or a pack entry.
TEST(AreaLines, UnknownOrMalformedBoards) {
  struct Case {
    const char* line;
    uint16_t areaBoard;
    const char* screen;
  } cases[] = {
      {"AREA 99 FIDO_CHAT 250/1", 99, "Error: board number 99 not found!\r\n"},
      {"AREA x FIDO_CHAT 250/1", 0, "Error: board number 0 not found!\r\n"},
      {"AREA 70000 FIDO_CHAT 250/1", 0, "Error: board number 0 not found!\r\n"},
      {"AREA 99 FIDO_CHAT", 99, ""},  // no addresses: no lookup
  };
  for (const auto& c : cases) {
    AreaRun run;
    config::ParseAreaLine(run.ctx, c.line);
    EXPECT_EQ(run.services.screen, c.screen) << c.line;
    ASSERT_EQ(run.ctx.cfg.areaTable.size(), 1u) << c.line;
    EXPECT_EQ(run.ctx.cfg.areaTable[0].board, c.areaBoard) << c.line;
    EXPECT_TRUE(run.PackedBoards().empty()) << c.line;
    for (const auto& b : run.ctx.cfg.boardList) EXPECT_TRUE(b.links.empty()) << c.line;
  }
}

TEST(AreaLines, AnAddressBeforeAnyBoardListStopsTheRun) {
  InProcessRun run;
  // A plain InProcessRun has an empty board list, which is fatal, whereas an unknown number in a
  // filled list is merely reported. StopCode gives the exit code of the halt, or -1 if the call
  // returns normally.
  EXPECT_EQ(run.StopCode([&] { config::ParseAreaLine(run.ctx, "AREA 12 FIDO_CHAT 250/1"); }), 1);
  EXPECT_EQ(run.services.screen, "ERROR: No Board List Present; Tarnwick halts!\r\n");
  // Without addresses the line needs no board list.
  InProcessRun quiet;
  EXPECT_EQ(quiet.StopCode([&] { config::ParseAreaLine(quiet.ctx, "AREA 12 FIDO_CHAT"); }), -1);
  EXPECT_EQ(quiet.ctx.cfg.areaTable.size(), 1u);
}

// The eight additions leave six links, since 250/2 and 250/40000 are each given twice. Net "-1"
// wraps to 65535 and so sorts last, next to 65535/1. Comparing as signed 16-bit numbers would put
// 40000 and 32768 before the small values and break this order.
TEST(NodeLinks, StaySortedAsUnsignedAndUnique) {
  AreaRun run;
  const char* adds[][2] = {{"65535", "1"}, {"250", "40000"}, {"250", "2"}, {"1", "1"},
                           {"250", "2"},   {"-1", "7"},      {"250", "40000"}, {"32768", "0"}};
  for (const auto& a : adds) config::AddNodeLink(run.ctx, "12", a[0], a[1]);
  EXPECT_EQ(run.Links(12), (std::vector<NetAddress>{
                               {1, 1}, {250, 2}, {250, 40000}, {32768, 0}, {65535, 1}, {65535, 7}}));
}

TEST(NodeLinks, NumbersThatDoNotConvertAddNothing) {
  AreaRun run;
  // "99" does convert but names no loaded board. AddNodeLink passes over it silently, unlike
  // ParseAreaLine, which prints an error for an unknown board.
  for (const char* board : {"x", "", "99", "70000"}) config::AddNodeLink(run.ctx, board, "1", "1");
  config::AddNodeLink(run.ctx, "12", "1:2", "3");
  // The whole text must be a number: the trailing blank in "3 " is enough to reject the link.
  config::AddNodeLink(run.ctx, "12", "1", "3 ");
  config::AddNodeLink(run.ctx, "12", "65536", "3");
  for (const auto& b : run.ctx.cfg.boardList) EXPECT_TRUE(b.links.empty());
  EXPECT_EQ(run.services.screen, "");
}

TEST(NodeLinks, NoBoardListStopsTheRun) {
  InProcessRun run;
  EXPECT_EQ(run.StopCode([&] { config::AddNodeLink(run.ctx, "12", "1", "1"); }), 1);
  EXPECT_EQ(run.services.screen, "ERROR: No BOARDS list present!  Tarnwick halts!\r\n");
}

// A BBS directory with a board list and a start-up file.
void WriteBbs(const std::string& dir, const std::vector<std::string>& list,
              const std::vector<std::string>& startup) {
  // LoadBoardList needs both files, as a missing one of either kind halts the run.
  WriteFile(dir + "/quorblst.bbs", CrLf(list));
  WriteFile(dir + "/startup.bbs", CrLf(startup));
}

// Every line becomes an entry, even an empty or unreadable one, so eight lines give eight entries
// in file order. A number that does not convert becomes 0: " 14 " fails because of its blanks and
// 70000 because it exceeds 16 bits. The stem is the fourth field; it loses its leading blank,
// keeps its trailing one and ends at the next comma, giving "/srv/msg/b ".
TEST(BoardList, EntriesFromTheLines) {
  InProcessRun run;
  WriteBbs(run.dir / "bbs",
           {"1,X,Netmail,C:\\BBS\\MSG\\NET", "", "12,X,General Chat,C:\\BBS\\MSG\\GENERAL",
            "13,X,Three fields", " 14 , X ,Name, /srv/msg/b ,ignored", "x,X,N,/s/x",
            "70000,X,N,/s/big", "12,X,Second twelve,/s/dup"},
           {"MESSAGE LINES 60"});
  config::LoadBoardList(run.ctx, run.dir / "bbs");
  struct Want {
    uint16_t number;
    const char* stem;
  } want[] = {{1, "C:\\BBS\\MSG\\NET"},  {0, ""},        {12, "C:\\BBS\\MSG\\GENERAL"},
              {13, ""},                  {0, "/srv/msg/b "}, {0, "/s/x"},
              {0, "/s/big"},             {12, "/s/dup"}};
  const auto& list = run.ctx.cfg.boardList;
  ASSERT_EQ(list.size(), std::size(want));
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].number, want[i].number) << i;
    EXPECT_EQ(list[i].areaFileName, want[i].stem) << i;
    EXPECT_TRUE(list[i].links.empty());
  }
  EXPECT_EQ(run.ctx.cfg.maxMessageLines, 60);
  // The first entry with a number wins.
  EXPECT_EQ(config::FindBoard(run.ctx.cfg, 12)->areaFileName, "C:\\BBS\\MSG\\GENERAL");
  EXPECT_EQ(config::FindBoard(run.ctx.cfg, 99), nullptr);
  EXPECT_EQ(run.ctx.cfg.bbsDir, run.dir / "bbs/");
}

// The value stays at 40 unless a line converts. The keyword matches in any case, and an unreadable
// value does not undo an earlier one: 60, then x, then 70 ends at 70.
TEST(BoardList, MessageLinesTable) {
  struct Case {
    std::vector<std::string> startup;
    uint16_t lines;
  } cases[] = {
      {{"SYSOP NAME Joe"}, 40},
      {{"message lines 99"}, 99},
      {{"MESSAGE LINES 60", "MESSAGE LINES x", "Message Lines 70"}, 70},  // last that converts
      {{"  MESSAGE LINES 50"}, 40},      // not at the start of the line
      {{"MESSAGE LINES 70000"}, 40},     // does not fit 16 bits
      {{"MESSAGE LINES"}, 40},
      {{}, 40},
  };
  for (const auto& c : cases) {
    InProcessRun run;
    WriteBbs(run.dir / "bbs", {"1,X,A,/a"}, c.startup);
    config::LoadBoardList(run.ctx, run.dir / "bbs");
    EXPECT_EQ(run.ctx.cfg.maxMessageLines, c.lines) << ::testing::PrintToString(c.startup);
  }
}

// The expected lines also fix the order of work: the board list is read to its end before the
// start-up file is opened.
TEST(BoardList, ScreenLinesOnlyWithTheEcho) {
  for (bool echo : {true, false}) {
    InProcessRun run;
    run.ctx.cfg.echoSetup = echo;
    WriteBbs(run.dir / "bbs", {"1,X,A,/a"}, {"MESSAGE LINES 50"});
    config::LoadBoardList(run.ctx, run.dir / "bbs/");
    std::vector<std::string> want;
    if (echo)
      want = {"Parsing QUORBLST.BBS:", "  Reading 1,X,A,/a", "Parsing STARTUP.BBS:",
              "  Reading MESSAGE LINES 50", "  Continuing with Setup file..."};
    EXPECT_EQ(run.Screen(), want);
    EXPECT_EQ(run.ctx.cfg.bbsDir, run.dir / "bbs/");  // one separator, not two
  }
}

TEST(BoardList, FilesThatCannotBeOpenedStopTheRun) {
  InProcessRun run;
  MakeDirs(run.dir / "bbs");
  std::string bbs = run.dir / "bbs";
  // Both files are missing here, and the message names the board list because it is opened first.
  EXPECT_EQ(run.StopCode([&] { config::LoadBoardList(run.ctx, bbs); }), 1);
  EXPECT_EQ(run.Screen(), (std::vector<std::string>{"  ERROR: Cannot open " + bbs +
                                                    "/quorblst.bbs as input; Tarnwick halts!"}));

  InProcessRun noStartup;
  WriteFile(noStartup.dir / "bbs/QUORBLST.BBS", CrLf({"1,X,A,/a"}));  // found in any case
  bbs = noStartup.dir / "bbs";
  EXPECT_EQ(noStartup.StopCode([&] { config::LoadBoardList(noStartup.ctx, bbs); }), 1);
  EXPECT_EQ(noStartup.Screen().back(),
            "  ERROR: Cannot open " + bbs + "/startup.bbs as input; Tarnwick halts!");
  // The list was already read when the start-up file failed, so its entry remains.
  EXPECT_EQ(noStartup.ctx.cfg.boardList.size(), 1u);
}

TEST(BoardList, ASecondDirectoryAddsItsBoards) {
  InProcessRun run;
  WriteBbs(run.dir / "one", {"1,X,A,/one/a", "2,X,B,/one/b"}, {"MESSAGE LINES 50"});
  WriteBbs(run.dir / "two", {"2,X,B2,/two/b", "3,X,C,/two/c"}, {"MESSAGE LINES 60"});
  config::LoadBoardList(run.ctx, run.dir / "one");
  // Done between the two loads on purpose: the pack list now holds index 1. The second load
  // appends its entries, so that index still leads to /one/b; inserting or sorting entries instead
  // would make it point elsewhere.
  config::AddPackBoard(run.ctx, 2);
  config::LoadBoardList(run.ctx, run.dir / "two");
  const auto& list = run.ctx.cfg.boardList;
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(config::FindBoard(run.ctx.cfg, 2)->areaFileName, "/one/b");  // first still wins
  EXPECT_EQ(config::FindBoard(run.ctx.cfg, 3)->areaFileName, "/two/c");
  // The directory and the line limit are replaced by the latest load, while the boards add up.
  EXPECT_EQ(run.ctx.cfg.bbsDir, run.dir / "two/");
  EXPECT_EQ(run.ctx.cfg.maxMessageLines, 60);
  // The pack list entry made before still names the same board.
  ASSERT_EQ(run.ctx.cfg.packList.size(), 1u);
  EXPECT_EQ(list[run.ctx.cfg.packList[0]].areaFileName, "/one/b");
}

// The rules part ways after the third comma: kRun ends the stem at the next comma, while kCheck
// takes the rest of the line, so " /s/b ,more" stays whole. With no third comma, kRun still
// returns the name and kCheck leaves it empty. kRun drops text in braces, turning "Na{note}me"
// into "Name", which kCheck keeps. kCheck cuts a name to 50 characters, while kRun returns all 60.
TEST(BoardListFile, TheTwoFieldRulesTable) {
  struct Fields {
    uint16_t number;
    std::string name, stem;
  };
  struct Case {
    std::string line;
    Fields run, check;
  } cases[] = {
      {"12,X,General Chat,C:\\BBS\\GEN", {12, "General Chat", "C:\\BBS\\GEN"},
       {12, "General Chat", "C:\\BBS\\GEN"}},
      // The scanner skips leading blanks only; the check keeps every blank.
      {" 14 , X ,Name , /s/b ,more", {0, "Name ", "/s/b "}, {0, "Name ", " /s/b ,more"}},
      {"15,X, Name,/s/c", {15, "Name", "/s/c"}, {15, " Name", "/s/c"}},
      {"7,X,Three fields", {7, "Three fields", ""}, {7, "", ""}},
      {"no comma", {0, "", ""}, {0, "", ""}},
      {"9,X,Na{note}me,/s{c}/n", {9, "Name", "/s/n"}, {9, "Na{note}me", "/s{c}/n"}},
      {"8,X," + std::string(60, 'n') + ",/s", {8, std::string(60, 'n'), "/s"},
       {8, std::string(50, 'n'), "/s"}},
  };
  for (const Case& c : cases) {
    for (auto [rule, want] : {std::pair{config::BoardListRule::kRun, c.run},
                              std::pair{config::BoardListRule::kCheck, c.check}}) {
      SCOPED_TRACE(c.line + (rule == config::BoardListRule::kRun ? " (run)" : " (check)"));
      config::BoardListLine got = config::SplitBoardListLine(c.line, rule);
      // The text stays the line as given under both rules, even where braces or blanks are taken
      // out of the fields.
      EXPECT_EQ(got.text, c.line);
      EXPECT_EQ(got.number, want.number);
      EXPECT_EQ(got.name, want.name);
      EXPECT_EQ(got.stem, want.stem);
    }
  }
}

TEST(BoardListFile, LineLengthAndEmptyLinesOfEachRule) {
  // The prefix has 6 characters, so the line is 96 long. kRun cuts it at 80, which leaves 80 - 6 =
  // 74 characters of stem; kCheck keeps all 90.
  const std::string longLine = "2,X,B," + std::string(90, 's');
  const std::string file = CrLf({"1,X,A,/a", "", longLine});
  platform::TextReader forRun{file, 0};
  std::vector<config::BoardListLine> run =
      config::ReadBoardListLines(forRun, config::BoardListRule::kRun);
  ASSERT_EQ(run.size(), 3u);  // the empty line is an entry
  EXPECT_EQ(run[1].text, "");
  EXPECT_EQ(run[2].text, longLine.substr(0, 80));
  EXPECT_EQ(run[2].stem, std::string(74, 's'));

  platform::TextReader forCheck{file, 0};
  std::vector<config::BoardListLine> check =
      config::ReadBoardListLines(forCheck, config::BoardListRule::kCheck);
  ASSERT_EQ(check.size(), 2u);  // the empty line is skipped
  // Index 1 is the third line of the file here, because the skipped empty line takes no place;
  // under kRun the same line is at index 2.
  EXPECT_EQ(check[1].text, longLine);
  EXPECT_EQ(check[1].stem, std::string(90, 's'));
}

TEST(PackList, AddPackBoardTakesTheFirstEntryAndRepeats) {
  AreaRun run;
  // This second board 12 lands at index 3, behind the three that AreaRun loads, so the expected
  // indexes 0 and 0 show that the lookup stops at the first match.
  run.ctx.cfg.boardList.push_back({12, "second twelve", {}});
  config::AddPackBoard(run.ctx, 12);
  config::AddPackBoard(run.ctx, 12);
  // An unknown number is reported and adds no entry, and the call returns instead of halting.
  config::AddPackBoard(run.ctx, 65535);
  EXPECT_EQ(run.ctx.cfg.packList, (std::vector<std::size_t>{0, 0}));
  EXPECT_EQ(run.Screen(), (std::vector<std::string>{"Error: board number 65535 not found!"}));
}

// Even a valid-looking number halts the run when the list is empty, with the same message that
// ParseAreaLine gives in that state.
TEST(PackList, NoBoardListStopsTheRun) {
  InProcessRun run;
  EXPECT_EQ(run.StopCode([&] { config::AddPackBoard(run.ctx, 1); }), 1);
  EXPECT_EQ(run.services.screen, "ERROR: No Board List Present; Tarnwick halts!\r\n");
}

}  // namespace
}  // namespace tarnwick::testing
