// The setup file reader, the command line and the log writer, in-process.
#include <gtest/gtest.h>

#include <optional>

#include "run/log.h"
#include "program/command_line.h"
#include "config/board_list.h"
#include "config/setup_reader.h"
#include "platform/text.h"
#include "support/in_process.h"

namespace tarnwick::testing {
namespace {

// Reads the lines as the setup file; returns the exit code of a stop or -1.
int ReadSetup(InProcessRun& run, const std::vector<std::string>& lines) {
  run.WriteSetup(lines);
  return run.StopCode([&] { config::ReadSetupFile(run.ctx); });
}

// The screen lines that are neither echo nor the frame around the file.
std::vector<std::string> LoggedLines(const InProcessRun& run) {
  // Each prefix is looked for at position 0 only, so this is a starts-with check. Echo lines begin
  // with their line number and do not match, and neither do the "Cannot open" and "has errors"
  // lines, which begin with two blanks but no stars.
  std::vector<std::string> out;
  for (const auto& l : run.Screen())
    if (l.rfind("  **", 0) == 0 || l.rfind("Error", 0) == 0 || l.rfind("ERROR", 0) == 0)
      out.push_back(l);
  return out;
}

TEST(SetupReader, SettingsOfEveryKeyword) {
  // The second line shows that keywords match in either case and that words after the value are
  // ignored. USERS_DIR gains a closing separator, while OUTBOUND is stored as typed.
  InProcessRun run;
  ASSERT_EQ(ReadSetup(run, {"OUTBOUND C:\\MAIL\\OUT", "inbound /srv/in/ ignored words",
                            "USERS_DIR /srv/bbs", "ORIGIN 250/12", "USER_NAME Fido Packer",
                            "USER_PW secret", "NOSCREEN", "NO_USAGECOUNT", "STRIP_SEENBY",
                            "MESSAGE_THREADS", "NO_PROPERNAMES"}),
            -1);
  const SetupConfig& cfg = run.ctx.cfg;
  EXPECT_EQ(cfg.outboundDir, "C:\\MAIL\\OUT");
  EXPECT_EQ(cfg.inboundDir, "/srv/in/");
  EXPECT_EQ(cfg.usersDir, "/srv/bbs/");
  EXPECT_EQ(cfg.originNet, 250);
  EXPECT_EQ(cfg.originNode, 12);
  EXPECT_EQ(cfg.originText, "(250/12)");
  // USER_NAME takes one word, so "Packer" is dropped.
  EXPECT_EQ(cfg.packerUserName, "Fido");
  EXPECT_EQ(cfg.packerPassword, "secret");
  EXPECT_FALSE(cfg.logToScreen);
  EXPECT_FALSE(cfg.countUsage);
  EXPECT_TRUE(cfg.stripSeenBy);
  EXPECT_TRUE(cfg.buildThreads);
  EXPECT_FALSE(cfg.properNames);
  // The last two values are not touched by the lines above: echo stays on without NOSETUP, and the
  // log file stays off without LOGFILE.
  EXPECT_TRUE(cfg.echoSetup);
  EXPECT_FALSE(cfg.logToFile);
}

TEST(SetupReader, StartValuesStayWithoutSettings) {
  InProcessRun run;
  ASSERT_EQ(ReadSetup(run, {"{ only comments", "; and more", "{"}), -1);
  const SetupConfig& cfg = run.ctx.cfg;
  EXPECT_EQ(cfg.originText, "(0/0)");
  EXPECT_EQ(cfg.packerUserName, "Tarnwick");
  // Without USER_PW there is no password at all, which differs from the empty one that a bare
  // USER_PW sets.
  EXPECT_FALSE(cfg.packerPassword.has_value());
  EXPECT_EQ(cfg.inboundDir, "");
  EXPECT_EQ(cfg.usersDir, platform::AddBackslash(platform::CurrentDirectory(run.ctx.disk)));
  EXPECT_EQ(cfg.outboundDir, platform::CurrentDirectory(run.ctx.disk));
  EXPECT_TRUE(cfg.logToScreen && cfg.echoSetup && cfg.countUsage && cfg.properNames);
  // Comment lines are echoed and numbered like any others. Of the two empty lines, the second
  // belongs to WriteActivityStamp, which puts one before its own line.
  EXPECT_EQ(run.Screen(), (std::vector<std::string>{
                              "Reading Setup File " + cfg.setupFileName, "1: { only comments",
                              "2: ; and more", "3: {", "Done Reading Setup File", "", "",
                              "Tarnwick v2.41 Beta Active on 03/07/95 at 14:05:09.37"}));
}

TEST(SetupReader, OriginTable) {
  // A part that fails becomes 0 while the other part is kept: "250/x" gives 250/0. Numbers must
  // fit 16 bits, so 65535 passes and 70000 fails. A dollar sign starts a hexadecimal number:
  // $FA/$C is 250/12.
  struct Case {
    const char* line;
    // Empty when the line names no zone and also when the zone cannot be read, as in "x:250/1".
    std::optional<uint16_t> zone;
    uint16_t net, node;
    // Tells whether a command error is logged. A bad node logs one; a bad net alone, as in
    // "70000/1", becomes 0 silently.
    bool error;
  } cases[] = {
      {"ORIGIN 250/12", {}, 250, 12, false},
      {"ORIGIN 250/x", {}, 250, 0, true},
      {"ORIGIN 250/12 more", {}, 250, 12, false},
      {"ORIGIN 70000/1", {}, 0, 1, false},
      {"ORIGIN 250/70000", {}, 250, 0, true},
      {"ORIGIN 250/65535", {}, 250, 65535, false},
      {"ORIGIN", {}, 0, 0, true},
      {"ORIGIN $FA/$C", {}, 250, 12, false},
      // A zone, and point 0, are taken; any other point is no node number.
      {"ORIGIN 1:234/5", 1, 234, 5, false},
      {"ORIGIN 2:250/1.0", 2, 250, 1, false},
      {"ORIGIN 250/1.0", {}, 250, 1, false},
      {"ORIGIN 2:250/1.5", 2, 250, 0, true},
      {"ORIGIN 2:250/1.x", 2, 250, 0, true},
      // A zone that is not a number fails the net, without a message.
      {"ORIGIN x:250/1", {}, 0, 1, false},
      {"ORIGIN 70000:250/1", {}, 0, 1, false},
      {"ORIGIN 2:3:250/1", {}, 0, 1, false},
  };
  for (const auto& c : cases) {
    InProcessRun run;
    // The exit code is not compared. A file with errors stops the run only after its last line, as
    // LogFileGetsLinesFromTheLogFileLineOn shows, so the settings can be checked either way.
    ReadSetup(run, {c.line});
    EXPECT_EQ(run.ctx.cfg.originZone, c.zone) << c.line;
    EXPECT_EQ(run.ctx.cfg.originNet, c.net) << c.line;
    EXPECT_EQ(run.ctx.cfg.originNode, c.node) << c.line;
    // The origin line's default text is the address, with its zone when
    // ORIGIN names one.
    const std::string zone = c.zone ? std::to_string(*c.zone) + ":" : "";
    EXPECT_EQ(run.ctx.cfg.originText,
              "(" + zone + std::to_string(c.net) + "/" + std::to_string(c.node) + ")") << c.line;
    std::vector<std::string> errors;
    if (c.error) errors.push_back("  **  Command error in " + run.ctx.cfg.setupFileName + " at line  1");
    EXPECT_EQ(LoggedLines(run), errors) << c.line;
  }
}

TEST(SetupReader, OriginTextTable) {
  struct Case {
    // The text is what stands between the first pair of quotes, with case and inner blanks kept;
    // anything around it is ignored. An unclosed, missing or empty quotation falls back to the
    // address. The unclosed row has ORIGIN after ORIG_TEXT and still yields (1/2), so the fallback
    // must use the address known at the end of the file.
    std::vector<std::string> lines;
    const char* text;
  } cases[] = {
      {{"ORIGIN 250/12"}, "(250/12)"},
      {{"ORIG_TEXT \"My BBS\" more words", "ORIGIN 250/12"}, "My BBS"},
      {{"orig_text   x \"Keep  Case\"\"second\""}, "Keep  Case"},
      {{"ORIG_TEXT \"unclosed", "ORIGIN 1/2"}, "(1/2)"},
      {{"ORIG_TEXT no quotes"}, "(0/0)"},
      {{"ORIG_TEXT \"first\"", "ORIG_TEXT \"\""}, "(0/0)"},  // the later line wins
  };
  for (const auto& c : cases) {
    InProcessRun run;
    ReadSetup(run, c.lines);
    EXPECT_EQ(run.ctx.cfg.originText, c.text) << c.lines[0];
  }
}

TEST(SetupReader, NameRulesTable) {
  struct Case {
    // The colon ends the local name and the period ends the net name. In the second row the blanks
    // before each name are dropped, but the two before the colon stay in "JOHN SMITH  ", and
    // "rest" is ignored. Without a period the net name runs to the end of the line; without a
    // colon it is empty.
    const char* line;
    const char* local;
    const char* net;
  } cases[] = {
      {"NAME John Smith:Jack Smith.", "JOHN SMITH", "JACK SMITH"},
      {"NAME   john smith  :  jack smith. rest", "JOHN SMITH  ", "JACK SMITH"},
      {"NAME Only Local", "ONLY LOCAL", ""},
      {"NAME A:B C", "A", "B C"},
      {"NAME Fran\x87ois:Francois.", "FRAN\x80OIS", "FRANCOIS"},  // code page 437 capitals
  };
  for (const auto& c : cases) {
    InProcessRun run;
    ReadSetup(run, {c.line});
    ASSERT_EQ(run.ctx.cfg.nameTranslations.size(), 1u) << c.line;
    EXPECT_EQ(run.ctx.cfg.nameTranslations[0].localName, c.local) << c.line;
    EXPECT_EQ(run.ctx.cfg.nameTranslations[0].netName, c.net) << c.line;
  }
  // Equal rules are not merged. The second copy changes nothing later on, because the packet
  // reader applies the first rule that matches.
  InProcessRun twice;
  ReadSetup(twice, {"NAME A:B.", "NAME A:B."});
  EXPECT_EQ(twice.ctx.cfg.nameTranslations.size(), 2u);
}

TEST(SetupReader, DirectoriesAndWords) {
  struct Case {
    const char* line;
    // A pointer to member lets one table cover settings that live in different fields of
    // SetupConfig.
    std::string SetupConfig::*field;
    // USERS_DIR gets a closing separator, a backslash for C:\BBS and a slash for bbs. It is left
    // alone when it ends in a backslash or a colon, or is empty. A keyword without a word stores
    // an empty value. Brace comments are taken out before the line is split, so "in{a
    // comment}bound" is one word despite the blank inside the braces.
    const char* value;
  } cases[] = {
      {"USERS_DIR C:\\BBS", &SetupConfig::usersDir, "C:\\BBS\\"},
      {"USERS_DIR C:\\BBS\\", &SetupConfig::usersDir, "C:\\BBS\\"},
      {"USERS_DIR C:", &SetupConfig::usersDir, "C:"},
      {"USERS_DIR", &SetupConfig::usersDir, ""},
      {"USERS_DIR bbs", &SetupConfig::usersDir, "bbs/"},
      {"OUTBOUND C:\\OUT\\", &SetupConfig::outboundDir, "C:\\OUT\\"},
      {"OUTBOUND", &SetupConfig::outboundDir, ""},
      {"INBOUND in{a comment}bound", &SetupConfig::inboundDir, "inbound"},
      {"USER_NAME Fido Packer", &SetupConfig::packerUserName, "Fido"},
      {"USER_NAME", &SetupConfig::packerUserName, ""},
  };
  for (const auto& c : cases) {
    InProcessRun run;
    ReadSetup(run, {c.line});
    EXPECT_EQ(run.ctx.cfg.*c.field, c.value) << c.line;
  }
}

TEST(SetupReader, PasswordIsCutToFourteenAndTheLaterLineWins) {
  InProcessRun run;
  ReadSetup(run, {"USER_PW first", "user_pw abcdefghijklmnopqrstuvwxyz trailing"});
  // The second line replaces the first, its 26 letters are cut after the fourteenth, n, and
  // "trailing" is ignored.
  EXPECT_EQ(run.ctx.cfg.packerPassword, "abcdefghijklmn");
}

TEST(SetupReader, EchoMasksThePassword) {
  InProcessRun run;
  ReadSetup(run, {"USER_PW secret", "  user_pw   Secret2 more", "USER_PW{c} hidden", "USER_PW",
                  "OUTBOUND x", "USER_PW:colon", " User_Pw\ttabbed"});
  std::vector<std::string> screen = run.Screen();
  EXPECT_TRUE(ContainsRun(screen, {"1: USER_PW ********", "2:   user_pw ********",
                                   "3: USER_PW{c} ********", "4: USER_PW", "5: OUTBOUND x",
                                   "6: USER_PW ********",
                                   "  **  Command error in " + run.ctx.cfg.setupFileName +
                                       " at line  6",
                                   "7:  User_Pw ********"}))
      << ::testing::PrintToString(screen);
  EXPECT_EQ(run.ctx.cfg.packerPassword, "");  // from line 4: lines 6 and 7 set nothing
  for (const char* secret : {"secret", "Secret2", "hidden", "more", "colon", "tabbed"})
    EXPECT_EQ(run.services.screen.find(secret), std::string::npos) << secret;
}

TEST(SetupReader, CommandErrorsAndCommentsTable) {
  struct Case {
    // A keyword has to match as a whole word: LOGFILE_X is not taken for LOGFILE, nor "OUTBOUND:"
    // for OUTBOUND. Empty lines and lines of blanks or tabs are no errors.
    const char* line;
    bool error;
  } cases[] = {
      {"OUTBOUND: /x", true},  {"BOGUS", true},       {"; a comment", false},
      {";BOGUS", false},       {"{ comment", false},  {"   {indented comment", false},
      {"", false},             {"    ", false},       {"\t", false},
      {"outbound /x", false},  {"LOGFILE_X", true},   {"QUORB-DIR x", true},
  };
  for (const auto& c : cases) {
    InProcessRun run;
    ReadSetup(run, {"NOSETUP", "OUTBOUND a", "INBOUND b", "{", ";", "USER_NAME x", c.line});
    std::vector<std::string> errors;
    if (c.error) errors.push_back("  **  Command error in " + run.ctx.cfg.setupFileName + " at line  7");
    EXPECT_EQ(LoggedLines(run), errors) << '"' << c.line << '"';
  }
}

TEST(SetupReader, CommandErrorLineNumbersAlignInTwo) {
  InProcessRun run;
  std::vector<std::string> lines(12, "; filler");
  lines[6] = "BAD";
  lines[11] = "BAD";
  lines.push_back("");
  lines.insert(lines.end(), 100, ";");
  lines.push_back("BAD");
  ReadSetup(run, lines);
  const std::string name = run.ctx.cfg.setupFileName;
  EXPECT_EQ(LoggedLines(run), (std::vector<std::string>{
                                  "  **  Command error in " + name + " at line  7",
                                  "  **  Command error in " + name + " at line 12",
                                  "  **  Command error in " + name + " at line 114"}));
}

TEST(SetupReader, OnlyTheFirstEightyCharactersOfALineCount) {
  InProcessRun run;
  // The keyword and its blank take 9 of the 80 characters, which leaves 71 of the directory's 91.
  // The echo is cut at the same place, its "1: " not counted.
  std::string dir = "/" + std::string(90, 'd');
  ReadSetup(run, {"OUTBOUND " + dir});
  EXPECT_EQ(run.ctx.cfg.outboundDir, dir.substr(0, 71));
  EXPECT_EQ(run.Screen()[1], "1: OUTBOUND " + dir.substr(0, 71));
}

TEST(SetupReader, NoSetupEchoesItselfThenStops) {
  InProcessRun run;
  ReadSetup(run, {"OUTBOUND a", "NOSETUP", "INBOUND b"});
  std::vector<std::string> screen = run.Screen();
  EXPECT_TRUE(ContainsRun(screen, {"1: OUTBOUND a", "2: NOSETUP", "Done Reading Setup File"}))
      << ::testing::PrintToString(screen);
}

TEST(SetupReader, EmailAddsToThePackList) {
  InProcessRun run;
  WriteFile(run.dir / "bbs/quorblst.bbs", CrLf({"1,X,Net,/n", "2,X,Other,/o"}));
  WriteFile(run.dir / "bbs/startup.bbs", "");
  // QUORB_DIR has to come before the EMAIL lines, because a board number is looked up as soon as
  // its line is read.
  ReadSetup(run, {"QUORB_DIR " + (run.dir / "bbs"), "EMAIL 2", "EMAIL 1", "EMAIL 99", "EMAIL x",
                  "EMAIL 70000"});
  // The pack list holds positions in the board list, not board numbers, in the order of the EMAIL
  // lines: board 2 is at position 1 and board 1 at position 0.
  EXPECT_EQ(run.ctx.cfg.packList, (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(run.ctx.cfg.emailBoard, 0);  // the last line's number, 0 when it fails
  const std::string name = run.ctx.cfg.setupFileName;
  // Board 99 is a valid number that is not in the list, so it gets only the lookup error. "x" and
  // 70000 are read as 0, which is looked up and not found, and then the command error follows.
  EXPECT_EQ(LoggedLines(run), (std::vector<std::string>{
                                  "Error: board number 99 not found!",
                                  "Error: board number 0 not found!",
                                  "  **  Command error in " + name + " at line  5",
                                  "Error: board number 0 not found!",
                                  "  **  Command error in " + name + " at line  6"}));
}

TEST(SetupReader, AreaAddressesOfAnotherZoneOrAPointAreCommandErrors) {
  InProcessRun run;
  WriteFile(run.dir / "bbs/quorblst.bbs", CrLf({"1,X,Chat,/c", "2,X,Tech,/t"}));
  WriteFile(run.dir / "bbs/startup.bbs", "");
  ReadSetup(run, {"QUORB_DIR " + (run.dir / "bbs"), "ORIGIN 2:250/1",
                  "AREA 1 FIDO_CHAT 2:250/14 20 1:251/3", "AREA 2 FIDO_TECH 250/14.0 2:250/15",
                  "AREA 2 FIDO_TECH 250/16.4", "AREA 1 FIDO_CHAT x:1/1", "AREA 99 NONE 3:1/1"});
  const SetupConfig& cfg = run.ctx.cfg;
  EXPECT_EQ(cfg.originZone, 2);
  EXPECT_EQ(config::FindBoard(cfg, 1)->links, (std::vector<NetAddress>{{250, 14}, {250, 20}}));
  EXPECT_EQ(config::FindBoard(cfg, 2)->links, (std::vector<NetAddress>{{250, 14}, {250, 15}}));
  const std::string name = cfg.setupFileName;
  EXPECT_EQ(LoggedLines(run), (std::vector<std::string>{
                                  "  **  Command error in " + name + " at line  3",
                                  "  **  Command error in " + name + " at line  5",
                                  "Error: board number 99 not found!",
                                  "  **  Command error in " + name + " at line  7"}));
}

TEST(SetupReader, ABoardOfEmailAndAreaIsPackedTwiceAsItsFirstEntry) {
  InProcessRun run;
  // Board 12 is listed twice, at positions 1 and 2. Lookups by number return the first entry, so
  // the second gets no link.
  WriteFile(run.dir / "bbs/quorblst.bbs", CrLf({"1,X,Net,/n", "12,X,Chat,/c", "12,X,Again,/c2"}));
  WriteFile(run.dir / "bbs/startup.bbs", "");
  ReadSetup(run, {"QUORB_DIR " + (run.dir / "bbs"), "EMAIL 12", "AREA 12 FIDO 250/1"});
  // EMAIL and AREA each add the board, and the list does not remove the repeat.
  EXPECT_EQ(run.ctx.cfg.packList, (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(run.ctx.cfg.emailBoard, 12);
  EXPECT_EQ(run.ctx.cfg.boardList[1].links, (std::vector<NodeLink>{{250, 1}}));
  EXPECT_TRUE(run.ctx.cfg.boardList[2].links.empty());
  EXPECT_TRUE(LoggedLines(run).empty());
}

TEST(SetupReader, EmailBeforeTheBoardListStopsAfterItsEcho) {
  InProcessRun run;
  EXPECT_EQ(ReadSetup(run, {"EMAIL 1", "OUTBOUND x"}), 1);
  EXPECT_EQ(run.Screen(), (std::vector<std::string>{
                              "Reading Setup File " + run.ctx.cfg.setupFileName, "1: EMAIL 1",
                              "ERROR: No Board List Present; Tarnwick halts!"}));
}

TEST(SetupReader, AMissingFileStopsWithExitCodeOne) {
  InProcessRun run;
  run.ctx.cfg.setupFileName = run.dir / "none.cfg";
  // Calls the reader directly, since ReadSetup would first write a setup file. The expected screen
  // has no "Reading Setup File" line, so the file is opened before that line is logged.
  EXPECT_EQ(run.StopCode([&] { config::ReadSetupFile(run.ctx); }), 1);
  EXPECT_EQ(run.Screen(), (std::vector<std::string>{"  Cannot open " + (run.dir / "none.cfg") +
                                                    " as input; Tarnwick halts."}));
}

TEST(SetupReader, LogFileGetsLinesFromTheLogFileLineOn) {
  InProcessRun run;
  EXPECT_EQ(ReadSetup(run, {"BAD1", "LOGFILE", "BAD2", "NOSCREEN", "BAD3"}), 1);
  const std::string name = run.ctx.cfg.setupFileName;
  const std::string halt = "  Setup file " + name + " has errors; see tarnwick C. Tarnwick halts.";
  EXPECT_EQ(ReadFile(run.ctx.logFileName),
            CrLf({"", "  **  Command error in " + name + " at line  3",
                  "  **  Command error in " + name + " at line  5", halt}));
  std::vector<std::string> screen = run.Screen();
  EXPECT_EQ(screen.back(), "5: BAD3");  // NOSCREEN: the rest went to the file only
  // Each error line reached standard error too.
  EXPECT_EQ(run.services.errors, "  **  Command error in " + name + " at line  1\n" +
                                     "  **  Command error in " + name + " at line  3\n" +
                                     "  **  Command error in " + name + " at line  5\n" + halt +
                                     "\n");
}

TEST(CommandLine, SelectivePackTable) {
  struct Case {
    // The form is board, first and an optional last number, the first and last counted from 1 and
    // stored from 0: "P5,10-20" gives 9 and 19. A missing last is stored as 0. Dollar numbers are
    // hexadecimal, so "P$A,$10" is board 10 from 16, stored as 15. A bare P leaves all three at 0
    // and only sets the mode.
    std::vector<std::string> args;
    uint16_t board;
    int16_t first, last;
  } cases[] = {
      {{"P5,10-20"}, 5, 9, 19},   {{"p5,10"}, 5, 9, 0},       {{"/P12,1-1"}, 12, 0, 0},
      {{"P32767,32767-32767"}, 32767, 32766, 32766},         {{"P"}, 0, 0, 0},
      {{"P$A,$10"}, 10, 15, 0},
  };
  for (const auto& c : cases) {
    InProcessRun run;
    EXPECT_EQ(run.StopCode([&] { program::ReadCommandLine(run.ctx, c.args); }), -1) << c.args[0];
    EXPECT_TRUE(run.ctx.cfg.packMode);
    EXPECT_EQ(run.ctx.cfg.packBoardNumber, c.board) << c.args[0];
    EXPECT_EQ(run.ctx.cfg.packFirstIndex, c.first) << c.args[0];
    EXPECT_EQ(run.ctx.cfg.packLastIndex, c.last) << c.args[0];
  }
}

TEST(CommandLine, SelectivePackErrorsTable) {
  // A board needs at least a first number, and each number must lie between 1 and 32767, the
  // largest int16_t. Signs, an unfinished range and even a trailing blank are refused.
  for (const char* arg : {"P5", "P0,1", "P,3", "PU", "P5,", "P5,0", "P5,x", "P5,10-", "P5,10-0",
                          "P32768,1", "P5,32768", "P5,1-32768", "P-5,1", "P5,-1", "P5,1 "}) {
    InProcessRun run;
    // The U after the bad argument is there to show that reading stops: unpackMode must stay
    // false.
    EXPECT_EQ(run.StopCode([&] { program::ReadCommandLine(run.ctx, {arg, "U"}); }), 1) << arg;
    EXPECT_EQ(run.services.screen, "Command Line ERROR -- Tarnwick Halts!!\r\n") << arg;
    EXPECT_FALSE(run.ctx.cfg.unpackMode) << arg;  // arguments after it are not read
  }
}

TEST(CommandLine, ModesAndSetupFileNames) {
  InProcessRun run;
  // Both files must exist, because an argument that is no mode stops the run when no such file can
  // be opened. Empty ones will do, since the command line only takes their names.
  WriteFile(run.dir / "myconf.cfg", "");
  WriteFile(run.dir / "other.cfg", "");
  struct Case {
    // Mode letters match in either case, with or without one leading - or /, and several modes add
    // up. Of two file names the later one counts; without any, the start name remains.
    std::vector<std::string> args;
    bool pack, unpack, check, locking, pointersToEnd;
    std::string setupFile;
  } cases[] = {
      {{"-u"}, false, true, false, false, false, "Tarnwick.cfg"},
      {{"/U", "c"}, false, true, true, false, false, "Tarnwick.cfg"},
      {{"l"}, false, false, false, true, false, "Tarnwick.cfg"},
      {{"U", "P"}, true, true, false, false, false, "Tarnwick.cfg"},
      {{"s", "/L"}, false, false, false, true, true, "Tarnwick.cfg"},
      // A file name is kept as typed.
      {{run.dir / "myconf.cfg"}, false, false, false, false, false, run.dir / "myconf.cfg"},
      {{run.dir / "myconf.cfg", run.dir / "other.cfg"}, false, false, false, false, false,
       run.dir / "other.cfg"},
      {{"-" + (run.dir / "myconf.cfg")}, false, false, false, false, false, run.dir / "myconf.cfg"},
  };
  for (const auto& c : cases) {
    // Modes add up within one context, so each row gets its own run. The outer run only provides
    // the directory that holds the two files.
    InProcessRun r;
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(r.StopCode([&] { program::ReadCommandLine(r.ctx, c.args); }), -1);
    const SetupConfig& cfg = r.ctx.cfg;
    EXPECT_EQ(cfg.packMode, c.pack);
    EXPECT_EQ(cfg.unpackMode, c.unpack);
    EXPECT_EQ(cfg.checkMode, c.check);
    EXPECT_EQ(cfg.fileLocking, c.locking);
    EXPECT_EQ(cfg.pointersToEndMode, c.pointersToEnd);
    // An absolute path may begin with a slash, which also introduces modes, yet it has to stay
    // whole. Only the extra - in the last row is removed.
    EXPECT_EQ(cfg.setupFileName, c.setupFile);
    EXPECT_EQ(cfg.packBoardNumber, 0);
  }
}

TEST(CommandLine, AnArgumentThatIsNeitherAModeNorAFileStopsTheRun) {
  InProcessRun run;
  const std::string none = run.dir / "none.cfg";
  // Only one prefix character is removed, so --U names the file -U; UP is
  // not pack and unpack. The rest of the arguments is not read.
  for (auto args : {std::vector<std::string>{"--U"}, std::vector<std::string>{"UP"},
                    std::vector<std::string>{"U", none, "P"},
                    std::vector<std::string>{"-x"}, std::vector<std::string>{""}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    InProcessRun r;
    EXPECT_EQ(r.StopCode([&] { program::ReadCommandLine(r.ctx, args); }), 1);
    // The message names the argument that failed, with its prefix as typed. In the row of three
    // that is the second one, because U before it is valid.
    std::string named = args.size() == 3 ? none : args[0];
    EXPECT_EQ(r.Screen(),
              (std::vector<std::string>{"  Cannot open " + named + " as input; Tarnwick halts."}));
    // In the row of three a P follows the bad name, and it must not have been read.
    EXPECT_FALSE(r.ctx.cfg.packMode);
  }
}

TEST(CommandLine, SettingThePointersGoesWithNoOtherJob) {
  // The pairs put S both before and after the other job, so the conflict has to be found in either
  // order. File locking is no job: the table above accepts "s" together with "/L".
  for (auto args : {std::vector<std::string>{"S", "P"}, std::vector<std::string>{"u", "s"},
                    std::vector<std::string>{"S", "C"}, std::vector<std::string>{"P5,1", "S"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    InProcessRun r;
    EXPECT_EQ(r.StopCode([&] { program::ReadCommandLine(r.ctx, args); }), 1);
    EXPECT_EQ(r.Screen(), (std::vector<std::string>{"Command Line ERROR -- Tarnwick Halts!!"}));
  }
}

TEST(LogWriter, ScreenAndFileTable) {
  struct Case {
    bool screen, file;
  } cases[] = {{true, false}, {false, false}, {true, true}, {false, true}};
  for (const auto& c : cases) {
    InProcessRun run;
    run.ctx.cfg.logToScreen = c.screen;
    run.ctx.cfg.logToFile = c.file;
    LogLine(run.ctx, "first");
    LogLine(run.ctx, "");
    // A line is cut to 255 characters, and the line end is added after the cut.
    LogLine(run.ctx, std::string(300, 'x'));
    std::string want = "first\r\n\r\n" + std::string(255, 'x') + "\r\n";
    EXPECT_EQ(run.services.screen, c.screen ? want : "");
    EXPECT_EQ(ReadFile(run.ctx.logFileName), c.file ? want : "");
    // ReadFile gives an empty string for a file that does not exist, so this separate check is
    // needed to show that no log is created while logToFile is off.
    EXPECT_EQ(PathExists(run.ctx.logFileName), c.file);
  }
}

TEST(LogWriter, AppendsToAnExistingLog) {
  InProcessRun run;
  WriteFile(run.ctx.logFileName, "old\r\n");
  run.ctx.cfg.logToFile = true;
  LogLine(run.ctx, "new");
  EXPECT_EQ(ReadFile(run.ctx.logFileName), "old\r\nnew\r\n");
}

TEST(LogWriter, ALogThatCannotBeCreatedLosesTheLineQuietly) {
  InProcessRun run;
  // The parent directories do not exist, so creating the log fails. The run goes on without a
  // stop, and the screen still gets the line.
  run.ctx.logFileName = run.dir / "missing/dir/tarnwick.log";
  run.ctx.cfg.logToFile = true;
  EXPECT_EQ(run.StopCode([&] { LogLine(run.ctx, "line"); }), -1);
  EXPECT_EQ(run.services.screen, "line\r\n");
}

TEST(ActivityStamp, DateAndTimeForms) {
  struct Case {
    platform::CalendarDate date;
    // Hours, minutes, seconds and hundredths, each printed with two digits, so 7 hundredths become
    // ".07". The year keeps its last two digits: 2000 is printed as 00.
    platform::ClockTime time;
    const char* line;
  } cases[] = {
      {{1995, 3, 7}, {14, 5, 9, 37}, "Tarnwick v2.41 Beta Active on 03/07/95 at 14:05:09.37"},
      {{2000, 1, 1}, {9, 5, 3, 7}, "Tarnwick v2.41 Beta Active on 01/01/00 at 09:05:03.07"},
      {{2003, 12, 31}, {23, 59, 59, 99}, "Tarnwick v2.41 Beta Active on 12/31/03 at 23:59:59.99"},
  };
  for (const auto& c : cases) {
    InProcessRun run;
    run.services.date = c.date;
    run.services.time = c.time;
    WriteActivityStamp(run.ctx);
    // The stamp begins with an empty line, which sets it apart from the output before it.
    EXPECT_EQ(run.services.screen, std::string("\r\n") + c.line + "\r\n");
  }
}

}  // namespace
}  // namespace tarnwick::testing
