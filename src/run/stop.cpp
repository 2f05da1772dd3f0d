#include "run/stop.h"

namespace tarnwick {

void StopRun(int exitCode) { throw RunStopped{exitCode}; }

void CheckIo(int dosError) {
  if (dosError != 0) throw RunStopped{dosError};
}

}  // namespace tarnwick
