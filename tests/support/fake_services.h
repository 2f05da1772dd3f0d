// Services with a fixed clock, a fixed free-memory figure and a captured
// screen, for unit tests that run the program's functions in-process.
#pragma once

#include <string>

#include "platform/services.h"

namespace tarnwick::testing {

class FakeServices final : public platform::Services {
 public:
  platform::CalendarDate date{1995, 3, 7};
  platform::ClockTime time{14, 5, 9, 37};
  uint64_t freeMemory = 200000;
  std::string screen;  // every byte written to standard output
  int writeError = 0;  // DOS error that every screen write returns
  // With writeError: only writes that hold this text fail, and every write
  // after the first of them.
  std::string failFrom;

  platform::CalendarDate Today() override { return date; }
  platform::ClockTime Now() override { return time; }
  // Pauses are counted, not waited for.
  int pausedMilliseconds = 0;
  void Pause(int milliseconds) override { pausedMilliseconds += milliseconds; }
  int freeMemoryAsked = 0;  // how often the free memory was asked for
  uint64_t FreeMemory() override {
    ++freeMemoryAsked;
    return freeMemory;
  }
  int WriteOut(std::string_view bytes) override {
    if (writeError && !failFrom.empty() && bytes.find(failFrom) != std::string_view::npos)
      failFrom.clear();
    if (writeError && failFrom.empty()) return writeError;
    screen.append(bytes);
    return 0;
  }
  std::string errors;  // every byte written to standard error
  void WriteErr(std::string_view bytes) override { errors.append(bytes); }
  bool OutputIsTerminal() override { return false; }
  std::string bootId = "boot 1";
  std::string BootId() override { return bootId; }
};

}  // namespace tarnwick::testing
