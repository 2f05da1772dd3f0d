#include "pack/pack_run.h"

#include "config/run_context.h"

namespace tarnwick::pack {

void PackMessageBases(RunContext&) {}

}  // namespace tarnwick::pack
