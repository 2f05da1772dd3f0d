/*
 * Finds and cuts blank-separated words by positions counted from 1, with 0 standing for no such
 * word; cutting a range rests on two position searches.
 */
#include "config/words.h"

namespace tarnwick::config {

std::size_t WordCount(std::string_view text) {
  std::size_t count = 0;
  bool inWord = false;
  for (char c : text) {
    if (c == ' ') {
      inWord = false;
    } else if (!inWord) {
      inWord = true;
      ++count;
    }
  }
  return count;
}

std::size_t WordStart(std::size_t start, std::size_t n, std::string_view text) {
  if (text.empty() || n == 0 || start == 0 || start > text.size()) return 0;
  std::size_t found = 0;
  for (std::size_t i = start; i <= text.size(); ++i) {
    if (text[i - 1] == ' ') continue;
    // Testing i == start first keeps text[i - 2] from reading before the text when i is 1.
    if (i == start || text[i - 2] == ' ') {
      if (++found == n) return i;
    }
  }
  return 0;
}

std::string ExtractWords(std::size_t first, std::size_t count, std::string_view text) {
  if (text.empty()) return {};
  std::size_t c = WordStart(1, first, text);
  if (c == 0) return {};
  // The word at c counts as the first, so word count + 1 is the one after the range: for words 1
  // and 2 of "a bc  d", d is 7 and is trimmed back to 4.
  std::size_t d = WordStart(c, count + 1, text);
  if (d != 0) {
    --d;
    while (d > c && text[d - 1] == ' ') --d;
  } else {
    d = text.size();
  }
  return std::string(text.substr(c - 1, d - c + 1));
}

std::string LeftPart(std::size_t n, std::string_view text) {
  return std::string(text.substr(0, n));
}

std::string RightPart(std::size_t n, std::string_view text) {
  if (n >= text.size()) return std::string(text);
  return std::string(text.substr(text.size() - n));
}

}  // namespace tarnwick::config
