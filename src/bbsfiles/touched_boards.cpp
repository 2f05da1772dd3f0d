/*
 * Looks boards up by stem through a hash index over the list; a returned pointer or reference
 * holds only until a board is added, which may move the entries.
 */
#include "bbsfiles/touched_boards.h"

namespace tarnwick::bbs {

TouchedBoard* FindTouched(TouchedBoards& boards, const std::string& stem) {
  std::vector<TouchedBoard>& list = boards.list;
  auto& index = boards.index;
  if (index.size() != list.size()) {
    index.clear();
    for (std::size_t i = 0; i < list.size(); ++i) index.try_emplace(list[i].areaFileName, i);
  }
  const auto it = index.find(stem);
  // Equal sizes do not prove that index and list agree, so the place is checked too.
  if (it == index.end() || it->second >= list.size() || list[it->second].areaFileName != stem)
    return nullptr;
  return &list[it->second];
}

TouchedBoard& NoteTouched(TouchedBoards& boards, const std::string& stem, uint32_t headers) {
  if (TouchedBoard* known = FindTouched(boards, stem)) return *known;
  // Taken before the push, the size is the new entry's place: 2 for a third board.
  boards.index[stem] = boards.list.size();
  boards.list.push_back({stem, headers});
  return boards.list.back();
}

}  // namespace tarnwick::bbs
