#include "threading/threading.h"

#include "config/run_context.h"

namespace tarnwick::threading {

void BuildMessageThreads(RunContext& ctx) { ctx.touchedBoards.clear(); }

std::string NormaliseSubject(std::string_view subject) { return std::string(subject); }

std::string StripChar(std::string_view text, char, char) { return std::string(text); }

}  // namespace tarnwick::threading
