#include "run/stop.h"

#include "platform/files.h"
#include "platform/text.h"

namespace tarnwick {

void StopRun(int exitCode) { throw RunStopped{exitCode, {}}; }

void StopRun(int exitCode, std::string line) { throw RunStopped{exitCode, std::move(line)}; }

std::string FailureLine(int dosError, std::string_view what) {
  return "  Error " + platform::NumberText(dosError) + " " + std::string(what) +
         "; Tarnwick halts!";
}

void CheckIo(int dosError, std::string_view what) {
  if (dosError != 0) throw RunStopped{dosError, FailureLine(dosError, what)};
}

void CheckFileIo(int dosError, const platform::File& file, std::string_view doing) {
  if (dosError == 0) return;
  std::string what(doing);
  what += ' ';
  what += file.hostPath.empty() ? std::string("a file") : file.hostPath;
  throw RunStopped{dosError, FailureLine(dosError, what)};
}

}  // namespace tarnwick
