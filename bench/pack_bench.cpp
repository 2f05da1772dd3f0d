// Pack benchmark: lays out a BBS whose echo boards, each linked to three
// systems, hold N new local messages, runs the built `tarnwick P` on it and
// prints messages per second and the run's peak resident memory. Run with
// the default sizes (20,000 and 80,000 messages) or give sizes as arguments;
// the time must grow linearly with N and the memory stay flat.
//
//   pack_bench --lay-out DIR N   lays out the tree of N messages in DIR and
//                                exits, for a run to be looked at by hand
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/message_records.h"
#include "formats/user_records.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;

// Messages per board: 5,000 messages of 6 lines keep a board's line indexes
// well inside 16 bits, so the number of boards grows with N.
constexpr int kMessagesPerBoard = 5000;
constexpr int kLinesPerMessage = 6;

void WriteBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

template <std::size_t N>
void Append(std::string& out, const std::array<uint8_t, N>& rec) {
  out.append(reinterpret_cast<const char*>(rec.data()), rec.size());
}

std::string UserRecord(const std::string& name, const std::string& password) {
  formats::UserRecord u;
  u.name = name;
  u.password = password;
  const formats::UserRecordBytes rec = formats::EncodeUser(u);
  return std::string(reinterpret_cast<const char*>(rec.data()), rec.size());
}

// A BBS of echo boards holding `messages` between them.
void LayOut(const fs::path& root, int messages) {
  const int boards = (messages + kMessagesPerBoard - 1) / kMessagesPerBoard;
  fs::create_directories(root / "bbs/msg");
  fs::create_directories(root / "out");
  fs::create_directories(root / "in");
  std::string list, setup;
  setup += "QUORB_DIR " + (root / "bbs").string() + "\r\n";
  setup += "USERS_DIR " + (root / "bbs").string() + "\r\n";
  setup += "INBOUND " + (root / "in").string() + "\r\n";
  setup += "OUTBOUND " + (root / "out").string() + "\r\n";
  setup += "USER_PW secret\r\nORIGIN 250/1\r\nNOSETUP\r\n";
  for (int b = 1; b <= boards; ++b) {
    std::string stem = (root / "bbs/msg" / ("echo" + std::to_string(b))).string();
    list += std::to_string(b) + ",X,ECHO" + std::to_string(b) + "," + stem + "\r\n";
    setup += "AREA " + std::to_string(b) + " ECHO_" + std::to_string(b) + " 250/14 15 260/3\r\n";
    std::string lin, mes;
    int count = std::min(kMessagesPerBoard, messages - (b - 1) * kMessagesPerBoard);
    lin.reserve(static_cast<std::size_t>(count) * kLinesPerMessage * formats::kLineRecordSize);
    mes.reserve(static_cast<std::size_t>(count) * formats::kHeaderRecordSize);
    uint32_t line = 0;
    for (int m = 0; m < count; ++m) {
      formats::MessageHeader h;
      h.from = "JOHN SMITH";
      h.to = "ALL";
      h.subject = "Benchmark message " + std::to_string(m + 1);
      h.date = "03/07/95";
      h.time = "14:05:09";
      h.deleted = 0;
      h.board = static_cast<uint8_t>(b);
      h.firstLine = static_cast<uint16_t>(line);
      for (int l = 0; l < kLinesPerMessage; ++l) {
        std::string text = "Line " + std::to_string(l + 1) +
                           " of a message that the BBS stored with its line end marker.";
        Append(lin, formats::EncodeLine(text, l % 2 == 0 ? 0 : 1));
        ++line;
      }
      h.lastLine = static_cast<uint16_t>(line - 1);
      Append(mes, formats::EncodeHeader(h));
    }
    WriteBytes(stem + ".lin", lin);
    WriteBytes(stem + ".mes", mes);
    WriteBytes(stem + ".ptr", std::string(4, '\0'));  // users 0 and 1 at 0
  }
  WriteBytes(root / "bbs/quorblst.bbs", list);
  WriteBytes(root / "bbs/startup.bbs", "MESSAGE LINES 40\r\n");
  WriteBytes(root / "bbs/users.bbs", UserRecord("Sysop", "x") + UserRecord("Tarnwick", "secret"));
  WriteBytes(root / "Tarnwick.cfg", setup);
}

struct Result {
  double seconds = 0;
  long peakKb = 0;
  int exitCode = -1;
};

// Runs `tarnwick P` in `root` with its screen output thrown away.
Result RunPack(const fs::path& root) {
  Result r;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, STDOUT_FILENO);
    ::dup2(devnull, STDIN_FILENO);
    if (::chdir(root.c_str()) != 0) ::_exit(127);
    ::execl(TARNWICK_BINARY, TARNWICK_BINARY, "P", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);  // the resource use of this child alone
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peakKb = usage.ru_maxrss;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

uintmax_t DirectoryBytes(const fs::path& dir) {
  uintmax_t total = 0;
  for (const auto& e : fs::directory_iterator(dir)) total += e.file_size();
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--lay-out") {
    LayOut(argv[2], std::atoi(argv[3]));
    return 0;
  }
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {20000, 80000};
  std::printf("%10s %8s %10s %12s %12s %14s\n", "messages", "copies", "seconds", "messages/s",
              "peak RSS kB", "packet bytes");
  int failures = 0;
  for (int n : sizes) {
    fs::path root = fs::temp_directory_path() / ("tarnwick-pack-bench-" + std::to_string(::getpid()) +
                                                 "-" + std::to_string(n));
    fs::remove_all(root);
    LayOut(root, n);
    Result r = RunPack(root);
    uintmax_t bytes = DirectoryBytes(root / "out");
    std::printf("%10d %8d %10.2f %12.0f %12ld %14ju%s\n", n, n * 3, r.seconds, n / r.seconds,
                r.peakKb, bytes, r.exitCode == 0 ? "" : "  (run failed)");
    if (r.exitCode != 0) ++failures;
    fs::remove_all(root);
  }
  return failures == 0 ? 0 : 1;
}
