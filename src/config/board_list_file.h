// The lines of a board list file (quorblst.bbs) split into their fields:
// "number,<unused>,name,stem". Pack and unpack runs and the setup check read
// the fields each by a rule of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {
struct TextReader;
}

namespace tarnwick::config {

// The characters of a board list line that pack and unpack runs read.
inline constexpr std::size_t kRunBoardListLine = 80;

enum class BoardListRule {
  // Pack and unpack runs: lines cut to 80 characters, every line an entry
  // (an empty one too); fields by the token scanner with "," as delimiter,
  // so blanks before a field are skipped and {comments} left out.
  kRun,
  // The setup check: lines cut to 255 characters, empty lines skipped;
  // fields cut at the commas exactly, blanks kept. A field that no comma
  // follows is empty, and the fields after it are taken from the same text.
  // The name is cut to 50 characters.
  kCheck,
};

// One line of the board list and its fields.
struct BoardListLine {
  std::string text;    // the line as read
  uint16_t number = 0; // first field; 0 when it is not a number fitting 16 bits
  std::string name;    // third field
  std::string stem;    // fourth field: the path of the board's files, no extension
};

// Splits one line by the rule.
BoardListLine SplitBoardListLine(std::string_view line, BoardListRule rule);

// Reads the open board list to its end by the rule.
std::vector<BoardListLine> ReadBoardListLines(platform::TextReader& file, BoardListRule rule);

}  // namespace tarnwick::config
