#include "bbsfiles/area_files.h"

#include "config/run_context.h"

namespace tarnwick::bbs {

std::string ResolveAreaFile(RunContext&, std::string_view, std::string_view, uint16_t&) {
  return {};
}

}  // namespace tarnwick::bbs
