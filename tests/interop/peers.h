// Helpers for the interoperability tests with FidoNet programs that nobody
// here wrote: finding them, crashmail's setup and its *.msg message areas,
// and peers that run in the background (binkd) with every wait bounded.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::testing {

// The full path of a program found in PATH; empty when it is not installed.
std::string FindProgram(const std::string& name);

// One message of a *.msg message area (the stored-message form of FTS-0001:
// a 190-byte header, then the text up to its zero byte).
struct StoredMsg {
  std::string fileName;  // e.g. "2.msg"
  std::string from, to, subject, dateTime;
  uint16_t timesRead = 0, destNode = 0, origNode = 0, cost = 0, origNet = 0, destNet = 0;
  uint16_t destZone = 0, origZone = 0, destPoint = 0, origPoint = 0, replyTo = 0;
  uint16_t attribute = 0, nextReply = 0;
  std::string text;  // without its zero byte
};
// Decodes one *.msg file; throws when it is shorter than its header.
StoredMsg ParseStoredMsg(const std::string& bytes);
// Every N.msg of a directory in the order of N; `withHighWater` keeps 1.msg,
// which a tosser may use as its high-water mark rather than as a message.
std::vector<StoredMsg> ReadMsgArea(const std::string& dir, bool withHighWater = false);

// Splits a FidoNet message text into lines: CR ends a line, LF is dropped,
// a last line without CR counts.
std::vector<std::string> FidoLines(const std::string& text);
// The lines that do not begin with byte 1 (kludge lines left out).
std::vector<std::string> WithoutKludges(const std::vector<std::string>& lines);
// The kludge lines without their byte 1 (e.g. "MSGID: 2:250/14 1234abcd").
std::vector<std::string> Kludges(const std::vector<std::string>& lines);
// True for the kludge "MSGID: 250/1 <eight hex digits>" (without its byte 1)
// of the test system's own messages.
bool IsOwnMsgid(const std::string& kludge);

// The net/node addresses of the SEEN-BY lines among `lines`, in the order
// written ("net/node" sets the net, a bare node keeps it), as "net/node".
std::vector<std::string> SeenByAddresses(const std::vector<std::string>& lines);

// One area of crashmail's setup.
struct CrashmailArea {
  std::string tag;                  // "NETMAIL" makes the netmail area
  std::vector<std::string> export_;  // systems the area is exchanged with
};
// A crashmail setup for system `aka` (e.g. "2:250/14") with its files under
// `dir` (inb, outb, tmp, msg/<TAG>, crashmail.log); `links` are its NODE
// lines ("2:250/1.0", or "2:250/1.0 secret" with a packet password); `importSeenBy` keeps the SEEN-BY lines in the message areas.
std::string CrashmailPrefs(const std::string& dir, const std::string& aka,
                           const std::vector<std::string>& links,
                           const std::vector<CrashmailArea>& areas, bool importSeenBy);
// Creates the directories that CrashmailPrefs names.
void MakeCrashmailDirs(const std::string& dir, const std::vector<CrashmailArea>& areas);

// A free TCP port on 127.0.0.1 at the time of asking.
uint16_t FreeLoopbackPort();

// A program running in the background, its standard output and error going
// to a file. It is killed (SIGTERM, then SIGKILL) when the object goes, so a
// failing test leaves nothing running.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::string& dir, const std::string& program,
                    const std::vector<std::string>& args, const std::string& outputFile);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // Waits at most `seconds` for the program to end; true with its exit code
  // in `exitCode` when it did.
  bool WaitForExit(double seconds, int& exitCode);
  // Ends the program now (SIGTERM, after a grace time SIGKILL) if it runs.
  void Stop();
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Waits at most `seconds` for `file` to contain `text` while `program`
// runs; true when it did, false on the timeout or when the program ended.
bool WaitForText(BackgroundProgram& program, const std::string& file, const std::string& text,
                 double seconds);

}  // namespace tarnwick::testing
