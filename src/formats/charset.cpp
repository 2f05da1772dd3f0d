#include "formats/charset.h"

#include <charconv>

#include "formats/packet_format.h"
#include "platform/charset_converter.h"
#include "platform/text.h"

namespace tarnwick::formats {
namespace {

// The keywords a CHRS line begins with after its byte 1; CHARSET is the
// older spelling.
constexpr std::string_view kChrsKeywords[] = {"CHRS:", "CHARSET:"};

// The identifiers of FidoNet character sets and glibc iconv's names for
// them. Level 1 names the national 7-bit sets, level 2 the 8-bit code pages
// and ISO sets (IBMPC, +7_FIDO, +7 and MAC are their older names), level 4
// UTF-8. glibc has no Dutch or Swiss 7-bit set, so DUTCH and SWISS are not
// known here.
struct Charset {
  std::string_view identifier;  // in capitals
  std::string_view iconvName;
};
constexpr Charset kCharsets[] = {
    {"ASCII", "ASCII"},
    {"CANADIAN", "ISO646-CA"},
    {"FINNISH", "ISO646-FI"},
    {"FRENCH", "ISO646-FR"},
    {"GERMAN", "ISO646-DE"},
    {"ITALIAN", "ISO646-IT"},
    {"NORWEG", "ISO646-NO"},
    {"PORTU", "ISO646-PT"},
    {"SPANISH", "ISO646-ES"},
    {"SWEDISH", "ISO646-SE"},
    {"UK", "ISO646-GB"},
    {"CP437", platform::kCodePage437},
    {"IBMPC", platform::kCodePage437},
    {"CP850", "IBM850"},
    {"CP852", "IBM852"},
    {"CP848", "IBM848"},
    {"CP866", "IBM866"},
    {"+7_FIDO", "IBM866"},
    {"+7", "IBM866"},
    {"CP1250", "CP1250"},
    {"CP1251", "CP1251"},
    {"CP1252", "CP1252"},
    {"CP10000", "MACINTOSH"},
    {"MAC", "MACINTOSH"},
    {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},
    {"LATIN-1", "ISO-8859-1"},
    {"LATIN-2", "ISO-8859-2"},
    {"LATIN-5", "ISO-8859-9"},
    {"LATIN-9", "ISO-8859-15"},
    {"UTF-8", "UTF-8"},
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsLineEnd(char c) {
  return static_cast<uint8_t>(c) == kCr || static_cast<uint8_t>(c) == kLf;
}

void SkipBlanks(std::string_view& s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
}

// The word at the front of `s`, taken off it.
std::string_view TakeWord(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && !IsBlank(s[n])) ++n;
  const std::string_view word = s.substr(0, n);
  s.remove_prefix(n);
  return word;
}

// What follows the keyword when the line (after its byte 1) is a CHRS line.
std::optional<std::string_view> AfterChrsKeyword(std::string_view line) {
  SkipBlanks(line);
  for (std::string_view keyword : kChrsKeywords)
    if (line.size() >= keyword.size() &&
        platform::IsUpperCaseOf(keyword, line.substr(0, keyword.size())))
      return line.substr(keyword.size());
  return std::nullopt;
}

}  // namespace

std::optional<Chrs> ChrsOf(std::string_view text) {
  // The text read ends at its NUL: only a text cut short has none there.
  if (!text.empty() && text.back() == static_cast<char>(kNul))
    text.remove_suffix(1);
  else
    text = text.substr(0, text.find(static_cast<char>(kNul)));
  for (std::size_t at = text.find(static_cast<char>(kKludge)); at != std::string_view::npos;
       at = text.find(static_cast<char>(kKludge), at + 1)) {
    if (at > 0 && !IsLineEnd(text[at - 1])) continue;  // not at the start of a line
    std::string_view line = text.substr(at + 1);
    std::size_t end = 0;
    while (end < line.size() && !IsLineEnd(line[end])) ++end;
    std::optional<std::string_view> rest = AfterChrsKeyword(line.substr(0, end));
    if (!rest) continue;
    SkipBlanks(*rest);
    const std::string_view identifier = TakeWord(*rest);
    if (identifier.empty()) return std::nullopt;
    SkipBlanks(*rest);
    const std::string_view levelText = TakeWord(*rest);
    int level = 0;
    const char* levelEnd = levelText.data() + levelText.size();
    if (std::from_chars(levelText.data(), levelEnd, level).ptr != levelEnd || level < 0)
      level = 0;
    return Chrs{std::string(identifier), level};
  }
  return std::nullopt;
}

std::optional<std::string_view> IconvNameOf(std::string_view identifier) {
  for (const Charset& c : kCharsets)
    if (platform::IsUpperCaseOf(c.identifier, identifier)) return c.iconvName;
  return std::nullopt;
}

bool IsCodePage437(std::string_view identifier) {
  return IconvNameOf(identifier) == platform::kCodePage437;
}

}  // namespace tarnwick::formats
