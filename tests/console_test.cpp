// The screen: code page 437 shown as UTF-8 on a terminal, and a screen that
// goes away ending the run cleanly instead of killing it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "program/main_sequence.h"
#include "platform/host_file_system.h"
#include "run/run_context.h"
#include "platform/console.h"
#include "platform/dos_errors.h"
#include "support/bbs_tree.h"
#include "support/fake_services.h"
#include "support/fixtures.h"

namespace tarnwick::testing {
namespace {

TEST(Console, CodePageGlyphsBecomeUtf8SoNoByteActsAsAControlSequence) {
  EXPECT_EQ(platform::Cp437ToUtf8("A\x01\x1b\x9a"), "A\u263A\u2190\u00DC");
  EXPECT_EQ(platform::Cp437ToUtf8(std::string("\0\x7f\xff", 3)), " \u2302\u00A0");
}

TEST(Console, AClosedScreenEndsTheRunWithAWriteErrorNotASignal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // nobody reads the screen
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::execl(TARNWICK_BINARY, TARNWICK_BINARY, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 101);
}

// The lines logged for a message reach the screen before anything of the
// message is stored: a screen that refuses them ends the run with nothing
// of that message in its board.
TEST(Console, AScreenThatRefusesAMessagesLinesStopsTheRunBeforeItIsStored) {
  BbsTree tree;
  TestBoard chat = tree.AddBoard(1, "chat");
  tree.WriteBoardList();
  tree.WriteUsers({{"SYSOP", "x"}, {"Tarnwick", "secret"}});
  tree.WriteSetup({"AREA 1 FIDO_CHAT 250/14"});
  TestPackedMessage m;
  m.text = "AREA:FIDO_CHAT\rHello\r";
  WriteFile(tree.Path("in/one.pkt"), PacketBytes(250, 14, 250, 1, {m, m}));

  FakeServices services;
  services.writeError = platform::kDiskWriteError;
  services.failFrom = "  --Fr: ";
  platform::HostFileSystem ctxFiles;
  RunContext ctx(services, ctxFiles);
  EXPECT_EQ(program::RunProgram(ctx, {"U", tree.Path("Tarnwick.cfg")}), platform::kDiskWriteError);
  EXPECT_EQ(ReadFile(chat.stem + ".lin"), "");
  EXPECT_EQ(ReadFile(chat.stem + ".mes"), "");
  EXPECT_NE(services.screen.find("Proceeding to"), std::string::npos) << services.screen;

  // The same through the binary with a screen that takes nothing at all.
  const std::string script = "exec '" + std::string(TARNWICK_BINARY) + "' U > /dev/full";
  EXPECT_EQ(RunProgram(tree.root(), "/bin/sh", {"-c", script}).exitCode, 101);
  EXPECT_EQ(ReadFile(chat.stem + ".lin"), "");
  EXPECT_EQ(ReadFile(chat.stem + ".mes"), "");
}

// The same for the pack run: the lines of a message reach the screen
// before anything of it is written, so a screen that refuses those of the
// second message ends the run with the first sent and marked, and nothing
// of the second in any packet.
TEST(Console, AScreenThatRefusesAMessagesLinesStopsThePackRunBeforeItIsWritten) {
  BbsTree tree;
  TestBoard chat = tree.AddBoard(1, "chat");
  tree.WriteBoardList();
  tree.WriteUsers({{"SYSOP", "x"}, {"Tarnwick", "secret"}});
  tree.WriteSetup({"AREA 1 FIDO_CHAT 250/14 15 260/3"});
  tree.SetPointer(chat, 1, 0);
  for (const char* subject : {"One", "Two", "Three"}) {
    TestHeader h;
    h.subject = subject;
    tree.AddMessage(chat, h, {"Hello"});
  }

  FakeServices services;
  services.writeError = platform::kDiskWriteError;
  services.failFrom = "  Packing Message 2";
  platform::HostFileSystem ctxFiles;
  RunContext ctx(services, ctxFiles);
  EXPECT_EQ(program::RunProgram(ctx, {"P", tree.Path("Tarnwick.cfg")}), platform::kDiskWriteError);
  EXPECT_NE(services.screen.find("  Packing Message 1\r\n"), std::string::npos) << services.screen;
  EXPECT_EQ(services.screen.find("  Packing Message 2"), std::string::npos) << services.screen;
  for (const char* name : {"00FA000E.out", "00FA000F.out", "01040003.out"}) {
    SCOPED_TRACE(name);
    ParsedPacket p = ParsePacket(ReadFile(tree.Path(std::string("out/") + name)));
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_EQ(p.messages[0].subject, "One");
    EXPECT_TRUE(p.endsWithEndOfPacket);
    EXPECT_FALSE(PathExists(tree.Path("out/" + std::string(name).substr(0, 8) + ".bsy")));
  }
  const std::vector<TestHeader> headers = tree.Headers(chat);
  EXPECT_EQ(headers[0].received, 1);
  EXPECT_EQ(headers[1].received, 0);
  EXPECT_EQ(tree.Pointer(chat, 1), 1);
}

}  // namespace
}  // namespace tarnwick::testing
