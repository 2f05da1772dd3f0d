// Character sets: the CHRS line found among a message's kludge lines, the
// identifiers named by it, and text converted from them into code page 437
// by the host's iconv. The converted bytes are those glibc gives in the C
// locale, which the program runs in.
#include "formats/charset.h"
#include "platform/charset_converter.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace tarnwick::formats {
namespace {

using platform::CodePage437Converter;
using namespace std::string_literals;

// ChrsOf on a copy of `text` in memory of exactly its size, so that a
// read past its end is caught by the address sanitizer.
std::optional<Chrs> ChrsOfExactCopy(const std::string& text) {
  auto bytes = std::make_unique<char[]>(text.size());
  std::copy(text.begin(), text.end(), bytes.get());
  return ChrsOf(std::string_view(bytes.get(), text.size()));
}

TEST(Chrs, FoundAmongTheKludgeLines) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> identifier;  // none when no CHRS line counts
    int level = 0;
  };
  const Case cases[] = {
      {"after the AREA line", "AREA:FIDO_CHAT\r\x01MSGID: 2:250/14 1a2b\r\x01" "CHRS: LATIN-1 2\rHallo\r",
       "LATIN-1", 2},
      {"before the AREA line", "\x01" "CHRS: UTF-8 4\rAREA:FIDO_CHAT\rHallo\r", "UTF-8", 4},
      {"among other kludges", "\x01MSGID: 1:2/3 4\r\x01PID: X\r\x01" "CHRS: CP866 2\r\x01TZUTC: 0100\rtext",
       "CP866", 2},
      {"older spelling", "\x01" "CHARSET: KOI8-R 2\rtext", "KOI8-R", 2},
      {"keyword in small letters", "\x01" "chrs: utf-8 4\r", "utf-8", 4},
      {"no blank, no level", "\x01" "CHRS:IBMPC\rtext", "IBMPC", 0},
      {"blanks and tabs around", "\x01 CHRS: \t CP850 \t 2 \rtext", "CP850", 2},
      {"level not a number", "\x01" "CHRS: CP437 two\r", "CP437", 0},
      {"last line without CR", "AREA:X\r\x01" "CHRS: LATIN-1 2", "LATIN-1", 2},
      {"lines ending in LF", "AREA:X\n\x01" "CHRS: CP1251 2\ntext\n", "CP1251", 2},
      {"only the first counts", "\x01" "CHRS: CP866 2\r\x01" "CHRS: UTF-8 4\r", "CP866", 2},
      {"none", "AREA:X\r\x01MSGID: 1:2/3 4\rHallo\r", std::nullopt},
      {"in the text, not a kludge line", "AREA:X\rCHRS: LATIN-1 2\r", std::nullopt},
      {"byte 1 inside a line", "Hallo \x01" "CHRS: LATIN-1 2\r", std::nullopt},
      {"another kludge beginning alike", "\x01" "CHRSX: LATIN-1 2\r", std::nullopt},
      {"empty identifier", "\x01" "CHRS: \r\x01" "CHRS: UTF-8 4\r", std::nullopt},
      {"after the text's NUL", "Hallo\r\0\x01" "CHRS: UTF-8 4\r"s, std::nullopt},
      {"keyword cut off by the end", "\x01" "CHR", std::nullopt},
      {"empty text", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Chrs> chrs = ChrsOfExactCopy(c.text);
    ASSERT_EQ(chrs.has_value(), c.identifier.has_value()) << c.name;
    if (!chrs) continue;
    EXPECT_EQ(chrs->identifier, *c.identifier) << c.name;
    EXPECT_EQ(chrs->level, c.level) << c.name;
  }
}

TEST(Charset, IdentifiersNameIconvSets) {
  struct Case {
    const char* identifier;
    std::optional<std::string_view> iconvName;
    bool codePage437 = false;
  };
  const Case cases[] = {
      {"LATIN-1", "ISO-8859-1"}, {"latin-1", "ISO-8859-1"}, {"UTF-8", "UTF-8"},
      {"CP437", "IBM437", true}, {"IBMPC", "IBM437", true},  {"ibmpc", "IBM437", true},
      {"CP850", "IBM850"},       {"CP866", "IBM866"},        {"+7_FIDO", "IBM866"},
      {"MAC", "MACINTOSH"},      {"LATIN-9", "ISO-8859-15"}, {"GERMAN", "ISO646-DE"},
      {"KLINGON", std::nullopt}, {"DUTCH", std::nullopt},    {"", std::nullopt},
      {"LATIN", std::nullopt},   {"UTF-8 4", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IconvNameOf(c.identifier), c.iconvName) << c.identifier;
    EXPECT_EQ(IsCodePage437(c.identifier), c.codePage437) << c.identifier;
  }
}

// Converts text from the set an identifier names.
std::string From(CodePage437Converter& converter, std::string_view identifier,
                 std::string_view text) {
  const std::optional<std::string_view> name = IconvNameOf(identifier);
  if (!name) return "(unknown identifier)";
  std::string out = "(left over)";
  if (!converter.Convert(*name, text, out)) return "(not converted)";
  return out;
}

// A sample of each identifier known, converted. Letters code page 437 has
// land on their places; others become glibc's transliteration or "?".
TEST(Charset, EveryKnownSetConvertsIntoCodePage437) {
  struct Case {
    const char* identifier;
    std::string text;
    std::string cp437;
  };
  const Case cases[] = {
      {"UTF-8", "J\xC3\xA4ger", "J\x84ger"},
      {"LATIN-1", "J\xE4ger", "J\x84ger"},
      {"CP850", "J\x84ger \xB5\x9B", "J\x84ger ??"},  // Á and ø are not in code page 437
      {"CP866", "\x8D\x8E\xA0", "NOa"},               // Н, О, а; never 0x8D, the soft break
      {"+7_FIDO", "\x8D", "N"},
      {"CP1251", "\xCD\xE0\xB9", "NaNo"},            // Н, а, №
      {"KOI8-R", "\xEE\xC1", "Na"},
      {"KOI8-U", "\xA4", "ye"},                      // є
      {"CP848", "\xF4", "YE"},                       // Є
      {"CP1250", "\x8A\xE1", "?\xA0"},               // Š, á
      {"CP1252", "\x80\x93q\x94", "EUR\"q\""},
      {"LATIN-2", "\xA3\xF3" "d\xBC", "?\xA2" "d?"},   // Łódź
      {"CP852", "\xA0", "\xA0"},                     // á
      {"LATIN-5", "\xFD\xF0", "??"},                 // ı, ğ
      {"LATIN-9", "\xA4", "EUR"},
      {"MAC", "\x8A\xA5", "\x84o"},                  // ä, •
      {"CP10000", "\x8A", "\x84"},
      {"ASCII", "Hallo \xC3\xA4", "Hallo ??"},      // not read as UTF-8
      {"GERMAN", "a[b~", "a\x8E" "b\xE1"},           // Ä, ß: not ASCII where it differs
      {"SWEDISH", "}", "\x86"},                      // å
      {"UK", "#", "\x9C"},                           // £
  };
  CodePage437Converter converter;
  for (const Case& c : cases)
    EXPECT_EQ(From(converter, c.identifier, c.text), c.cp437) << c.identifier;
}

TEST(Charset, ControlBytesComeOutAsTheyWentIn) {
  std::string controls;
  for (int b = 0; b < 32; ++b) controls.push_back(static_cast<char>(b));
  const char* identifiers[] = {"ASCII", "CANADIAN", "FINNISH", "FRENCH",  "GERMAN",  "ITALIAN",
                               "NORWEG", "PORTU",   "SPANISH", "SWEDISH", "UK",      "CP850",
                               "CP852", "CP848",    "CP866",   "CP1250",  "CP1251",  "CP1252",
                               "MAC",   "KOI8-R",   "KOI8-U",  "LATIN-1", "LATIN-2", "LATIN-5",
                               "LATIN-9", "UTF-8",  "CP437"};
  CodePage437Converter converter;
  for (const char* id : identifiers) {
    EXPECT_EQ(From(converter, id, controls), controls) << id;
    // Converted by iconv, after a byte above 127.
    const std::string out = From(converter, id, "\xA0" + controls);
    ASSERT_GE(out.size(), 32u) << id;
    EXPECT_EQ(out.substr(out.size() - 32), controls) << id;
  }
  EXPECT_EQ(From(converter, "UTF-8", "\x01" "CHRS: UTF-8 4\rJ\xC3\xA4ger\r\n\x8D\r"),
            "\x01" "CHRS: UTF-8 4\rJ\x84ger\r\n?\r");
}

TEST(Charset, EachBadUtf8SequenceBecomesOneQuestionMark) {
  struct Case {
    std::string text;
    std::string cp437;
  };
  const Case cases[] = {
      {"a\xFF" "b", "a?b"},
      {"a\xC3" "b", "a?b"},                     // a lead byte without its follower
      {"a\xE2\x82" "b", "a?b"},                 // a three-byte sequence cut short
      {"a\xE2\x82\xAC\xAC" "b", "aEUR?b"},      // a follower too many
      {"a\x80\x80" "b", "a??b"},                // followers without a lead byte
      {"\xED\xA0\x80" "x", "?x"},               // a surrogate
      {"a\xC0\xAF", "a??"},                     // an overlong slash
      {"a\xC3", "a?"},                          // cut off by the end
      {"\xE2\x82", "?"},
      {"ok\xC3\xA4\xFF\xC3\xA4\r\x01" "PID\r", "ok\x84?\x84\r\x01" "PID\r"},
      {"\xFF" + std::string(5000, 'x') + "\xC3\xA4", "?" + std::string(5000, 'x') + "\x84"},
  };
  CodePage437Converter converter;
  for (const Case& c : cases) EXPECT_EQ(From(converter, "UTF-8", c.text), c.cp437) << c.text;
}

TEST(Charset, CharactersCodePage437LacksBecomeNearOnesOrQuestionMarks) {
  CodePage437Converter converter;
  EXPECT_EQ(From(converter, "UTF-8", "\xE2\x82\xAC 5"), "EUR 5");          // €
  EXPECT_EQ(From(converter, "UTF-8", "\xE2\x80\x9Cq\xE2\x80\x9D"), "\"q\"");  // “q”
  EXPECT_EQ(From(converter, "UTF-8", "a\xE4\xB8\xAD" "b"), "a?b");          // 中
  EXPECT_EQ(From(converter, "UTF-8", "\xF0\x9F\x98\x80!"), "?!");           // an emoji
  // Text that grows: one byte of LATIN-9 becomes three.
  EXPECT_EQ(From(converter, "LATIN-9", std::string(3000, '\xA4')), [] {
    std::string eur;
    for (int i = 0; i < 3000; ++i) eur += "EUR";
    return eur;
  }());
}

TEST(Charset, TextBelow128IsCopiedAndTheFirstByteAboveIsConvertedWherever) {
  CodePage437Converter converter;
  const std::string ascii = "\x01" "MSGID: 2:250/14 1a2b\rHallo, Welt!\r";
  EXPECT_EQ(From(converter, "UTF-8", ascii), ascii);
  EXPECT_EQ(From(converter, "LATIN-1", ascii), ascii);
  for (std::size_t before = 0; before <= 20; ++before) {
    const std::string x(before, 'x');
    EXPECT_EQ(From(converter, "UTF-8", x + "\xC3\xA4yyyyy"), x + "\x84yyyyy") << before;
    EXPECT_EQ(From(converter, "LATIN-1", x + "\xE4"), x + "\x84") << before;
  }
}

TEST(Charset, EveryTextIsConvertedFromTheInitialState) {
  CodePage437Converter converter;
  EXPECT_EQ(From(converter, "UTF-8", "a\xC3"), "a?");
  EXPECT_EQ(From(converter, "UTF-8", "\xA4" "b"), "?b");  // not the rest of the ä before
  EXPECT_EQ(From(converter, "LATIN-1", "\xE4"), "\x84");
  EXPECT_EQ(From(converter, "UTF-8", "\xC3\xA4"), "\x84");
  EXPECT_EQ(From(converter, "LATIN-1", ""), "");
}

TEST(Charset, ASetIconvLacksLeavesTheTextAsItIs) {
  CodePage437Converter converter;
  for (int twice = 0; twice < 2; ++twice) {
    std::string out = "old";
    EXPECT_FALSE(converter.Convert("NO-SUCH-SET", "J\xE4ger", out));
    EXPECT_EQ(out, "J\xE4ger");
  }
  std::string out;
  EXPECT_TRUE(converter.Convert("ISO-8859-1", "J\xE4ger", out));
  EXPECT_EQ(out, "J\x84ger");
}

}  // namespace
}  // namespace tarnwick::formats
