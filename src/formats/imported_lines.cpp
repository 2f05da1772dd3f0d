#include "formats/imported_lines.h"

#include <charconv>

namespace tarnwick::formats {

std::string OriginAddressLine(uint16_t net, uint16_t node) {
  // Room for "ORIGIN:", two numbers of up to five digits, "/" and " ".
  char line[32] = "ORIGIN:";
  char* end = std::to_chars(line + 7, line + 13, net).ptr;
  *end++ = '/';
  end = std::to_chars(end, end + 6, node).ptr;
  *end++ = ' ';
  return std::string(line, end);
}

std::string OriginAddressLine(const FullAddress& from) {
  if (!from.zone && from.point == 0) return OriginAddressLine(from.net, from.node);
  return "ORIGIN:" + FullAddressText(from) + " ";
}

bool IsOriginAddressLine(std::string_view text) {
  constexpr std::string_view kHead = "ORIGIN:";
  if (text.size() < kHead.size() + 4 || text.substr(0, kHead.size()) != kHead ||
      text.back() != ' ')
    return false;
  const std::string_view address = text.substr(kHead.size(), text.size() - kHead.size() - 1);
  bool slash = false, digit = false;
  for (char c : address) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '/') {
      if (slash || !digit) return false;
      slash = true;
      digit = false;
    } else if (c != ':' && c != '.') {
      return false;
    }
  }
  return slash && digit;
}

}  // namespace tarnwick::formats
