/*
 * Answers the Services calls from the Linux system and the C library. The class holds no state:
 * each call asks the system afresh, so no order of calls is needed. WriteOut and WriteErr share
 * one loop that writes until nothing is left.
 */
#include "platform/services.h"

#include <cstdio>

#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <time.h>

#include "platform/dos_errors.h"

namespace tarnwick::platform {

CalendarDate HostServices::Today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  // tm counts years from 1900 and months from 0: 124 and 0 mean January 2024.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

ClockTime HostServices::Now() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::tm tm{};
  std::time_t t = tv.tv_sec;
  ::localtime_r(&t, &tm);
  return {tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(tv.tv_usec / 10000)};
}

void HostServices::Pause(int milliseconds) {
  timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1'000'000L};
  // nanosleep stores the unslept time back into `pause`, so a signal resumes the rest of the wait;
  // any other error ends it.
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

uint64_t HostServices::FreeMemory() {
  // Free and reclaimable buffer memory, from one cheap system call: callers
  // may ask for every message they handle.
  struct sysinfo info {};
  if (::sysinfo(&info) == 0)
    return (static_cast<uint64_t>(info.freeram) + info.bufferram) * info.mem_unit;
  // Second source when sysinfo fails; 0 means that neither gave a figure.
  long pages = ::sysconf(_SC_AVPHYS_PAGES);
  long size = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && size > 0) return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
  return 0;
}

namespace {

// One write may take only part of the bytes, so the loop goes on from `done`. On an error, what
// was written before it stays written.
int WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return DosErrorFromErrno(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return kOk;
}

}  // namespace

int HostServices::WriteOut(std::string_view bytes) { return WriteAll(STDOUT_FILENO, bytes); }

void HostServices::WriteErr(std::string_view bytes) { WriteAll(STDERR_FILENO, bytes); }

bool HostServices::OutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::size_t HostServices::OpenFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  // An unlimited soft limit becomes 1048576, a finite count callers can work with.
  return limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(limit.rlim_cur);
}

std::string HostServices::BootId() {
  std::FILE* f = std::fopen("/proc/sys/kernel/random/boot_id", "r");
  if (!f) return {};
  char text[64] = {};
  const std::size_t got = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  std::string id(text, got);
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

}  // namespace tarnwick::platform
