// The lines the import writes into the messages it stores, which the pack
// run reads back: the origin-address line that opens every imported
// message (and answers a reply to the system that wrote it, and tells a
// message from the network from one written on the BBS), and the notice
// that closes every part of a split message but the last.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/kludges.h"

namespace tarnwick::formats {

// The line that closes every part of a split message but the last.
inline constexpr char kContinuationNotice[] =
    "\r\n(This message is continued in the next message...)";

// The kludge line that opens the text of every exported message after its
// AREA line: the text is code page 437.
inline constexpr char kChrsLine[] = "\x01" "CHRS: IBMPC 2\r";

// The first word of the origin-address line, before its colon.
inline constexpr char kOriginLineWord[] = "ORIGIN";

// "ORIGIN:net/node " of the sender, with one blank at its end.
std::string OriginAddressLine(uint16_t net, uint16_t node);
// "ORIGIN:zone:net/node.point " of a netmail sender whose zone (INTL) or
// point (FMPT) the message names.
std::string OriginAddressLine(const FullAddress& from);

// True when the stored line is an origin-address line as the import writes
// it: "ORIGIN:", an address of digits with its ":", "/" and "." and one
// blank at the end, nothing else. A line that a BBS user typed rarely has
// that form.
bool IsOriginAddressLine(std::string_view text);

}  // namespace tarnwick::formats
