// Word operations on texts of at most 255 bytes: a word is a run of bytes
// other than the blank; positions count from 1.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::config {

// Number of words in the text.
std::size_t WordCount(std::string_view text);

// Position at which the n-th word begins when scanning from `start`, a new
// word beginning at every non-blank that follows a blank or stands at
// `start`; 0 when there is no such word.
std::size_t WordStart(std::size_t start, std::size_t n, std::string_view text);

// The text from word `first` to the end of word first + count - 1, or to the
// end of the text when no word follows them.
std::string ExtractWords(std::size_t first, std::size_t count, std::string_view text);

// The first n bytes of the text.
std::string LeftPart(std::size_t n, std::string_view text);

// The last n bytes of the text.
std::string RightPart(std::size_t n, std::string_view text);

}  // namespace tarnwick::config
