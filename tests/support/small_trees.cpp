#include "support/small_trees.h"

namespace tarnwick::testing {

std::string TextLines(int lines, const std::string& word) {
  std::string text;
  for (int i = 0; i < lines; ++i) text += word + " " + std::string(60, 'x') + "\r\n";
  return text;
}

PackTree::PackTree(int chatMessages, int techMessages, int mailMessages, int lines) {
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
    for (int i = 0; i < lines; ++i) text.push_back(subject + " line " + std::to_string(i));
    tree.AddMessage(b, h, text);
    ++messages;
  };
  for (int i = 1; i <= chatMessages; ++i) add(chat, "Chat " + std::to_string(i), false);
  for (int i = 1; i <= techMessages; ++i) add(tech, "Tech " + std::to_string(i), false);
  for (int i = 1; i <= mailMessages; ++i) add(mail, "Mail " + std::to_string(i), true);
  TestPackedMessage waiting;
  waiting.subject = "Waiting";
  waiting.text = "sent before\r\n";
  WriteFile(tree.Path("out/00FA000E.out"), PacketBytes(250, 1, 250, 14, {waiting}));
  Take();
}

UnpackTree::UnpackTree() {
  tree.AddBoard(1, "chat");
  tree.AddBoard(5, "mail");
  tree.AddBoard(9, "dump");
  tree.WriteBoardList({"MESSAGE LINES 12"});
  tree.WriteUsers({{"SYSOP", "x"}, {"Tarnwick", "secret"}, {"JOHN SMITH", "y"}});
  tree.WriteSetup({"AREA 1 FIDO_CHAT", "AREA 9 DUMP", "EMAIL 5"});
  for (const TestBoard& b : tree.boards) tree.SetPointer(b, kSmallTreePacker, 0);
}

TestPackedMessage UnpackTree::Message(int i, const std::string& subject) {
  TestPackedMessage m;
  m.subject = subject;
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
