// The character set a message names in its CHRS kludge line
// ("\x01CHRS: LATIN-1 2"), and what the FidoNet identifiers written there
// stand for. The board stores code page 437; platform/charset_converter.h
// converts a message's text into it from the set named here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::formats {

// A message's CHRS line: "\x01CHRS: <identifier> <level>".
struct Chrs {
  std::string identifier;  // as written: "LATIN-1"
  int level = 0;           // 0 when the line gives no number
};

// The first CHRS line (or one spelled "CHARSET") among the lines of a packed
// message's text, wherever it stands among the kludge lines; nothing when
// there is none or its identifier is empty. Blanks around the identifier
// and the level are skipped, the keyword is taken in any case, and nothing
// after the text's NUL is read.
std::optional<Chrs> ChrsOf(std::string_view text);

// glibc iconv's name of the character set a CHRS identifier stands for
// ("LATIN-1" gives "ISO-8859-1", "CP866" gives "IBM866"), the identifier
// taken in any case; nothing for one not known here, which the import
// takes as code page 437.
std::optional<std::string_view> IconvNameOf(std::string_view identifier);

// True when the identifier stands for code page 437 itself (CP437, IBMPC):
// its text is stored as it is.
bool IsCodePage437(std::string_view identifier);

}  // namespace tarnwick::formats
