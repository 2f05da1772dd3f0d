// The setup check (mode C): reports what every setup line defines and
// whether the directories and boards it names exist.
#pragma once

#include <string_view>

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::config {

// Reads SetupFileName and writes the report through the log writer.
void CheckSetupFile(RunContext& ctx);

// True when the directory can be made the current directory; the current
// directory is restored afterwards. An empty path exists.
bool DirectoryExists(RunContext& ctx, std::string_view path);

}  // namespace tarnwick::config
