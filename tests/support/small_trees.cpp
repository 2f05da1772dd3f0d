/*
 * Lays out two small BBS trees on the host and checks what packing one of them left in its
 * outbound directory. Each constructor adds its boards, writes the board list, users and setup,
 * and sets the packer's pointer on every board to 0. PackTree then adds messages and a waiting
 * packet before it calls Take(). CheckMarkedAreSent matches headers to packets by subject alone,
 * so subjects have to stay unique.
 */
#include "support/small_trees.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "support/invariants.h"

namespace tarnwick::testing {

std::string TextLines(int lines, const std::string& word) {
  std::string text;
  for (int i = 0; i < lines; ++i) text += word + " " + std::string(60, 'x') + "\r\n";
  return text;
}

PackTree::PackTree(int chatMessages, int techMessages, int mailMessages, int lines,
                   const LineText& lineText) {
  chat = tree.AddBoard(1, "chat");
  mail = tree.AddBoard(2, "mail");
  tech = tree.AddBoard(3, "tech");
  tree.WriteBoardList();
  tree.WriteUsers({{"Sysop", "x"}, {"Tarnwick", "secret"}});
  tree.WriteSetup({"AREA 1 FIDO_CHAT 250/14 15 260/3", "AREA 3 FIDO_TECH 250/14", "EMAIL 2"});
  for (const TestBoard& b : tree.boards) tree.SetPointer(b, kSmallTreePacker, 0);
  auto add = [&](const TestBoard& b, const std::string& subject, bool netmail) {
    TestHeader h;
    h.from = "JOHN SMITH";
    h.to = "ALL";
    h.subject = subject;
    std::vector<std::string> text;
    if (netmail) text.push_back("TO: 260/3");
    for (int i = 0; i < lines; ++i)
      text.push_back(lineText ? lineText(subject, i) : subject + " line " + std::to_string(i));
    tree.AddMessage(b, h, text);
    ++messages;
  };
  for (int i = 1; i <= chatMessages; ++i) add(chat, "Chat " + std::to_string(i), false);
  for (int i = 1; i <= techMessages; ++i) add(tech, "Tech " + std::to_string(i), false);
  for (int i = 1; i <= mailMessages; ++i) add(mail, "Mail " + std::to_string(i), true);
  TestPackedMessage waiting;
  waiting.subject = "Waiting";
  waiting.text = "sent before\r\n";
  // The packet is named by its destination in hex, four digits each for net and node: 250 is 00FA
  // and 14 is 000E. Its message is not counted in `messages`.
  WriteFile(tree.Path("out/00FA000E.out"), PacketBytes(250, 1, 250, 14, {waiting}));
  Take();
}

std::size_t PackTree::CheckMarkedAreSent(bool pointerPassesMarked) const {
  EXPECT_EQ(CheckOutbound(tree.Path("out")), "");
  // Mirrors the AREA and EMAIL lines the constructor writes; at() below throws for a board without
  // an entry here.
  const std::map<std::string, std::vector<std::string>> packetsOf = {
      {"chat", {"00FA000E.out", "00FA000F.out", "01040003.out"}},
      {"tech", {"00FA000E.out"}},
      {"mail", {"01040003.out"}}};
  // A multiset keeps repeats, which lets the last check notice a second copy of the waiting
  // message.
  std::map<std::string, std::multiset<std::string>> sent;
  for (const char* p : {"00FA000E.out", "00FA000F.out", "01040003.out"}) {
    std::vector<PacketMessage> in;
    CheckPacket(ReadFile(tree.Path(std::string("out/") + p)), &in);
    for (const PacketMessage& m : in) sent[p].insert(m.subject);
  }
  std::size_t marked = 0;
  for (const TestBoard& b : tree.boards) {
    const std::vector<TestHeader> headers = tree.Headers(b);
    const uint16_t pointer = tree.Pointer(b, kSmallTreePacker);
    for (std::size_t i = 0; i < headers.size(); ++i) {
      const TestHeader& h = headers[i];
      SCOPED_TRACE(h.subject);
      if (pointerPassesMarked) {
        // With pointer 2, headers 0 and 1 must be marked and the rest must not.
        EXPECT_EQ(h.received != 0, i < pointer);
      }
      // An unmarked message may already be in a packet; only the reverse, marked but not sent,
      // fails.
      if (!h.received) continue;
      ++marked;
      for (const std::string& p : packetsOf.at(b.name))
        EXPECT_GT(sent[p].count(h.subject), 0u) << h.subject << " marked but not in " << p;
    }
  }
  EXPECT_EQ(sent["00FA000E.out"].count("Waiting"), 1u);
  return marked;
}

UnpackTree::UnpackTree() {
  tree.AddBoard(1, "chat");
  tree.AddBoard(5, "mail");
  tree.AddBoard(9, "dump");
  tree.WriteBoardList({"MESSAGE LINES 12"});
  tree.WriteUsers({{"SYSOP", "x"}, {"Tarnwick", "secret"}, {"JOHN SMITH", "y"}});
  tree.WriteSetup({"AREA 1 FIDO_CHAT 250/14", "AREA 9 DUMP", "EMAIL 5"});
  for (const TestBoard& b : tree.boards) tree.SetPointer(b, kSmallTreePacker, 0);
}

TestPackedMessage UnpackTree::Message(int i, const std::string& subject) {
  TestPackedMessage m;
  m.subject = subject;
  // Length goes by i % 2 and kind by i % 3, so six messages in a row cover each pairing: 0 is long
  // echomail, 3 short. The long body has 26 lines, over the 12 of a part.
  const std::string body = "Body of " + subject + "\r" + TextLines(i % 2 ? 3 : 25, "text");
  switch (i % 3) {
    case 0: m.text = "AREA:FIDO_CHAT\r" + body; break;
    case 1:
      m.to = "JOHN SMITH";
      m.text = body;
      break;
    default: m.text = "AREA:UNKNOWN\r" + body; break;
  }
  return m;
}

}  // namespace tarnwick::testing
