#include "platform/services.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/dos_errors.h"

namespace tarnwick::platform {

CalendarDate HostServices::Today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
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

uint64_t HostServices::FreeMemory() {
  // MemAvailable is what the kernel can give without swapping.
  if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    unsigned long long kb = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
        found = true;
        break;
      }
    }
    std::fclose(f);
    if (found) return kb * 1024ull;
  }
  long pages = ::sysconf(_SC_AVPHYS_PAGES);
  long size = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && size > 0) return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
  return 0;
}

int HostServices::WriteOut(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return DosErrorFromErrno(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return kOk;
}

bool HostServices::OutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace tarnwick::platform
