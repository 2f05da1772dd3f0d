// Threading through whole unpack runs of the built program.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/bbs_tree.h"
#include "support/fixtures.h"

namespace tarnwick::testing {
namespace {

// NextReply and ReplyTo of one header.
using Link = std::pair<uint16_t, uint16_t>;

// One pair per header in board order, so index i holds message i + 1. The tests compare the whole
// list, which makes a stray link on an uninvolved message fail as well.
std::vector<Link> Links(const std::vector<TestHeader>& headers) {
  std::vector<Link> out;
  for (const auto& h : headers) out.emplace_back(h.nextReply, h.replyTo);
  return out;
}

// A BBS with board 1 (CHAT) holding the area FIDO_CHAT, and the earlier
// messages with the given subjects already on it.
struct ChatBbs {
  BbsTree tree;
  TestBoard chat;

  ChatBbs(const std::vector<std::string>& earlierSubjects, bool threads) {
    chat = tree.AddBoard(1, "CHAT");
    tree.WriteBoardList();
    tree.WriteUsers({{"SYSOP", "pw", 0}}, true);
    std::vector<std::string> extra = {"AREA 1 FIDO_CHAT 250/14"};
    // With false, the setup lacks only this line, so the same messages can be run with and without
    // threading.
    if (threads) extra.push_back("MESSAGE_THREADS");
    tree.WriteSetup(extra);
    for (const auto& s : earlierSubjects) {
      TestHeader h;
      h.from = "JANE ROE";
      h.to = "ALL";
      h.subject = s;
      tree.AddMessage(chat, h, {"ORIGIN:250/14 ", "Earlier text"});
    }
  }

  // Puts one packet from 250/14 with echomail of these subjects inbound.
  void Inbound(const std::vector<std::pair<std::string, std::string>>& subjectsAndTexts) {
    std::vector<TestPackedMessage> messages;
    for (const auto& [subject, text] : subjectsAndTexts) {
      TestPackedMessage m;
      m.subject = subject;
      // The area line has to come first and end in its own carriage return. The caller's text must
      // bring the return that ends its last line.
      m.text = "AREA:FIDO_CHAT\r" + text;
      messages.push_back(m);
    }
    // The file name is fixed, so a test that needs two packets runs the program between its two
    // calls.
    WriteFile(tree.Path("in/0000FFFE.PKT"), PacketBytes(250, 14, 250, 1, messages));
  }
};

// Ten earlier subjects, message 5 with HELLO.
std::vector<std::string> TenEarlier() {
  std::vector<std::string> out;
  for (int n = 1; n <= 10; ++n) out.push_back(n == 5 ? "HELLO" : "Topic " + std::to_string(n));
  return out;
}

TEST(ThreadingRun, NewRepliesChainToTheNewestEarlierMessage) {
  // Each argument list gets a BBS of its own, since a run changes the board. Both must give the
  // same links.
  for (const auto& args : std::vector<std::vector<std::string>>{{"U"}, {"U", "L"}}) {
    ChatBbs bbs(TenEarlier(), true);
    bbs.Inbound({{"Hello", "Hi all\r"}, {"Re: Hello", "Hi you\r"}, {"RE:hello", "And you\r"}});
    RunResult r = bbs.tree.Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::vector<Link> want(10, {0, 0});
    // Index 4 is message 5, the HELLO one, whose NextReply now names the first new message, 11.
    want[4] = {11, 0};
    // Message 11 answers 5 and leads to 12, 12 answers 11 and leads to 13, and 13 is the newest,
    // so its NextReply stays 0.
    want.insert(want.end(), {{12, 5}, {13, 11}, {0, 12}});
    EXPECT_EQ(Links(bbs.tree.Headers(bbs.chat)), want) << args.size();
    EXPECT_TRUE(ContainsRun(Lines(r.out), {"  *** End of Messages ***", "Building Message Threads",
                                           "  Threading " + bbs.chat.stem, "Unpacking Finished.",
                                           ""}))
        << r.out;
  }
}

TEST(ThreadingRun, BlanksAndCaseAreIgnoredButPunctuationIsNot) {
  ChatBbs bbs({"HELLOWORLD", "Hello"}, true);
  // "Hello World" becomes message 3 and matches HELLOWORLD in message 1. "Hello!" keeps its
  // exclamation mark, so message 4 does not match "Hello" in message 2.
  bbs.Inbound({{"Hello World", "One\r"}, {"Hello!", "Two\r"}});
  RunResult r = bbs.tree.Run({"U"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(Links(bbs.tree.Headers(bbs.chat)),
            (std::vector<Link>{{3, 0}, {0, 0}, {0, 1}, {0, 0}}));
}

TEST(ThreadingRun, EmptySubjectsChainTogether) {
  ChatBbs bbs({"", "Something"}, true);
  // "Re:" without its prefix is empty, so message 3 answers message 1, and the empty message 4
  // answers 3. Message 2 has a subject and stays out of the chain.
  bbs.Inbound({{"Re:", "One\r"}, {"", "Two\r"}});
  RunResult r = bbs.tree.Run({"U"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(Links(bbs.tree.Headers(bbs.chat)),
            (std::vector<Link>{{3, 0}, {0, 0}, {4, 1}, {0, 3}}));
}

TEST(ThreadingRun, SplitMessageAloneKeepsItsChain) {
  // 100 text lines with 40 lines a message: three parts, 11, 12 and 13.
  ChatBbs bbs(TenEarlier(), true);
  std::string text;
  for (int n = 1; n <= 100; ++n) text += "Line " + std::to_string(n) + "\r";
  bbs.Inbound({{"A long one", text}});
  RunResult r = bbs.tree.Run({"U"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::vector<Link> want(10, {0, 0});
  // The parts hold 40, 40 and 20 lines. They are linked to each other, but part 11 keeps ReplyTo 0
  // because no earlier message has this subject.
  want.insert(want.end(), {{12, 0}, {13, 11}, {0, 12}});
  EXPECT_EQ(Links(bbs.tree.Headers(bbs.chat)), want);
}

TEST(ThreadingRun, WithoutMessageThreadsNothingIsLinked) {
  ChatBbs bbs(TenEarlier(), false);
  // Replaces the constructor's setup to add the log file, still without MESSAGE_THREADS.
  bbs.tree.WriteSetup({"AREA 1 FIDO_CHAT 250/14", "LOGFILE"});
  bbs.Inbound({{"Hello", "Hi all\r"}, {"Re: Hello", "Hi you\r"}, {"RE:hello", "And you\r"}});
  RunResult r = bbs.tree.Run({"U"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  auto headers = bbs.tree.Headers(bbs.chat);
  // Ten earlier and three new headers show that the packet was unpacked, so missing links cannot
  // come from missing messages.
  ASSERT_EQ(headers.size(), 13u);
  EXPECT_EQ(Links(headers), std::vector<Link>(13, {0, 0}));
  EXPECT_EQ(r.out.find("Building Message Threads"), std::string::npos);
  EXPECT_EQ(r.out.find("  Threading "), std::string::npos);
  std::string log = ReadFile(bbs.tree.Path("tarnwick.log"));
  // Shows that the log was written at all; otherwise the absence checked next would prove nothing.
  EXPECT_NE(log.find("Unpacking Finished."), std::string::npos);
  EXPECT_EQ(log.find("Building Message Threads"), std::string::npos);
}

TEST(ThreadingRun, AnAnswerIsLinkedToTheMessageItsReplyNamesBeforeTheSubjectRule) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"U"}, {"U", "L"}}) {
    SCOPED_TRACE(args.size());
    ChatBbs bbs(TenEarlier(), true);
    // These become messages 11 and 12. Their subjects match nothing, so only the second run can
    // link them.
    bbs.Inbound({{"First post", "\x01MSGID: 2:250/14 0000abcd\rHi all\r"},
                 {"Other", "\x01MSGID: 2:250/14 0000abce\rx\r"}});
    ASSERT_EQ(bbs.tree.Run(args).exitCode, 0);
    // A later run: an answer under another subject, one by subject alone,
    // and one whose REPLY names a message the board does not hold.
    bbs.Inbound({{"Something else", "\x01MSGID: 2:250/14 0000abcf\r\x01REPLY: 2:250/14 0000abcd\rYes\r"},
                 {"Re: Other", "y\r"},
                 {"Re: Hello", "\x01REPLY: 2:250/14 deadbeef\rz\r"}});
    RunResult r = bbs.tree.Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::vector<Link> want(10, {0, 0});
    want[4] = {15, 0};
    // Message 13 goes to 11 by its REPLY although the subjects differ, and 14 goes to 12 by
    // subject. The REPLY of 15 finds nothing, so its subject decides and links it to message 5.
    want.insert(want.end(), {{13, 0}, {14, 0}, {0, 11}, {0, 12}, {0, 5}});
    EXPECT_EQ(Links(bbs.tree.Headers(bbs.chat)), want);
  }
}

}  // namespace
}  // namespace tarnwick::testing
