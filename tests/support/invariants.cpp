#include "support/invariants.h"

#include <algorithm>
#include <filesystem>

#include "support/bbs_tree.h"
#include "support/memory_tree.h"

namespace tarnwick::testing {
namespace {

constexpr std::size_t kPacketHeader = 58;
constexpr std::size_t kPackedHeader = 34;
constexpr std::size_t kLineRecord = 81;
constexpr std::size_t kHeaderRecord = 153;

uint16_t WordAt(const std::string& b, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                               (static_cast<uint8_t>(b[at + 1]) << 8));
}

// A NUL-terminated field from `at`; false when the file ends before its NUL.
bool Field(const std::string& b, std::size_t& at, std::string& out) {
  std::size_t end = b.find('\0', at);
  if (end == std::string::npos) return false;
  out = b.substr(at, end - at);
  at = end + 1;
  return true;
}

std::string Num(std::size_t n) { return std::to_string(n); }

// The packets among the entries of a directory (every name ending in
// .out), checked in the order of their names; `read` gives an entry's
// bytes.
template <typename Read>
std::string CheckPackets(std::vector<std::string> names, Read read,
                         std::vector<PacketMessage>* messages) {
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (std::filesystem::path(name).extension() != ".out") continue;
    std::string problem = CheckPacket(read(name), messages);
    if (!problem.empty()) return name + ": " + problem;
  }
  return {};
}

// CheckBoard on the bytes of the board's line and header files.
std::string CheckBoardFiles(const std::string& stem, const std::string& lin,
                            const std::string& mes, bool chains) {
  const std::size_t lines = lin.size() / kLineRecord;
  const std::size_t headers = mes.size() / kHeaderRecord;
  for (std::size_t i = 0; i < lines; ++i)
    if (static_cast<uint8_t>(lin[i * kLineRecord]) > 80)
      return "line " + Num(i) + " has length " + Num(static_cast<uint8_t>(lin[i * kLineRecord]));
  for (std::size_t i = 0; i < headers; ++i) {
    const std::size_t at = i * kHeaderRecord;
    const uint16_t nextReply = WordAt(mes, at + 96), firstLine = WordAt(mes, at + 98),
                   lastLine = WordAt(mes, at + 100), replyTo = WordAt(mes, at + 145);
    const std::string what = "message " + Num(i + 1) + " of " + stem + ": ";
    if (firstLine > lastLine)
      return what + "FirstLine " + Num(firstLine) + " after LastLine " + Num(lastLine);
    if (lastLine >= lines)
      return what + "LastLine " + Num(lastLine) + " past the " + Num(lines) + " lines written";
    if (chains && (nextReply > headers || replyTo > headers))
      return what + "chain " + Num(replyTo) + "<- ->" + Num(nextReply) + " outside the " +
             Num(headers) + " messages";
  }
  return {};
}

}  // namespace

std::string CheckPacket(const std::string& b, std::vector<PacketMessage>* messages) {
  if (b.size() < kPacketHeader + 2) return "packet of " + Num(b.size()) + " bytes";
  std::size_t at = kPacketHeader;
  for (;;) {
    if (at + 2 > b.size()) return "packet ends inside its messages at byte " + Num(at);
    uint16_t type = WordAt(b, at);
    if (type == 0) break;
    if (type != 2) return "message type " + Num(type) + " at byte " + Num(at);
    if (at + kPackedHeader > b.size()) return "packet ends in a message header at " + Num(at);
    PacketMessage m;
    m.destNode = WordAt(b, at + 4);
    m.destNet = WordAt(b, at + 8);
    m.attribute = WordAt(b, at + 10);
    if (b[at + 33] != '\0') return "dateTime without its NUL at byte " + Num(at + 14);
    std::size_t field = at + kPackedHeader;
    if (!Field(b, field, m.to) || !Field(b, field, m.from) || !Field(b, field, m.subject) ||
        !Field(b, field, m.text))
      return "packet ends inside the message at byte " + Num(at);
    if (messages) messages->push_back(std::move(m));
    at = field;
  }
  if (at + 2 != b.size()) return Num(b.size() - at - 2) + " bytes after EndOfPacket";
  return {};
}

std::string CheckOutbound(const std::string& dir, std::vector<PacketMessage>* messages) {
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    names.push_back(e.path().filename().string());
  auto read = [&dir](const std::string& name) {
    return ReadFile((std::filesystem::path(dir) / name).string());
  };
  return CheckPackets(std::move(names), read, messages);
}

std::string CheckOutbound(const platform::MemoryFileSystem& files, const std::string& dir,
                          std::vector<PacketMessage>* messages) {
  const std::string at = files.Normalise(dir);
  const std::string prefix = at == "/" ? "/" : at + "/";
  std::vector<std::string> names;
  auto entry = files.nodes.find(at);
  if (entry != files.nodes.end() && entry->second->directory) {
    for (auto n = files.nodes.lower_bound(prefix); n != files.nodes.end(); ++n) {
      if (n->first.compare(0, prefix.size(), prefix) != 0) break;
      const std::string rest = n->first.substr(prefix.size());
      if (!rest.empty() && rest.find('/') == std::string::npos) names.push_back(rest);
    }
  }
  auto read = [&](const std::string& name) { return ReadFile(files, prefix + name); };
  return CheckPackets(std::move(names), read, messages);
}

std::string CheckBoard(const std::string& stem, bool chains) {
  return CheckBoardFiles(stem, ReadFile(stem + ".lin"), ReadFile(stem + ".mes"), chains);
}

std::string CheckBoard(const platform::MemoryFileSystem& files, const std::string& stem,
                       bool chains) {
  return CheckBoardFiles(stem, ReadFile(files, stem + ".lin"), ReadFile(files, stem + ".mes"),
                         chains);
}

}  // namespace tarnwick::testing
