// Message threading: links the new messages of an unpack run into reply
// chains by subject.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::threading {

// Threads every board of the touched boards and empties the list.
void BuildMessageThreads(RunContext& ctx);

// The subject without blanks, upper-cased, without leading "RE:" prefixes.
std::string NormaliseSubject(std::string_view subject);

// The text with `c` removed: mode L from the start, R from the end, B from
// both ends, A everywhere (the mode letter in either case).
std::string StripChar(std::string_view text, char mode, char c);

}  // namespace tarnwick::threading
