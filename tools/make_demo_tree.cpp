// tarnwick-demo-tree: lays out the sample BBS of `make demo`.
//
//   tarnwick-demo-tree DIR    removes DIR (only when it is an earlier demo
//                             tree or empty) and writes a fresh sample BBS
//   tarnwick-demo-tree --screen
//                             copies the screen lines of a run from standard
//                             input to standard output with LF line ends,
//                             code page 437 shown as UTF-8 on a terminal
//
// The sample BBS: four boards (the echo areas FIDO_CHAT and QUORB_SUPPORT,
// netmail, and the catch-all DUMP area), three users (the sysop, one caller
// and Tarnwick's own packer user), two messages written on the BBS in
// QUORB_SUPPORT, and two inbound packets holding echomail and netmail, of
// which one echomail and one netmail message fit no board but DUMP.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "formats/message_records.h"
#include "formats/user_records.h"
#include "platform/console.h"
#include "platform/services.h"
#include "platform/text.h"
#include "formats/packet_codec.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;

// The file that marks a directory as a demo tree this program may remove.
constexpr const char* kMarker = ".tarnwick-demo";

struct Failure {
  std::string what;
};

std::string Bytes(const uint8_t* p, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

void Write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  f.close();
  if (!f) throw Failure{"cannot write " + path.string()};
}

std::string CrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// --- The BBS ---------------------------------------------------------------

struct Board {
  uint16_t number;
  const char* name;  // third field of the board list
  const char* file;  // under bbs/msg/
};

constexpr Board kBoards[] = {
    {1, "Fido Chat", "chat"},
    {2, "Netmail", "netmail"},
    {3, "Quorb Support", "support"},
    {4, "Dump", "dump"},
};

struct User {
  const char* name;
  const char* description;
  const char* password;
  const char* lastOn;
  uint16_t usageCount;
};

// Record 2 is the packer user that Tarnwick.cfg names (USER_PW).
constexpr User kUsers[] = {
    {"SYSOP", "Quorb sysop", "sysop-pass", "03/07/95 20:02:11", 412},
    {"JANE SMITH", "Quorb caller", "jane-pass", "03/07/95 21:17:40", 37},
    {"Tarnwick", "Quorb FIDO Netmail Packer", "demo-pw", "03/06/95 23:00:05", 56},
};

constexpr const char* kPackerPassword = "demo-pw";

// A users.bbs record with the start values the program gives its own user,
// then the user's description, last use and usage count.
std::string UserRecord(const User& u) {
  formats::UserRecordBytes rec = formats::NewPackerUserRecord(u.name, u.password);
  std::fill_n(rec.data() + formats::user::kDescription, formats::user::kDescriptionCapacity + 1, 0);
  formats::PutCounted(rec.data() + formats::user::kDescription, formats::user::kDescriptionCapacity,
                  u.description);
  formats::UserRecord fields = formats::DecodeUser(rec);
  fields.lastOn = u.lastOn;
  fields.usageCount = u.usageCount;
  rec = formats::EncodeUser(fields);
  return Bytes(rec.data(), rec.size());
}

// users.ptr: the names sorted in upper case, with their record numbers.
std::string UserIndex() {
  struct Entry {
    std::string upper;
    uint16_t number;
  };
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < std::size(kUsers); ++i)
    entries.push_back({platform::UpperCase(kUsers[i].name), static_cast<uint16_t>(i)});
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.upper < b.upper; });
  std::string out;
  for (const Entry& e : entries) {
    uint8_t rec[formats::kUserIndexEntrySize] = {};
    formats::PutWord(rec + formats::user_index::kUserNumber, e.number);
    formats::PutCounted(rec + formats::user_index::kName, formats::user::kNameCapacity, kUsers[e.number].name);
    out += Bytes(rec, sizeof rec);
  }
  return out;
}

// A message written on the BBS: its lines, each with its line-end marker
// (1 ends the line, 0 lets the paragraph run on into the next line).
struct LocalLine {
  std::string text;
  uint8_t marker = 1;
};

struct LocalMessage {
  formats::MessageHeader header;
  std::vector<LocalLine> lines;
};

// Appends the messages to the board's header and line files.
void WriteBoardFiles(const fs::path& stem, uint8_t board, std::vector<LocalMessage> messages,
                     const std::vector<uint16_t>& pointers) {
  std::string mes, lin, ptr;
  uint16_t nextLine = 0;
  for (LocalMessage& m : messages) {
    m.header.board = board;
    m.header.firstLine = nextLine;
    for (const LocalLine& l : m.lines) {
      formats::LineRecord rec = formats::EncodeLine(l.text, l.marker);
      lin += Bytes(rec.data(), rec.size());
      ++nextLine;
    }
    m.header.lastLine = static_cast<uint16_t>(nextLine - 1);
    formats::HeaderRecord rec = formats::EncodeHeader(m.header);
    mes += Bytes(rec.data(), rec.size());
  }
  for (uint16_t p : pointers) {
    uint8_t rec[2];
    formats::PutWord(rec, p);
    ptr += Bytes(rec, 2);
  }
  Write(stem.string() + ".mes", mes);
  Write(stem.string() + ".lin", lin);
  Write(stem.string() + ".ptr", ptr);
}

formats::MessageHeader LocalHeader(const char* from, const char* to, const char* subject,
                               const char* date, const char* time) {
  formats::MessageHeader h = formats::NewMessageHeader();
  h.from = from;
  h.to = to;
  h.subject = subject;
  h.date = date;
  h.time = time;
  h.deleted = 0;
  return h;
}

void WriteBbs(const fs::path& dir) {
  std::vector<std::string> list;
  for (const Board& b : kBoards)
    list.push_back(std::to_string(b.number) + ",N," + b.name + ",bbs/msg/" + b.file);
  Write(dir / "bbs/quorblst.bbs", CrLf(list));
  Write(dir / "bbs/startup.bbs", CrLf({"SYSTEM NAME Tarnwick Demo BBS", "MESSAGE LINES 40"}));

  std::string users;
  for (const User& u : kUsers) users += UserRecord(u);
  Write(dir / "bbs/users.bbs", users);
  Write(dir / "bbs/users.ptr", UserIndex());

  // One pointer per user: how many messages of the board each has read.
  // The packer user (record 2) has packed nothing yet.
  const std::vector<uint16_t> unread = {0, 0, 0};
  WriteBoardFiles(dir / "bbs/msg/chat", 1, {}, unread);
  WriteBoardFiles(dir / "bbs/msg/netmail", 2, {}, unread);
  WriteBoardFiles(dir / "bbs/msg/dump", 4, {}, unread);

  // Written on the BBS by its users: the first goes out to the systems
  // QUORB_SUPPORT is linked to; the second begins with NOSEND and stays home.
  LocalMessage tips{
      LocalHeader("JANE SMITH", "ALL", "Tips for new callers", "03/07/95", "21:15:30"),
      {{"Hello all,"},
       {"the message editor of the BBS wraps long paragraphs at the screen's", 0},
       {"edge, and Tarnwick sends such a paragraph on as one."},
       {""},
       {"Jane"}}};
  LocalMessage draft{
      LocalHeader("SYSOP", "JANE SMITH", "Board rules (draft)", "03/07/95", "22:40:00"),
      {{"NOSEND"}, {"Draft: be friendly, stay on topic."}}};
  WriteBoardFiles(dir / "bbs/msg/support", 3, {tips, draft}, {2, 1, 0});
}

void WriteSetup(const fs::path& dir) {
  Write(dir / "Tarnwick.cfg",
        CrLf({
            "{ Tarnwick setup of the demo BBS; paths are relative to this directory }",
            "; the demo shows this file itself: no echo of it on the screen",
            "NOSETUP",
            "; every log line goes to tarnwick.log too",
            "LOGFILE",
            "QUORB_DIR bbs",
            "USERS_DIR bbs",
            "INBOUND fido/in",
            "OUTBOUND fido/out",
            "ORIGIN 250/1",
            "ORIG_TEXT \"Tarnwick Demo BBS (250/1)\"",
            std::string("USER_PW ") + kPackerPassword,
            "; netmail for users of the BBS goes to board 2",
            "EMAIL 2",
            "; echo areas: board, tag, linked systems (a bare node keeps the net)",
            "AREA 1 FIDO_CHAT 250/14 20",
            "AREA 3 QUORB_SUPPORT 250/14 251/3",
            "; everything that fits no other board",
            "AREA 4 DUMP",
        }));
}

// --- The inbound packets ----------------------------------------------------

// One packed message of an inbound packet; it comes from the system that
// made the packet and is addressed to this BBS, 250/1.
struct Inbound {
  uint16_t attribute = 0;
  const char* dateTime = "";  // 19 characters
  std::string to, from, subject, text;
};

std::string PacketFile(uint16_t origNet, uint16_t origNode, const std::vector<Inbound>& messages) {
  formats::PacketHeader h;
  h.origNet = origNet;
  h.origNode = origNode;
  h.destNet = 250;
  h.destNode = 1;
  h.year = 1995;
  h.month = 2;  // March: the packet counts months from 0
  h.day = 7;
  h.hour = 23;
  h.minute = 41;
  h.second = 2;
  h.packetType = 2;
  formats::PacketHeaderBytes hb = formats::EncodePacketHeader(h);
  std::string out = Bytes(hb.data(), hb.size());
  for (const Inbound& m : messages) {
    formats::PackedMessageHeader ph;
    ph.origNet = origNet;
    ph.origNode = origNode;
    ph.destNet = h.destNet;
    ph.destNode = h.destNode;
    ph.attribute = m.attribute;
    std::string_view dt = m.dateTime;
    std::copy(dt.begin(), dt.end(), ph.dateTime.begin());  // the rest stays NUL
    uint8_t fixed[formats::kPackedHeaderSize];
    formats::EncodePackedHeader(ph, fixed);
    out += Bytes(fixed, sizeof fixed);
    for (const std::string* field : {&m.to, &m.from, &m.subject, &m.text}) {
      out += *field;
      out.push_back('\0');
    }
  }
  out.append(2, '\0');  // end of packet
  return out;
}

// Message text: each line ended by CR, as FidoNet text is.
std::string CrText(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view l : lines) {
    out += l;
    out += '\r';
  }
  return out;
}

void WritePackets(const fs::path& dir) {
  const std::string jurgen = "J\x81rgen M\x81ller";  // code page 437 letters
  // From 250/14: an echomail message for FIDO_CHAT and a private netmail
  // message for Jane, a user of the BBS (its lines end in CR LF).
  Inbound hello{
      .dateTime = "07 Mar 95  18:02:44",
      .to = "All",
      .from = "John Doe",
      .subject = "Hello everybody",
      .text = CrText({"AREA:FIDO_CHAT", "\x01MSGID: 250/14 5f3a0001",
                      "Hello everybody on FIDO_CHAT!", "",
                      "This message came in through a FidoNet packet; Tarnwick files it on the "
                      "Fido Chat board of the BBS.",
                      "", "--- DemoMail 1.0", " * Origin: The Other Side (250/14)",
                      "SEEN-BY: 250/1 14 20", "\x01PATH: 250/14"}),
  };
  Inbound parcel{
      .attribute = formats::kAttrPrivate,
      .dateTime = "07 Mar 95  18:05:10",
      .to = "Jane Smith",
      .from = "John Doe",
      .subject = "Your parcel",
      .text = "\x01MSGID: 250/14 5f3a0002\rHi Jane,\r\n\r\nyour parcel left today.\r\n\r\nJohn\r\n",
  };
  Write(dir / "fido/in/0a1b0001.pkt", PacketFile(250, 14, {hello, parcel}));

  // From 250/20: a reply in FIDO_CHAT with a line longer than the BBS's 75
  // characters and a soft line break (SoftCR, byte 141), echomail of an
  // area this BBS does not carry, and netmail for nobody here.
  Inbound reply{
      .dateTime = "07 Mar 95  19:30:00",
      .to = "John Doe",
      .from = jurgen,
      .subject = "Re: Hello everybody",
      .text = CrText({"AREA:FIDO_CHAT", "\x01MSGID: 250/20 00c0ffee", "\x01REPLY: 250/14 5f3a0001",
                      "Gr\x81\xe1"
                      "e aus dem Norden! This line is longer than the seventy-five characters "
                      "of a BBS line, so it is stored as two.",
                      "A paragraph that my editor wrapped \x8d\ngoes on in the same line.", "",
                      "--- DemoMail 1.0", " * Origin: Nordlicht (250/20)", "SEEN-BY: 250/1 20",
                      "\x01PATH: 250/20"}),
  };
  Inbound lost{
      .dateTime = "07 Mar 95  19:31:12",
      .to = "All",
      .from = jurgen,
      .subject = "Anyone out there?",
      .text = CrText({"AREA:LOST_ECHO", "This area is carried nowhere near here.",
                      "SEEN-BY: 250/1 20", "\x01PATH: 250/20"}),
  };
  Inbound nobody{
      .dateTime = "07 Mar 95  19:33:45",
      .to = "Nobody Here",
      .from = jurgen,
      .subject = "Lost netmail",
      .text = CrText(
          {"\x01MSGID: 250/20 00c0fff0", "This netmail is for a name that is no user of the BBS."}),
  };
  Write(dir / "fido/in/0a1b0002.pkt", PacketFile(250, 20, {reply, lost, nobody}));
  fs::create_directories(dir / "fido/out");
}

// --- The two modes ----------------------------------------------------------

void LayOut(const fs::path& dir) {
  if (fs::exists(dir)) {
    bool empty = fs::is_directory(dir) && fs::directory_iterator(dir) == fs::directory_iterator();
    if (!empty && !fs::exists(dir / kMarker))
      throw Failure{dir.string() + " exists and is not a demo tree; not removing it"};
    fs::remove_all(dir);
  }
  fs::create_directories(dir);
  Write(dir / kMarker, "Made by tarnwick-demo-tree; removed and made afresh by every run.\n");
  WriteBbs(dir);
  WriteSetup(dir);
  WritePackets(dir);
}

// Shows the screen lines of a run: a lone CR returns to the start of the
// line, so of a line holding CRs only the text after the last one stays.
int ShowScreen() {
  platform::HostServices services;
  bool terminal = services.OutputIsTerminal();
  std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::string out;
  std::size_t start = 0;
  while (start < in.size()) {
    std::size_t end = in.find('\n', start);
    bool ended = end != std::string::npos;
    std::string_view line(in.data() + start, (ended ? end : in.size()) - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t cr = line.rfind('\r');
    if (cr != std::string_view::npos) line.remove_prefix(cr + 1);
    out += terminal ? platform::Cp437ToUtf8(line) : std::string(line);
    out += '\n';
    start = ended ? end + 1 : in.size();
  }
  return services.WriteOut(out) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--screen") return ShowScreen();
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    std::cerr << "Usage: tarnwick-demo-tree DIR | --screen\n";
    return 2;
  }
  try {
    LayOut(args[0]);
  } catch (const Failure& f) {
    std::cerr << "tarnwick-demo-tree: " << f.what << "\n";
    return 1;
  } catch (const fs::filesystem_error& e) {
    std::cerr << "tarnwick-demo-tree: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
