/*
 * Byte-wise text helpers for paths, tokens, numbers and screen output. Case changes go through two
 * 256-entry tables built at compile time, which treat each byte as one code page 437 character, so
 * a changed text keeps its length. The functions keep no state between calls; a caller that splits
 * a line carries the position itself. Positions count from 1, in the tokens as in Pos. Most
 * functions that return a string have a partner that works on the caller's string.
 */
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace tarnwick::platform {
namespace {

constexpr std::array<unsigned char, 256> MakeUpperTable() {
  std::array<unsigned char, 256> t{};
  // Every byte starts as itself, so digits, signs and unlisted characters pass through unchanged.
  for (int i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(i);
  for (int i = 'a'; i <= 'z'; ++i) t[i] = static_cast<unsigned char>(i - 32);
  // Accented small letters of code page 437: their capitals where the code
  // page has one, otherwise the plain capital letter.
  constexpr unsigned char pairs[][2] = {
      {129, 154}, {130, 144}, {131, 65}, {132, 142}, {133, 65}, {134, 143},
      {135, 128}, {136, 69},  {137, 69}, {138, 69},  {139, 73}, {140, 73},
      {141, 73},  {145, 146}, {147, 79}, {148, 153}, {149, 79}, {150, 85},
      {151, 85},  {152, 89},  {160, 65}, {161, 73},  {162, 79}, {163, 85},
      {164, 165}, {166, 65},  {167, 79}};
  for (const auto& p : pairs) t[p[0]] = p[1];
  return t;
}

constexpr std::array<unsigned char, 256> MakeLowerTable() {
  std::array<unsigned char, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(i);
  for (int i = 'A'; i <= 'Z'; ++i) t[i] = static_cast<unsigned char>(i + 32);
  // Only true capitals are listed, so lowering does not undo raising: 133 rises to 65 ('A'), which
  // lowers to 97 ('a').
  constexpr unsigned char pairs[][2] = {{128, 135}, {142, 132}, {143, 134},
                                        {144, 130}, {146, 145}, {153, 148},
                                        {154, 129}, {165, 164}};
  for (const auto& p : pairs) t[p[0]] = p[1];
  return t;
}

constexpr auto kUpper = MakeUpperTable();
constexpr auto kLower = MakeLowerTable();

bool IsDecimal(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

unsigned char UpperChar(unsigned char c) { return kUpper[c]; }
unsigned char LowerChar(unsigned char c) { return kLower[c]; }

std::string UpperCase(std::string_view text) {
  std::string out(text);
  MakeUpperCase(out);
  return out;
}

void MakeUpperCase(std::string& text) {
  for (auto& c : text) c = static_cast<char>(kUpper[static_cast<unsigned char>(c)]);
}

// Compares without building a string. `upper` must already be in capitals, since only `text` is
// raised: "abc" against "abc" gives false.
bool IsUpperCaseOf(std::string_view upper, std::string_view text) {
  if (upper.size() != text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (static_cast<char>(kUpper[static_cast<unsigned char>(text[i])]) != upper[i]) return false;
  return true;
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(kLower[static_cast<unsigned char>(c)]);
  return out;
}

// Cuts control characters such as tabs and line ends as well as spaces. The unsigned comparison
// keeps bytes from 128 up, which a signed char would make negative and so cut.
std::string Trim(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  return std::string(text.substr(b, e - b));
}

bool EndsInSeparator(std::string_view text) {
  return !text.empty() && (text.back() == '\\' || text.back() == '/');
}

namespace {
// A backslash anywhere or a colon in second place marks a DOS path: "C:X" gets '\', "a/b" gets
// '/'.
char SeparatorFor(std::string_view text) {
  bool dos = text.find('\\') != std::string_view::npos || (text.size() >= 2 && text[1] == ':');
  return dos ? '\\' : '/';
}
}  // namespace

std::string AddBackslash(std::string_view text) {
  std::string out(text);
  AddBackslashTo(out);
  return out;
}

void AddBackslashTo(std::string& text) {
  // "C:" stays as it is, because a separator would turn the drive's current directory into its
  // root. Empty text stays empty for the same reason.
  if (text.empty() || EndsInSeparator(text) || text.back() == ':') return;
  text.push_back(SeparatorFor(text));
}

std::string AppendSeparator(std::string_view text) {
  // Unlike AddBackslashTo, this always ends in a separator: empty text becomes "/" and "C:"
  // becomes "C:\".
  if (text.empty()) return "/";
  if (EndsInSeparator(text)) return std::string(text);
  std::string out(text);
  out.push_back(SeparatorFor(text));
  return out;
}

std::string Cap(std::string_view text, std::size_t capacity) {
  return std::string(text.substr(0, capacity));
}

std::string NextToken(std::string_view line, char delimiter, std::size_t& pos) {
  std::string result;
  NextTokenInto(line, delimiter, pos, result);
  return result;
}

// `pos` counts from 1 and ends one past the delimiter, ready for the next call. `line` must not
// view into `result`, which is cleared first. With ',' the line "ab{x}c,d" gives "abc" and leaves
// `pos` at 8, on the 'd'.
void NextTokenInto(std::string_view line, char delimiter, std::size_t& pos, std::string& result) {
  result.clear();
  const std::size_t len = line.size();
  while (pos >= 1 && pos <= len && line[pos - 1] == ' ') ++pos;
  while (pos >= 1 && pos <= len && line[pos - 1] != delimiter) {
    // Characters beyond the 80th are dropped but still consumed, so the next token starts in the
    // right place.
    if (result.size() < 80) result.push_back(line[pos - 1]);
    ++pos;
    if (pos <= len && line[pos - 1] == '{') {
      std::size_t close = line.find('}', pos - 1);
      // `close` counts from 0, so adding 2 gives the position after the brace, counted from 1. A
      // delimiter inside the braces does not end the token; an unclosed brace swallows the rest of
      // the line.
      pos = (close == std::string_view::npos) ? len + 1 : close + 2;
    }
  }
  ++pos;
}

// Takes leading spaces, one sign, then decimal digits or '$' and hex digits: "-$10" is -16.
// Anything after the digits, even a space, rejects the whole text.
Number TextToNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  std::size_t digits = 0;
  if (i < text.size() && text[i] == '$') {
    ++i;
    for (; i < text.size(); ++i, ++digits) {
      int h = HexValue(text[i]);
      if (h < 0) return {};
      value = value * 16 + h;
      // Checking after every digit keeps `value` far from overflowing 64 bits. The bound is one
      // above INT32_MAX so that -2147483648 can still pass; the check after the sign is applied
      // rejects the positive one.
      if (value > 0x80000000LL) return {};
    }
  } else {
    for (; i < text.size(); ++i, ++digits) {
      if (!IsDecimal(text[i])) return {};
      value = value * 10 + (text[i] - '0');
      if (value > 0x80000000LL) return {};
    }
  }
  // Catches text with no digits at all, such as "", "-" or "$".
  if (digits == 0) return {};
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return {};
  return {static_cast<int32_t>(value), true};
}

Number16 TextToNumber16(std::string_view text) {
  Number n = TextToNumber(text);
  if (!n.ok || n.value < 0 || n.value > 65535) return {};
  return {static_cast<uint16_t>(n.value), true};
}

std::string NumberText(int64_t value) { return std::to_string(value); }

void AppendNumberText(std::string& out, int64_t value) {
  // The longest 64-bit value takes 20 characters with its sign, so to_chars always has room and
  // its error code needs no check.
  char digits[24];
  const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, r.ptr);
}

std::string RightAligned(int64_t value, std::size_t width) {
  std::string s = std::to_string(value);
  // A number wider than `width` is kept whole, not cut.
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

std::string TwoDigits(int value) {
  std::string s = std::to_string(value);
  // Only 0 to 9 get the zero: 7 gives "07", while -5 and 123 stay as they are.
  if (value >= 0 && value < 10) s.insert(0, 1, '0');
  return s;
}

std::string HexDigits(uint32_t value, int digits) {
  std::string s;
  AppendHexDigits(s, value, digits);
  return s;
}

// Keeps the lowest `digits` hex digits: 0x1234 with 2 gives "34", with 6 "001234". A count of zero
// or less appends nothing.
void AppendHexDigits(std::string& out, uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char text[16];
  const int n = std::clamp(digits, 0, static_cast<int>(sizeof text));
  // Wider than the text: zeros before it, as no digit of the value is left.
  if (digits > n) out.append(static_cast<std::size_t>(digits - n), '0');
  // Filled from the right, as each step takes the lowest four bits.
  for (int i = n - 1; i >= 0; --i) {
    text[i] = kHex[value & 15u];
    value >>= 4;
  }
  out.append(text, static_cast<std::size_t>(n));
}

std::size_t Pos(std::string_view needle, std::string_view text) {
  std::size_t p = text.find(needle);
  // Moves the found index up by one so that 0 can mean "not found"; an empty needle is found at 1.
  return p == std::string_view::npos ? 0 : p + 1;
}

std::string VisibleText(std::string_view bytes) {
  constexpr unsigned char kDelete = 127;
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 32) {
      out.push_back('^');
      // Adding 64 gives the usual caret letter: 27 (escape) becomes "^[" and 10 becomes "^J".
      out.push_back(static_cast<char>(c + 64));
    } else if (c == kDelete) {
      out += "^?";
    } else {
      // Bytes from 128 up pass unchanged, as code page characters.
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace tarnwick::platform
