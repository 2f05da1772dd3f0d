// tarnwick-simulated-bbs: a BBS node that uses the boards the way a
// well-made BBS does while Tarnwick works on them, for the tests that run
// both side by side. It appends messages, lets users read them, marks them
// read, deletes them and moves its user's pointer, every record access under
// the same OFD record locks the BBS and Tarnwick agree on:
//
//   header n of <stem>.mes       offset n × 153, length 153
//   line n of <stem>.lin         offset n × 81, length 81
//   appending lines from line L  offset L × 81, length 65,535
//   pointer of user u (.ptr)     offset u × 2, length 2
//
// Each operation holds its locks only for its own reads and writes, and
// every count that decides where a record goes is read again once the lock
// of that place is held. After an operation is complete its line is added
// to the log (tests/support/simulated_bbs_log.h), so a test can check
// afterwards that nothing the BBS wrote was lost.
//
//   tarnwick-simulated-bbs --log FILE [options] [NUMBER=]STEM...
//
//   STEM               a board's files without extension; NUMBER= gives the
//                      board number written into its new headers
//   --log FILE         the log of completed operations (appended to)
//   --seed N           the seed of every choice (default 1)
//   --operations N     stop after N operations (default: until stopped)
//   --stop-file FILE   stop once FILE exists; SIGTERM and SIGINT stop too,
//                      always after the operation in hand is complete
//   --user U           the node's user: its pointer entry (default 0)
//   --name NAME        appended messages are "BBS NAME #1", "BBS NAME #2",
//                      ... (default N<user>)
//   --follow-user U    turn mostly to the messages at user U's pointer and
//                      the two after it, as users reading what the packer
//                      is about to send; otherwise half of the time to the
//                      eight newest messages
//   --mix A,R,M,D,P    weights of append, read, mark read, delete and
//                      pointer moves (default 20,30,20,10,20)
//   --max-lines K      an appended message has 1 to K lines (default 8, at
//                      most 800: within its append region)
//   --pause-us N       a pause of 0 to N microseconds after each operation
//                      (default 200)
//   --lock-timeout-ms N  a lock not granted within N ms ends the node with
//                      exit code 1 (default 20000)
//
// Exit codes: 0 stopped as asked, 1 a lock or file operation failed (the
// reason on standard error), 2 a usage error. At the end it writes one line
// with the number of operations of each kind. Standalone POSIX; the same
// seed makes the same choices.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "support/simulated_bbs_log.h"

namespace {

constexpr off_t kLineSize = 81;
constexpr off_t kHeaderSize = 153;
constexpr off_t kPointerSize = 2;
constexpr off_t kAppendRegion = 65535;
constexpr uint32_t kMaxIndex = 65535;  // line indexes and message numbers are 16-bit

volatile std::sig_atomic_t stopRequested = 0;
void OnStopSignal(int) { stopRequested = 1; }

struct Options {
  std::string logPath;
  std::string stopFile;
  uint64_t seed = 1;
  uint64_t operations = 0;  // 0: until stopped
  uint16_t user = 0;
  int followUser = -1;
  std::string name;
  unsigned weights[5] = {20, 30, 20, 10, 20};  // append, read, mark, delete, pointer
  uint32_t maxLines = 8;
  long pauseMicroseconds = 200;
  long lockTimeoutMilliseconds = 20000;
};

struct BoardFiles {
  std::string stem;
  uint8_t number = 0;
  int lines = -1, headers = -1, pointers = -1;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "tarnwick-simulated-bbs: %s\n", what.c_str());
  std::exit(1);
}

[[noreturn]] void Usage(const std::string& why) {
  std::fprintf(stderr,
               "tarnwick-simulated-bbs: %s\n"
               "usage: tarnwick-simulated-bbs --log FILE [--seed N] [--operations N]\n"
               "         [--stop-file FILE] [--user U] [--name NAME] [--follow-user U]\n"
               "         [--mix APPEND,READ,MARK,DELETE,POINTER] [--max-lines K]\n"
               "         [--pause-us N] [--lock-timeout-ms N] [NUMBER=]STEM...\n",
               why.c_str());
  std::exit(2);
}

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void PutWord(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutCounted(uint8_t* p, std::size_t capacity, const std::string& text) {
  const std::size_t n = text.size() < capacity ? text.size() : capacity;
  p[0] = static_cast<uint8_t>(n);
  std::memcpy(p + 1, text.data(), n);
}
std::string Counted(const uint8_t* p, std::size_t capacity) {
  const std::size_t n = p[0] < capacity ? p[0] : capacity;
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}

class Node {
 public:
  Node(Options options, std::vector<BoardFiles> boards)
      : opt_(std::move(options)), boards_(std::move(boards)), random_(opt_.seed) {}

  int Run();

 private:
  // Records of a file as its size says now.
  uint32_t Count(int fd, off_t size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) Fail(std::string("fstat: ") + std::strerror(errno));
    return static_cast<uint32_t>(st.st_size / size);
  }
  void Lock(int fd, off_t offset, off_t length);
  void Unlock(int fd, off_t offset, off_t length);
  void ReadAt(int fd, off_t offset, void* data, std::size_t size);
  void WriteAt(int fd, off_t offset, const void* data, std::size_t size);
  // Record n of `size` bytes, read under its lock.
  void ReadRecord(int fd, uint32_t n, std::size_t size, uint8_t* out) {
    const off_t at = off_t{n} * static_cast<off_t>(size);
    Lock(fd, at, static_cast<off_t>(size));
    ReadAt(fd, at, out, size);
    Unlock(fd, at, static_cast<off_t>(size));
  }
  // Header n read into `h`, changed by `change` and written back, locked
  // from the read to the write.
  template <typename Change>
  void UpdateHeader(BoardFiles& b, uint32_t n, uint8_t* h, Change change) {
    const off_t at = off_t{n} * kHeaderSize;
    Lock(b.headers, at, kHeaderSize);
    ReadAt(b.headers, at, h, kHeaderSize);
    change();
    WriteAt(b.headers, at, h, kHeaderSize);
    Unlock(b.headers, at, kHeaderSize);
  }
  void Log(const std::string& line);
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(random_() % n); }
  bool Stopping() const;
  void Pause();

  // The header a user turns to, or false when the board has none yet.
  bool PickMessage(BoardFiles& b, uint32_t& index);
  uint16_t ReadPointer(BoardFiles& b, uint16_t user);
  std::string SubjectOf(const uint8_t* header) { return Counted(header + 102, 40); }

  void Append(int board);
  void ReadMessage(int board);
  void Mark(int board);
  void Delete(int board);
  void MovePointer(int board);

  Options opt_;
  std::vector<BoardFiles> boards_;
  std::mt19937_64 random_;
  int log_ = -1;
  uint64_t sequence_ = 0;  // messages appended, for unique subjects
  uint64_t done_[5] = {};
  uint64_t lockWaits_ = 0;
  uint64_t appendRetries_ = 0;
};

void Node::Lock(int fd, off_t offset, off_t length) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (bool waited = false;;) {
#ifdef F_OFD_SETLK
    int rc = ::fcntl(fd, F_OFD_SETLK, &fl);
    if (rc != 0 && errno == EINVAL) rc = ::fcntl(fd, F_SETLK, &fl);
#else
    int rc = ::fcntl(fd, F_SETLK, &fl);
#endif
    if (rc == 0) return;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR)
      Fail(std::string("lock: ") + std::strerror(errno));
    if (!waited) ++lockWaits_;
    waited = true;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long elapsed =
        (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsed > opt_.lockTimeoutMilliseconds)
      Fail("a lock of " + std::to_string(length) + " bytes at offset " + std::to_string(offset) +
           " was not granted within " + std::to_string(opt_.lockTimeoutMilliseconds) + " ms");
    timespec pause{0, 100000};  // 0.1 ms between tries
    ::nanosleep(&pause, nullptr);
  }
}

void Node::Unlock(int fd, off_t offset, off_t length) {
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
#ifdef F_OFD_SETLK
  int rc = ::fcntl(fd, F_OFD_SETLK, &fl);
  if (rc != 0 && errno == EINVAL) rc = ::fcntl(fd, F_SETLK, &fl);
#else
  int rc = ::fcntl(fd, F_SETLK, &fl);
#endif
  if (rc != 0) Fail(std::string("unlock: ") + std::strerror(errno));
}

void Node::ReadAt(int fd, off_t offset, void* data, std::size_t size) {
  const ssize_t n = ::pread(fd, data, size, offset);
  if (n != static_cast<ssize_t>(size))
    Fail("short read of " + std::to_string(size) + " bytes at " + std::to_string(offset));
}

void Node::WriteAt(int fd, off_t offset, const void* data, std::size_t size) {
  const ssize_t n = ::pwrite(fd, data, size, offset);
  if (n != static_cast<ssize_t>(size))
    Fail("short write of " + std::to_string(size) + " bytes at " + std::to_string(offset));
}

void Node::Log(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(log_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    Fail("writing the log failed");
}

bool Node::Stopping() const {
  if (stopRequested) return true;
  if (opt_.stopFile.empty()) return false;
  struct stat st {};
  return ::stat(opt_.stopFile.c_str(), &st) == 0;
}

void Node::Pause() {
  if (opt_.pauseMicroseconds <= 0) return;
  const long us = static_cast<long>(random_() % static_cast<uint64_t>(opt_.pauseMicroseconds + 1));
  timespec pause{us / 1000000, (us % 1000000) * 1000};
  ::nanosleep(&pause, nullptr);
}

uint16_t Node::ReadPointer(BoardFiles& b, uint16_t user) {
  uint8_t p[kPointerSize] = {};
  const off_t at = off_t{user} * kPointerSize;
  Lock(b.pointers, at, kPointerSize);
  const bool there = ::pread(b.pointers, p, sizeof p, at) == static_cast<ssize_t>(sizeof p);
  Unlock(b.pointers, at, kPointerSize);
  return there ? Word(p) : 0;
}

bool Node::PickMessage(BoardFiles& b, uint32_t& index) {
  const uint32_t count = Count(b.headers, kHeaderSize);
  if (count == 0) return false;
  const uint32_t roll = Below(4);
  if (opt_.followUser >= 0 && roll != 0) {
    // Mostly the messages the followed user is about to reach.
    const uint32_t at = ReadPointer(b, static_cast<uint16_t>(opt_.followUser));
    if (at < count) {
      index = at + Below(count - at < 3 ? count - at : 3);
      return true;
    }
  } else if (opt_.followUser < 0 && roll >= 2) {
    // Half of the time the newest mail.
    index = count - 1 - Below(count < 8 ? count : 8);
    return true;
  }
  index = Below(count);
  return true;
}

void Node::Append(int board) {
  BoardFiles& b = boards_[static_cast<std::size_t>(board)];
  const uint32_t k = 1 + Below(opt_.maxLines);
  const std::string subject = "BBS " + opt_.name + " #" + std::to_string(++sequence_);

  // The line region from the end of the line file, taken again when the
  // file grew before the lock was granted.
  uint32_t first = 0;
  for (;;) {
    first = Count(b.lines, kLineSize);
    Lock(b.lines, off_t{first} * kLineSize, kAppendRegion);
    if (Count(b.lines, kLineSize) == first) break;
    Unlock(b.lines, off_t{first} * kLineSize, kAppendRegion);
    ++appendRetries_;
  }
  if (first + uint64_t{k} > kMaxIndex + uint64_t{1}) {  // the board is full
    Unlock(b.lines, off_t{first} * kLineSize, kAppendRegion);
    --sequence_;
    return;
  }
  std::vector<uint8_t> records(std::size_t{k} * kLineSize, 0);
  for (uint32_t j = 0; j < k; ++j) {
    uint8_t* r = records.data() + std::size_t{j} * kLineSize;
    const std::string text = tarnwick::testing::SimulatedLineText(subject, j + 1, k);
    PutCounted(r, 80, text);
    r[1 + text.size()] = 13;  // hard line end
  }
  WriteAt(b.lines, off_t{first} * kLineSize, records.data(), records.size());

  // The header after the last one, likewise taken again under its lock.
  uint32_t n = 0;
  for (;;) {
    n = Count(b.headers, kHeaderSize);
    Lock(b.headers, off_t{n} * kHeaderSize, kHeaderSize);
    if (Count(b.headers, kHeaderSize) == n) break;
    Unlock(b.headers, off_t{n} * kHeaderSize, kHeaderSize);
    ++appendRetries_;
  }
  if (n >= kMaxIndex) {  // no message number left: the lines stay unused
    Unlock(b.headers, off_t{n} * kHeaderSize, kHeaderSize);
    Unlock(b.lines, off_t{first} * kLineSize, kAppendRegion);
    --sequence_;
    return;
  }
  uint8_t h[kHeaderSize] = {};
  PutCounted(h + 0, 37, "CALLER " + std::to_string(opt_.user));
  PutCounted(h + 38, 37, "ALL");
  PutCounted(h + 77, 8, "05/06/24");
  PutCounted(h + 86, 8, "12:34:56");
  h[95] = b.number;
  PutWord(h + 98, static_cast<uint16_t>(first));
  PutWord(h + 100, static_cast<uint16_t>(first + k - 1));
  PutCounted(h + 102, 40, subject);
  WriteAt(b.headers, off_t{n} * kHeaderSize, h, sizeof h);
  Unlock(b.headers, off_t{n} * kHeaderSize, kHeaderSize);
  Unlock(b.lines, off_t{first} * kLineSize, kAppendRegion);
  Log("append " + std::to_string(board) + " " + std::to_string(n) + " " + std::to_string(first) +
      " " + std::to_string(first + k - 1) + " " + subject);
  ++done_[0];
}

void Node::ReadMessage(int board) {
  BoardFiles& b = boards_[static_cast<std::size_t>(board)];
  uint32_t n = 0;
  if (!PickMessage(b, n)) return;
  uint8_t h[kHeaderSize];
  ReadRecord(b.headers, n, kHeaderSize, h);
  const uint32_t first = Word(h + 98), last = Word(h + 100);
  const uint32_t lines = Count(b.lines, kLineSize);
  for (uint32_t i = first; i <= last && i < lines; ++i) {
    uint8_t r[kLineSize];
    ReadRecord(b.lines, i, kLineSize, r);
  }
  Log("read " + std::to_string(board) + " " + std::to_string(n) + " " + SubjectOf(h));
  ++done_[1];
}

void Node::Mark(int board) {
  BoardFiles& b = boards_[static_cast<std::size_t>(board)];
  uint32_t n = 0;
  if (!PickMessage(b, n)) return;
  uint8_t h[kHeaderSize];
  uint16_t count = 0;
  UpdateHeader(b, n, h, [&] {
    count = static_cast<uint16_t>(Word(h + 147) + 1);
    PutWord(h + 147, count);
  });
  Log("mark " + std::to_string(board) + " " + std::to_string(n) + " " + std::to_string(count) +
      " " + SubjectOf(h));
  ++done_[2];
}

void Node::Delete(int board) {
  BoardFiles& b = boards_[static_cast<std::size_t>(board)];
  uint32_t n = 0;
  if (!PickMessage(b, n)) return;
  uint8_t h[kHeaderSize];
  UpdateHeader(b, n, h, [&] { h[143] = 1; });
  // Where the followed user stands once the deletion is in the file: a
  // pointer below n means that user had not yet turned to the message.
  const std::string seen =
      opt_.followUser >= 0 ? std::to_string(ReadPointer(b, static_cast<uint16_t>(opt_.followUser)))
                           : std::string("-");
  Log("delete " + std::to_string(board) + " " + std::to_string(n) + " " + seen + " " +
      SubjectOf(h));
  ++done_[3];
}

void Node::MovePointer(int board) {
  BoardFiles& b = boards_[static_cast<std::size_t>(board)];
  const uint32_t count = Count(b.headers, kHeaderSize);
  const uint16_t value = static_cast<uint16_t>(Below((count < kMaxIndex ? count : kMaxIndex) + 1));
  uint8_t p[kPointerSize];
  PutWord(p, value);
  const off_t at = off_t{opt_.user} * kPointerSize;
  Lock(b.pointers, at, kPointerSize);
  WriteAt(b.pointers, at, p, sizeof p);
  Unlock(b.pointers, at, kPointerSize);
  Log("pointer " + std::to_string(board) + " " + std::to_string(opt_.user) + " " +
      std::to_string(value));
  ++done_[4];
}

int Node::Run() {
  log_ = ::open(opt_.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_ < 0) Fail("cannot open the log " + opt_.logPath + ": " + std::strerror(errno));
  for (BoardFiles& b : boards_) {
    b.lines = ::open((b.stem + ".lin").c_str(), O_RDWR | O_CLOEXEC);
    b.headers = ::open((b.stem + ".mes").c_str(), O_RDWR | O_CLOEXEC);
    b.pointers = ::open((b.stem + ".ptr").c_str(), O_RDWR | O_CLOEXEC);
    if (b.lines < 0 || b.headers < 0 || b.pointers < 0)
      Fail("cannot open the files of board " + b.stem + ": " + std::strerror(errno));
  }
  unsigned total = 0;
  for (unsigned w : opt_.weights) total += w;
  if (total == 0) Usage("--mix gives no operation a weight");

  uint64_t ops = 0;
  while (!Stopping() && (opt_.operations == 0 || ops < opt_.operations)) {
    const int board = static_cast<int>(Below(static_cast<uint32_t>(boards_.size())));
    unsigned roll = static_cast<unsigned>(Below(total));
    int kind = 0;
    while (roll >= opt_.weights[kind]) roll -= opt_.weights[kind++];
    switch (kind) {
      case 0:
        Append(board);
        break;
      case 1:
        ReadMessage(board);
        break;
      case 2:
        Mark(board);
        break;
      case 3:
        Delete(board);
        break;
      default:
        MovePointer(board);
        break;
    }
    ++ops;
    Pause();
  }
  std::printf(
      "operations %llu: append %llu, read %llu, mark %llu, delete %llu, pointer %llu; "
      "lock waits %llu, append retries %llu\n",
      static_cast<unsigned long long>(ops), static_cast<unsigned long long>(done_[0]),
      static_cast<unsigned long long>(done_[1]), static_cast<unsigned long long>(done_[2]),
      static_cast<unsigned long long>(done_[3]), static_cast<unsigned long long>(done_[4]),
      static_cast<unsigned long long>(lockWaits_), static_cast<unsigned long long>(appendRetries_));
  return 0;
}

uint64_t Number(const char* text, const char* option) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') Usage(std::string("bad number for ") + option);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  std::vector<BoardFiles> boards;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--log") {
      opt.logPath = value();
    } else if (arg == "--stop-file") {
      opt.stopFile = value();
    } else if (arg == "--seed") {
      opt.seed = Number(value(), "--seed");
    } else if (arg == "--operations") {
      opt.operations = Number(value(), "--operations");
    } else if (arg == "--user") {
      opt.user = static_cast<uint16_t>(Number(value(), "--user"));
    } else if (arg == "--follow-user") {
      opt.followUser = static_cast<int>(Number(value(), "--follow-user") & 0xFFFF);
    } else if (arg == "--name") {
      opt.name = value();
    } else if (arg == "--mix") {
      const std::string mix = value();
      std::size_t at = 0;
      for (int k = 0; k < 5; ++k) {
        const std::size_t comma = mix.find(',', at);
        if ((k < 4) != (comma != std::string::npos)) Usage("--mix takes five weights");
        const std::string part =
            mix.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        opt.weights[k] = static_cast<unsigned>(Number(part.c_str(), "--mix"));
        at = comma + 1;
      }
    } else if (arg == "--max-lines") {
      opt.maxLines = static_cast<uint32_t>(Number(value(), "--max-lines"));
      if (opt.maxLines == 0 || opt.maxLines > 800) Usage("--max-lines must be 1 to 800");
    } else if (arg == "--pause-us") {
      opt.pauseMicroseconds = static_cast<long>(Number(value(), "--pause-us"));
    } else if (arg == "--lock-timeout-ms") {
      opt.lockTimeoutMilliseconds = static_cast<long>(Number(value(), "--lock-timeout-ms"));
    } else if (arg.rfind("--", 0) == 0) {
      Usage("unknown option " + arg);
    } else {
      BoardFiles b;
      const std::size_t eq = arg.find('=');
      if (eq != std::string::npos && eq > 0 && arg.find_first_not_of("0123456789") == eq) {
        b.number = static_cast<uint8_t>(Number(arg.substr(0, eq).c_str(), "a board number") & 0xFF);
        b.stem = arg.substr(eq + 1);
      } else {
        b.stem = arg;
      }
      boards.push_back(b);
    }
  }
  if (opt.logPath.empty()) Usage("--log is required");
  if (boards.empty()) Usage("no board given");
  if (opt.name.empty()) opt.name = "N" + std::to_string(opt.user);

  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);

  return Node(std::move(opt), std::move(boards)).Run();
}
