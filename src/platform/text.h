// Text helpers shared by every subsystem. Text is a string of code page 437
// bytes held in std::string; no locale or <cctype> function is ever used.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// Upper-cases one byte: a-z and the accented small letters of code page 437.
unsigned char UpperChar(unsigned char c);
// Lower-cases one byte: A-Z and the accented capitals of code page 437.
unsigned char LowerChar(unsigned char c);

// The whole text through UpperChar.
std::string UpperCase(std::string_view text);
// The whole text through LowerChar.
std::string LowerCase(std::string_view text);
// The text itself through UpperChar.
void MakeUpperCase(std::string& text);
// True when UpperCase(text) is `upper`.
bool IsUpperCaseOf(std::string_view upper, std::string_view text);

// Removes leading and trailing bytes with codes 0 to 32.
std::string Trim(std::string_view text);

// Appends a directory separator unless the text is empty or already ends in
// one or in a drive colon. The separator is a backslash when the text holds a
// backslash or starts with a drive ("X:"), otherwise a slash.
std::string AddBackslash(std::string_view text);
// AddBackslash on the text itself.
void AddBackslashTo(std::string& text);

// Appends a directory separator unless the text already ends in one, even
// after a drive colon ("C:" becomes "C:\"); an empty text becomes the root
// ("/"). The separator is chosen as AddBackslash chooses it.
std::string AppendSeparator(std::string_view text);

// True when the last byte is a directory separator ('\' or '/').
bool EndsInSeparator(std::string_view text);

// Returns at most `capacity` leading bytes of the text: how a counted string
// of that capacity stores a longer value.
std::string Cap(std::string_view text, std::size_t capacity);

// Token scanner: skips blanks at `pos` (1-based), collects up to the
// delimiter (skipping {comments} after the first collected byte), steps over
// the delimiter and returns at most 80 collected bytes.
std::string NextToken(std::string_view line, char delimiter, std::size_t& pos);
// NextToken into `out`, whose room is used again.
void NextTokenInto(std::string_view line, char delimiter, std::size_t& pos, std::string& out);

// Result of a text-to-number conversion.
struct Number {
  int32_t value = 0;  // 0 when the conversion failed
  bool ok = false;
};

// Converts "[blanks][+|-](digits|$hexdigits)" to a signed 32-bit number; the
// digits must run to the end of the text.
Number TextToNumber(std::string_view text);

// Converts to a 16-bit unsigned field: a failed conversion or a value
// outside 0..65535 gives {0, false}.
struct Number16 {
  uint16_t value = 0;
  bool ok = false;
};
Number16 TextToNumber16(std::string_view text);

// Decimal text without leading blanks or zeros, "-" before negatives.
std::string NumberText(int64_t value);
// Appends NumberText(value) to `out`.
void AppendNumberText(std::string& out, int64_t value);

// Decimal text right-aligned with blanks to `width` characters.
std::string RightAligned(int64_t value, std::size_t width);

// Decimal text with a leading zero below 10 (always two digits for 0..99).
std::string TwoDigits(int value);

// Upper-case hexadecimal, `digits` wide with leading zeros.
std::string HexDigits(uint32_t value, int digits);
// Appends HexDigits(value, digits) to `out`.
void AppendHexDigits(std::string& out, uint32_t value, int digits);

// The text with every byte below 32 written as a caret and a letter (byte 1
// as "^A", CR as "^M", ESC as "^[") and DEL as "^?", so that it always stays
// on one line and no control character reaches a terminal or a log.
std::string VisibleText(std::string_view bytes);

// Position (1-based) of the first occurrence of `needle`, 0 when absent.
std::size_t Pos(std::string_view needle, std::string_view text);

}  // namespace tarnwick::platform
