// Message export: one BBS message (header and stored lines) into one
// FidoNet packed message, with the trailer lines of echomail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bbsfiles/board.h"
#include "formats/message_records.h"
#include "run/settings.h"
#include "formats/kludges.h"
#include "formats/packet_codec.h"

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::pack {

// The systems a message has been seen by: ascending by net, then node, each
// address once.
using AddressSet = std::vector<NetAddress>;

// Sets destNet and destNode of the buffer.
void SetDestination(formats::PackedMessageBuffer& buf, NetAddress to);

// What the first line of a message asked the export for.
struct BuiltMessage {
  bool nosend = false;         // a NOSEND line: the message stays at home
  bool undeliverable = false;  // a TO line that cannot be routed
  bool damaged = false;        // the header names lines the line file does not hold
  // The address of the TO line, when there is one.
  std::optional<formats::FullAddress> to;
  // Where the message's text begins in the buffer (after its AREA and CHRS
  // lines): the routing kludges go there.
  std::size_t textStart = 0;
};

// Where a netmail message for `to` goes: the system whose packet takes it,
// and the packed message's destination (the final node, or a point's boss)
// with the kludge lines that name the rest (INTL, TOPT); `ok` false when it
// cannot be routed (`why` says why).
struct NetmailRoute {
  bool ok = false;
  NetAddress packet, packed;
  std::string kludges;
  std::string why;
};
NetmailRoute RouteNetmail(const SetupConfig& cfg, const formats::FullAddress& to);

// The address an answer goes to: the full address of the answered message's
// origin-address line; nothing when it has none.
std::optional<formats::FullAddress> ReplyFullAddress(bbs::Board& board,
                                                     const formats::MessageHeader& header);

// Room that the export of one message after another uses again, so that
// a message needs no new memory once the room has grown to it.
struct ExportRoom {
  std::vector<uint8_t> lineBlock;  // line records read at once
  uint32_t blockFirst = ~uint32_t{0};  // the index of its first record
  uint32_t blockWant = 0;              // the records asked for
  uint32_t blockWhole = 0;             // the whole records read
  std::string word;                // the first word of the first line
};

// True when the message at `index` came from the network: its first line
// is the origin-address line that the import writes, or it is a later part
// of a message the import split (the part before it links to it and ends
// with the continuation notice). Such a message is never sent out again,
// whatever the pointers say. Reads the first lines of the message into the
// room, where the export finds them.
bool CameFromNetwork(bbs::Board& board, const formats::MessageHeader& header, uint32_t index,
                     ExportRoom& room);

// Fills the buffer from the header through the origin line: date and time,
// attribute, names (ProperName and NAME rules; may rewrite From and To in
// the header; the packet gets at most 35 bytes of each), subject (at most 71
// bytes), the AREA line of an echo board, the stored lines of
// the board with their line ends, the tear and origin lines. A first
// line "TO:[zone:]net/node[.0]" of this system's zone sets the destination
// and is left out; one that names a point or another zone is kept and makes
// the message undeliverable; a first line "NOSEND" leaves out every line.
BuiltMessage BuildPackedMessage(RunContext& ctx, bbs::Board& board,
                                formats::PackedMessageBuffer& buf, formats::MessageHeader& header,
                                uint16_t boardNumber);
// The same in the room of earlier messages, with the message's identity
// lines (MSGID, REPLY) after its AREA line.
BuiltMessage BuildPackedMessage(RunContext& ctx, bbs::Board& board,
                                formats::PackedMessageBuffer& buf, formats::MessageHeader& header,
                                uint16_t boardNumber, ExportRoom& room,
                                std::string_view idLines = {});

// The MSGID of the message that the one in `header` answers, as its
// message-id record keeps it: nothing when it answers none, or the record
// is not there, belongs to another message or names no MSGID.
std::optional<std::string> AnsweredMsgid(bbs::Board& board, const formats::MessageHeader& header);


// The names as the export sends them and writes them back into the header:
// in name capitals (unless NO_PROPERNAMES), the sender only when no NAME
// rule sends it under a network name.
void OutgoingNames(const SetupConfig& cfg, formats::MessageHeader& header);

// Inserts net/node at its place in the set; an address already there is not
// added again.
void InsertAddress(AddressSet& set, uint16_t net, uint16_t node);
// Empties the set.
void ClearAddresses(AddressSet& set);

// Appends the SEEN-BY lines of the set: lines of at most 78 characters, the
// net written only when it changes (the previous net starts as 0), a net
// kept on the line of its first node.
void AppendSeenBy(formats::PackedMessageBuffer& buf, const AddressSet& set);
// Appends the PATH kludge line naming this system.
void AppendPath(const SetupConfig& cfg, formats::PackedMessageBuffer& buf);

// "Jan".."Dec" for the month number in two characters; empty for anything
// that is not 1..12.
std::string_view MonthName(std::string_view twoChars);

// The text in name capitals: lower case, then the first character and each
// character after a blank in upper case.
std::string ProperName(std::string_view text);

}  // namespace tarnwick::pack
