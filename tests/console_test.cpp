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
  tree.WriteSetup({"AREA 1 FIDO_CHAT"});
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

}  // namespace
}  // namespace tarnwick::testing
