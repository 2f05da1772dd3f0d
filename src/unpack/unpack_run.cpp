#include "unpack/unpack_run.h"

#include "config/run_context.h"

namespace tarnwick::unpack {

void UnpackMailPackets(RunContext&) {}

}  // namespace tarnwick::unpack
