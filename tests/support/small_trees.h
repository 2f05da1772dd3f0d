// The small BBS trees that the fault and crash tests run on, in memory:
// each is laid out on the host once and kept in a Snapshot.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/memory_run.h"

namespace tarnwick::testing {

// The packer is record 1 of users.bbs in these trees.
inline constexpr uint16_t kSmallTreePacker = 1;

// `lines` text lines of about 60 characters, each ended by CR LF.
std::string TextLines(int lines, const std::string& word);

// An echo board "chat" to three systems (250/14, 250/15, 260/3), an echo
// board "tech" to 250/14, a netmail board "mail" whose messages name 260/3
// on a TO line; `chat`, `tech` and `mail` local messages on them ("Chat 1",
// ...) of `lines` lines; a packet for 250/14 waiting with one message
// ("Waiting").
struct PackTree : Snapshot {
  TestBoard chat, mail, tech;
  std::size_t messages = 0;
  // The text of line `i` of the message with `subject`; "<subject> line
  // <i>" when none is given.
  using LineText = std::function<std::string(const std::string& subject, int i)>;
  PackTree(int chatMessages, int techMessages, int mailMessages, int lines,
           const LineText& lineText = {});

  // The tree's outbound packets as the host holds them now: each complete,
  // every message marked received in each packet its board sends to, the
  // waiting message once; with `pointerPassesMarked` the marked messages
  // are also those that the packer's pointer has passed. Returns how many
  // messages are marked.
  std::size_t CheckMarkedAreSent(bool pointerPassesMarked = false) const;
};

// Echo board "chat" (FIDO_CHAT), netmail "mail" and the DUMP area "dump",
// parts of at most 12 lines; the packets are the test's.
struct UnpackTree : Snapshot {
  UnpackTree();
  // Message `i` of a packet: echomail for FIDO_CHAT, netmail for JOHN
  // SMITH or echomail of an unknown area (for the DUMP area) in turn, short
  // or long enough to be split; its text begins with "Body of <subject>".
  static TestPackedMessage Message(int i, const std::string& subject);
};

}  // namespace tarnwick::testing
