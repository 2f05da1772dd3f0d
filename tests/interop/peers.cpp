#include "interop/peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/bbs_tree.h"

namespace tarnwick::testing {
namespace {

uint16_t WordAt(const std::string& b, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}

// A zero-terminated text in a fixed field.
std::string FieldText(const std::string& b, std::size_t at, std::size_t size) {
  std::string f = b.substr(at, size);
  std::size_t nul = f.find('\0');
  return nul == std::string::npos ? f : f.substr(0, nul);
}

bool IsMsgName(const std::string& name, unsigned long& number) {
  if (name.size() < 5 || name.substr(name.size() - 4) != ".msg") return false;
  std::string digits = name.substr(0, name.size() - 4);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  number = std::stoul(digits);
  return true;
}

// A background program still running after this long is ended by its alarm.
constexpr unsigned kLastResortSeconds = 300;

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

}  // namespace

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  dirs += ":/usr/sbin:/sbin";  // binkd lives in sbin on Debian
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      std::string full = dir + "/" + name;
      if (::access(full.c_str(), X_OK) == 0) return full;
    }
    start = end + 1;
  }
  return "";
}

StoredMsg ParseStoredMsg(const std::string& b) {
  if (b.size() < 190) throw std::runtime_error("*.msg file shorter than its header");
  StoredMsg m;
  m.from = FieldText(b, 0, 36);
  m.to = FieldText(b, 36, 36);
  m.subject = FieldText(b, 72, 72);
  m.dateTime = FieldText(b, 144, 20);
  uint16_t* words[] = {&m.timesRead, &m.destNode, &m.origNode,  &m.cost,      &m.origNet,
                       &m.destNet,   &m.destZone, &m.origZone,  &m.destPoint, &m.origPoint,
                       &m.replyTo,   &m.attribute, &m.nextReply};
  std::size_t at = 164;
  for (uint16_t* w : words) {
    *w = WordAt(b, at);
    at += 2;
  }
  std::string text = b.substr(190);
  std::size_t nul = text.find('\0');
  m.text = nul == std::string::npos ? text : text.substr(0, nul);
  return m;
}

std::vector<StoredMsg> ReadMsgArea(const std::string& dir, bool withHighWater) {
  std::vector<std::pair<unsigned long, std::string>> names;
  if (!PathExists(dir)) return {};
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    unsigned long n = 0;
    std::string name = e.path().filename().string();
    if (IsMsgName(name, n) && (withHighWater || n != 1)) names.emplace_back(n, name);
  }
  std::sort(names.begin(), names.end());
  std::vector<StoredMsg> out;
  for (const auto& [n, name] : names) {
    StoredMsg m = ParseStoredMsg(ReadFile(dir + "/" + name));
    m.fileName = name;
    out.push_back(m);
  }
  return out;
}

std::vector<std::string> FidoLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\r') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\n') {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> WithoutKludges(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.empty() || l[0] != '\x01') out.push_back(l);
  return out;
}

bool IsOwnMsgid(const std::string& kludge) {
  const std::string prefix = "MSGID: 250/1 ";
  return kludge.size() == prefix.size() + 8 && kludge.rfind(prefix, 0) == 0 &&
         kludge.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
}

std::vector<std::string> Kludges(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (!l.empty() && l[0] == '\x01') out.push_back(l.substr(1));
  return out;
}

std::vector<std::string> SeenByAddresses(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  std::string net;
  for (const auto& l : lines) {
    if (l.rfind("SEEN-BY:", 0) != 0) continue;
    std::size_t at = 8;
    while (at < l.size()) {
      std::size_t end = l.find(' ', at);
      if (end == std::string::npos) end = l.size();
      std::string piece = l.substr(at, end - at);
      at = end + 1;
      if (piece.empty()) continue;
      std::size_t slash = piece.find('/');
      if (slash != std::string::npos) {
        net = piece.substr(0, slash);
        piece = piece.substr(slash + 1);
      }
      out.push_back(net + "/" + piece);
    }
  }
  return out;
}

std::string CrashmailPrefs(const std::string& dir, const std::string& aka,
                           const std::vector<std::string>& links,
                           const std::vector<CrashmailArea>& areas, bool importSeenBy) {
  std::vector<std::string> lines = {
      "SYSOP \"Test Sysop\"",
      "LOGFILE \"" + dir + "/crashmail.log\"",
      "LOGLEVEL 6",
      "DUPEFILE \"" + dir + "/dupes\" 200",
      "DUPEMODE BAD",
      "LOOPMODE LOG+BAD",
      "DEFAULTZONE 2",
      "INBOUND \"" + dir + "/inb\"",
      "OUTBOUND \"" + dir + "/outb\"",
      "TEMPDIR \"" + dir + "/tmp\"",
      "CREATEPKTDIR \"" + dir + "/tmp\"",
      "PACKETDIR \"" + dir + "/outb\"",
      "STATSFILE \"" + dir + "/stats\"",
      "CHECKSEENBY",
      "AKA " + aka,
      "DOMAIN \"FidoNet\"",
  };
  if (importSeenBy) lines.push_back("IMPORTSEENBY");
  // A link "2:250/1.0 secret" has the packet password "secret".
  for (const auto& l : links) {
    const std::size_t blank = l.find(' ');
    const std::string password = blank == std::string::npos ? "" : l.substr(blank + 1);
    lines.push_back("NODE " + l.substr(0, blank) + " \"\" \"" + password + "\"");
  }
  bool netmail = false;
  for (const auto& a : areas) {
    if (a.tag == "NETMAIL") {
      lines.push_back("NETMAIL \"NETMAIL\" " + aka + " MSG \"" + dir + "/msg/NETMAIL\"");
      netmail = true;
    } else {
      lines.push_back("AREA \"" + a.tag + "\" " + aka + " MSG \"" + dir + "/msg/" + a.tag + "\"");
    }
    if (!a.export_.empty()) {
      std::string e = "EXPORT";
      for (const auto& n : a.export_) e += " " + n;
      lines.push_back(e);
    }
  }
  if (!netmail) lines.push_back("NETMAIL \"NETMAIL\" " + aka + " MSG \"" + dir + "/msg/NETMAIL\"");
  lines.push_back("AREA \"BAD\" " + aka + " MSG \"" + dir + "/msg/BAD\"");
  return CrLf(lines);
}

void MakeCrashmailDirs(const std::string& dir, const std::vector<CrashmailArea>& areas) {
  for (const char* d : {"inb", "outb", "tmp", "msg/NETMAIL", "msg/BAD"}) MakeDirs(dir + "/" + d);
  for (const auto& a : areas) MakeDirs(dir + "/msg/" + a.tag);
}

uint16_t FreeLoopbackPort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) throw std::runtime_error("socket failed");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(s);
    throw std::runtime_error("no free port on 127.0.0.1");
  }
  ::close(s);
  return ntohs(a.sin_port);
}

BackgroundProgram::BackgroundProgram(const std::string& dir, const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::string& outputFile) {
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
    // A group of its own, so that the sessions it forks end with it, and a
    // last-resort alarm (kept across exec) should this test process die.
    ::setpgid(0, 0);
    ::alarm(kLastResortSeconds);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);  // also here, so that a Stop right after the start finds the group
}

BackgroundProgram::~BackgroundProgram() { Stop(); }

bool BackgroundProgram::WaitForExit(double seconds, int& exitCode) {
  if (pid_ <= 0) return false;
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // Noticed without reaping: the program's id, and so its group's, stays
    // taken until the stragglers of the group have been killed.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      ::kill(-pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    Sleep(0.02);
  }
}

void BackgroundProgram::Stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  int code = 0;
  if (WaitForExit(5, code)) return;
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool WaitForText(BackgroundProgram& program, const std::string& file, const std::string& text,
                 double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (ReadFile(file).find(text) != std::string::npos) return true;
    int exitCode = 0;
    if (program.WaitForExit(0, exitCode) || std::chrono::steady_clock::now() >= until) return false;
    Sleep(0.02);
  }
}

}  // namespace tarnwick::testing
