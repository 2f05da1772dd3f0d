#include "threading/threading.h"
#include "platform/host_file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "run/run_context.h"
#include "run/stop.h"
#include "support/bbs_tree.h"
#include "support/fake_services.h"
#include "support/fixtures.h"

namespace tarnwick::threading {
namespace {

using testing::FakeServices;
using testing::HeaderRecordBytes;
using testing::Lines;
using testing::ParseHeader;
using testing::ReadFile;
using testing::TempDir;
using testing::TestHeader;
using testing::WriteFile;

// NextReply and ReplyTo of one header.
using Link = std::pair<uint16_t, uint16_t>;

// Headers with the given subjects and otherwise ordinary contents.
std::vector<TestHeader> WithSubjects(const std::vector<std::string>& subjects) {
  std::vector<TestHeader> out;
  for (const auto& s : subjects) {
    TestHeader h;
    h.from = "JOHN DOE";
    h.to = "ALL";
    h.subject = s;
    h.readCount = 3;
    h.reserved1 = 0x1234;
    out.push_back(h);
  }
  return out;
}

// Writes a board's three files; the line and pointer files stay empty.
void WriteBoard(const std::string& stem, const std::vector<TestHeader>& headers) {
  std::string mes;
  mes.reserve(headers.size() * 153);
  for (const auto& h : headers) mes += HeaderRecordBytes(h);
  WriteFile(stem + ".lin", "");
  WriteFile(stem + ".mes", mes);
  WriteFile(stem + ".ptr", "");
}

// NextReply and ReplyTo of every header of the board.
std::vector<Link> Links(const std::string& stem) {
  std::string mes = ReadFile(stem + ".mes");
  std::vector<Link> out;
  for (std::size_t at = 0; at + 153 <= mes.size(); at += 153) {
    TestHeader h = ParseHeader(mes.substr(at, 153));
    out.emplace_back(h.nextReply, h.replyTo);
  }
  return out;
}

// The header file's bytes with the two link words of every record zeroed.
std::string WithoutLinks(std::string mes) {
  for (std::size_t at = 0; at + 153 <= mes.size(); at += 153)
    for (std::size_t off : {96, 97, 145, 146}) mes[at + off] = 0;
  return mes;
}

// A run context on fake services that has touched the given boards.
struct Threading {
  FakeServices services;
  platform::HostFileSystem ctxFiles;
  RunContext ctx{services, ctxFiles};
  bbs::TouchedBoards touched;
  explicit Threading(std::vector<bbs::TouchedBoard> boards) { touched.list = std::move(boards); }
  std::vector<std::string> Screen() const { return Lines(services.screen); }
};

// Threads one board whose new messages start at `firstNew` and returns its
// links afterwards; checks that nothing but the links changed.
std::vector<Link> Thread(const std::vector<TestHeader>& headers, uint32_t firstNew,
                         bool locking = false) {
  TempDir dir;
  std::string stem = dir / "CHAT";
  WriteBoard(stem, headers);
  std::string before = ReadFile(stem + ".mes");
  Threading run({{stem, firstNew}});
  run.ctx.cfg.fileLocking = locking;
  BuildMessageThreads(run.ctx, run.touched);
  EXPECT_TRUE(run.touched.list.empty());
  EXPECT_TRUE(WithoutLinks(ReadFile(stem + ".mes")) == WithoutLinks(before));
  return Links(stem);
}

// The links of a board as written, with changes at 1-based message numbers.
std::vector<Link> LinksOf(const std::vector<TestHeader>& headers,
                          const std::vector<std::pair<int, Link>>& changes = {}) {
  std::vector<Link> out;
  for (const auto& h : headers) out.emplace_back(h.nextReply, h.replyTo);
  for (const auto& [number, link] : changes) out[static_cast<std::size_t>(number - 1)] = link;
  return out;
}

class ChainExample : public ::testing::TestWithParam<bool> {};

TEST_P(ChainExample, NewRepliesChainToTheNewestEarlierMessage) {
  // Messages 1..10 are earlier, 5 has the subject; 11, 12 and 13 are new.
  std::vector<std::string> subjects;
  for (int n = 1; n <= 10; ++n) subjects.push_back(n == 5 ? "HELLO" : "Topic " + std::to_string(n));
  subjects.insert(subjects.end(), {"Hello", "Re: Hello", "RE:hello"});
  auto headers = WithSubjects(subjects);
  headers[12].nextReply = 7;  // 13 keeps whatever NextReply it had
  EXPECT_EQ(Thread(headers, 10, GetParam()),
            LinksOf(headers, {{5, {11, 0}}, {11, {12, 5}}, {12, {13, 11}}, {13, {7, 12}}}));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutLocking, ChainExample, ::testing::Bool());

TEST(ThreadBoard, KeepsEveryOtherByteOfTheRecords) {
  // Bytes past the end of the texts are not significant, but they are the
  // BBS's: threading writes back exactly what it read, links aside.
  TempDir dir;
  std::string stem = dir / "CHAT";
  WriteBoard(stem, WithSubjects({"Hello", "Other", "Re: Hello"}));
  std::string mes = ReadFile(stem + ".mes");
  for (std::size_t at = 0; at < mes.size(); at += 153) {
    mes[at + 30] = '\xEE';   // inside From, after the name
    mes[at + 140] = '\xEE';  // inside Subject, after the text
  }
  WriteFile(stem + ".mes", mes);
  Threading run({{stem, 2}});
  BuildMessageThreads(run.ctx, run.touched);
  std::string after = ReadFile(stem + ".mes");
  EXPECT_EQ(Links(stem), (std::vector<Link>{{3, 0}, {0, 0}, {0, 1}}));
  EXPECT_TRUE(WithoutLinks(after) == WithoutLinks(mes));
}

TEST(ThreadBoard, SameSubjectOnceBlanksCaseAndReplyPrefixesAreIgnored) {
  struct Case {
    const char* earlier;
    const char* fresh;
    bool same;
  } cases[] = {
      {"Hello World", "HELLOWORLD", true},
      {"Hello", "Hello!", false},
      {"Re: Re: Hello world", "hello world", true},
      {"RE Hello", "Hello", false},
      {"Re:", "", true},
      {"hello", "Re:Re:RE: HELLO", true},
      {"RE: RE:", "  ", true},
      {"Hello.", "Hello", false},
  };
  for (const auto& c : cases) {
    auto headers = WithSubjects({c.earlier, c.fresh});
    auto want = c.same ? LinksOf(headers, {{1, {2, 0}}, {2, {0, 1}}}) : LinksOf(headers);
    EXPECT_EQ(Thread(headers, 1), want) << '"' << c.earlier << "\" / \"" << c.fresh << '"';
  }
}

TEST(ThreadBoard, EmptySubjectsChainWithTheNewestEarlierEmptyOne) {
  // 1 and 2 are empty once normalised (2 is the newest); 4, 5 and 7 are new
  // and empty, 6 is new with a subject of its own.
  auto headers = WithSubjects({"", "Re:", "Other", "", "Re: ", "X", "   "});
  EXPECT_EQ(Thread(headers, 3),
            LinksOf(headers, {{2, {4, 0}}, {4, {5, 2}}, {5, {7, 4}}, {7, {0, 5}}}));
}

TEST(ThreadBoard, SplitMessageAloneKeepsItsChain) {
  std::vector<std::string> subjects;
  for (int n = 1; n <= 10; ++n) subjects.push_back("Topic " + std::to_string(n));
  subjects.insert(subjects.end(), {"A long one", "A long one", "A long one"});
  auto headers = WithSubjects(subjects);
  headers[10].nextReply = 12;
  headers[11].nextReply = 13;
  headers[11].replyTo = 11;
  headers[12].replyTo = 12;
  EXPECT_EQ(Thread(headers, 10), LinksOf(headers));
}

TEST(ThreadBoard, SplitMessageReplyGainsReplyToOnItsFirstPartOnly) {
  auto headers = WithSubjects({"Question", "Re: Question", "Re: Question"});
  headers[1].nextReply = 3;
  headers[2].replyTo = 2;
  EXPECT_EQ(Thread(headers, 1), LinksOf(headers, {{1, {2, 0}}, {2, {3, 1}}}));
}

TEST(ThreadBoard, ASubjectMatchedEarlyLeavesTheOthersSearchedFor) {
  // Zebra is first in list order and finds message 2; Apple is still looked
  // for and finds message 1.
  auto headers = WithSubjects({"Apple", "Zebra", "Apple", "Zebra"});
  EXPECT_EQ(Thread(headers, 2),
            LinksOf(headers, {{1, {3, 0}}, {2, {4, 0}}, {3, {0, 1}}, {4, {0, 2}}}));
}

TEST(ThreadBoard, NewMessagesThatAllDifferAreLeftUnchanged) {
  auto headers = WithSubjects({"One", "Two", "Three", "Four", "Five", "Six"});
  headers[1].nextReply = 9;
  EXPECT_EQ(Thread(headers, 3), LinksOf(headers));
}

TEST(ThreadBoard, BoardWithoutNewMessagesIsLeftUnchanged) {
  auto headers = WithSubjects({"One", "One"});
  EXPECT_EQ(Thread(headers, 2), LinksOf(headers));
}

// The links a board must have after threading: for every subject (the
// kind of each header), the new messages chained in order, the oldest of
// them linked to the newest earlier one.
std::vector<Link> WantedLinks(const std::vector<TestHeader>& headers, const std::vector<int>& kinds,
                              int kindCount, uint32_t firstNew) {
  std::vector<Link> want = LinksOf(headers);
  for (int kind = 0; kind < kindCount; ++kind) {
    std::vector<std::size_t> chain;
    for (std::size_t i = 0; i < headers.size(); ++i)
      if (kinds[i] == kind) {
        if (i < firstNew) chain.clear();  // only the newest earlier one counts
        chain.push_back(i);
      }
    if (!chain.empty() && chain.back() < firstNew) continue;  // no new message
    for (std::size_t k = 0; k + 1 < chain.size(); ++k) {
      want[chain[k]].first = static_cast<uint16_t>(chain[k + 1] + 1);
      want[chain[k + 1]].second = static_cast<uint16_t>(chain[k] + 1);
    }
  }
  return want;
}

TEST(ThreadBoard, RandomBoardsGetTheChainsOfTheirSubjects) {
  // Subjects as stored, with the subject each one stands for.
  const std::pair<const char*, int> spellings[] = {
      {"Hello", 0}, {"Re: hello", 0}, {"HEL LO", 0}, {"Hello!", 1}, {"Re: Hello!", 1},
      {"", 2},      {"Re:", 2},       {"  ", 2},     {"Hi", 3},     {"RE:RE:hi", 3},
  };
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::size_t count = random() % 25;
    uint32_t firstNew = static_cast<uint32_t>(random() % (count + 1));
    std::vector<std::string> subjects;
    std::vector<int> kinds;
    for (std::size_t i = 0; i < count; ++i) {
      const auto& s = spellings[random() % std::size(spellings)];
      subjects.push_back(s.first);
      kinds.push_back(s.second);
    }
    auto headers = WithSubjects(subjects);
    for (auto& h : headers) {
      h.nextReply = static_cast<uint16_t>(random() % 3);
      h.replyTo = static_cast<uint16_t>(random() % 3);
    }
    EXPECT_EQ(Thread(headers, firstNew), WantedLinks(headers, kinds, 4, firstNew))
        << "round " << round;
  }
}

TEST(ThreadBoard, BoardsOfManyBlocksOfHeadersAreThreadedAsRecordByRecord) {
  // Without L the headers are read many at a time; with L one by one.
  // Links cross the blocks in both directions.
  std::mt19937 random(11);
  for (int round = 0; round < 6; ++round) {
    const std::size_t count = 900 + random() % 1400;
    const uint32_t firstNew = static_cast<uint32_t>(random() % (count + 1));
    const int kindCount = 1 + static_cast<int>(random() % 60);
    std::vector<std::string> subjects;
    std::vector<int> kinds;
    for (std::size_t i = 0; i < count; ++i) {
      kinds.push_back(static_cast<int>(random() % static_cast<unsigned>(kindCount)));
      subjects.push_back((random() % 2 ? "Re: topic " : "TOPIC ") + std::to_string(kinds.back()));
    }
    auto headers = WithSubjects(subjects);
    const std::vector<Link> want = WantedLinks(headers, kinds, kindCount, firstNew);
    for (bool locking : {false, true})
      EXPECT_EQ(Thread(headers, firstNew, locking), want) << "round " << round << " L " << locking;
  }
}

TEST(ThreadBoard, BoardBeyond32767Headers) {
  // 40,000 headers; the new ones start at message 32,761 and all differ but
  // for two that share the subject of message 1.
  const uint32_t count = 40000, firstNew = 32760;
  std::vector<std::string> subjects(count);
  for (uint32_t i = 0; i < count; ++i) subjects[i] = "S" + std::to_string(i);
  subjects[0] = "Old topic";
  subjects[32770] = "Old topic";
  subjects[count - 1] = "Re: old topic";
  auto headers = WithSubjects(subjects);
  EXPECT_EQ(Thread(headers, firstNew),
            LinksOf(headers, {{1, {32771, 0}}, {32771, {40000, 1}}, {40000, {0, 32771}}}));
}

TEST(ThreadBoard, HeadersWhoseNumbersDoNotFitTheLinkFieldsAreLeftAlone) {
  // Message numbers above 65,535 cannot be written into NextReply or
  // ReplyTo: messages 65,536 and 65,537 are neither linked nor linked to.
  const uint32_t count = 65537;
  std::vector<std::string> subjects(count);
  for (uint32_t i = 0; i < count; ++i) subjects[i] = "S" + std::to_string(i);
  subjects[0] = subjects[65534] = subjects[65535] = subjects[65536] = "Topic";
  auto headers = WithSubjects(subjects);
  EXPECT_EQ(Thread(headers, 65534), LinksOf(headers, {{1, {65535, 0}}, {65535, {0, 1}}}));
}

TEST(ThreadBoard, SubjectsAreRememberedOnlyWhileMemoryIsLeft) {
  // The newest new message's subject is always remembered; another only
  // while more than 94 bytes are free.
  auto headers = WithSubjects({"A", "B", "A", "B"});
  for (uint64_t free : {94, 95}) {
    TempDir dir;
    std::string stem = dir / "CHAT";
    WriteBoard(stem, headers);
    Threading run({{stem, 2}});
    run.services.freeMemory = free;
    BuildMessageThreads(run.ctx, run.touched);
    auto want = free > 94 ? LinksOf(headers, {{1, {3, 0}}, {2, {4, 0}}, {3, {0, 1}}, {4, {0, 2}}})
                          : LinksOf(headers, {{2, {4, 0}}, {4, {0, 2}}});
    EXPECT_EQ(Links(stem), want) << free << " bytes free";
  }
}

TEST(ThreadBoard, FreeMemoryIsAskedOncePerBoardWhilePlentyIsFree) {
  // 300 subjects, each one remembered: the host is asked when the board's
  // threading starts, and again only when what is left comes near the
  // reserve.
  std::vector<std::string> subjects;
  for (int i = 0; i < 300; ++i) subjects.push_back("Subject " + std::to_string(i));
  auto headers = WithSubjects(subjects);
  for (uint64_t free : {uint64_t{200000}, uint64_t{95}}) {
    TempDir dir;
    std::string a = dir / "A", b = dir / "B";
    WriteBoard(a, headers);
    WriteBoard(b, headers);
    Threading run({{a, 0}, {b, 0}});
    run.services.freeMemory = free;
    BuildMessageThreads(run.ctx, run.touched);
    if (free > 94 + 64 * 1024 + 300 * 200)
      EXPECT_EQ(run.services.freeMemoryAsked, 2);
    else
      EXPECT_GE(run.services.freeMemoryAsked, 2 * 299);
  }
}

TEST(BuildMessageThreads, BoardThatCannotBeOpenedIsSkipped) {
  TempDir dir;
  std::string missing = dir / "GONE", noPointers = dir / "NOPTR", chat = dir / "CHAT";
  auto headers = WithSubjects({"Hello", "Re: Hello"});
  WriteBoard(noPointers, headers);
  ::unlink((noPointers + ".ptr").c_str());
  WriteBoard(chat, headers);
  Threading run({{missing, 1}, {noPointers, 1}, {chat, 1}});
  const std::size_t openBefore = testing::OpenDescriptors();
  BuildMessageThreads(run.ctx, run.touched);
  EXPECT_EQ(run.Screen(), (std::vector<std::string>{
                              "Building Message Threads",
                              "  Error   2 opening " + missing + ".lin as input",
                              "  Error   2 opening " + noPointers + ".ptr as input",
                              "  Threading " + chat,
                          }));
  EXPECT_EQ(Links(noPointers), LinksOf(headers));
  EXPECT_EQ(Links(chat), (std::vector<Link>{{2, 0}, {0, 1}}));
  EXPECT_TRUE(run.touched.list.empty());
  EXPECT_EQ(testing::OpenDescriptors(), openBefore);  // every board closed again
}

TEST(BuildMessageThreads, ThreadsEveryBoardInOrderAndEmptiesTheList) {
  TempDir dir;
  std::string a = dir / "A", b = dir / "B";
  WriteBoard(a, WithSubjects({"X", "x"}));
  WriteBoard(b, WithSubjects({"Y", "Y", "y"}));
  Threading run({{b, 2}, {a, 1}});
  BuildMessageThreads(run.ctx, run.touched);
  EXPECT_EQ(run.Screen(),
            (std::vector<std::string>{"Building Message Threads", "  Threading " + b, "  Threading " + a}));
  EXPECT_EQ(Links(a), (std::vector<Link>{{2, 0}, {0, 1}}));
  EXPECT_EQ(Links(b), (std::vector<Link>{{0, 0}, {3, 0}, {0, 2}}));
  EXPECT_TRUE(run.touched.list.empty());
}

TEST(BuildMessageThreads, WithAnEmptyListOnlyLogsItsLine) {
  Threading run({});
  BuildMessageThreads(run.ctx, run.touched);
  EXPECT_EQ(run.Screen(), (std::vector<std::string>{"Building Message Threads"}));
}

// Holds a write lock on header `index` through a file description of its
// own, as the BBS would.
struct ForeignLock {
  int fd;
  ForeignLock(const std::string& path, uint32_t index) : fd(::open(path.c_str(), O_RDWR)) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(index) * 153;
    fl.l_len = 153;
    EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
  }
  ~ForeignLock() { ::close(fd); }
};

TEST(ThreadBoard, WithLockingEveryHeaderReadIsLocked) {
  // Header 0 is held by another program. A board whose subjects all find
  // their match at message 2 never reads message 1 and is threaded; one
  // whose new subject never matches reads back to message 1 and meets the
  // lock, which ends the run. Without L no lock is asked for at all.
  struct Case {
    std::vector<std::string> subjects;
    bool locking;
    bool stops;
  } cases[] = {
      {{"Old", "Hello", "Re: Hello"}, true, false},
      {{"Old", "Hello", "Something else"}, true, true},
      {{"Old", "Hello", "Something else"}, false, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string stem = dir / "CHAT";
    WriteBoard(stem, WithSubjects(c.subjects));
    ForeignLock held(stem + ".mes", 0);
    Threading run({{stem, 2}});
    run.ctx.cfg.fileLocking = c.locking;
    int exitCode = -1;
    try {
      BuildMessageThreads(run.ctx, run.touched);
    } catch (const RunStopped& stop) {
      exitCode = stop.exitCode;
    }
    EXPECT_EQ(exitCode, c.stops ? 1 : -1) << c.subjects[2] << " locking " << c.locking;
    EXPECT_EQ(run.services.screen.find("Locking Error..Alert sysop!") != std::string::npos, c.stops);
  }
}

TEST(NormaliseSubject, Table) {
  struct Case {
    const char* subject;
    const char* normalised;
  } cases[] = {
      {"Re: Re: Hello world", "HELLOWORLD"},
      {"RE:hello   WORLD", "HELLOWORLD"},
      {"Re: ", ""},
      {"RE Hello", "REHELLO"},
      {"", ""},
      {"   ", ""},
      {"re:re:re:x", "X"},
      {"Hello RE: there", "HELLORE:THERE"},
      {"R E: Hello", "HELLO"},
      {"Re:: Hello", ":HELLO"},
      {"Hello!", "HELLO!"},
      {"\x82t\x82", "\x90T\x90"},  // code page 437 accented letters
  };
  for (const auto& c : cases)
    EXPECT_EQ(NormaliseSubject(c.subject), c.normalised) << '"' << c.subject << '"';
}

TEST(NormaliseSubject, KeepsAtMostFortyCharacters) {
  EXPECT_EQ(NormaliseSubject(std::string(45, 'a')), std::string(40, 'A'));
}

// The text with `c` removed: mode L from the start, R from the end, B from
// both ends, A everywhere (the mode letter in either case); any other mode
// leaves the text as it is.
std::string StripChar(std::string_view text, char mode, char c) {
  bool fromStart = false, fromEnd = false;
  switch (platform::UpperChar(static_cast<unsigned char>(mode))) {
    case 'L': fromStart = true; break;
    case 'R': fromEnd = true; break;
    case 'B': fromStart = fromEnd = true; break;
    case 'A': {
      std::string out(text);
      std::erase(out, c);
      return out;
    }
    default: return std::string(text);
  }
  std::size_t first = 0, last = text.size();
  if (fromStart)
    while (first < last && text[first] == c) ++first;
  if (fromEnd)
    while (last > first && text[last - 1] == c) --last;
  return std::string(text.substr(first, last - first));
}

TEST(StripChar, Modes) {
  struct Case {
    char mode;
    const char* result;
  } cases[] = {
      {'L', "a--b--"}, {'l', "a--b--"}, {'R', "--a--b"}, {'r', "--a--b"},
      {'B', "a--b"},   {'b', "a--b"},   {'A', "ab"},     {'a', "ab"},
      {'X', "--a--b--"}, {' ', "--a--b--"},
  };
  for (const auto& c : cases) EXPECT_EQ(StripChar("--a--b--", c.mode, '-'), c.result) << c.mode;
  EXPECT_EQ(StripChar("----", 'B', '-'), "");
  EXPECT_EQ(StripChar("", 'A', '-'), "");
  EXPECT_EQ(StripChar("Hello world again", 'A', ' '), "Helloworldagain");
}

}  // namespace
}  // namespace tarnwick::threading
