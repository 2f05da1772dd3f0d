#include "platform/charset_converter.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/text.h"

namespace tarnwick::platform {
namespace {

// A character code page 437 lacks is asked of iconv as its nearest one.
const std::string kTarget = std::string(kCodePage437) + "//TRANSLIT";
// What stands for a byte sequence iconv cannot read.
constexpr char kUnreadable = '?';
const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);
constexpr std::size_t kFailed = static_cast<std::size_t>(-1);

// The number of leading bytes below 128, looked at eight at a time.
std::size_t AsciiPrefix(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080u) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 128) ++i;
  return i;
}

// The bytes a UTF-8 sequence that begins with `lead` has after it; 0 for
// a byte that begins none.
std::size_t Utf8Followers(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return 0;
}

bool IsUtf8Follower(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// The bytes at `from` (`left` of them, at least one) that make up the
// sequence iconv could not read: in UTF-8 a lead byte with the followers
// it has of those it asks for, otherwise one byte.
std::size_t UnreadableLength(bool utf8, const char* from, std::size_t left) {
  if (!utf8) return 1;
  const std::size_t followers = Utf8Followers(static_cast<unsigned char>(from[0]));
  std::size_t n = 1;
  while (n <= followers && n < left && IsUtf8Follower(static_cast<unsigned char>(from[n]))) ++n;
  return n;
}

// Converts `in` through `cd`, from its initial state, onto the end of
// `out`; every sequence iconv cannot read becomes one kUnreadable.
void AppendConverted(iconv_t cd, bool utf8, std::string_view in, std::string& out) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::size_t used = out.size();
  out.resize(used + in.size() + 16);
  char* from = const_cast<char*>(in.data());
  std::size_t left = in.size();
  while (true) {
    char* to = out.data() + used;
    std::size_t room = out.size() - used;
    // Once all the input is taken, a call without input writes what ends
    // the output's state.
    const bool flushing = left == 0;
    const std::size_t r = flushing ? iconv(cd, nullptr, nullptr, &to, &room)
                                   : iconv(cd, &from, &left, &to, &room);
    const int error = errno;
    used = static_cast<std::size_t>(to - out.data());
    if (r != kFailed) {
      if (flushing) break;
      continue;
    }
    if (error == E2BIG) {
      out.resize(2 * out.size());
      continue;
    }
    if (flushing) break;
    // EILSEQ: an invalid sequence, or a character iconv gave no
    // transliteration for; EINVAL: a sequence cut off by the end.
    if (used == out.size()) out.resize(2 * out.size());
    out[used++] = kUnreadable;
    const std::size_t skip = error == EINVAL ? left : UnreadableLength(utf8, from, left);
    from += skip;
    left -= skip;
  }
  out.resize(used);
}

}  // namespace

CodePage437Converter::~CodePage437Converter() {
  for (Source& s : sources_)
    if (s.descriptor) iconv_close(static_cast<iconv_t>(s.descriptor));
}

CodePage437Converter::Source& CodePage437Converter::SourceOf(std::string_view charset) {
  for (Source& s : sources_)
    if (s.charset == charset) return s;
  Source& s = sources_.emplace_back();
  s.charset = std::string(charset);
  const iconv_t cd = iconv_open(kTarget.c_str(), s.charset.c_str());
  if (cd == kNoDescriptor) return s;
  s.descriptor = cd;
  s.utf8 = IsUpperCaseOf("UTF-8", charset) || IsUpperCaseOf("UTF8", charset);
  // The set agrees with ASCII when every byte below 128, on its own,
  // converts to itself: a set that shifts between states (or reads
  // several bytes as one character) with bytes below 128 does not.
  s.agreesWithAscii = true;
  std::string one;
  for (int b = 0; b < 128 && s.agreesWithAscii; ++b) {
    const char c = static_cast<char>(b);
    one.clear();
    AppendConverted(cd, s.utf8, std::string_view(&c, 1), one);
    s.agreesWithAscii = one.size() == 1 && one[0] == c;
  }
  return s;
}

bool CodePage437Converter::Convert(std::string_view charset, std::string_view text,
                                   std::string& out) {
  out.clear();
  const Source& s = SourceOf(charset);
  if (!s.descriptor) {
    out.assign(text);
    return false;
  }
  const std::size_t ascii = s.agreesWithAscii ? AsciiPrefix(text) : 0;
  out.assign(text.substr(0, ascii));
  if (ascii < text.size())
    AppendConverted(static_cast<iconv_t>(s.descriptor), s.utf8, text.substr(ascii), out);
  return true;
}

}  // namespace tarnwick::platform
