#include "config/board_list_file.h"

#include "platform/files.h"
#include "platform/text.h"

namespace tarnwick::config {
namespace {

// Cuts the text before the first "," off the line, with the comma; with no
// comma the field is empty and the line stays as it is.
bool CutField(std::string& line, std::string& field) {
  std::size_t comma = line.find(',');
  if (comma == std::string::npos) {
    field.clear();
    return false;
  }
  field = line.substr(0, comma);
  line.erase(0, comma + 1);
  return true;
}

}  // namespace

BoardListLine SplitBoardListLine(std::string_view line, BoardListRule rule) {
  BoardListLine entry;
  entry.text = std::string(line);
  switch (rule) {
    case BoardListRule::kRun: {
      std::size_t pos = 1;
      entry.number = platform::TextToNumber16(platform::NextToken(line, ',', pos)).value;
      platform::NextToken(line, ',', pos);
      entry.name = platform::NextToken(line, ',', pos);
      entry.stem = platform::NextToken(line, ',', pos);
      break;
    }
    case BoardListRule::kCheck: {
      std::string rest(line);
      std::string field;
      CutField(rest, field);
      entry.number = platform::TextToNumber16(field).value;
      CutField(rest, field);  // second field, not used
      // The stem is what follows the comma after the name.
      if (CutField(rest, entry.name)) entry.stem = rest;
      entry.name = platform::Cap(entry.name, 50);
      break;
    }
  }
  return entry;
}

std::vector<BoardListLine> ReadBoardListLines(platform::TextReader& file, BoardListRule rule) {
  const std::size_t lineLength = rule == BoardListRule::kRun ? kRunBoardListLine : 255;
  std::vector<BoardListLine> lines;
  while (!platform::AtEnd(file)) {
    std::string line = platform::ReadLine(file, lineLength);
    if (line.empty() && rule == BoardListRule::kCheck) continue;
    lines.push_back(SplitBoardListLine(line, rule));
  }
  return lines;
}

}  // namespace tarnwick::config
