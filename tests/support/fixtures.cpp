#include "support/fixtures.h"

#include <algorithm>
#include <stdexcept>

namespace tarnwick::testing {
namespace {

uint16_t Word(const std::string& b, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}

std::string CountedAt(const std::string& b, std::size_t at, std::size_t capacity) {
  std::size_t len = std::min<std::size_t>(static_cast<uint8_t>(b[at]), capacity);
  return b.substr(at + 1, len);
}

void PutWordAt(std::string& b, std::size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

std::string ReadCString(const std::string& b, std::size_t& at) {
  std::size_t end = b.find('\0', at);
  if (end == std::string::npos) end = b.size();
  std::string s = b.substr(at, end - at);
  at = end + 1;
  return s;
}

}  // namespace

std::string UserRecord(const TestUser& u) {
  std::string r(184, '\0');
  r.replace(0, 38, Counted(u.name, 37));
  r.replace(69, 15, Counted(u.password, 14));
  PutWordAt(r, 129, u.usageCount);
  return r;
}

std::string UserIndexEntry(uint16_t userNumber, const std::string& name) {
  std::string r;
  AppendWord(r, userNumber);
  r += Counted(name, 37);
  return r;
}

std::string LineRecordBytes(const std::string& text, uint8_t marker) {
  std::string r(81, '\0');
  std::size_t len = std::min<std::size_t>(text.size(), 80);
  r[0] = static_cast<char>(len);
  r.replace(1, len, text.substr(0, len));
  if (len < 80) r[1 + len] = static_cast<char>(marker);
  return r;
}

std::string HeaderRecordBytes(const TestHeader& h) {
  std::string r(153, '\0');
  r.replace(0, 38, Counted(h.from, 37));
  r.replace(38, 38, Counted(h.to, 37));
  r[76] = static_cast<char>(h.isPrivate);
  r.replace(77, 9, Counted(h.date, 8));
  r.replace(86, 9, Counted(h.time, 8));
  r[95] = static_cast<char>(h.board);
  PutWordAt(r, 96, h.nextReply);
  PutWordAt(r, 98, h.firstLine);
  PutWordAt(r, 100, h.lastLine);
  r.replace(102, 41, Counted(h.subject, 40));
  r[143] = static_cast<char>(h.deleted);
  r[144] = static_cast<char>(h.received);
  PutWordAt(r, 145, h.replyTo);
  PutWordAt(r, 147, h.readCount);
  PutWordAt(r, 149, h.reserved1);
  PutWordAt(r, 151, h.reserved2);
  return r;
}

TestHeader ParseHeader(const std::string& b) {
  if (b.size() < 153) throw std::runtime_error("short header");
  TestHeader h;
  h.from = CountedAt(b, 0, 37);
  h.to = CountedAt(b, 38, 37);
  h.isPrivate = static_cast<uint8_t>(b[76]);
  h.date = CountedAt(b, 77, 8);
  h.time = CountedAt(b, 86, 8);
  h.board = static_cast<uint8_t>(b[95]);
  h.nextReply = Word(b, 96);
  h.firstLine = Word(b, 98);
  h.lastLine = Word(b, 100);
  h.subject = CountedAt(b, 102, 40);
  h.deleted = static_cast<uint8_t>(b[143]);
  h.received = static_cast<uint8_t>(b[144]);
  h.replyTo = Word(b, 145);
  h.readCount = Word(b, 147);
  h.reserved1 = Word(b, 149);
  h.reserved2 = Word(b, 151);
  return h;
}

BbsTree::BbsTree() {
  MakeDirs(dir_ / "bbs/msg");
  MakeDirs(dir_ / "in");
  MakeDirs(dir_ / "out");
}

TestBoard& BbsTree::AddBoard(uint16_t number, const std::string& name) {
  TestBoard b{number, name, dir_ / ("bbs/msg/" + name)};
  for (const char* ext : {".lin", ".mes", ".ptr"}) WriteFile(b.stem + ext, "");
  boards.push_back(b);
  return boards.back();
}

void BbsTree::WriteBoardList(const std::vector<std::string>& startupLines) {
  std::vector<std::string> lines;
  for (const auto& b : boards)
    lines.push_back(std::to_string(b.number) + ",X," + b.name + "," + b.stem);
  WriteFile(dir_ / "bbs/quorblst.bbs", CrLf(lines));
  WriteFile(dir_ / "bbs/startup.bbs", CrLf(startupLines));
}

void BbsTree::WriteUsers(const std::vector<TestUser>& users, bool withIndex) {
  std::string all;
  for (const auto& u : users) all += UserRecord(u);
  WriteFile(dir_ / "bbs/users.bbs", all);
  if (!withIndex) return;
  std::vector<std::pair<std::string, uint16_t>> index;
  for (std::size_t i = 0; i < users.size(); ++i) {
    std::string upper = users[i].name;
    for (auto& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    index.emplace_back(upper, static_cast<uint16_t>(i));
  }
  std::sort(index.begin(), index.end());
  std::string ptr;
  for (const auto& [name, number] : index) ptr += UserIndexEntry(number, users[number].name);
  WriteFile(dir_ / "bbs/Users.ptr", ptr);
}

void BbsTree::WriteSetup(const std::vector<std::string>& extra) {
  std::vector<std::string> lines = {
      "QUORB_DIR " + (dir_ / "bbs"), "USERS_DIR " + (dir_ / "bbs"), "INBOUND " + (dir_ / "in"),
      "OUTBOUND " + (dir_ / "out"),  "USER_PW secret",              "ORIGIN 250/1"};
  lines.insert(lines.end(), extra.begin(), extra.end());
  WriteFile(dir_ / "Tarnwick.cfg", CrLf(lines));
}

void BbsTree::WriteSetupRaw(const std::string& text) { WriteFile(dir_ / "Tarnwick.cfg", text); }

void BbsTree::AddMessage(const TestBoard& b, TestHeader h, const std::vector<std::string>& lines,
                         const std::vector<uint8_t>& markers) {
  std::string lin = ReadFile(b.stem + ".lin");
  uint16_t first = static_cast<uint16_t>(lin.size() / 81);
  for (std::size_t i = 0; i < lines.size(); ++i)
    lin += LineRecordBytes(lines[i], i < markers.size() ? markers[i] : 1);
  WriteFile(b.stem + ".lin", lin);
  h.firstLine = first;
  h.lastLine = static_cast<uint16_t>(first + lines.size() - 1);
  WriteFile(b.stem + ".mes", ReadFile(b.stem + ".mes") + HeaderRecordBytes(h));
}

void BbsTree::SetPointer(const TestBoard& b, uint16_t user, uint16_t value) {
  std::string ptr = ReadFile(b.stem + ".ptr");
  if (ptr.size() < (user + 1u) * 2u) ptr.resize((user + 1u) * 2u, '\0');
  PutWordAt(ptr, user * 2u, value);
  WriteFile(b.stem + ".ptr", ptr);
}

std::vector<TestHeader> BbsTree::Headers(const TestBoard& b) const {
  std::string mes = ReadFile(b.stem + ".mes");
  std::vector<TestHeader> out;
  for (std::size_t at = 0; at + 153 <= mes.size(); at += 153) out.push_back(ParseHeader(mes.substr(at, 153)));
  return out;
}

std::vector<std::string> BbsTree::LineTexts(const TestBoard& b) const {
  std::string lin = ReadFile(b.stem + ".lin");
  std::vector<std::string> out;
  for (std::size_t at = 0; at + 81 <= lin.size(); at += 81) out.push_back(CountedAt(lin, at, 80));
  return out;
}

std::vector<std::string> BbsTree::MessageText(const TestBoard& b, const TestHeader& h) const {
  std::vector<std::string> all = LineTexts(b);
  std::vector<std::string> out;
  for (std::size_t i = h.firstLine; i <= h.lastLine && i < all.size(); ++i) out.push_back(all[i]);
  return out;
}

uint16_t BbsTree::Pointer(const TestBoard& b, uint16_t user) const {
  std::string ptr = ReadFile(b.stem + ".ptr");
  if (ptr.size() < (user + 1u) * 2u) return 0;
  return Word(ptr, user * 2u);
}

std::string PacketBytes(uint16_t origNet, uint16_t origNode, uint16_t destNet, uint16_t destNode,
                        const std::vector<TestPackedMessage>& messages) {
  std::string p(58, '\0');
  PutWordAt(p, 0, origNode);
  PutWordAt(p, 2, destNode);
  PutWordAt(p, 4, 1995);
  PutWordAt(p, 6, 2);
  PutWordAt(p, 8, 7);
  PutWordAt(p, 18, 2);
  PutWordAt(p, 20, origNet);
  PutWordAt(p, 22, destNet);
  for (const auto& m : messages) {
    std::string h(34, '\0');
    PutWordAt(h, 0, 2);
    PutWordAt(h, 2, m.origNode);
    PutWordAt(h, 4, m.destNode);
    PutWordAt(h, 6, m.origNet);
    PutWordAt(h, 8, m.destNet);
    PutWordAt(h, 10, m.attribute);
    std::string dt = m.dateTime.substr(0, 19);
    h.replace(14, dt.size(), dt);
    p += h;
    p += m.to + '\0' + m.from + '\0' + m.subject + '\0' + m.text + '\0';
  }
  p += std::string(2, '\0');
  return p;
}

ParsedPacket ParsePacket(const std::string& b) {
  ParsedPacket p;
  if (b.size() < 58) throw std::runtime_error("packet shorter than its header");
  p.headerBytes = b.substr(0, 58);
  p.origNode = Word(b, 0);
  p.destNode = Word(b, 2);
  p.year = Word(b, 4);
  p.month = Word(b, 6);
  p.day = Word(b, 8);
  p.hour = Word(b, 10);
  p.minute = Word(b, 12);
  p.second = Word(b, 14);
  p.baud = Word(b, 16);
  p.packetType = Word(b, 18);
  p.origNet = Word(b, 20);
  p.destNet = Word(b, 22);
  std::size_t at = 58;
  while (at + 2 <= b.size() && Word(b, at) == 2) {
    if (at + 34 > b.size()) throw std::runtime_error("truncated message header");
    TestPackedMessage m;
    m.origNode = Word(b, at + 2);
    m.destNode = Word(b, at + 4);
    m.origNet = Word(b, at + 6);
    m.destNet = Word(b, at + 8);
    m.attribute = Word(b, at + 10);
    m.dateTime = b.substr(at + 14, 20);
    at += 34;
    m.to = ReadCString(b, at);
    m.from = ReadCString(b, at);
    m.subject = ReadCString(b, at);
    m.text = ReadCString(b, at);
    for (auto [name, value] : {std::pair{"\x01MSGID: ", &m.msgid}, std::pair{"\x01REPLY: ", &m.reply}}) {
      const std::size_t line = m.text.find(name);
      if (line == std::string::npos) continue;
      const std::size_t end = m.text.find('\r', line);
      const std::size_t from = line + std::string_view(name).size();
      *value = m.text.substr(from, end == std::string::npos ? std::string::npos : end - from);
      m.text.erase(line, end == std::string::npos ? std::string::npos : end + 1 - line);
    }
    p.messages.push_back(m);
  }
  p.endsWithEndOfPacket = at + 2 == b.size() && Word(b, at) == 0;
  return p;
}

}  // namespace tarnwick::testing
