// The screen: code page 437 shown as UTF-8 on a terminal, and a screen that
// goes away ending the run cleanly instead of killing it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/console.h"
#include "support/bbs_tree.h"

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

}  // namespace
}  // namespace tarnwick::testing
