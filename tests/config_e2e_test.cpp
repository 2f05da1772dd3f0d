// End-to-end: the command line, the setup file, the board list and the
// setup check through the built binary, in a BBS laid out in a temp dir.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "support/bbs_tree.h"
#include "support/fixtures.h"

namespace tarnwick::testing {
namespace {

// True when the line has the form of the pattern, in which "#" stands for
// any decimal digit and "*" (last only) for one or more digits.
bool HasForm(const std::string& line, const std::string& pattern) {
  // i walks the line and p the pattern. They part only at "*", where one pattern character takes a
  // whole run of digits: "mem: *" against "mem: 5120" has i at 5 when p reaches the "*", and the
  // inner loop moves i to 9.
  std::size_t i = 0;
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    // This test stands before the bounds check below, so a line that ends right where the digits
    // should begin still reaches the count of digits and fails there. The loop takes every digit
    // it finds and never gives one back, which is why nothing that starts with a digit could
    // follow "*" in a pattern.
    if (pattern[p] == '*') {
      std::size_t start = i;
      while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
      // At least one digit is required, so "mem: " alone does not have the form "mem: *".
      if (i == start) return false;
    } else if (i >= line.size()) {
      // The line ran out before the pattern did. Returning here also keeps the next condition from
      // reading past the end of the line.
      return false;
    } else if (pattern[p] == '#' ? !(line[i] >= '0' && line[i] <= '9') : line[i] != pattern[p]) {
      return false;
    } else {
      ++i;
    }
  }
  // Characters left over in the line fail the match, so "mem: 12k" does not have the form "mem:
  // *".
  return i == line.size();
}

// A pattern for HasForm, not a text to compare with. Each "##" asks for exactly two digits, so an
// hour printed as "9" instead of "09" fails the check.
constexpr char kStamp[] = "Tarnwick v2.41 Beta Active on ##/##/## at ##:##:##.##";

// True when every line feed of the text follows a carriage return.
bool OnlyCrLf(const std::string& text) {
  // Only line feeds are looked at: a carriage return with no line feed after it passes this loop.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
  // A text that is not empty must also end in a complete line. "a\r\nb" passes the loop but fails
  // here, and an empty text passes both.
  return text.empty() || (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n");
}

// The screen lines of a run, "mem: <bytes>" shown as "mem:" and the activity
// stamp as "STAMP" once their form is checked.
std::vector<std::string> Screen(const RunResult& r) {
  // The raw output is checked first, because the line ends can no longer be compared once the text
  // is split. EXPECT rather than ASSERT is used since ASSERT returns nothing and so does not
  // compile in a function that returns a value.
  EXPECT_TRUE(OnlyCrLf(r.out)) << r.out;
  std::vector<std::string> lines = Lines(r.out);
  for (auto& l : lines) {
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    if (l.rfind("mem: ", 0) == 0) {
      EXPECT_TRUE(HasForm(l, "mem: *")) << l;
      // The number differs from run to run, so it is dropped to let tests compare whole lists of
      // lines. The line is replaced even when its form was wrong; the failure has then been
      // recorded above already.
      l = "mem:";
    } else if (l.find(" Active on ") != std::string::npos) {
      // The stamp is found by a phrase in its middle, so a stamp with a damaged beginning or end
      // still gets here and fails the form check instead of passing as some other line.
      EXPECT_TRUE(HasForm(l, kStamp)) << l;
      l = "STAMP";
    }
  }
  return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A BBS with a netmail board 1 and an echo board 12, the packer user in
// users.bbs (with its index), and the standard setup lines of BbsTree.
struct Bbs : BbsTree {
  // The order of the calls matters to the tests: boards[0] is board 1 and boards[1] is board 12,
  // and several tests pick the boards by these indexes.
  Bbs() {
    AddBoard(1, "Netmail");
    AddBoard(12, "General");
    WriteBoardList();
    // User records are numbered from 0, so Sysop is user 0 and the packer is user 1. That is the 1
    // given to SetPointer below, and the 1 in "Proceeding as User 1." in a later test.
    WriteUsers({{"Sysop", "sysop"}, {"Tarnwick", "secret"}}, true);
    for (const TestBoard& b : boards) SetPointer(b, 1, 0);  // the packer's
  }
};

// The lines from the empty one after the banner to the end of the run, in the form Screen gives
// them, hence "mem:" without a number. The help test uses all but the last two entries, so new
// usage lines belong before the final empty line.
const std::vector<std::string> kUsage = {
    "",
    "Usage:",
    "tarnwick [puc]",
    " Where p,u or c are optional and mean the following:",
    "    p - Pack all Fidonet bases (as defined in Tarnwick.cfg",
    "    u - Unpack all .PKT files to associated quorb message areas",
    "    c - Check syntax/correctness of Tarnwick.cfg file",
    "    l - Enable file locking",
    "    s - Set the packer's pointers past every message (nothing old is sent)",
    "    p<board>,<first>[-<last>] - Pack messages first to last-1 of one board",
    "    <setup-file> - Read this setup file instead of Tarnwick.cfg",
    "    --help, --version - Show this text, or the version",
    "",
    "mem:",
    "Tarnwick Done."};

// An argument that only switches file locking on names no job, so it gets the same answer as an
// empty command line.
TEST(EndToEnd, UsageWithoutArgumentsExitsZero) {
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"l"},
                    std::vector<std::string>{"-l", "/L"}}) {
    TempDir dir;
    // This setup file would leave traces if it were read: LOGFILE would create tarnwick.log and
    // BOGUS would be a command error.
    WriteFile(dir / "Tarnwick.cfg", CrLf({"LOGFILE", "BOGUS"}));
    RunResult r = RunTarnwick(dir.path(), args);
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> lines = Screen(r);
    // The 2 extra lines are the first "mem:" and the banner, which come before the lines of
    // kUsage. ASSERT is needed here, since the index and iterator uses below would run past the
    // end of a shorter list.
    ASSERT_EQ(lines.size(), kUsage.size() + 2) << r.out;
    EXPECT_EQ(lines[0], "mem:");
    // Only the beginning of the banner is compared, so whatever follows the version on that line
    // may change freely.
    EXPECT_EQ(lines[1].rfind("Tarnwick v2.41 Beta", 0), 0u) << lines[1];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), kUsage);
    EXPECT_FALSE(PathExists(dir / "tarnwick.log"));  // no setup file was read
  }
}

TEST(EndToEnd, HelpAndVersionAnswerAndExitZero) {
  TempDir dir;
  WriteFile(dir / "Tarnwick.cfg", CrLf({"LOGFILE", "USER_PW secret"}));
  // This text is compared with the raw output and not through Screen: these answers end their
  // lines with a bare line feed, which OnlyCrLf would refuse.
  std::string usage;
  usage += "Tarnwick v2.41 Beta - FidoNet mail processor for Quorb\n";
  // Leaves out the last two entries, "mem:" and "Tarnwick Done.", which a help answer does not
  // print. Of the 15 entries the loop takes 0 to 12, so the text still ends with the empty line.
  for (std::size_t i = 0; i + 2 < kUsage.size(); ++i) usage += kUsage[i] + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--help"}, usage},
      {{"-h"}, usage},
      // Wherever it stands, and before any other argument is looked at.
      {{"P", "nosuch.cfg", "--help"}, usage},
      {{"--version"}, "Tarnwick v2.41 Beta\n"},
      {{"U", "--version", "-h"}, "Tarnwick v2.41 Beta\n"},
  };
  // The rows with several arguments hold the precedence: --help wins over a file name that would
  // otherwise halt the run, and of --version and -h the one that comes first answers.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = RunTarnwick(dir.path(), c.args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(PathExists(dir / "tarnwick.log"));  // nothing ran
  }
}

// The halt message names the argument as it was typed, prefix included: for "--U" one prefix is
// removed and the file "-U" is looked for, yet the message says "--U".
TEST(EndToEnd, AnArgumentThatNamesNoFileHaltsWithExitOne) {
  Bbs bbs;
  // A usable Tarnwick.cfg is there, so the halt cannot come from a missing default file. Its
  // LOGFILE line would create tarnwick.log if the run fell back to it.
  bbs.WriteSetup({"LOGFILE"});
  // Taken before the first run and compared after each one, byte for byte. All the cases share one
  // BBS, so a change made by one run would show in the later ones too.
  const std::string users = ReadFile(bbs.Path("bbs/users.bbs"));
  // A misspelt setup file name: neither these runs nor the check go on with
  // Tarnwick.cfg.
  struct Case {
    std::vector<std::string> args;
    std::string named;  // the argument that stops the run
  } cases[] = {
      {{"U", "tarnwik.cfg"}, "tarnwik.cfg"},
      {{"C", "NEWSETUP.CFG"}, "NEWSETUP.CFG"},
      {{"P", bbs.Path("nosuch/tarnwick.cfg")}, bbs.Path("nosuch/tarnwick.cfg")},
      {{"--U"}, "--U"},
      {{"x", "/L"}, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = bbs.Run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(Screen(r), (std::vector<std::string>{
                             "mem:", "  Cannot open " + c.named + " as input; Tarnwick halts.",
                             "Tarnwick Done."}))
        << r.out;
    EXPECT_EQ(ReadFile(bbs.Path("bbs/users.bbs")), users);
    EXPECT_FALSE(PathExists(bbs.Path("tarnwick.log")));
  }
}

// The test needs a file system that tells upper from lower case. On one that does not, the second
// file of each pair would overwrite the first, and the rows for "lower" and "default" would fail.
TEST(EndToEnd, TheSetupFileNameAsTypedWinsOverOtherSpellings) {
  Bbs bbs;
  // Two setup files whose names differ in letter case alone, each naming
  // its own packer user, and the same for the default name.
  WriteFile(bbs.Path("cfg/my.cfg"), CrLf({"USER_NAME lower", "USER_PW x"}));
  WriteFile(bbs.Path("CFG/MY.CFG"), CrLf({"USER_NAME upper", "USER_PW x"}));
  WriteFile(bbs.Path("Tarnwick.cfg"), CrLf({"USER_NAME default", "USER_PW x"}));
  WriteFile(bbs.Path("TARNWICK.CFG"), CrLf({"USER_NAME capitals", "USER_PW x"}));
  struct Case {
    std::vector<std::string> args;
    std::string name;  // the setup file the check reads, as it says
    std::string user;  // the user name that file defines
  } cases[] = {
      {{"C", "cfg/my.cfg"}, "cfg/my.cfg", "lower"},
      {{"C", "CFG/MY.CFG"}, "CFG/MY.CFG", "upper"},
      {{"-C", bbs.Path("cfg/my.cfg")}, bbs.Path("cfg/my.cfg"), "lower"},
      {{"C", "-cfg/my.cfg"}, "cfg/my.cfg", "lower"},
      // A spelling that does not exist finds one of the others.
      {{"C", "Cfg/My.Cfg"}, "Cfg/My.Cfg", "upper"},
      {{"C"}, "Tarnwick.cfg", "default"},
      {{"C", "TARNWICK.CFG"}, "TARNWICK.CFG", "capitals"},
  };
  // The report repeats the name from the command line, without its prefix, and not the name found
  // on disk. "Cfg/My.Cfg" is therefore reported in that spelling although the user name shows that
  // CFG/MY.CFG was read. The user name is what proves which file was opened.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = bbs.Run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::vector<std::string> lines = Screen(r);
    EXPECT_TRUE(Has(lines, "Checking setup file " + c.name + " for correctness!")) << r.out;
    EXPECT_TRUE(Has(lines, "Defined User Name: " + c.user)) << r.out;
  }
}

// Letters count in either case, and with "-", "/" or no prefix. L alone starts no job, so its run
// shows the usage text.
TEST(EndToEnd, ModeLettersAndPrefixes) {
  struct Case {
    std::vector<std::string> args;
    const char* shows;  // the line that tells which job ran
  } cases[] = {
      {{"P"}, "Reading Setup File Tarnwick.cfg"},
      {{"u"}, "Reading Setup File Tarnwick.cfg"},
      {{"/u"}, "Reading Setup File Tarnwick.cfg"},
      {{"-U"}, "Reading Setup File Tarnwick.cfg"},
      {{"U", "P", "L"}, "Reading Setup File Tarnwick.cfg"},
      {{"c", "U"}, "Reading Setup File Tarnwick.cfg"},  // C counts only alone
      {{"-c"}, "Checking setup file Tarnwick.cfg for correctness!"},
      {{"L"}, "Usage:"},
  };
  for (const auto& c : cases) {
    // Each case gets a BBS of its own, because a pack or unpack run may change the files that the
    // next case would start from.
    Bbs bbs;
    bbs.WriteSetup({});
    RunResult r = bbs.Run(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::vector<std::string> lines = Screen(r);
    // The count must be exactly 1, which also shows that "U", "P" and "L" together read the setup
    // file once and not once for each letter.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.shows), 1) << r.out;
    // Both sides are truth values: the line of the check must be there in the cases that expect it
    // and absent in the others. This is what shows that "c" next to "U" starts no check.
    EXPECT_EQ(Has(lines, "Checking setup file Tarnwick.cfg for correctness!"),
              std::string(c.shows).rfind("Checking", 0) == 0);
    EXPECT_EQ(lines.back(), "Tarnwick Done.");
  }
}

// Covers a range, a first message without a last one, and a prefix with the highest number
// accepted, 32767. The next test holds the other side of that limit, 32768.
TEST(EndToEnd, SelectivePackIsAccepted) {
  for (const char* arg : {"P12,10-20", "p12,10", "/P1,1-32767"}) {
    Bbs bbs;
    bbs.WriteSetup({});
    RunResult r = bbs.Run({arg});
    EXPECT_EQ(r.exitCode, 0) << arg << r.out;
    EXPECT_TRUE(Has(Screen(r), "Reading Setup File Tarnwick.cfg")) << arg;
  }
}

// The refused forms are a missing, zero or non-numeric board or message, a "-" with no number
// after it, and a number above 32767. For instance "P5,10-" lacks its last message, and
// "P5,1-32768" is one past the limit.
TEST(EndToEnd, SelectivePackErrorsHaltWithExitOne) {
  for (const char* arg : {"P5", "P0,1", "P,3", "PU", "P5,", "P5,0", "P5,10-", "P32768,1",
                          "P5,40000", "P5,1-32768", "-P5,x"}) {
    Bbs bbs;
    bbs.WriteSetup({});
    // The bad argument stands between two valid ones, so neither a letter before it nor one after
    // it may start a job. The exact list of lines below leaves no room for a "Reading Setup File"
    // line.
    RunResult r = bbs.Run({"U", arg, "C"});
    EXPECT_EQ(r.exitCode, 1) << arg;
    EXPECT_EQ(Screen(r), (std::vector<std::string>{"mem:", "Command Line ERROR -- Tarnwick Halts!!",
                                                   "Tarnwick Done."}))
        << arg;
  }
}

TEST(EndToEnd, SetupFileNamedOnTheCommandLine) {
  Bbs bbs;
  bbs.WriteSetup({});
  WriteFile(bbs.Path("myconf.cfg"), CrLf({"USER_PW x"}));
  WriteFile(bbs.Path("second.cfg"), CrLf({"USER_PW x"}));
  // A file that is really named "-u". With it, "--u" must lead to a setup file and not to an
  // unpack run.
  WriteFile(bbs.Path("-u"), CrLf({"USER_PW x"}));
  struct Case {
    std::vector<std::string> args;
    std::string first;
  } cases[] = {
      // The name as typed.
      {{"C", "myconf.cfg"}, "Checking setup file myconf.cfg for correctness!"},
      {{"myconf.cfg", "second.cfg", "c"}, "Checking setup file second.cfg for correctness!"},
      {{"C", "MYCONF.CFG"}, "Checking setup file MYCONF.CFG for correctness!"},
      // Only one prefix character is removed: --u is the file name -u.
      {{"--u", "c"}, "Checking setup file -u for correctness!"},
      // A host path: its "/" is not taken for a prefix.
      {{"C", bbs.Path("myconf.cfg")},
       "Checking setup file " + bbs.Path("myconf.cfg") + " for correctness!"},
  };
  // Of two setup files on the command line the later one is used, as the row with second.cfg
  // shows. The runs share one BBS, since a check is the only job they start.
  for (const auto& c : cases) {
    RunResult r = bbs.Run(c.args);
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> lines = Screen(r);
    // Guards lines[1]. lines[0] is "mem:", so the line that names the setup file comes second.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], c.first) << r.out;
  }
}

TEST(EndToEnd, PackRunsBeforeUnpackWhateverTheOrder) {
  for (auto args : {std::vector<std::string>{"U", "P"}, std::vector<std::string>{"p", "/u"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Bbs bbs;
    bbs.WriteSetup({});
    RunResult r = bbs.Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::vector<std::string> lines = Screen(r);
    auto packed = std::find(lines.begin(), lines.end(), "Packing Finished.");
    auto unpacked = std::find(lines.begin(), lines.end(), "Unpacking Finished.");
    // Both iterators must point into the list before they are compared. If "Unpacking Finished."
    // were missing, its iterator would be the end of the list and EXPECT_LT would pass for the
    // wrong reason.
    ASSERT_NE(packed, lines.end()) << r.out;
    ASSERT_NE(unpacked, lines.end()) << r.out;
    EXPECT_LT(packed, unpacked) << r.out;
    // One reading of the setup file serves both jobs.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Reading Setup File Tarnwick.cfg"), 1);
  }
}

// The three modes end in the same way: the check too halts here instead of reporting an empty
// setup.
TEST(EndToEnd, AMissingSetupFileHaltsWithExitOne) {
  for (const char* mode : {"P", "U", "C"}) {
    TempDir dir;
    RunResult r = RunTarnwick(dir.path(), {mode});
    EXPECT_EQ(r.exitCode, 1) << mode;
    EXPECT_EQ(Screen(r), (std::vector<std::string>{
                             "mem:", "  Cannot open Tarnwick.cfg as input; Tarnwick halts.",
                             "Tarnwick Done."}))
        << mode;
  }
}

TEST(EndToEnd, EchoMasksThePasswordEverywhere) {
  Bbs bbs;
  bbs.WriteSetup({"LOGFILE", "user_pw   secret  trailing"});
  RunResult r = bbs.Run({"P"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::vector<std::string> lines = Screen(r);
  EXPECT_TRUE(Has(lines, "5: USER_PW ********")) << r.out;
  // The keyword is shown as typed, but the rest of the line, extra spaces and trailing word
  // included, becomes eight asterisks. "secret" has six letters, so the mask does not give away
  // the length either.
  EXPECT_TRUE(Has(lines, "8: user_pw ********")) << r.out;
  EXPECT_EQ(r.out.find("secret"), std::string::npos);
  std::string log = ReadFile(bbs.Path("tarnwick.log"));
  // An empty log would satisfy the two searches below without proving anything.
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(log.find("secret"), std::string::npos);
  EXPECT_EQ(log.find("USER_PW"), std::string::npos);  // the echo never reaches the log
}

TEST(EndToEnd, CommandErrorLinesAlignTheLineNumber) {
  Bbs bbs;
  // Lines 1 to 6 are the standard ones.
  bbs.WriteSetup({"BOGUS", ";", "{", "", "   ", "OUTBOUND:", "ORIGIN 250/x", "EMAIL x"});
  RunResult r = bbs.Run({"U"});
  // A run stops after the setup file's errors, before it touches the BBS.
  EXPECT_EQ(r.exitCode, 1) << r.out;
  std::vector<std::string> lines = Screen(r);
  EXPECT_TRUE(ContainsRun(lines, {"7: BOGUS", "  **  Command error in Tarnwick.cfg at line  7",
                                  "8: ;", "9: {", "10: ", "11:    ", "12: OUTBOUND:",
                                  "  **  Command error in Tarnwick.cfg at line 12",
                                  "13: ORIGIN 250/x",
                                  "  **  Command error in Tarnwick.cfg at line 13", "14: EMAIL x",
                                  "Error: board number 0 not found!",
                                  "  **  Command error in Tarnwick.cfg at line 14",
                                  "  Setup file Tarnwick.cfg has errors; see tarnwick C. Tarnwick halts.",
                                  "Tarnwick Done."}))
      << r.out;
  // Standard error holds the lines that explain the exit code, with LF.
  EXPECT_EQ(r.err, "  **  Command error in Tarnwick.cfg at line  7\n"
                   "  **  Command error in Tarnwick.cfg at line 12\n"
                   "  **  Command error in Tarnwick.cfg at line 13\n"
                   "  **  Command error in Tarnwick.cfg at line 14\n"
                   "  Setup file Tarnwick.cfg has errors; see tarnwick C. Tarnwick halts.\n");
}

TEST(EndToEnd, LogFileAndNoScreen) {
  Bbs bbs;
  bbs.WriteSetup({"BAD1", "LOGFILE", "BAD2", "NOSCREEN", "BAD3"});
  // Two runs in the same directory, so that the log of the second one meets an existing file.
  for (int run = 1; run <= 2; ++run) {
    RunResult r = bbs.Run({"U"});
    EXPECT_EQ(r.exitCode, 1) << r.out;  // the setup file has errors
    std::vector<std::string> lines = Screen(r);
    EXPECT_TRUE(ContainsRun(lines, {"7: BAD1", "  **  Command error in Tarnwick.cfg at line  7",
                                    "8: LOGFILE", "", "9: BAD2",
                                    "  **  Command error in Tarnwick.cfg at line  9",
                                    "10: NOSCREEN", "11: BAD3", "Tarnwick Done."}))
        << r.out;
    // After NOSCREEN the lines go to the file only.
    EXPECT_FALSE(Has(lines, "  **  Command error in Tarnwick.cfg at line 11"));
  }
  std::string log = ReadFile(bbs.Path("tarnwick.log"));
  EXPECT_TRUE(OnlyCrLf(log));
  const std::string head =
      CrLf({"", "  **  Command error in Tarnwick.cfg at line  9",
            "  **  Command error in Tarnwick.cfg at line 11",
            "  Setup file Tarnwick.cfg has errors; see tarnwick C. Tarnwick halts."});
  // The log starts with the empty line that LOGFILE causes; the same empty line follows "8:
  // LOGFILE" on the screen.
  ASSERT_EQ(log.rfind(head, 0), 0u) << log;
  std::vector<std::string> logLines = Lines(log);
  EXPECT_FALSE(Has(logLines, "  **  Command error in Tarnwick.cfg at line  7"));
  // The second run appended its lines after the first run's.
  EXPECT_EQ(log.find(head, 1), head.size()) << log;
}

TEST(EndToEnd, ActivityStampClosesTheSetupFile) {
  Bbs bbs;
  bbs.WriteSetup({});
  RunResult r = bbs.Run({"P"});
  std::vector<std::string> lines = Screen(r);
  EXPECT_TRUE(ContainsRun(lines, {"6: ORIGIN 250/1", "Done Reading Setup File", "", "", "STAMP"}))
      << r.out;
}

TEST(EndToEnd, BoardListAndStartupLines) {
  Bbs bbs;
  bbs.WriteBoardList({"SYSOP NAME Joe", "MESSAGE LINES 60"});
  bbs.WriteSetup({});
  RunResult r = bbs.Run({"U"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  const TestBoard& net = bbs.boards[0];
  const TestBoard& general = bbs.boards[1];
  EXPECT_TRUE(ContainsRun(Screen(r), {"1: QUORB_DIR " + bbs.Path("bbs"), "Parsing QUORBLST.BBS:",
                                      "  Reading 1,X,Netmail," + net.stem,
                                      "  Reading 12,X,General," + general.stem,
                                      "Parsing STARTUP.BBS:", "  Reading SYSOP NAME Joe",
                                      "  Reading MESSAGE LINES 60", "  Continuing with Setup file...",
                                      "2: USERS_DIR " + bbs.Path("bbs")}))
      << r.out;
}

// After NOSETUP the echo of the following lines stops as well, so the error about board 99 comes
// right after "1: NOSETUP". Unlike NOSCREEN, it leaves the error messages on the screen. An
// unknown board does not change the exit code of an unpack run.
TEST(EndToEnd, NoSetupFirstHidesTheBoardListLines) {
  Bbs bbs;
  bbs.WriteSetupRaw(CrLf({"NOSETUP", "QUORB_DIR " + bbs.Path("bbs"), "USERS_DIR " + bbs.Path("bbs"),
                          "INBOUND in", "OUTBOUND out", "USER_PW secret", "EMAIL 99"}));
  RunResult r = bbs.Run({"U"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::vector<std::string> lines = Screen(r);
  EXPECT_TRUE(ContainsRun(lines, {"mem:", "Reading Setup File Tarnwick.cfg", "1: NOSETUP",
                                  "Error: board number 99 not found!", "Done Reading Setup File"}))
      << r.out;
  EXPECT_FALSE(Has(lines, "Parsing QUORBLST.BBS:"));
}

// The file name is joined with the kind of slash the directory already uses: "nobbs" gets "/",
// "C:\NOBBS" gets a backslash, and "lonely\" ends in one and gets no second.
TEST(EndToEnd, BoardListHalts) {
  struct Case {
    std::string quorbDir;
    bool withList;
    std::string message;
  } cases[] = {
      {"nobbs", false, "  ERROR: Cannot open nobbs/quorblst.bbs as input; Tarnwick halts!"},
      {"C:\\NOBBS", false, "  ERROR: Cannot open C:\\NOBBS\\quorblst.bbs as input; Tarnwick halts!"},
      {"lonely\\", true, "  ERROR: Cannot open lonely\\startup.bbs as input; Tarnwick halts!"},
  };
  for (const auto& c : cases) {
    Bbs bbs;
    // Only the board list is put there, without startup.bbs, so the run gets past the first file
    // and halts at the second. The file is stored in capitals under a host path, while the setup
    // names it with a backslash.
    if (c.withList) WriteFile(bbs.Path("lonely/QUORBLST.BBS"), CrLf({"1,X,A,/a"}));
    bbs.WriteSetupRaw(CrLf({"USER_PW secret", "QUORB_DIR " + c.quorbDir, "OUTBOUND out"}));
    RunResult r = bbs.Run({"P"});
    EXPECT_EQ(r.exitCode, 1) << c.quorbDir;
    std::vector<std::string> lines = Screen(r);
    // Makes the index below valid; size() - 2 on a list of one line would wrap around to a huge
    // number.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2], c.message) << r.out;
    EXPECT_EQ(lines.back(), "Tarnwick Done.");
    EXPECT_FALSE(Has(lines, "3: OUTBOUND out"));
  }
}

// EMAIL, and AREA with an address, halt when no board list has been read yet; AREA without an
// address goes through. Once a list is there, an unknown board only gives a message and the run
// ends with 0. A number too large for a board, such as 70000, is reported as board 0.
TEST(EndToEnd, PackListErrors) {
  // Lines 1 to 4 are these; the case's lines follow from line 5 on.
  const std::vector<std::string> head = {"USER_PW secret", "USERS_DIR bbs", "INBOUND in",
                                         "OUTBOUND out"};
  struct Case {
    std::vector<std::string> lines;
    int exitCode;
    std::vector<std::string> shows;
  } cases[] = {
      {{"EMAIL 1", "QUORB_DIR bbs"}, 1,
       {"5: EMAIL 1", "ERROR: No Board List Present; Tarnwick halts!", "Tarnwick Done."}},
      {{"AREA 12 FIDO 250/1", "QUORB_DIR bbs"}, 1,
       {"5: AREA 12 FIDO 250/1", "ERROR: No Board List Present; Tarnwick halts!", "Tarnwick Done."}},
      {{"AREA 12 FIDO", "QUORB_DIR bbs"}, 0, {"5: AREA 12 FIDO", "6: QUORB_DIR bbs"}},
      {{"QUORB_DIR bbs", "EMAIL 99", "EMAIL 1"}, 0,
       {"  Continuing with Setup file...", "6: EMAIL 99", "Error: board number 99 not found!",
        "7: EMAIL 1", "Done Reading Setup File"}},
      {{"QUORB_DIR bbs", "AREA 99 FIDO 250/1 2", "AREA 12 FIDO 250/1"}, 0,
       {"6: AREA 99 FIDO 250/1 2", "Error: board number 99 not found!", "7: AREA 12 FIDO 250/1",
        "Done Reading Setup File"}},
      {{"QUORB_DIR bbs", "AREA 70000 FIDO 1/1"}, 0,
       {"6: AREA 70000 FIDO 1/1", "Error: board number 0 not found!", "Done Reading Setup File"}},
  };
  for (const auto& c : cases) {
    Bbs bbs;
    // A fresh copy for each case, so that the lines of one case do not pile up in the next.
    std::vector<std::string> lines = head;
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    bbs.WriteSetupRaw(CrLf(lines));
    RunResult r = bbs.Run({"P"});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.lines[0] << r.out;
    EXPECT_TRUE(ContainsRun(Screen(r), c.shows)) << r.out;
  }
}

// A later QUORB_DIR adds to the boards already known instead of replacing them: board 1 from the
// first list is still found, and only 31, which is in neither, is an error. For a number in both
// lists the first one counts, so board 12 stays "General" and "Shadowed" is never used.
TEST(EndToEnd, ASecondQuorbDirAddsItsBoards) {
  Bbs bbs;
  const std::string home = bbs.Path("bbs2/msg/home"), shadowed = bbs.Path("bbs2/msg/shadowed");
  // Both boards get their three files, so no message about missing files can mix with the lines
  // expected below.
  for (const std::string& stem : {home, shadowed})
    for (const char* ext : {".lin", ".mes", ".ptr"})
      WriteFile(stem + ext, std::string(ext) == ".ptr" ? std::string(4, '\0') : std::string());
  WriteFile(bbs.Path("bbs2/quorblst.bbs"),
            CrLf({"30,X,Second Home," + home, "12,X,Shadowed," + shadowed}));
  WriteFile(bbs.Path("bbs2/startup.bbs"), CrLf({"MESSAGE LINES 50"}));
  bbs.WriteSetup({"QUORB_DIR bbs2", "AREA 30 SECOND 250/3", "AREA 12 GENERAL 250/4", "EMAIL 1",
                  "EMAIL 31"});
  RunResult r = bbs.Run({"P"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::vector<std::string> lines = Screen(r);
  EXPECT_TRUE(ContainsRun(lines, {"7: QUORB_DIR bbs2", "Parsing QUORBLST.BBS:",
                                  "  Reading 30,X,Second Home," + home,
                                  "  Reading 12,X,Shadowed," + shadowed,
                                  "Parsing STARTUP.BBS:", "  Reading MESSAGE LINES 50",
                                  "  Continuing with Setup file...", "8: AREA 30 SECOND 250/3",
                                  "9: AREA 12 GENERAL 250/4", "10: EMAIL 1", "11: EMAIL 31",
                                  "Error: board number 31 not found!", "Done Reading Setup File"}))
      << r.out;

  // The check knows the boards of both lists, as the pack run does.
  bbs.WriteSetup({"QUORB_DIR bbs2", "AREA 30 SECOND", "AREA 12 GENERAL", "EMAIL 1"});
  // The check resolves the numbers by the same rule: 30 comes from the second list, and 12 and 1
  // from the first.
  r = bbs.Run({"C"});
  EXPECT_TRUE(ContainsRun(Screen(r), {"Quorb Dir: bbs2 - Area Exists!",
                                      "Defined Message Area: 30 -> Quorb Area: Second Home",
                                      "Defined Message Area: 12 -> Quorb Area: General",
                                      "Defined EMAIL Area: 1 -> Quorb Area: Netmail"}))
      << r.out;
}

// A missing password is no command error: the setup file is read to its end and the stamp is
// printed before the run halts. The users file has to stay as it was.
TEST(EndToEnd, PackOrUnpackWithoutPasswordHalts) {
  for (const char* mode : {"P", "U"}) {
    Bbs bbs;
    std::string users = ReadFile(bbs.Path("bbs/users.bbs"));
    bbs.WriteSetupRaw(CrLf({"QUORB_DIR " + bbs.Path("bbs"), "USERS_DIR " + bbs.Path("bbs")}));
    RunResult r = bbs.Run({mode});
    EXPECT_EQ(r.exitCode, 1) << mode;
    std::vector<std::string> lines = Screen(r);
    EXPECT_TRUE(ContainsRun(lines, {"Done Reading Setup File", "", "", "STAMP"})) << r.out;
    ASSERT_GE(lines.size(), 2u);
    // Only the keyword is looked for in the line before "Tarnwick Done.", so the wording of the
    // message is free to change.
    EXPECT_NE(lines[lines.size() - 2].find("USER_PW"), std::string::npos) << r.out;
    EXPECT_EQ(lines.back(), "Tarnwick Done.");
    EXPECT_EQ(ReadFile(bbs.Path("bbs/users.bbs")), users);
  }
}

// With no USERS_DIR line the users file is expected next to the setup file, where the run starts.
// The packer is its second record and so User 1.
TEST(EndToEnd, UsersDirectoryDefaultsToTheCurrentDirectory) {
  Bbs bbs;
  WriteFile(bbs.Path("users.bbs"), UserRecord({"Sysop", "x"}) + UserRecord({"Tarnwick", "secret"}));
  bbs.WriteSetupRaw(CrLf({"QUORB_DIR bbs", "INBOUND in", "OUTBOUND out", "USER_PW secret"}));
  RunResult r = bbs.Run({"U"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(Has(Screen(r), "Proceeding as User 1.")) << r.out;
}

TEST(EndToEnd, CheckReportsASampleSetupFileLineByLine) {
  Bbs bbs;
  // Made with capitals while the setup file says "mail/out/". The directory must be found all the
  // same and be reported in the spelling of the setup file.
  MakeDirs(bbs.Path("Mail/Out"));
  // The line numbers in the report count from the first line here, comments and empty lines
  // included, which puts "ORIGIN 250/x" at 10 and "OUTBOUND: wrong" at 22. Adding or removing a
  // line above these changes the expected text below.
  bbs.WriteSetupRaw(CrLf({
      "{ Tarnwick setup for the test BBS",
      "QUORB_DIR bbs/",
      "USERS_DIR bbs",
      "OUTBOUND mail/out/",
      "INBOUND C:\\NOSUCH\\IN\\",
      "",
      "AREA 12 FIDO_CHAT 250/12 13",
      "AREA 99 NOWHERE 250/1",
      "EMAIL 1",
      "ORIGIN 250/x",
      "ORIGIN 250/1",
      "ORIG_TEXT \"The Test BBS\" in Testville",
      "NAME John Smith:Jack Smith.",
      "USER_NAME Fido Packer",
      "USER_PW secret",
      "; switches",
      "NO_USAGECOUNT",
      "STRIP_SEENBY",
      "MESSAGE_THREADS",
      "NO_PROPERNAMES",
      "NOSETUP",
      "OUTBOUND: wrong",
  }));
  RunResult r = bbs.Run({"c"});
  // Several lines here are problems on their own: the inbound directory, board 99, and the two
  // command errors.
  EXPECT_EQ(r.exitCode, 1);  // the report shows problems
  // The whole screen is compared, so a line that reports nothing, such as a switch or a comment,
  // must really stay silent. Error #2 goes with a known keyword whose value is bad, #1 with an
  // unknown keyword. The bad address is still reported, as 250/0, before its error. USER_NAME
  // keeps only its first word, and the full stop after "Jack Smith" is dropped.
  EXPECT_EQ(Screen(r), (std::vector<std::string>{
                           "mem:",
                           "Checking setup file Tarnwick.cfg for correctness!",
                           "Quorb Dir: bbs/ - Area Exists!",
                           "Quorb Users.BBS Dir: bbs - Area Exists!",
                           "Outbound Dir: mail/out/ - Area Exists!",
                           "Inbound Dir: C:\\NOSUCH\\IN\\ - Area Does NOT exist!!!",
                           "Defined Message Area: 12 -> Quorb Area: General",
                           "Defined Message Area: 99 -> Quorb Area: INVALID!!!!",
                           "Defined EMAIL Area: 1 -> Quorb Area: Netmail",
                           "Defined Origin Address: 250/0",
                           "  **  Command error #2 in Tarnwick.cfg at line 10",
                           "Defined Origin Address: 250/1",
                           "Origin Text: The Test BBS",
                           "User Name: John Smith changed to: Jack Smith",
                           "Defined User Name: Fido",
                           "Defined User Password: ********",
                           "  **  Command error #1 in Tarnwick.cfg at line 22",
                           "Done Reading Setup File",
                           "",
                           "",
                           "STAMP",
                           "mem:",
                           "Tarnwick Done.",
                       }))
      << r.out;
  EXPECT_EQ(r.out.find("secret"), std::string::npos);
}

TEST(EndToEnd, CheckReportsAMissingPasswordAndWritesTheLog) {
  Bbs bbs;
  // LOGFILE comes before NOSCREEN, so the empty line it causes still reaches the screen as well as
  // the log. From the second line on, the report goes to the log only.
  bbs.WriteSetupRaw(CrLf({"LOGFILE", "NOSCREEN", "QUORB_DIR bbs", "EMAIL 12"}));
  RunResult r = bbs.Run({"C"});
  EXPECT_EQ(r.exitCode, 1);  // no password
  EXPECT_EQ(Screen(r), (std::vector<std::string>{"mem:",
                                                 "Checking setup file Tarnwick.cfg for correctness!",
                                                 "", "mem:", "Tarnwick Done."}));
  std::string log = ReadFile(bbs.Path("tarnwick.log"));
  EXPECT_TRUE(OnlyCrLf(log));
  std::vector<std::string> lines = Lines(log);
  // The count guards both begin() + 7 and lines[7] below.
  ASSERT_EQ(lines.size(), 8u) << log;
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7),
            (std::vector<std::string>{
                "", "Quorb Dir: bbs - Area Exists!", "Defined EMAIL Area: 12 -> Quorb Area: General",
                "  **  No USER_PW password for the packer user in Tarnwick.cfg; pack and unpack runs "
                "halt!",
                "Done Reading Setup File", "", ""}));
  // The log is split with Lines and not passed through Screen, so the stamp is still in its full
  // form and is checked here on its own.
  EXPECT_TRUE(HasForm(lines[7], kStamp)) << lines[7];
}

// The first two rows are the clean cases and the other three add one problem each to them. The
// check is stricter than a pack run: an unknown board gives exit code 1 here, but 0 in a pack run
// with the board list present.
TEST(EndToEnd, CheckExitsZeroOnlyWhenTheReportShowsNoProblem) {
  struct Case {
    std::vector<std::string> extra;
    int exitCode;
    std::string shows;
  } cases[] = {
      {{}, 0, "Defined Origin Address: 250/1"},
      {{"AREA 12 FIDO_CHAT 250/20", "EMAIL 1"}, 0, "Defined EMAIL Area: 1 -> Quorb Area: Netmail"},
      {{"AREA 13 NOPE"}, 1, "Defined Message Area: 13 -> Quorb Area: INVALID!!!!"},
      {{"OUTBOUND nosuch"}, 1, "Outbound Dir: nosuch - Area Does NOT exist!!!"},
      {{"BOGUS"}, 1, "  **  Command error #1 in Tarnwick.cfg at line  7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    Bbs bbs;
    bbs.WriteSetup(c.extra);
    RunResult r = bbs.Run({"C"});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    EXPECT_TRUE(Has(Screen(r), c.shows)) << r.out;
  }
  // A board whose files are gone.
  Bbs bbs;
  bbs.WriteSetup({"AREA 12 FIDO_CHAT 250/20"});
  // Only one of the board's files is removed. The board is still in the list, so its area line
  // stays as usual and the loss is reported on a line of its own. If the removal failed, that line
  // would be missing and the test would fail.
  std::remove((bbs.boards[1].stem + ".ptr").c_str());
  RunResult r = bbs.Run({"C"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(ContainsRun(Screen(r), {"Defined Message Area: 12 -> Quorb Area: General",
                                      "  **  Files of board 12 missing: " + bbs.boards[1].stem +
                                          ".ptr"}))
      << r.out;
}

TEST(EndToEnd, TheDefaultDirectoriesOfADeepCurrentDirectoryAreNotCut) {
  // The current directory is more than 80 characters long, and its first
  // 80 name a directory of another BBS tree: cut there, the users and
  // outbound directories would lead into that tree.
  TempDir top;
  const std::string other = top.path() + "/";
  // Leaves room for the directory name built next. With 20 characters here the name gets 80 - 20 -
  // 1 = 59 letters, and the slash makes it 80. The subtraction is unsigned, so a path of 80 or
  // more would wrap around.
  ASSERT_LT(other.size(), 70u) << other;
  const std::string otherTree = other + std::string(80 - other.size() - 1, 'a') + "/";
  ASSERT_EQ(otherTree.size(), 80u);
  // 23 characters more than the 80 of otherTree, so 103 in all. The cut would fall exactly after
  // the slash before "sub".
  const std::string deep = otherTree + "sub/dir/of/the/real/bbs";
  // This users file already holds the packer with the right password, so a run led here by a cut
  // path would go through without an error. Only the comparisons at the end would tell.
  const std::string otherUsers = UserRecord({"Sysop", "x"}) + UserRecord({"Tarnwick", "secret"});
  WriteFile(otherTree + "users.bbs", otherUsers);

  // The real BBS: everything relative to its directory, the users file and
  // the packets in the directory itself (no USERS_DIR, no OUTBOUND).
  WriteFile(deep + "/bbs/quorblst.bbs", CrLf({"1,X,Chat,bbs/msg/chat"}));
  WriteFile(deep + "/bbs/startup.bbs", CrLf({"MESSAGE LINES 40"}));
  TestHeader h;
  h.from = "SYSOP";
  h.to = "ALL";
  h.subject = "Deep";
  // The message has a single line of text, record 0 of chat.lin.
  h.lastLine = 0;
  WriteFile(deep + "/bbs/msg/chat.mes", HeaderRecordBytes(h));
  WriteFile(deep + "/bbs/msg/chat.lin", LineRecordBytes("from deep down"));
  WriteFile(deep + "/bbs/msg/chat.ptr", "");
  // Sysop alone, with no packer, unlike in the other tree. The run has to add the packer to this
  // file, which shows in its size afterwards.
  WriteFile(deep + "/users.bbs", UserRecord({"Sysop", "x"}));
  WriteFile(deep + "/Tarnwick.cfg",
            CrLf({"QUORB_DIR bbs", "USER_PW secret", "ORIGIN 250/1", "AREA 1 FIDO_CHAT 250/14"}));

  RunResult r = RunTarnwick(deep, {"P"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::vector<std::string> lines = Screen(r);
  EXPECT_TRUE(Has(lines, "  User file " + deep + "/users.bbs updated successfully.")) << r.out;
  // The name is the address 250/14 in hexadecimal, four digits for each part: 250 is 00FA and 14
  // is 000E.
  EXPECT_TRUE(Has(lines, "  Writing " + deep + "/00FA000E.out")) << r.out;
  EXPECT_TRUE(PathExists(deep + "/00FA000E.out"));
  // A user record takes 184 bytes. The file had one before the run and must have two now.
  EXPECT_EQ(ReadFile(deep + "/users.bbs").size(), 2 * 184u);  // the packer was created here
  // The other tree is as it was.
  EXPECT_EQ(ReadFile(otherTree + "users.bbs"), otherUsers);
  EXPECT_FALSE(PathExists(otherTree + "00FA000E.out"));
  EXPECT_FALSE(PathExists(otherTree + "tarnwick.lck"));
  EXPECT_FALSE(PathExists(other + "00FA000E.out"));

  // The check reads the board list of the current directory in full too.
  WriteFile(deep + "/quorblst.bbs", CrLf({"7,X,Here,bbs/msg/chat"}));
  // A second setup file with no QUORB_DIR line, so the check has to look for quorblst.bbs in the
  // current directory. Board 7 is only in that list; the one in deep/bbs has board 1.
  WriteFile(deep + "/check.cfg", CrLf({"USER_PW secret", "AREA 7 HERE"}));
  RunResult check = RunTarnwick(deep, {"C", "check.cfg"});
  EXPECT_EQ(check.exitCode, 0) << check.out;
  EXPECT_TRUE(Has(Screen(check), "Defined Message Area: 7 -> Quorb Area: Here")) << check.out;
}

}  // namespace
}  // namespace tarnwick::testing
