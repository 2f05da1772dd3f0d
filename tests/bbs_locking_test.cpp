// Record locks: the bytes a record lock covers, unlocking, and the stop on a
// lock that another holder refuses.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "formats/message_records.h"
#include "platform/host_file_system.h"
#include "run/run_context.h"
#include "run/stop.h"
#include "locking/locking.h"
#include "support/bbs_tree.h"
#include "support/fake_services.h"

namespace tarnwick::locking {
namespace {

using testing::FakeServices;
using testing::TempDir;
using formats::kHeaderRecordSize;

// A second open of the same file: its own open file description, so it
// sees the locks of the first as another holder would.
struct Observer {
  int fd = -1;
  explicit Observer(const std::string& path) : fd(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
  ~Observer() {
    if (fd >= 0) ::close(fd);
  }
  // True when a write lock of the one byte at `offset` would conflict.
  bool Locked(uint32_t offset) const {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = 1;
    EXPECT_EQ(::fcntl(fd, F_OFD_GETLK, &fl), 0);
    return fl.l_type != F_UNLCK;
  }
  // Takes a write lock on the region, as another program would.
  bool Hold(uint32_t offset, uint32_t length) const {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
  }
};

struct LockFixture : ::testing::Test {
  TempDir dir;
  FakeServices fake;
  platform::HostFileSystem ctxFiles;
  RunContext ctx{fake, ctxFiles};
  platform::File file;
  std::string path = dir / "board.mes";

  void SetUp() override {
    testing::WriteFile(path, std::string(200 * 1024, '\0'));
    ASSERT_EQ(platform::OpenReadWrite(ctx.disk, path, file), 0);
    ctx.cfg.fileLocking = true;
  }
  void TearDown() override { platform::Close(file); }
};

TEST_F(LockFixture, RecordLockCoversExactlyTheRecordEvenPast64K) {
  Observer other(path);
  // Header 300 begins at 45,900, past the signed 16-bit range; header 500 at
  // 76,500, past 64 KB.
  for (uint32_t n : {300u, 500u}) {
    SCOPED_TRACE(n);
    const uint32_t start = n * kHeaderRecordSize;
    const uint32_t end = start + kHeaderRecordSize;
    RegionLock lock = RegionLock::Record(ctx, file, n, kHeaderRecordSize);
    EXPECT_FALSE(other.Locked(start - 1));
    EXPECT_TRUE(other.Locked(start));
    EXPECT_TRUE(other.Locked(end - 1));
    EXPECT_FALSE(other.Locked(end));
    if (start > 65535) {
      EXPECT_FALSE(other.Locked(start % 65536));  // not cut to 16 bits
    }

    lock.Release();
    EXPECT_FALSE(other.Locked(start));
    EXPECT_FALSE(other.Locked(end - 1));

    // Locking the same region again succeeds.
    RegionLock again = RegionLock::Record(ctx, file, n, kHeaderRecordSize);
    EXPECT_TRUE(other.Locked(start));
    again.Release();
  }
}

TEST_F(LockFixture, LockSurvivesTheClosingOfAnotherDescriptorOfTheFile) {
  Observer other(path);
  LockRegion(ctx, file, 1000, 10);
  platform::File second;
  ASSERT_EQ(platform::OpenReadWrite(ctx.disk, path, second), 0);
  platform::Close(second);
  EXPECT_TRUE(other.Locked(1005));
  UnlockRegion(ctx, file, 1000, 10);
  EXPECT_FALSE(other.Locked(1005));
}

TEST_F(LockFixture, WithoutLockingNoLockIsTaken) {
  Observer other(path);
  ASSERT_TRUE(other.Hold(0, 153));
  ctx.cfg.fileLocking = false;
  RegionLock lock = RegionLock::Record(ctx, file, 0, kHeaderRecordSize);  // refused if made
  lock.Release();
  EXPECT_EQ(fake.screen, "");
}

TEST_F(LockFixture, RefusedLockEndsTheRunWithTheLockingMessage) {
  Observer other(path);
  ASSERT_TRUE(other.Hold(300 * 153, 153));
  // On a terminal too the message stands on a line of its own.
  ctx.console.terminal = true;
  try {
    RegionLock lock = RegionLock::Record(ctx, file, 300, kHeaderRecordSize);
    FAIL() << "the lock was granted";
  } catch (const RunStopped& stop) {
    EXPECT_EQ(stop.exitCode, 1);
  }
  EXPECT_EQ(fake.screen, "\r\nLocking Error..Alert sysop!\r\n");
}

TEST_F(LockFixture, LockOfAClosedFileEndsTheRun) {
  platform::Close(file);
  EXPECT_THROW(LockRegion(ctx, file, 0, 1), RunStopped);
  EXPECT_EQ(fake.screen, "\r\nLocking Error..Alert sysop!\r\n");
}

}  // namespace
}  // namespace tarnwick::locking
