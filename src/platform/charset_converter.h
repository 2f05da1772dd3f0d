// Text from other character sets put into code page 437, the board's, by
// the host's iconv (glibc). iconv loads the tables of most character sets
// from the host's gconv modules when a set is first asked for, so whether a
// set can be converted is known only on the host that runs the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {

// glibc iconv's name of code page 437.
inline constexpr std::string_view kCodePage437 = "IBM437";

// Converts texts into code page 437, keeping one iconv descriptor per
// source character set for as long as it lives.
class CodePage437Converter {
 public:
  CodePage437Converter() = default;
  ~CodePage437Converter();
  CodePage437Converter(const CodePage437Converter&) = delete;
  CodePage437Converter& operator=(const CodePage437Converter&) = delete;

  // Puts `text`, in the character set iconv names `charset` ("UTF-8",
  // "ISO-8859-1"), into `out` (whose room is used again) as code page 437.
  // A character code page 437 lacks becomes what iconv transliterates it
  // to, or "?"; an invalid byte sequence becomes one "?", and the rest of
  // the text is converted. The bytes 0 to 31 come out as they went in. A
  // text of bytes below 128 only is copied as it is when the set agrees
  // with ASCII there. False when iconv cannot convert from the set on this
  // host: `out` then holds the text as it is.
  bool Convert(std::string_view charset, std::string_view text, std::string& out);

 private:
  struct Source {
    std::string charset;
    void* descriptor = nullptr;  // iconv_t; null when iconv cannot convert from the set
    bool agreesWithAscii = false;  // bytes 0 to 127 convert to themselves
    bool utf8 = false;
  };
  // The source for `charset`, opened when first asked for.
  Source& SourceOf(std::string_view charset);

  std::vector<Source> sources_;
};

}  // namespace tarnwick::platform
