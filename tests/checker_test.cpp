// The setup check: its board table, the directory test and the report.
#include <gtest/gtest.h>

#include "check/checker.h"
#include "platform/files.h"
#include "platform/text.h"
#include "support/fixtures.h"
#include "support/in_process.h"

namespace tarnwick::testing {
namespace {

// The list mixes good rows with broken ones to show that a row is never dropped for a bad field. A
// number that cannot be read whole or does not fit 16 bits becomes 0, and a field that is absent
// becomes empty; the empty line alone gives no entry.
TEST(CheckBoardTable, FieldsAreCutAtTheCommas) {
  InProcessRun run;
  std::vector<std::string> list = {
      "12,X,General Chat,C:\\BBS\\MSG\\GENERAL",
      "",
      "300,X,Board Three Hundred,/s/300",
      "12 ,X,Trailing blank,/s/t",  // a blank before the comma: not a number
      "7,X,Three fields",           // no comma after the name: empty name
      "no comma at all",
      "70000,X,Too big,/s/b",
      "8,X," + std::string(60, 'n') + ",/s/n",
      "12,X,Second twelve,/s/dup",
      " 9,X, Blanks kept ,/s/k",
  };
  // These rows carry the numbers 1000 to 1149, so the lookup of 1149 further down reaches the very
  // last entry of the table.
  for (int i = 0; i < 150; ++i) list.push_back(std::to_string(1000 + i) + ",X,Many" + std::to_string(i) + ",/m");
  WriteFile(run.dir / "Quorblst.bbs", CrLf(list));
  check::CheckBoardTable table;
  ASSERT_TRUE(check::ReadCheckBoardTable(run.ctx, run.dir.path(), table, false));
  // One entry for each row that is not empty, in the order of the list, since the indexes below
  // rely on it. "12 " and "70000" both give 0, and the name of 60 letters is cut to 50.
  struct Want {
    uint16_t number;
    std::string name;
  } want[] = {{12, "General Chat"}, {300, "Board Three Hundred"}, {0, "Trailing blank"},
              {7, ""},              {0, ""},                      {0, "Too big"},
              {8, std::string(50, 'n')}, {12, "Second twelve"},   {9, " Blanks kept "}};
  // The ten rows written out lose only the empty one, so 9 entries and the 150 generated ones make
  // 159. This has to be an ASSERT because the loop below indexes the table.
  ASSERT_EQ(table.boards.size(), std::size(want) + 150);  // every board, no cut at 100
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(table.boards[i].number, want[i].number) << i;
    EXPECT_EQ(table.boards[i].name, want[i].name) << i;
  }
  // The files are named as pack and unpack runs name them: blanks before
  // the stem are skipped.
  EXPECT_EQ(table.boards[0].stem, "C:\\BBS\\MSG\\GENERAL");
  // The stem is still taken from a row whose number was refused; only the number turns to 0.
  EXPECT_EQ(table.boards[2].stem, "/s/t");
  // With two commas in the row there is neither a name nor a stem, though the number 7 is read.
  EXPECT_EQ(table.boards[3].stem, "");
  EXPECT_EQ(table.boards[6].stem, "/s/n");
  EXPECT_EQ(table.boards[8].stem, "/s/k");
  // Two rows carry the number 12, and the lookup gives the first of them, not "Second twelve".
  EXPECT_EQ(check::FindCheckBoard(table, 12)->name, "General Chat");
  EXPECT_EQ(check::FindCheckBoard(table, 1149)->name, "Many149");
  // An unknown number gives a null pointer, so callers have to test the result before they use it.
  EXPECT_EQ(check::FindCheckBoard(table, 99), nullptr);
  // Reading the table prints nothing, even for broken rows; what the user sees comes from the
  // report.
  EXPECT_EQ(run.services.screen, "");
}

// The last argument chooses between adding to the table (true) and replacing it (false). The sizes
// trace this: 1 after list a, still 1 after the missing list, 2 after b is added, 1 after b
// replaces both.
TEST(CheckBoardTable, ReplacesOrAddsAndSurvivesAMissingList) {
  InProcessRun run;
  WriteFile(run.dir / "a/QUORBLST.BBS", CrLf({"1,X,One,/1"}));  // any case of the name
  WriteFile(run.dir / "b/quorblst.bbs", CrLf({"2,X,Two,/2"}));
  check::CheckBoardTable table;
  ASSERT_TRUE(check::ReadCheckBoardTable(run.ctx, run.dir / "a", table, false));
  // A list that cannot be found gives false and must leave the table as it was, even though
  // replacing was asked for. The report depends on this when QUORB_DIR names a missing directory.
  EXPECT_FALSE(check::ReadCheckBoardTable(run.ctx, run.dir / "none", table, false));
  ASSERT_EQ(table.boards.size(), 1u);
  // The directory is given once with a closing separator and once without, and the list is found
  // either way.
  ASSERT_TRUE(check::ReadCheckBoardTable(run.ctx, run.dir / "b/", table, true));
  ASSERT_EQ(table.boards.size(), 2u);
  ASSERT_TRUE(check::ReadCheckBoardTable(run.ctx, run.dir / "b", table, false));
  ASSERT_EQ(table.boards.size(), 1u);
  EXPECT_EQ(table.boards[0].name, "Two");
  EXPECT_EQ(run.services.screen, "");
}

// A closing separator is taken off before the test, in DOS and in Unix spelling, except where it
// is the root itself: "C:\MAIL\OUT\" becomes "C:\MAIL\OUT", but "C:\" stays, as "C:" would mean
// the current directory of that drive.
TEST(CheckDirectories, TheDirectoryThatIsTested) {
  const char* cases[][2] = {
      {"C:\\MAIL\\OUT\\", "C:\\MAIL\\OUT"}, {"C:\\MAIL\\OUT", "C:\\MAIL\\OUT"}, {"C:\\", "C:\\"},
      {"\\", "\\"}, {"/srv/out/", "/srv/out"}, {"/", "/"}, {"out", "out"}, {"", ""},
      {"C:", "C:"},
  };
  for (const auto& c : cases) EXPECT_EQ(check::DirectoryToTest(c[0]), c[1]) << c[0];
}

TEST(CheckDirectories, ExistsAndRestoresTheCurrentDirectory) {
  InProcessRun run;
  MakeDirs(run.dir / "Sub/Inner");
  WriteFile(run.dir / "file", "x");
  // Taken before the first case and compared after each one, so that a case that leaves the
  // process in another directory is named by its own path.
  const std::string before = platform::CurrentDirectory(run.ctx.disk);
  struct Case {
    std::string path;
    bool exists;
  } cases[] = {
      {run.dir / "Sub", true}, {run.dir / "sub/INNER", true},  // any case of the names
      {run.dir / "missing", false}, {run.dir / "file", false}, {"", true}, {"/", true},
  };
  // A plain file does not count as a directory, while the empty path does count as an existing
  // one.
  for (const auto& c : cases) {
    EXPECT_EQ(check::DirectoryExists(run.ctx, c.path), c.exists) << c.path;
    EXPECT_EQ(platform::CurrentDirectory(run.ctx.disk), before) << c.path;
  }
}

// A check run of the lines; returns the report lines (screen).
std::vector<std::string> Check(InProcessRun& run, const std::vector<std::string>& lines) {
  run.WriteSetup(lines);
  // StopCode gives -1 when the call comes back by itself, and the exit code when the program
  // halts, as the test of a missing setup file shows with 1. A check that finds problems still
  // comes back.
  EXPECT_EQ(run.StopCode([&] { check::CheckSetupFile(run.ctx); }), -1);
  return run.Screen();
}

// The report without its first line and the closing lines.
std::vector<std::string> Body(std::vector<std::string> report) {
  // One heading and four closing lines are the least a report can have: "Done Reading Setup File",
  // two empty lines and the version line. A report of exactly five lines has an empty body.
  EXPECT_GE(report.size(), 5u);
  // EXPECT_GE does not end the function, so a short report has to leave here; otherwise size() - 4
  // would wrap around or the iterators below would cross.
  if (report.size() < 5) return report;
  EXPECT_EQ(report[report.size() - 4], "Done Reading Setup File");
  return std::vector<std::string>(report.begin() + 1, report.end() - 4);
}

// Makes the three files of a board.
void MakeBoardFiles(const std::string& stem) {
  // Empty files are enough, as the check reports on whether they exist. Without them each AREA or
  // EMAIL line that finds its board could add a line about missing files to the expected report.
  for (const char* extension : {".lin", ".mes", ".ptr"}) WriteFile(stem + extension, "");
}

// One setup with nearly every keyword, compared as a whole, so that an extra line fails as surely
// as a missing one. The switches from NO_USAGECOUNT to NOSETUP and the comments print nothing;
// their effect is looked up in the configuration afterwards.
TEST(CheckReport, LinesOfEveryKeyword) {
  InProcessRun run;
  WriteFile(run.dir / "bbs/quorblst.bbs",
            CrLf({"12,X,General Chat," + (run.dir / "g"), "300,X,Big," + (run.dir / "b")}));
  MakeBoardFiles(run.dir / "g");
  MakeBoardFiles(run.dir / "b");
  MakeDirs(run.dir / "out");
  const std::string bbs = run.dir / "bbs", out = run.dir / "out/", none = run.dir / "none";
  std::vector<std::string> report = Check(
      run, {"QUORB_DIR " + bbs, "USERS_DIR " + bbs, "OUTBOUND " + out, "INBOUND " + none,
            "AREA 12 FIDO_CHAT 250/12", "AREA 300 BIG", "AREA 99 NOPE 1/1", "AREA x Y",
            "EMAIL 300", "EMAIL 13", "ORIGIN 250/12", "NAME John Smith:Jack Smith.",
            "ORIG_TEXT \"My BBS\" more", "USER_NAME Fido Packer", "USER_PW secret",
            "NOSCREEN_NOT", "NO_USAGECOUNT", "STRIP_SEENBY", "MESSAGE_THREADS",
            "NO_PROPERNAMES", "NOSETUP", "; comment", "{ comment", ""});
  const std::string name = run.ctx.cfg.setupFileName;
  EXPECT_EQ(report.front(), "Checking setup file " + name + " for correctness!");
  // Values are shown as the check understood them: the name loses its closing full stop, the
  // origin text ends at its second quote, and the user name ends at the first blank. NOSCREEN_NOT
  // is the 16th line of the setup and must not pass for NOSCREEN.
  EXPECT_EQ(Body(report), (std::vector<std::string>{
                              "Quorb Dir: " + bbs + " - Area Exists!",
                              "Quorb Users.BBS Dir: " + bbs + " - Area Exists!",
                              "Outbound Dir: " + out + " - Area Exists!",
                              "Inbound Dir: " + none + " - Area Does NOT exist!!!",
                              "Defined Message Area: 12 -> Quorb Area: General Chat",
                              "Defined Message Area: 300 -> Quorb Area: Big",
                              "Defined Message Area: 99 -> Quorb Area: INVALID!!!!",
                              "Defined Message Area: x -> Quorb Area: INVALID!!!!",
                              "Defined EMAIL Area: 300 -> Quorb Area: Big",
                              "Defined EMAIL Area: 13 -> Quorb Area: INVALID!!!!",
                              "Defined Origin Address: 250/12",
                              "User Name: John Smith changed to: Jack Smith",
                              "Origin Text: My BBS",
                              "Defined User Name: Fido",
                              "Defined User Password: ********",
                              "  **  Command error #1 in " + name + " at line 16",
                          }));
  EXPECT_EQ(report.back(), "Tarnwick v2.41 Beta Active on 03/07/95 at 14:05:09.37");
  // The password may not reach the screen anywhere, neither in its own line nor in an echo of the
  // setup line.
  EXPECT_EQ(run.services.screen.find("secret"), std::string::npos);
  const SetupConfig& cfg = run.ctx.cfg;
  // The directory of the board list is stored, unlike most values here, because a later AREA or
  // EMAIL line is looked up in that list.
  EXPECT_EQ(cfg.bbsDir, bbs);  // as written, no separator added
  EXPECT_FALSE(cfg.countUsage);
  EXPECT_TRUE(cfg.stripSeenBy && cfg.buildThreads);
  EXPECT_FALSE(cfg.properNames || cfg.echoSetup);
  // Nothing else is loaded.
  EXPECT_TRUE(cfg.boardList.empty() && cfg.packList.empty() && cfg.areaTable.empty());
  // The name translation, the password, the user name and the users directory were all reported
  // above, yet none of them is stored by the check.
  EXPECT_TRUE(cfg.nameTranslations.empty());
  EXPECT_FALSE(cfg.packerPassword.has_value());
  EXPECT_EQ(cfg.packerUserName, "Tarnwick");
  EXPECT_EQ(cfg.usersDir, platform::AddBackslash(platform::CurrentDirectory(run.ctx.disk)));
}

TEST(CheckReport, DirectoryLinesOfEachKeyword) {
  struct Case {
    const char* keyword;
    const char* label;
    const char* missing;
  } cases[] = {
      {"QUORB_DIR", "Quorb Dir: ", " - Area does NOT exist!!!"},
      {"USERS_DIR", "Quorb Users.BBS Dir: ", " - Area Does NOT exist!!!"},
      {"OUTBOUND", "Outbound Dir: ", " - Area Does NOT exist!!!"},
      {"INBOUND", "Inbound Dir: ", " - Area Does NOT exist!!!"},
  };
  // The labels and endings are compared letter for letter; QUORB_DIR alone writes "does" with a
  // small letter.
  for (const Case& c : cases) {
    for (bool exists : {true, false}) {
      SCOPED_TRACE(std::string(c.keyword) + (exists ? " exists" : " missing"));
      InProcessRun run;
      MakeDirs(run.dir / "here");
      // The existing directory is written with a closing slash, which the report has to show as it
      // stands in the setup, although it is not part of what is tested.
      const std::string dir = run.dir / (exists ? "here/" : "none");
      // USER_PW keeps the line about a missing password out of the body; most setups in these
      // tests begin with it for that reason.
      std::vector<std::string> body =
          Body(Check(run, {"USER_PW x", std::string(c.keyword) + " " + dir}));
      EXPECT_EQ(body, (std::vector<std::string>{
                          "Defined User Password: ********",
                          c.label + dir + (exists ? " - Area Exists!" : c.missing)}));
    }
  }
}

TEST(CheckReport, OriginNodeFailureGivesErrorTwo) {
  InProcessRun run;
  std::vector<std::string> report =
      Check(run, {"USER_PW x", "; two", "; three", "; four", "; five", "; six", "ORIGIN 250/x"});
  const std::string name = run.ctx.cfg.setupFileName;
  EXPECT_EQ(Body(report), (std::vector<std::string>{
                              "Defined User Password: ********",
                              "Defined Origin Address: 250/0",
                              "  **  Command error #2 in " + name + " at line  7"}));
  EXPECT_EQ(run.ctx.cfg.originText, "(250/0)");
}

// An area address may leave out its zone, but one it names has to equal that of the ORIGIN before
// it. So 1:251/3 fails under zone 2, and 2:250/14 fails once ORIGIN 250/1 has no zone. A point is
// accepted only as .0, hence the errors for 250/17.1 and for ORIGIN 3:250/1.2. The area line is
// printed in either case, with the error below it.
TEST(CheckReport, ZonesOfOriginAndAreaAddresses) {
  InProcessRun run;
  WriteFile(run.dir / "quorblst.bbs", CrLf({"1,X,Chat," + (run.dir / "c")}));
  MakeBoardFiles(run.dir / "c");
  // This setup has no QUORB_DIR line, so the board list is looked for in the directory the
  // configuration already holds.
  run.ctx.cfg.bbsDir = run.dir.path();
  std::vector<std::string> report =
      Check(run, {"USER_PW x", "ORIGIN 2:250/1.0", "AREA 1 FIDO_CHAT 2:250/14 250/15.0 16",
                  "AREA 1 FIDO_CHAT 250/14 1:251/3", "AREA 1 FIDO_CHAT 250/17.1",
                  "AREA 1 FIDO_CHAT x:250/18", "ORIGIN 250/1", "AREA 1 FIDO_CHAT 2:250/14",
                  "AREA 1 FIDO_CHAT 250/14", "ORIGIN 3:250/1.2"});
  const std::string name = run.ctx.cfg.setupFileName;
  EXPECT_EQ(Body(report), (std::vector<std::string>{
                              "Defined User Password: ********",
                              "Defined Origin Address: 2:250/1",
                              "Defined Message Area: 1 -> Quorb Area: Chat",
                              "Defined Message Area: 1 -> Quorb Area: Chat",
                              "  **  Command error #1 in " + name + " at line  4",
                              "Defined Message Area: 1 -> Quorb Area: Chat",
                              "  **  Command error #1 in " + name + " at line  5",
                              "Defined Message Area: 1 -> Quorb Area: Chat",
                              "Defined Origin Address: 250/1",
                              "Defined Message Area: 1 -> Quorb Area: Chat",
                              "  **  Command error #1 in " + name + " at line  8",
                              "Defined Message Area: 1 -> Quorb Area: Chat",
                              "Defined Origin Address: 3:250/0",
                              "  **  Command error #2 in " + name + " at line 10"}));
  // Nothing is linked by the check.
  EXPECT_TRUE(run.ctx.cfg.boardList.empty() && run.ctx.cfg.packList.empty());
  EXPECT_EQ(run.ctx.cfg.originText, "(3:250/0)");
}

// The last USER_PW counts: in the second setup a bare one after "USER_PW secret" takes the
// password away again.
TEST(CheckReport, AMissingPasswordIsReported) {
  for (auto lines : {std::vector<std::string>{"ORIGIN 1/2"},
                     std::vector<std::string>{"USER_PW secret", "USER_PW"}}) {
    InProcessRun run;
    std::vector<std::string> body = Body(Check(run, lines));
    // back() on an empty vector is undefined, so the test has to stop here if the body is empty.
    ASSERT_FALSE(body.empty());
    // The line can only be written once the whole setup is read, and so it is the last one before
    // the closing lines.
    EXPECT_EQ(body.back(), "  **  No USER_PW password for the packer user in " +
                               run.ctx.cfg.setupFileName + "; pack and unpack runs halt!");
  }
}

TEST(CheckReport, BoardListOfTheCurrentDirectoryUntilQuorbDir) {
  InProcessRun run;
  // SetDefaults made BbsDir the current directory; the test's stands in.
  run.ctx.cfg.bbsDir = run.dir.path();
  // Each of the three lists holds one number of its own, so whether 5, 6 or 7 is found tells which
  // lists are in the table at that point.
  WriteFile(run.dir / "quorblst.bbs", CrLf({"5,X,Here," + (run.dir / "h")}));
  WriteFile(run.dir / "one/quorblst.bbs", CrLf({"6,X,One," + (run.dir / "o")}));
  WriteFile(run.dir / "two/quorblst.bbs", CrLf({"7,X,Two," + (run.dir / "t")}));
  for (const char* board : {"h", "o", "t"}) MakeBoardFiles(run.dir / board);
  const std::string none = run.dir / "none", one = run.dir / "one", two = run.dir / "two";
  std::vector<std::string> body =
      Body(Check(run, {"USER_PW x", "AREA 5 A", "QUORB_DIR " + none, "AREA 5 A",
                       "QUORB_DIR " + one, "AREA 5 A", "AREA 6 B", "QUORB_DIR " + two,
                       "AREA 6 B", "AREA 7 C"}));
  // The first QUORB_DIR that can be read replaces the table of the starting directory, so area 5
  // turns invalid; the next one adds to it, so 6 stays known beside 7.
  EXPECT_EQ(body, (std::vector<std::string>{
                      "Defined User Password: ********",
                      "Defined Message Area: 5 -> Quorb Area: Here",
                      "Quorb Dir: " + none + " - Area does NOT exist!!!",
                      "Defined Message Area: 5 -> Quorb Area: Here",  // the table stays
                      "Quorb Dir: " + one + " - Area Exists!",
                      "Defined Message Area: 5 -> Quorb Area: INVALID!!!!",
                      "Defined Message Area: 6 -> Quorb Area: One",
                      "Quorb Dir: " + two + " - Area Exists!",
                      "Defined Message Area: 6 -> Quorb Area: One",  // a second one adds
                      "Defined Message Area: 7 -> Quorb Area: Two"}));
  EXPECT_EQ(run.ctx.cfg.bbsDir, two);
}

// The result and the report have to agree: CheckSetupFile gives true for a setup without a problem
// and false as soon as one is shown.
TEST(CheckReport, TheResultSaysWhetherTheReportShowsAProblem) {
  // Each case adds lines to a clean setup; `shows` is the report line of
  // the problem, "" for none.
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string shows;
  };
  InProcessRun base;  // for the paths of the cases
  const std::string bbs = base.dir / "bbs";
  // "AREA 12 FIDO_CHAT " takes 18 characters and the blanks 70 more, so the address begins at
  // column 89, wholly beyond the 80 that are read.
  const std::string longArea = "AREA 12 FIDO_CHAT " + std::string(70, ' ') + "250/20";
  const Case cases[] = {
      {"a clean setup", {}, ""},
      {"blanks after the 80 characters lose nothing", {"AREA 12 FIDO_CHAT" + std::string(90, ' ')}, ""},
      {"a comment longer than 80 characters", {"; " + std::string(100, 'c')}, ""},
      {"an unknown keyword", {"OUTBOUND: out"}, "  **  Command error #1 in @ at line  5"},
      {"an origin node that is not a number", {"ORIGIN 250/x"},
       "  **  Command error #2 in @ at line  5"},
      {"a directory that does not exist", {"OUTBOUND " + (base.dir / "none")},
       "Outbound Dir: " + (base.dir / "none") + " - Area Does NOT exist!!!"},
      {"a board list directory that does not exist", {"QUORB_DIR " + (base.dir / "none")},
       "Quorb Dir: " + (base.dir / "none") + " - Area does NOT exist!!!"},
      {"a drive whose directory does not exist", {"DRIVE D: " + (base.dir / "none")},
       "Drive D: -> " + (base.dir / "none") + " - Area Does NOT exist!!!"},
      {"a board that is not in the board list", {"EMAIL 99"},
       "Defined EMAIL Area: 99 -> Quorb Area: INVALID!!!!"},
      {"a board without its files", {"AREA 13 LOST"},
       "  **  Files of board 13 missing: " + (base.dir / "lost.lin") + " " +
           (base.dir / "lost.ptr")},
      {"a line whose rest is lost", {longArea},
       "  **  Line longer than 80 characters in @ at line  5; the rest of it is not read"},
      {"a blank start and a lost rest", {std::string(80, ' ') + "NOSCREEN"},
       "  **  Line longer than 80 characters in @ at line  5; the rest of it is not read"},
      {"no password", {"USER_PW"},
       "  **  No USER_PW password for the packer user in @; pack and unpack runs halt!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InProcessRun run;
    WriteFile(run.dir / "bbs/quorblst.bbs",
              CrLf({"12,X,General Chat," + (run.dir / "chat"), "13,X,Lost," + (run.dir / "lost")}));
    MakeBoardFiles(run.dir / "chat");
    // Board 13 has only its .mes file, so the report names the .lin and .ptr files. The clean
    // setup stays clean with this board in the list, because no line of it uses number 13.
    WriteFile(run.dir / "lost.mes", "");
    std::vector<std::string> lines = {"QUORB_DIR " + (run.dir / "bbs"), "USER_PW secret",
                                      "AREA 12 FIDO_CHAT 250/20", "EMAIL 12"};
    // Taken by value, because the case is const and the path in the line is rewritten.
    for (std::string line : c.lines) {
      // The case's paths lie in its own directory.
      for (std::size_t at; (at = line.find(base.dir.path())) != std::string::npos;)
        line.replace(at, base.dir.path().size(), run.dir.path());
      lines.push_back(line);
    }
    run.WriteSetup(lines);
    // If the check halted, this value would stay true and look like a clean result; the StopCode
    // expectation below is what catches that.
    bool clean = true;
    EXPECT_EQ(run.StopCode([&] { clean = check::CheckSetupFile(run.ctx); }), -1);
    std::string shows = c.shows;
    // A loop rather than one replacement, since the line about missing files holds two paths.
    for (std::size_t at; (at = shows.find(base.dir.path())) != std::string::npos;)
      shows.replace(at, base.dir.path().size(), run.dir.path());
    if (std::size_t at = shows.find('@'); at != std::string::npos)
      shows.replace(at, 1, run.ctx.cfg.setupFileName);
    EXPECT_EQ(clean, shows.empty());
    std::vector<std::string> report = run.Screen();
    if (!shows.empty()) {
      EXPECT_TRUE(ContainsRun(report, {shows})) << run.services.screen;
    } else {
      // The "  **  " mark goes with command errors, long lines, missing board files and a missing
      // password. Directory and board problems are printed without it, so for those the clean
      // setup rests on the result tested above.
      EXPECT_EQ(run.services.screen.find("  **  "), std::string::npos) << run.services.screen;
    }
  }
}

// LOGFILE and NOSCREEN act from their own line on. The password line before them is found only on
// the screen, while the user name and the error after them are found only in the log.
TEST(CheckReport, LogFileAndNoScreen) {
  InProcessRun run;
  // The returned lines are not used, since with the screen off the closing lines go to the log and
  // Body would not find them.
  Check(run, {"USER_PW x", "LOGFILE", "NOSCREEN", "USER_NAME Fido", "BAD"});
  const std::string name = run.ctx.cfg.setupFileName;
  EXPECT_EQ(run.Screen(), (std::vector<std::string>{
                              "Checking setup file " + name + " for correctness!",
                              "Defined User Password: ********", ""}));
  EXPECT_EQ(ReadFile(run.ctx.logFileName),
            CrLf({"", "Defined User Name: Fido", "  **  Command error #1 in " + name + " at line  5",
                  "Done Reading Setup File", "", "",
                  "Tarnwick v2.41 Beta Active on 03/07/95 at 14:05:09.37"}));
}

TEST(CheckReport, AMissingSetupFileStopsWithExitCodeOne) {
  InProcessRun run;
  // The name is set directly, without the Check helper, because that would write a setup file
  // first and expect the check to come back.
  run.ctx.cfg.setupFileName = run.dir / "none.cfg";
  EXPECT_EQ(run.StopCode([&] { check::CheckSetupFile(run.ctx); }), 1);
  // The message is all that is printed: the file is opened before the heading is written, and a
  // halt leaves out the closing lines.
  EXPECT_EQ(run.Screen(), (std::vector<std::string>{"  Cannot open " + (run.dir / "none.cfg") +
                                                    " as input; Tarnwick halts."}));
}

}  // namespace
}  // namespace tarnwick::testing
