// The host's services besides its files (file_system.h): the clock, the
// screen and the free-memory figure. HostServices is the real one; tests
// replace it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// A calendar date as the DOS clock gives it.
struct CalendarDate {
  int year = 1980;  // four digits
  int month = 1;    // 1..12
  int day = 1;      // 1..31
};

// A time of day with hundredths of a second.
struct ClockTime {
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

// Services of the host that a run uses and a test fixes.
class Services {
 public:
  virtual ~Services() = default;
  // Today's date.
  virtual CalendarDate Today() = 0;
  // The time of day, read after the date where both are needed.
  virtual ClockTime Now() = 0;
  // Waits about this many milliseconds (between two tries of a lock).
  virtual void Pause(int milliseconds) = 0;
  // Memory available to the program, in bytes.
  virtual uint64_t FreeMemory() = 0;
  // Writes bytes to standard output as they are; returns a DOS error.
  virtual int WriteOut(std::string_view bytes) = 0;
  // Writes bytes to standard error as they are; a failure is dropped (there
  // is nowhere left to report it).
  virtual void WriteErr(std::string_view bytes) = 0;
  // True when standard output is a terminal.
  virtual bool OutputIsTerminal() = 0;
  // What tells this boot of the machine from the others (empty when the
  // host does not say): a run that finds another than the run before it,
  // which did not end, knows that the machine was restarted in between, and
  // the power may have failed.
  virtual std::string BootId() = 0;
  // How many files the program may hold open at once.
  virtual std::size_t OpenFileLimit() { return 1024; }
};

// The host's clock, memory and standard output.
class HostServices final : public Services {
 public:
  CalendarDate Today() override;
  ClockTime Now() override;
  void Pause(int milliseconds) override;
  uint64_t FreeMemory() override;
  int WriteOut(std::string_view bytes) override;
  void WriteErr(std::string_view bytes) override;
  bool OutputIsTerminal() override;
  std::string BootId() override;
  std::size_t OpenFileLimit() override;
};

}  // namespace tarnwick::platform
