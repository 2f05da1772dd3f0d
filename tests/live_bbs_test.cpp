// `tarnwick U L` and `tarnwick P L` while the BBS works on the same boards.
//
// A simulated BBS node (tarnwick-simulated-bbs, tests/support/simulated_bbs.cpp)
// runs in the background for the whole run of the program: it appends
// messages, reads them, marks them read, deletes them and moves its user's
// pointer, each under the same record locks as the program, holding them
// only for its own reads and writes and reading every count that decides
// where a record goes again once it holds the lock of that place. It logs
// every operation once it is complete. The node is started first, the
// program is run, then the node is stopped; afterwards the boards, the
// packets and the node's log must agree. What is proven:
//
// Unpacking (several thousand echomail messages, many split into parts):
// - every message the BBS appended is still there, at its header index,
//   with its own lines as written, its read count and deletion as the BBS
//   left them: the import never writes a line or a header over the BBS's;
// - every imported message is stored exactly once, on its board, as one
//   whole chain of parts (NextReply and ReplyTo consistent) whose lines are
//   the message's text;
// - every header's lines lie inside the line file and no two headers share
//   a line; a read count or a deletion that the BBS made on an imported
//   message is still there; the BBS's own pointer is as it left it;
// - the run ends with exit code 0.
//
// Packing (several thousand local messages on two echo boards, the BBS
// deleting, marking and appending at the packer's pointer):
// - every deletion and every read count the BBS made is still there: the
//   pack run's mark added exactly Received 1 and one read to the messages
//   it sent and changed nothing else in those headers but the From and To
//   that the export writes in name capitals (as they went out);
// - every packet is complete; every message marked received is in the
//   packet of each system linked to its board, once, with its own text,
//   and no other message is in a packet;
// - a message the BBS deleted before the pack run reached it is not sent;
//   every message the pointer passed was sent or is deleted;
// - the run ends with exit code 0.
//
// Beside each other, two simulated nodes lose nothing of each other's
// either: the rig and its checks are sound on their own.
//
// The imported messages here are shorter than the line region an import
// keeps locked (65,535 bytes from its first line: 809 lines); a longer one
// is written partly outside it, where the BBS may append meanwhile.
//
// The runs are made with fixed seeds; the interleaving of the processes is
// up to the host, so the checks hold whatever it is. No check depends on
// how long anything takes: the waits for the node are bounded only so that
// a hung process cannot hang the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include "support/bbs_tree.h"
#include "support/fixtures.h"
#include "support/invariants.h"
#include "support/simulated_bbs_log.h"

namespace tarnwick::testing {
namespace {

constexpr uint16_t kPacker = 1;    // record 1 of users.bbs
constexpr uint16_t kNodeUser = 2;  // the simulated node's user
constexpr std::size_t kLineRecord = 81;

const std::string kContinued = "\r\n(This message is continued in the next message...)";
const std::string kTear = "---Tarnwick v2.41 Beta\r\n";

std::string Quoted(const std::string& s) { return "'" + s + "'"; }
std::string Range(uint32_t first, uint32_t last) {
  return "lines " + std::to_string(first) + "-" + std::to_string(last);
}
// Message numbers of header indexes: "12,13,14".
std::string Numbers(const std::vector<uint32_t>& indexes) {
  std::string list;
  for (uint32_t i : indexes) list += (list.empty() ? "" : ",") + std::to_string(i + 1);
  return list;
}
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// A simulated BBS node in the background for the life of the object; the
// destructor kills a node still running, so that no path out of a test
// (a failed assertion included) leaves it behind.
class BackgroundBbs {
 public:
  BackgroundBbs(const BbsTree& tree, const std::string& name, const std::vector<std::string>& args)
      : logPath_(tree.Path(name + ".log")), outPath_(tree.Path(name + ".out")) {
    std::vector<std::string> argv = {TARNWICK_SIMULATED_BBS_BINARY, "--log", logPath_};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out >= 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
      }
      std::vector<char*> v;
      for (std::string& a : argv) v.push_back(a.data());
      v.push_back(nullptr);
      ::execv(v[0], v.data());
      ::_exit(127);
    }
  }
  ~BackgroundBbs() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  BackgroundBbs(const BackgroundBbs&) = delete;
  BackgroundBbs& operator=(const BackgroundBbs&) = delete;

  bool started() const { return pid_ > 0; }

  // Operations logged so far.
  std::size_t Operations() const {
    const std::string log = ReadFile(logPath_);
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
  }
  // Waits until the node has logged `n` operations or has ended; false when
  // it did not get there within `seconds`.
  bool WaitForOperations(std::size_t n, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
      if (Operations() >= n) return true;
      if (Exited()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Waits for a node that was given a number of operations to end.
  int Wait(int seconds) { return Finish(seconds, false); }
  // Asks the node to stop after its current operation and waits for it; a
  // node that does not end within 20 s is killed. The exit code, or 128 +
  // the signal that ended it.
  int Stop() { return Finish(20, true); }

  std::vector<SimulatedOp> Log() const {
    std::string bad;
    std::vector<SimulatedOp> ops = ReadSimulatedLog(logPath_, &bad);
    EXPECT_EQ(bad, "") << "a line of the node's log does not parse";
    return ops;
  }
  std::string Output() const { return ReadFile(outPath_); }

 private:
  bool Exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  int Finish(int seconds, bool ask) {
    if (pid_ > 0 && ask) ::kill(pid_, SIGTERM);
    for (int i = 0; i < seconds * 100 && !Exited(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!Exited()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      status_ = 128 + SIGKILL;
    }
    return status_;
  }

  std::string logPath_, outPath_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// Faults of one kind: all are counted, the first few kept, and the test
// fails once for them with the count and the examples.
class Findings {
 public:
  explicit Findings(std::string title) : title_(std::move(title)) {}
  void Add(const std::string& what) {
    if (examples_.size() < 15) examples_.push_back(what);
    ++count_;
  }
  std::size_t count() const { return count_; }
  // `of` names what the count is out of ("of 1234 BBS messages"), or is empty.
  void Report(const std::string& of = "",
              std::source_location where = std::source_location::current()) const {
    if (count_ == 0) return;
    std::string text = title_ + ": " + std::to_string(count_) + (of.empty() ? "" : " " + of);
    for (const std::string& e : examples_) text += "\n    " + e;
    if (count_ > examples_.size()) text += "\n    ...";
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << text;
  }

 private:
  std::string title_;
  std::vector<std::string> examples_;
  std::size_t count_ = 0;
};

// What the BBS nodes did to one board, from their logs.
struct BoardHistory {
  std::map<uint32_t, SimulatedOp> appends;                 // by header index
  std::map<uint32_t, std::vector<SimulatedOp>> marks;      // by header index
  std::map<uint32_t, std::vector<SimulatedOp>> deletions;  // by header index
  std::map<uint32_t, uint32_t> pointers;                   // user -> last value written
  std::size_t reads = 0;
};

std::vector<BoardHistory> Histories(const std::vector<std::vector<SimulatedOp>>& logs,
                                    std::size_t boards, Findings& twice) {
  std::vector<BoardHistory> h(boards);
  for (const auto& log : logs)
    for (const SimulatedOp& op : log) {
      if (op.board < 0 || static_cast<std::size_t>(op.board) >= boards) continue;
      BoardHistory& b = h[static_cast<std::size_t>(op.board)];
      switch (op.kind) {
        case SimulatedOp::kAppend:
          if (!b.appends.emplace(op.index, op).second)
            twice.Add("board " + std::to_string(op.board) + " message " +
                      std::to_string(op.index + 1) + ": appended by the BBS twice");
          break;
        case SimulatedOp::kMark:
          b.marks[op.index].push_back(op);
          break;
        case SimulatedOp::kDelete:
          b.deletions[op.index].push_back(op);
          break;
        case SimulatedOp::kPointer:
          b.pointers[op.index] = op.value;
          break;
        case SimulatedOp::kRead:
          ++b.reads;
          break;
      }
    }
  return h;
}

std::size_t CountKind(const std::vector<SimulatedOp>& log, SimulatedOp::Kind kind,
                      std::size_t from = 0, std::size_t to = SIZE_MAX) {
  std::size_t n = 0;
  for (std::size_t i = from; i < log.size() && i < to; ++i) n += log[i].kind == kind;
  return n;
}

// One board as it lies on disk after the runs.
struct BoardState {
  std::string name;
  std::vector<TestHeader> headers;
  std::vector<std::string> lines;  // the text of every line record
  std::string what(uint32_t index) const {
    std::string s = name + " message " + std::to_string(index + 1);
    if (index < headers.size()) s += " (" + Quoted(headers[index].subject) + ")";
    return s;
  }
  std::vector<std::string> Text(const TestHeader& h) const {
    std::vector<std::string> out;
    for (std::size_t i = h.firstLine; i <= h.lastLine && i < lines.size(); ++i)
      out.push_back(lines[i]);
    return out;
  }
};

BoardState ReadBoard(const BbsTree& tree, const TestBoard& b) {
  BoardState s;
  s.name = b.name;
  s.headers = tree.Headers(b);
  s.lines = tree.LineTexts(b);
  return s;
}

// Every header's lines inside the line file, no line shared by two headers.
void CheckLineRanges(const BoardState& s, Findings& outside, Findings& shared) {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;  // first line, header index
  for (uint32_t i = 0; i < s.headers.size(); ++i) {
    const TestHeader& h = s.headers[i];
    if (h.firstLine > h.lastLine || h.lastLine >= s.lines.size())
      outside.Add(s.what(i) + ": " + Range(h.firstLine, h.lastLine) + ", the line file holds " +
                  std::to_string(s.lines.size()));
    else
      ranges.emplace_back(h.firstLine, i);
  }
  std::sort(ranges.begin(), ranges.end());
  for (std::size_t k = 1; k < ranges.size(); ++k) {
    const TestHeader& a = s.headers[ranges[k - 1].second];
    const TestHeader& b = s.headers[ranges[k].second];
    if (b.firstLine <= a.lastLine)
      shared.Add(s.what(ranges[k - 1].second) + " " + Range(a.firstLine, a.lastLine) + " and " +
                 s.what(ranges[k].second) + " " + Range(b.firstLine, b.lastLine));
  }
}

// The lines of a message the BBS appended, as it wrote them.
std::vector<std::string> BbsText(const SimulatedOp& append) {
  std::vector<std::string> out;
  const uint32_t k = append.last - append.first + 1;
  for (uint32_t j = 1; j <= k; ++j) out.push_back(SimulatedLineText(append.subject, j, k));
  return out;
}

// The first line where two texts differ, for a failure message.
std::string FirstDifference(const std::vector<std::string>& got,
                            const std::vector<std::string>& want, uint32_t firstLine) {
  for (std::size_t j = 0; j < std::max(got.size(), want.size()); ++j) {
    const std::string g = j < got.size() ? Quoted(got[j]) : "nothing";
    const std::string w = j < want.size() ? Quoted(want[j]) : "nothing";
    if (g != w) return "line " + std::to_string(firstLine + j) + " holds " + g + " instead of " + w;
  }
  return "";
}

// Every message the BBS appended is at its header index with its lines.
void CheckBbsAppends(const BoardState& s, const BoardHistory& h, Findings& overwritten,
                     Findings& linesLost) {
  for (const auto& [index, op] : h.appends) {
    const std::string what = s.name + " message " + std::to_string(index + 1) + " " +
                             Quoted(op.subject) + " (" + Range(op.first, op.last) + " as written)";
    if (index >= s.headers.size()) {
      overwritten.Add(what + ": the header file ends before it");
      continue;
    }
    const TestHeader& hd = s.headers[index];
    if (hd.subject != op.subject) {
      overwritten.Add(what + ": its header was overwritten by " + Quoted(hd.subject) + " " +
                      Range(hd.firstLine, hd.lastLine));
      continue;
    }
    if (hd.firstLine != op.first || hd.lastLine != op.last) {
      overwritten.Add(what + ": its header now names " + Range(hd.firstLine, hd.lastLine));
      continue;
    }
    const std::string diff = FirstDifference(s.Text(hd), BbsText(op), op.first);
    if (!diff.empty()) linesLost.Add(what + ": " + diff);
  }
}

// The marks and deletions the BBS made on `index` while it held the message
// it holds now (by subject).
struct BbsMarks {
  uint32_t reads = 0;
  bool deleted = false;
  int64_t deletedBefore = -1;  // the lowest pointer of the followed user seen after a deletion
};
BbsMarks MarksOn(const BoardHistory& h, uint32_t index, const std::string& subject) {
  BbsMarks m;
  if (auto it = h.marks.find(index); it != h.marks.end())
    for (const SimulatedOp& op : it->second) m.reads += op.subject == subject;
  if (auto it = h.deletions.find(index); it != h.deletions.end())
    for (const SimulatedOp& op : it->second)
      if (op.subject == subject) {
        m.deleted = true;
        if (op.seenPointer >= 0 && (m.deletedBefore < 0 || op.seenPointer < m.deletedBefore))
          m.deletedBefore = op.seenPointer;
      }
  return m;
}

// Read counts and deletions as the BBS left them, on a board whose
// messages all started with ReadCount 0 and Deleted 0.
void CheckMarksKept(const BoardState& s, const BoardHistory& h, Findings& readsLost,
                    Findings& deletionsUndone, Findings& strayDeletions) {
  for (uint32_t i = 0; i < s.headers.size(); ++i) {
    const TestHeader& hd = s.headers[i];
    const BbsMarks m = MarksOn(h, i, hd.subject);
    // A part of a split message is named so, as its header is written again
    // when the next part is linked to it.
    const std::string what = s.what(i) + (hd.nextReply != 0 ? " (a part continued in message " +
                                                                  std::to_string(hd.nextReply) + ")"
                                                            : "");
    if (hd.readCount != m.reads)
      readsLost.Add(what + ": ReadCount " + std::to_string(hd.readCount) +
                    ", the BBS marked it read " + std::to_string(m.reads) + " times");
    if (m.deleted && hd.deleted == 0)
      deletionsUndone.Add(what + ": the BBS deleted it, Deleted is 0 again");
    if (!m.deleted && hd.deleted != 0)
      strayDeletions.Add(what + ": Deleted, but the BBS never deleted it");
  }
}

// What is wrong with the imported message `subject` whose headers are
// `parts` (ascending): empty when the headers form one chain, first part to
// last, each part but the last ending with the continuation notice, and
// the lines of the parts are `lines`.
std::string ImportedChainFault(const BoardState& s, const std::string& subject,
                               const std::vector<uint32_t>& parts,
                               const std::vector<std::string>& lines) {
  std::vector<uint32_t> heads;
  for (uint32_t p : parts)
    if (s.headers[p].replyTo == 0) heads.push_back(p);
  if (heads.size() != 1)
    return std::to_string(heads.size()) + " first parts among its " + std::to_string(parts.size()) +
           " headers (stored " + (heads.empty() ? "with no start" : "more than once") + ")";
  std::vector<std::string> text;
  std::set<uint32_t> visited;
  for (uint32_t cur = heads[0];;) {
    visited.insert(cur);
    const TestHeader& hd = s.headers[cur];
    if (hd.from != "JOHN DOE" || hd.to != "ALL" || hd.received != 0)
      return "message " + std::to_string(cur + 1) + " has From " + Quoted(hd.from) + ", To " +
             Quoted(hd.to) + ", Received " + std::to_string(hd.received);
    std::vector<std::string> part = s.Text(hd);
    if (hd.nextReply == 0) {
      text.insert(text.end(), part.begin(), part.end());
      break;
    }
    if (part.empty() || part.back() != kContinued)
      return "part " + std::to_string(cur + 1) + " is continued but does not end with the notice";
    part.pop_back();
    text.insert(text.end(), part.begin(), part.end());
    const uint32_t next = hd.nextReply - 1u;
    if (next >= s.headers.size())
      return "part " + std::to_string(cur + 1) + " continues past the last message";
    const TestHeader& n = s.headers[next];
    if (n.subject != subject || n.replyTo != cur + 1 || visited.count(next))
      return "part " + std::to_string(cur + 1) + " continues in message " +
             std::to_string(next + 1) + " (" + Quoted(n.subject) + ", ReplyTo " +
             std::to_string(n.replyTo) + ")";
    cur = next;
  }
  if (visited.size() != parts.size())
    return std::to_string(parts.size() - visited.size()) + " of its headers are outside its chain";
  const std::string diff = FirstDifference(text, lines, 0);
  return diff.empty() ? "" : "its text differs: " + diff + " (counting from its first line)";
}

void CheckPointers(const BbsTree& tree, const TestBoard& b, const BoardHistory& h, Findings& lost) {
  for (const auto& [user, value] : h.pointers) {
    const uint16_t now = tree.Pointer(b, static_cast<uint16_t>(user));
    if (now != value)
      lost.Add(b.name + ": user " + std::to_string(user) + "'s pointer is " + std::to_string(now) +
               ", the BBS last wrote " + std::to_string(value));
  }
}

// A few filler words, from the test's own random numbers.
std::string Words(std::mt19937& random, std::size_t maxLength) {
  static const char* const kWords[] = {"packet", "tosser", "areafix",  "netmail", "point",
                                       "zone",   "origin", "tearline", "crash",   "hold"};
  std::string s;
  for (auto n = random() % 9; n > 0; --n) {
    const std::string w = kWords[random() % 10];
    if (s.size() + 1 + w.size() > maxLength) break;
    s += " " + w;
  }
  return s;
}

void WriteLiveUsers(BbsTree& tree) {
  tree.WriteUsers({{"Sysop", "x"}, {"Tarnwick", "secret"}, {"Caller Two", "pw"}});
}

// ---------------------------------------------------------------------------

// The two nodes of a BBS beside each other, without the program: whatever
// the interleaving, nothing either node wrote is lost, so the rig and the
// checks below are sound on their own.
TEST(LiveBbs, TwoSimulatedNodesLoseNothingOfEachOther) {
  BbsTree t;
  const TestBoard a = t.AddBoard(1, "chat");
  const TestBoard b = t.AddBoard(2, "tech");
  const std::vector<std::string> boards = {"1=" + a.stem, "2=" + b.stem};
  std::vector<std::string> args1 = {"--seed",     "3",  "--user",       std::to_string(kNodeUser),
                                    "--name",     "N2", "--operations", "4000",
                                    "--pause-us", "20"};
  std::vector<std::string> args2 = {"--seed",       "4",    "--user",     "3", "--name", "N3",
                                    "--operations", "4000", "--pause-us", "20"};
  args1.insert(args1.end(), boards.begin(), boards.end());
  args2.insert(args2.end(), boards.begin(), boards.end());
  BackgroundBbs n2(t, "node2", args1), n3(t, "node3", args2);
  ASSERT_TRUE(n2.started() && n3.started());
  ASSERT_EQ(n2.Wait(60), 0) << n2.Output();
  ASSERT_EQ(n3.Wait(60), 0) << n3.Output();

  Findings twice("appended twice"), overwritten("BBS messages overwritten or gone"),
      linesLost("BBS messages whose lines were overwritten"),
      outside("headers naming lines outside the line file"), shared("headers sharing lines"),
      readsLost("read counts lost"), undone("deletions undone"), stray("deletions nobody made"),
      pointers("pointers lost");
  std::vector<SimulatedOp> log2 = n2.Log(), log3 = n3.Log();
  const std::vector<BoardHistory> h = Histories({log2, log3}, 2, twice);
  std::size_t appended = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    const TestBoard& tb = i == 0 ? a : b;
    const BoardState s = ReadBoard(t, tb);
    EXPECT_EQ(s.headers.size(), h[i].appends.size()) << tb.name << ": a header nobody appended";
    CheckBbsAppends(s, h[i], overwritten, linesLost);
    CheckLineRanges(s, outside, shared);
    CheckMarksKept(s, h[i], readsLost, undone, stray);
    CheckPointers(t, tb, h[i], pointers);
    appended += h[i].appends.size();
  }
  for (const Findings* f : {&twice, &overwritten, &linesLost, &outside, &shared, &readsLost,
                            &undone, &stray, &pointers})
    f->Report();
  EXPECT_GT(appended, 1000u);
  EXPECT_GT(CountKind(log2, SimulatedOp::kMark) + CountKind(log3, SimulatedOp::kMark), 1000u);
}

// `tarnwick U L` while the BBS appends, reads, marks and deletes on the
// boards the packets go to.
TEST(LiveBbs, UnpackBesideTheBbsLosesNothingOfEither) {
  BbsTree t;
  struct Area {
    TestBoard board;
    std::string tag;
  };
  std::vector<Area> areas = {{t.AddBoard(1, "chat"), "FIDO_CHAT"},
                             {t.AddBoard(2, "tech"), "FIDO_TECH"},
                             {t.AddBoard(3, "sale"), "FIDO_SALE"}};
  // Parts of at most 11 lines and the continuation notice.
  t.WriteBoardList({"MESSAGE LINES 12"});
  WriteLiveUsers(t);
  t.WriteSetup(
      {"NOSETUP", "AREA 1 FIDO_CHAT 250/14", "AREA 2 FIDO_TECH 250/14", "AREA 3 FIDO_SALE 250/14"});

  // 3,000 messages in six packets; every fifth is long enough for two to
  // five parts. Subjects are unique; every text line is shorter than the
  // wrap width and ends in CR, so the stored lines are known exactly.
  constexpr int kMessages = 3000;
  struct Expected {
    std::size_t area;
    std::vector<std::string> lines;
  };
  std::map<std::string, Expected> expected;
  std::mt19937 random(20240506);
  std::vector<std::vector<TestPackedMessage>> packets(6);
  for (int i = 1; i <= kMessages; ++i) {
    const std::size_t area = static_cast<std::size_t>(i % 3);
    const uint32_t lines =
        static_cast<uint32_t>(i % 5 == 0 ? 15 + random() % 36 : 1 + random() % 8);
    TestPackedMessage m;
    m.subject = "Import " + std::to_string(i);
    m.from = "John Doe";
    m.to = "All";
    Expected e{area, {"ORIGIN:250/14 "}};
    m.text = "AREA:" + areas[area].tag + "\r";
    for (uint32_t j = 1; j <= lines; ++j) {
      const std::string line =
          "Imported " + std::to_string(i) + " line " + std::to_string(j) + Words(random, 70 - 24);
      e.lines.push_back(line);
      m.text += line + "\r";
    }
    expected.emplace(m.subject, std::move(e));
    packets[static_cast<std::size_t>(i - 1) * packets.size() / kMessages].push_back(std::move(m));
  }
  for (std::size_t p = 0; p < packets.size(); ++p)
    WriteFile(t.Path("in/0000000" + std::to_string(p) + ".pkt"),
              PacketBytes(250, 14, 250, 1, packets[p]));

  std::vector<std::string> args = {"--seed",     "7",   "--user",      std::to_string(kNodeUser),
                                   "--name",     "N2",  "--mix",       "40,20,20,10,10",
                                   "--pause-us", "100", "--max-lines", "8"};
  for (const Area& a : areas) args.push_back(std::to_string(a.board.number) + "=" + a.board.stem);
  BackgroundBbs bbs(t, "node2", args);
  ASSERT_TRUE(bbs.started());
  ASSERT_TRUE(bbs.WaitForOperations(100, 30)) << bbs.Output();

  const std::size_t before = bbs.Operations();
  const RunResult run = t.Run({"U", "L"});
  const std::size_t after = bbs.Operations();
  const int bbsExit = bbs.Stop();
  EXPECT_EQ(run.exitCode, 0) << run.out.substr(run.out.size() > 3000 ? run.out.size() - 3000 : 0);
  EXPECT_NE(run.out.find("Unpacking Finished."), std::string::npos);
  ASSERT_EQ(bbsExit, 0) << bbs.Output();

  const std::vector<SimulatedOp> log = bbs.Log();
  Findings twice("appended twice"), overwritten("BBS messages overwritten or gone"),
      linesLost("BBS messages whose lines were overwritten"),
      outside("headers naming lines outside the line file"), shared("headers sharing lines"),
      readsLost("read counts the BBS made that were lost"), undone("deletions by the BBS undone"),
      stray("deletions nobody made"), pointers("BBS pointers lost"),
      missing("imported messages missing"), broken("imported messages stored wrongly"),
      unknown("headers nobody wrote");
  const std::vector<BoardHistory> h = Histories({log}, areas.size(), twice);

  // Subject -> its board and its headers.
  std::map<std::string, std::pair<std::size_t, std::vector<uint32_t>>> imported;
  std::size_t bbsMessages = 0, importedHeaders = 0;
  std::vector<BoardState> states;
  for (const Area& a : areas) states.push_back(ReadBoard(t, a.board));
  for (std::size_t ai = 0; ai < areas.size(); ++ai) {
    const BoardState& s = states[ai];
    CheckLineRanges(s, outside, shared);
    CheckBbsAppends(s, h[ai], overwritten, linesLost);
    CheckMarksKept(s, h[ai], readsLost, undone, stray);
    CheckPointers(t, areas[ai].board, h[ai], pointers);
    bbsMessages += h[ai].appends.size();
    EXPECT_EQ(CheckBoard(areas[ai].board.stem), "");

    for (uint32_t i = 0; i < s.headers.size(); ++i) {
      const TestHeader& hd = s.headers[i];
      if (hd.subject.rfind("Import ", 0) == 0) {
        auto& entry = imported[hd.subject];
        if (entry.second.empty()) entry.first = ai;
        if (entry.first != ai)
          broken.Add(Quoted(hd.subject) + " is on " + areas[entry.first].board.name + " and on " +
                     s.name);
        entry.second.push_back(i);
        ++importedHeaders;
      } else if (!h[ai].appends.count(i)) {
        unknown.Add(s.what(i) + ", " + Range(hd.firstLine, hd.lastLine));
      }
    }
  }

  // Every imported message once, on its board, as one whole chain.
  for (const auto& [subject, e] : expected) {
    auto it = imported.find(subject);
    if (it == imported.end()) {
      missing.Add(Quoted(subject) + " (for " + areas[e.area].board.name + ") is on no board");
      continue;
    }
    const auto& [ai, parts] = it->second;
    const BoardState& s = states[ai];
    const std::string fault =
        ai != e.area ? "stored on " + s.name + " instead of " + areas[e.area].board.name
                     : ImportedChainFault(s, subject, parts, e.lines);
    if (!fault.empty())
      broken.Add(Quoted(subject) + " on " + s.name + " (messages " + Numbers(parts) +
                 "): " + fault);
  }

  const std::string ofBbs = "of " + std::to_string(bbsMessages) + " BBS messages";
  overwritten.Report(ofBbs);
  linesLost.Report(ofBbs);
  for (const Findings* f :
       {&twice, &outside, &shared, &readsLost, &undone, &stray, &pointers, &unknown})
    f->Report();
  missing.Report("of " + std::to_string(kMessages) + " imported messages");
  broken.Report("of " + std::to_string(kMessages) + " imported messages");

  std::printf(
      "[ live-bbs ] %zu imported messages in %zu headers; the BBS appended %zu messages (%zu while "
      "tarnwick ran), made %zu operations while it ran\n",
      expected.size(), importedHeaders, bbsMessages,
      CountKind(log, SimulatedOp::kAppend, before, after), after - before);
  EXPECT_GT(after, before) << "the BBS did nothing while tarnwick ran";
}

// `tarnwick P L` while the BBS deletes, marks read and appends at the
// packer's pointer.
TEST(LiveBbs, PackBesideTheBbsKeepsEveryDeletionAndReadCount) {
  BbsTree t;
  struct Area {
    TestBoard board;
    std::string tag;
    std::vector<std::pair<uint16_t, uint16_t>> links;
  };
  std::vector<Area> areas = {{t.AddBoard(1, "chat"), "FIDO_CHAT", {{250, 14}, {250, 15}}},
                             {t.AddBoard(2, "tech"), "FIDO_TECH", {{250, 14}, {260, 3}}}};
  t.WriteBoardList();
  WriteLiveUsers(t);
  t.WriteSetup({"NOSETUP", "AREA 1 FIDO_CHAT 250/14 250/15", "AREA 2 FIDO_TECH 250/14 260/3"});

  // 1,500 local messages on each board, names in capitals, some read
  // already, a few deleted; the reserved words hold what the BBS put there.
  constexpr uint32_t kLocal = 1500;
  static const char* const kNames[] = {"JOHN SMITH", "MARY O'HARA", "ANNA-LENA BERG",
                                       "PETER VAN DYKE"};
  std::vector<std::vector<TestHeader>> original(areas.size());
  std::vector<std::vector<std::vector<std::string>>> originalText(areas.size());
  std::mt19937 random(19950307);
  for (std::size_t ai = 0; ai < areas.size(); ++ai) {
    std::string lin, mes;
    for (uint32_t i = 0; i < kLocal; ++i) {
      TestHeader h;
      h.from = kNames[i % 4];
      h.to = i % 3 == 0 ? "ALL" : kNames[(i + 1) % 4];
      h.subject = "Local " + areas[ai].board.name + " " + std::to_string(i + 1);
      h.date = "05/0" + std::to_string(1 + i % 9) + "/24";
      h.time = "1" + std::to_string(i % 10) + ":00:00";
      h.board = static_cast<uint8_t>(areas[ai].board.number);
      h.readCount = static_cast<uint16_t>(i % 3);
      h.deleted = i % 97 == 5;
      h.reserved1 = static_cast<uint16_t>(i);
      h.reserved2 = static_cast<uint16_t>(0xA5A5 ^ i);
      std::vector<std::string> text;
      for (uint32_t j = 1, k = static_cast<uint32_t>(1 + random() % 8); j <= k; ++j)
        text.push_back("Local " + std::to_string(i + 1) + " line " + std::to_string(j) +
                       Words(random, 60));
      h.firstLine = static_cast<uint16_t>(lin.size() / kLineRecord);
      h.lastLine = static_cast<uint16_t>(h.firstLine + text.size() - 1);
      for (const std::string& line : text) lin += LineRecordBytes(line);
      mes += HeaderRecordBytes(h);
      original[ai].push_back(h);
      originalText[ai].push_back(text);
    }
    WriteFile(areas[ai].board.stem + ".lin", lin);
    WriteFile(areas[ai].board.stem + ".mes", mes);
    t.SetPointer(areas[ai].board, kPacker, 0);
    t.SetPointer(areas[ai].board, kNodeUser, 0);
  }

  std::vector<std::string> args = {"--seed",        "11",
                                   "--user",        std::to_string(kNodeUser),
                                   "--name",        "N2",
                                   "--follow-user", std::to_string(kPacker),
                                   "--mix",         "4,16,40,20,20",
                                   "--pause-us",    "100",
                                   "--max-lines",   "6"};
  for (const Area& a : areas) args.push_back(std::to_string(a.board.number) + "=" + a.board.stem);
  BackgroundBbs bbs(t, "node2", args);
  ASSERT_TRUE(bbs.started());
  ASSERT_TRUE(bbs.WaitForOperations(100, 30)) << bbs.Output();

  const std::size_t before = bbs.Operations();
  const RunResult run = t.Run({"P", "L"});
  const std::size_t after = bbs.Operations();
  const int bbsExit = bbs.Stop();
  EXPECT_EQ(run.exitCode, 0) << run.out.substr(run.out.size() > 3000 ? run.out.size() - 3000 : 0);
  EXPECT_NE(run.out.find("Packing Finished."), std::string::npos);
  ASSERT_EQ(bbsExit, 0) << bbs.Output();

  std::vector<PacketMessage> sentCopies;
  EXPECT_EQ(CheckOutbound(t.Path("out"), &sentCopies), "");
  std::map<std::string, std::vector<const PacketMessage*>> copies;  // by subject
  for (const PacketMessage& m : sentCopies) copies[m.subject].push_back(&m);

  // The messages the run logged as packed and as deleted, board by board.
  std::vector<std::set<uint32_t>> packedLogged(areas.size());
  std::vector<std::size_t> deletedLogged(areas.size(), 0);
  {
    int current = -1;
    for (const std::string& line : Lines(run.out)) {
      for (std::size_t ai = 0; ai < areas.size(); ++ai)
        if (line == "  Proceeding to message file " + areas[ai].board.stem)
          current = static_cast<int>(ai);
      if (current < 0) continue;
      if (line.rfind("  Packing Message ", 0) == 0 && line.size() > 18 && line[18] >= '0' &&
          line[18] <= '9')
        packedLogged[static_cast<std::size_t>(current)].insert(
            static_cast<uint32_t>(std::stoul(line.substr(18))) - 1u);
      if (line == "  Deleted Message; NOT Sent") ++deletedLogged[static_cast<std::size_t>(current)];
    }
  }

  const std::vector<SimulatedOp> log = bbs.Log();
  std::set<std::string> msgids;  // of the messages sent
  Findings twice("appended twice"), overwritten("messages overwritten or gone"),
      readsLost(
          "read counts wrong (a read the BBS counted was lost, or the pack run's is missing)"),
      undone("deletions by the BBS undone"), stray("deletions nobody made"),
      changed("header fields changed that nobody changed"), linesChanged("message lines changed"),
      receivedUnsent("marked received but in no packet"),
      sentUnmarked("in the packets but not marked received"),
      badCopies("messages sent to the wrong systems or more than once"),
      badText("copies with the wrong text"),
      sentDeleted("sent although the BBS deleted it before the pack run reached it"),
      passed("messages the pointer passed that were neither sent nor deleted"),
      sentAhead("messages sent that the pointer has not passed"),
      logMismatch(
          "messages logged as packed that are not in the packets, or sent without the log line"),
      pointers("BBS pointers lost"), outside("headers naming lines outside the line file"),
      shared("headers sharing lines");
  const std::vector<BoardHistory> h = Histories({log}, areas.size(), twice);

  std::size_t sent = 0, total = 0, deletionsByBbs = 0, marksByBbs = 0, deletedBeforeReached = 0;
  std::set<std::string> known;
  for (std::size_t ai = 0; ai < areas.size(); ++ai) {
    const Area& area = areas[ai];
    const BoardState s = ReadBoard(t, area.board);
    CheckLineRanges(s, outside, shared);
    CheckPointers(t, area.board, h[ai], pointers);
    const uint16_t packerPointer = t.Pointer(area.board, kPacker);
    std::size_t mustBeDeletedLogged = 0, mayBeDeletedLogged = 0;

    for (uint32_t i = 0; i < s.headers.size(); ++i) {
      const TestHeader& hd = s.headers[i];
      ++total;
      // What was written there first: the fixture, or the BBS.
      TestHeader was;
      std::vector<std::string> wasText;
      if (i < kLocal) {
        was = original[ai][i];
        wasText = originalText[ai][i];
      } else if (auto it = h[ai].appends.find(i); it != h[ai].appends.end()) {
        was.from = "CALLER " + std::to_string(kNodeUser);
        was.to = "ALL";
        was.subject = it->second.subject;
        was.date = "05/06/24";
        was.time = "12:34:56";
        was.board = static_cast<uint8_t>(area.board.number);
        was.firstLine = static_cast<uint16_t>(it->second.first);
        was.lastLine = static_cast<uint16_t>(it->second.last);
        wasText = BbsText(it->second);
      } else {
        overwritten.Add(s.what(i) + ": neither the BBS nor the test wrote a message there");
        continue;
      }
      known.insert(was.subject);
      if (hd.subject != was.subject) {
        overwritten.Add(s.what(i) + ": " + Quoted(was.subject) + " was there");
        continue;
      }
      const BbsMarks m = MarksOn(h[ai], i, was.subject);
      marksByBbs += m.reads;
      deletionsByBbs += m.deleted;

      auto c = copies.find(was.subject);
      const bool isSent = c != copies.end();
      sent += isSent;
      if (isSent) {
        std::multiset<std::pair<uint16_t, uint16_t>> to;
        for (const PacketMessage* p : c->second) to.insert({p->destNet, p->destNode});
        const std::multiset<std::pair<uint16_t, uint16_t>> want(area.links.begin(),
                                                                area.links.end());
        if (to != want) {
          std::string list;
          for (const auto& [net, node] : to)
            list += " " + std::to_string(net) + "/" + std::to_string(node);
          badCopies.Add(s.what(i) + ": went to" + list);
        }
        std::string body;
        for (std::size_t j = 0; j < wasText.size(); ++j) body += (j ? "\r\n" : "") + wasText[j];
        // Every copy of a message names the same MSGID, of its own.
        const std::string area0 = "AREA:" + area.tag + "\r";
        const std::string idStart = area0 + "\x01MSGID: 250/1 ";
        const std::string start = area0 + "\x01" "CHRS: IBMPC 2\r" + body + "\r\n" + kTear;
        const std::string msgid = c->second.front()->text.substr(idStart.size(), 8);
        if (!msgids.insert(msgid).second) twice.Add(s.what(i) + ": MSGID serial " + msgid + " again");
        for (const PacketMessage* p : c->second)
          if (p->text.rfind(idStart + msgid + "\r", 0) != 0 ||
              p->text.substr(idStart.size() + 9).rfind(start.substr(area0.size()), 0) != 0) {
            badText.Add(s.what(i) + " to " + std::to_string(p->destNet) + "/" +
                        std::to_string(p->destNode) + ": " + Quoted(p->text.substr(0, 120)));
            break;
          }
        // The export writes the names in name capitals, in the packet and
        // in the header alike.
        const PacketMessage& p = *c->second.front();
        if (hd.from != p.from || hd.to != p.to || Upper(hd.from) != Upper(was.from) ||
            Upper(hd.to) != Upper(was.to))
          changed.Add(s.what(i) + ": From/To " + Quoted(hd.from) + "/" + Quoted(hd.to) +
                      ", sent as " + Quoted(p.from) + "/" + Quoted(p.to) + ", written as " +
                      Quoted(was.from) + "/" + Quoted(was.to));
      } else if (hd.from != was.from || hd.to != was.to) {
        changed.Add(s.what(i) + ": From/To " + Quoted(hd.from) + "/" + Quoted(hd.to) +
                    " not sent, written as " + Quoted(was.from) + "/" + Quoted(was.to));
      }

      if (hd.received && !isSent) receivedUnsent.Add(s.what(i));
      if (!hd.received && isSent) sentUnmarked.Add(s.what(i));
      const uint32_t wantReads = was.readCount + m.reads + (isSent ? 1u : 0u);
      if (hd.readCount != wantReads)
        readsLost.Add(s.what(i) + ": ReadCount " + std::to_string(hd.readCount) + ", expected " +
                      std::to_string(wantReads) + " (" + std::to_string(was.readCount) +
                      " at the start, " + std::to_string(m.reads) + " by the BBS" +
                      (isSent ? ", 1 by the pack run)" : ")"));
      const bool wantDeleted = was.deleted || m.deleted;
      if (wantDeleted && !hd.deleted)
        undone.Add(s.what(i) + ": the BBS deleted it" +
                   std::string(isSent ? " (and it was sent)" : "") + ", Deleted is 0 again");
      if (!wantDeleted && hd.deleted) stray.Add(s.what(i) + ": Deleted, but nobody deleted it");

      // Deleted before the pack run turned to it: the packer's pointer was
      // still below the message once the deletion was in the file (the run
      // moves its pointer onto a message before it reads its header).
      const bool deletedBefore = was.deleted || (m.deletedBefore >= 0 && m.deletedBefore < i);
      deletedBeforeReached += deletedBefore && m.deleted;
      if (deletedBefore && isSent)
        sentDeleted.Add(s.what(i) + (was.deleted ? ": deleted from the start"
                                                 : ": the packer's pointer was " +
                                                       std::to_string(m.deletedBefore) +
                                                       " after the deletion"));
      if (i < packerPointer && !isSent) {
        if (!hd.deleted)
          passed.Add(s.what(i) + ", the packer's pointer is " + std::to_string(packerPointer));
        ++mayBeDeletedLogged;
        mustBeDeletedLogged += deletedBefore;
      }
      if (i >= packerPointer && isSent)
        sentAhead.Add(s.what(i) + ": the packer's pointer is " + std::to_string(packerPointer));
      if (packedLogged[ai].count(i) != static_cast<std::size_t>(isSent))
        logMismatch.Add(s.what(i) + (isSent ? ": sent without \"Packing Message\""
                                            : ": logged as packed, not sent"));

      if (hd.date != was.date || hd.time != was.time || hd.isPrivate != was.isPrivate ||
          hd.board != was.board || hd.nextReply != was.nextReply || hd.replyTo != was.replyTo ||
          hd.firstLine != was.firstLine || hd.lastLine != was.lastLine ||
          hd.reserved1 != was.reserved1 || hd.reserved2 != was.reserved2)
        changed.Add(s.what(i) +
                    ": date, time, private, board, chain, lines or reserved words changed");
      const std::string diff = FirstDifference(s.Text(hd), wasText, hd.firstLine);
      if (!diff.empty()) linesChanged.Add(s.what(i) + ": " + diff);
    }
    EXPECT_GE(deletedLogged[ai], mustBeDeletedLogged)
        << area.board.name
        << ": fewer \"Deleted Message; NOT Sent\" lines than messages deleted before the "
        << "pack run reached them";
    EXPECT_LE(deletedLogged[ai], mayBeDeletedLogged)
        << area.board.name
        << ": more \"Deleted Message; NOT Sent\" lines than unsent messages it passed";
  }
  for (const auto& [subject, list] : copies)
    if (!known.count(subject)) badCopies.Add(Quoted(subject) + ": in the packets, but on no board");

  const std::string ofAll = "of " + std::to_string(total) + " messages";
  readsLost.Report(ofAll);
  undone.Report("of " + std::to_string(deletionsByBbs) + " messages the BBS deleted");
  for (const Findings* f : {&twice, &overwritten, &stray, &changed, &linesChanged, &receivedUnsent,
                            &sentUnmarked, &badCopies, &badText, &sentDeleted, &passed, &sentAhead,
                            &logMismatch, &pointers, &outside, &shared})
    f->Report(ofAll);

  std::printf(
      "[ live-bbs ] %zu messages, %zu sent; the BBS made %zu operations while tarnwick ran (%zu "
      "marks, %zu deletions, %zu appends); %zu marks and %zu deletions by the BBS in all, %zu of "
      "the deletions before the pack run reached the message\n",
      total, sent, after - before, CountKind(log, SimulatedOp::kMark, before, after),
      CountKind(log, SimulatedOp::kDelete, before, after),
      CountKind(log, SimulatedOp::kAppend, before, after), marksByBbs, deletionsByBbs,
      deletedBeforeReached);
  EXPECT_GT(after, before) << "the BBS did nothing while tarnwick ran";
  EXPECT_GT(sent, 2000u);
}

}  // namespace
}  // namespace tarnwick::testing
