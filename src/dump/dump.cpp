#include "dump/dump.h"

#include "formats/kludges.h"

#include <algorithm>
#include <new>

#include "formats/bundle.h"
#include "formats/message_records.h"
#include "formats/user_records.h"
#include "platform/dos_errors.h"
#include "platform/files.h"
#include "platform/services.h"
#include "platform/text.h"
#include "formats/packet_codec.h"

namespace tarnwick::dump {
namespace {

using platform::NumberText;
using platform::TwoDigits;
using platform::UpperCase;

// Output gathered before one write.
constexpr std::size_t kFlushSize = 65536;

// The first byte of the UTF-8 forms of U+0080 to U+00BF.
constexpr unsigned char kUtf8C1Lead = 194;

// Ends a text line that breaks softly (SoftCR in a packet, a zero marker
// byte in a line file): the paragraph goes on in the next line.
constexpr std::string_view kSoftBreak = "[soft break]";

// An error line goes to standard error as it is, with the file name as the
// command line gave it: its control characters are made visible too.
void Error(DumpOutput& out, std::string_view path, std::string_view reason) {
  out.errors.push_back(
      Utf8ControlsEscaped(platform::VisibleText("tarnwick-dump: " + std::string(path) + ": " + std::string(reason))));
}

// A code that is not in the table still comes out as "I/O error" with its number, so an unexpected
// failure can be told from others.
std::string ErrorText(int err) {
  static constexpr struct {
    int err;
    const char* what;
  } kTexts[] = {{platform::kFileNotFound, "file not found"},
                {platform::kPathNotFound, "path not found"},
                {platform::kTooManyOpenFiles, "too many open files"},
                {platform::kAccessDenied, "access denied"},
                {platform::kOutOfMemory, "out of memory"},
                {platform::kReadPastEnd, "read past end of file"}};
  std::string what = "I/O error";
  for (const auto& t : kTexts)
    if (t.err == err) what = t.what;
  return what + " (error " + NumberText(err) + ")";
}

// Reads the whole file; false (with an error line) when it cannot be read.
bool ReadWhole(DumpOutput& out, const platform::Disk& disk, std::string_view path,
               std::string& data) {
  platform::File f;
  int err = platform::OpenReadOnly(disk, path, f);
  if (err) {
    Error(out, path, "cannot open: " + ErrorText(err));
    return false;
  }
  uint64_t size = 0;
  err = platform::FileSize(f, size);
  if (!err) {
    // The size comes from the disk, so a huge file can make the allocation fail. Turning bad_alloc
    // into an error code lets it be reported like a failed read, and Close below still runs.
    try {
      data.assign(static_cast<std::size_t>(size), '\0');
      err = platform::ReadExact(f, data.data(), data.size());
    } catch (const std::bad_alloc&) {
      err = platform::kOutOfMemory;
    }
  }
  platform::Close(f);
  if (err) {
    Error(out, path, "cannot read: " + ErrorText(err));
    return false;
  }
  return true;
}

// Why a bundle or one of its entries could not be read, for an error line.
std::string BundleProblem(const formats::BundleResult& r) {
  switch (r.status) {
    case formats::BundleStatus::kOk:
      break;
    case formats::BundleStatus::kReadError:
      return "cannot read: " + ErrorText(r.dosError);
    case formats::BundleStatus::kOutOfMemory:
      return "cannot read: " + ErrorText(platform::kOutOfMemory);
    case formats::BundleStatus::kDamaged:
      return "damaged: " + r.reason;
    case formats::BundleStatus::kUnsupported:
      return "cannot unpack: " + r.reason;
  }
  return r.reason;
}

// The pointer is borrowed from the string and is void once the string is resized or reassigned;
// `at` is not checked against the size.
const uint8_t* Bytes(const std::string& data, std::size_t at) {
  return reinterpret_cast<const uint8_t*>(data.data()) + at;
}

std::string Address(uint16_t net, uint16_t node) {
  return NumberText(net) + "/" + NumberText(node);
}

std::string YesNo(uint8_t flag) { return flag ? "yes" : "no"; }

// "  name: value", the value's control bytes made visible; `soft` adds the
// soft-break mark to a line of message text.
void Field(DumpOutput& out, std::string_view name, std::string_view value, bool soft = false) {
  std::string line = "  ";
  line += name;
  line += ": ";
  line += platform::VisibleText(value);
  if (soft) line += kSoftBreak;
  WriteLine(out, line);
}

// Only 1 takes the singular, so a packet without messages reads "0 messages".
std::string Plural(std::size_t n, std::string_view one, std::string_view many) {
  return NumberText(static_cast<int64_t>(n)) + " " + std::string(n == 1 ? one : many);
}

// The offset just past the last slash of either kind, which is 4 for "a.b/users.bbs" and 0 for a
// bare name.
std::size_t BaseStart(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// The extension of the last path component in upper case, "" when none.
std::string Extension(std::string_view path) {
  std::size_t dot = path.rfind('.');
  // A dot before the last component belongs to a directory: "a.b/c" has its dot at 1 and its base
  // at 4, so it has no extension.
  if (dot == std::string_view::npos || dot < BaseStart(path)) return "";
  return UpperCase(path.substr(dot + 1));
}

// The text of a packed message, one output line per text line: CR ends a
// line, SoftCR ends one with a soft break, LF carries no meaning.
void PacketText(DumpOutput& out, std::string_view text) {
  std::string line;
  bool open = false;  // bytes seen since the last line end
  for (unsigned char c : text) {
    if (c == formats::kLf) continue;
    if (c == formats::kCr || c == formats::kSoftCR) {
      Field(out, "text", line, c == formats::kSoftCR);
      line.clear();
      open = false;
      continue;
    }
    line.push_back(static_cast<char>(c));
    open = true;
  }
  // Bytes after the last line end still need a line of their own. A text ending in CR leaves
  // nothing open, so "ab" CR gives one line and no empty second one, while CR CR gives two empty
  // lines.
  if (open) Field(out, "text", line);
}

std::string PacketDate(const formats::PacketHeader& h) {
  // The packet counts months from 0 for January.
  return NumberText(h.year) + "-" + TwoDigits(h.month + 1) + "-" + TwoDigits(h.day) + " " +
         TwoDigits(h.hour) + ":" + TwoDigits(h.minute) + ":" + TwoDigits(h.second);
}

// The bytes of the dateTime field before its NUL.
std::string DateText(const formats::PackedDateTime& dateTime) {
  // The field may be filled to its last byte without a NUL; find then returns npos and substr
  // keeps all of it.
  std::string text(dateTime.begin(), dateTime.end());
  return text.substr(0, text.find('\0'));
}

// Shows the next packed message of the input; false when the file ends
// inside it.
bool PackedMessage(DumpOutput& out, std::string_view path, formats::PacketInput& in,
                   formats::PackedMessage& m, std::size_t number) {
  std::string which = "message " + NumberText(static_cast<int64_t>(number));
  // One call reads the whole message, and `end` tells in which part the input ran out. The checks
  // below follow the order of the parts, so that what precedes the cut is shown before the error
  // is recorded.
  const formats::PacketEnd end = formats::ReadPackedMessage(in, formats::kWholeText, m);
  if (end == formats::PacketEnd::kHeader) {
    Error(out, path, "truncated: the file ends inside the header of " + which);
    return false;
  }
  const formats::PackedMessageHeader& h = m.header;

  WriteLine(out, which + ":");
  Field(out, "orig", Address(h.origNet, h.origNode));
  Field(out, "dest", Address(h.destNet, h.destNode));
  Field(out, "attribute", NumberText(h.attribute) + " (" + AttributeNames(h.attribute) + ")");
  Field(out, "date", DateText(h.dateTime));

  struct Part {
    const char* name;
    formats::PacketEnd end;
    const std::string* value;
  } const parts[] = {{"to", formats::PacketEnd::kTo, &m.to},
                     {"from", formats::PacketEnd::kFrom, &m.from},
                     {"subject", formats::PacketEnd::kSubject, &m.subject}};
  // A part is shown only when the input did not end inside it. With a cut in the from field, the
  // header lines and "to" appear, then comes the error, and neither from nor subject is shown.
  for (const Part& part : parts) {
    if (end == part.end) {
      Error(out, path,
            "truncated: the file ends inside the " + std::string(part.name) + " field of " + which);
      return false;
    }
    Field(out, part.name, *part.value);
  }
  // The text without its NUL; a text cut by the end of the file ends at
  // the zero read past it.
  std::string_view text = m.text;
  if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  // Unlike the three fields above, the text is shown even when it is cut, so the lines that were
  // read are not lost to the error.
  PacketText(out, text);
  if (end == formats::PacketEnd::kText) {
    Error(out, path, "truncated: the file ends inside the text of " + which);
    return false;
  }
  return true;
}

}  // namespace

std::string Utf8ControlsEscaped(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  unsigned char before = 0;
  for (unsigned char c : bytes) {
    // U+0080 to U+009F are the bytes 194, 128..159 in UTF-8: the second one
    // goes out as "M-" and its caret form, and the pair is broken.
    if (before == kUtf8C1Lead && c >= 128 && c < 160) {
      // Byte 155 gives 155 - 128 + 64 = 91, '['. The lead byte 194 has already gone out and stays;
      // with 'M' after it instead of a continuation byte, it no longer forms a control character.
      out += "M-^";
      out.push_back(static_cast<char>(c - 128 + 64));
    } else {
      out.push_back(static_cast<char>(c));
    }
    // This holds the input byte, not what was written. In 194, 155, 155 only the first 155 is
    // escaped, because the second one follows 155 and not 194.
    before = c;
  }
  return out;
}

std::string AttributeNames(uint16_t attribute) {
  static constexpr const char* kNames[16] = {
      "private",         "crash",      "received",      "sent",
      "file-attached",   "in-transit", "orphan",        "kill-sent",
      "local",           "hold",       "bit-10",        "file-request",
      "receipt-request", "is-receipt", "audit-request", "update-request"};
  std::string names;
  // Bit 0 is the lowest and takes the first name, so 257 (256 + 1) gives "private local".
  for (int bit = 0; bit < 16; ++bit) {
    if (!(attribute & (1u << bit))) continue;
    if (!names.empty()) names += ' ';
    names += kNames[bit];
  }
  return names.empty() ? "none" : names;
}

FileKind KindOfPath(const platform::Disk& disk, std::string_view path) {
  std::string ext = Extension(path);
  if (ext == "PKT" || ext == "OUT") return FileKind::kPacket;
  if (formats::IsBundleName(path.substr(BaseStart(path)))) return FileKind::kBundle;
  if (ext == "MES" || ext == "LIN" || ext == "PTR") return FileKind::kBoard;
  if (UpperCase(path.substr(BaseStart(path))) == "USERS.BBS") return FileKind::kUsers;
  std::string stem(path);
  if (platform::FileExists(disk, stem + ".mes") || platform::FileExists(disk, stem + ".lin"))
    return FileKind::kBoard;
  return FileKind::kUnknown;
}

std::string BoardStem(std::string_view path) {
  std::string ext = Extension(path);
  // The 4 taken off below is the dot and the three letters. Only the copy used for the test is
  // upper-cased, so "Net.MES" gives "Net" with its case kept, which matters on hosts whose file
  // names are case-sensitive.
  if (ext == "MES" || ext == "LIN" || ext == "PTR")
    return std::string(path.substr(0, path.size() - 4));
  return std::string(path);
}

void WriteLine(DumpOutput& out, std::string_view text) {
  if (out.separate && out.anyLine) out.pending += '\n';
  out.separate = false;
  out.anyLine = true;
  // Every byte becomes the UTF-8 of its code page letter, on a terminal and
  // through a pipe (| grep), so none can act as a control and no tool takes
  // the output for binary. With --raw the bytes above 127 go out as \xNN.
  if (out.raw) {
    for (unsigned char c : text) {
      if (c < 128) {
        out.pending.push_back(static_cast<char>(c));
      } else {
        out.pending += "\\x";
        platform::AppendHexDigits(out.pending, c, 2);
      }
    }
  } else {
    out.pending += platform::Cp437ToUtf8(text);
  }
  out.pending += '\n';
  if (out.pending.size() >= kFlushSize) Flush(out);
}

void Flush(DumpOutput& out) {
  if (out.pending.empty()) return;
  if (out.console && out.console->services) {
    int err = out.console->services->WriteOut(out.pending);
    // The first error is kept because later ones are often only its consequences; later output is
    // still attempted, and the caller learns of the failure from writeError alone.
    if (err && !out.writeError) out.writeError = err;
  }
  // The text is dropped even when the write failed or no console is set. Keeping it could send
  // part of it twice and would let the buffer grow without limit.
  out.pending.clear();
}

bool DumpPacket(DumpOutput& out, const platform::Disk& disk, std::string_view path) {
  std::string data;
  if (!ReadWhole(out, disk, path, data)) return false;
  formats::PacketInput in =
      formats::InputOfBytes(std::span<const uint8_t>(Bytes(data, 0), data.size()));
  return DumpPacketFrom(out, path, in);
}

bool DumpPacketFrom(DumpOutput& out, std::string_view path, formats::PacketInput& in) {
  formats::PacketHeaderBytes hb;
  for (std::size_t i = 0; i < hb.size(); ++i) {
    if (formats::AtEndOfInput(in)) {
      Error(out, path,
            "not a packet: " + Plural(i, "byte", "bytes") +
                ", shorter than the 58-byte packet header");
      return false;
    }
    hb[i] = formats::ReadPacketByte(in);
  }
  formats::PacketHeader h = formats::DecodePacketHeader(hb);
  WriteLine(out, "packet: " + platform::VisibleText(path));
  // Zones where the header names them; points where it is of type 2+ (its
  // capability word and the word's byte-swapped copy agree on bit 0).
  const auto word = [&](std::size_t at) {
    return static_cast<uint16_t>(hb[at] | hb[at + 1] << 8);
  };
  const uint16_t capability = word(44);
  const uint16_t copy = word(40);
  const bool twoPlus = (capability & 1) && static_cast<uint16_t>((copy >> 8) | (copy << 8)) == capability;
  auto full = [&](uint16_t zone, uint16_t net, uint16_t node, uint16_t point) {
    formats::FullAddress a{zone ? std::optional<uint16_t>(zone) : std::nullopt, net, node,
                           twoPlus ? point : uint16_t{0}};
    return formats::FullAddressText(a);
  };
  Field(out, "orig", full(h.origZone, h.origNet, h.origNode, word(50)));
  Field(out, "dest", full(h.destZone, h.destNet, h.destNode, word(52)));
  // Whether the packet carries a password, never the password itself.
  Field(out, "password", h.password[0] != 0 ? "********" : "none");
  Field(out, "date", PacketDate(h));
  Field(out, "product code", NumberText(h.prodCode));
  Field(out, "packet type", NumberText(h.packetType));

  // The messages, read from the bytes after the header.
  formats::PackedMessage message;
  std::size_t count = 0;
  uint64_t pos = 0;  // file offset of the byte looked at
  for (;;) {
    if (formats::AtEndOfInput(in)) {
      Error(out, path,
            "truncated: the file ends without the end-of-packet mark after " +
                Plural(count, "message", "messages"));
      return false;
    }
    pos = formats::InputOffset(in);
    const uint8_t next = formats::PeekPacketByte(in);
    if (next == formats::kMessageStart) {
      if (!PackedMessage(out, path, in, message, ++count)) return false;
      continue;
    }
    if (next != 0) {
      Error(out, path,
            "damaged: byte " + NumberText(next) + " at offset " +
                NumberText(static_cast<int64_t>(pos)) +
                " starts neither a message nor the end-of-packet mark");
      return false;
    }
    formats::ReadPacketByte(in);
    if (formats::AtEndOfInput(in)) {
      Error(out, path, "truncated: the file ends inside the end-of-packet mark");
      return false;
    }
    break;
  }
  WriteLine(out, "end of packet: " + Plural(count, "message", "messages"));
  // The bytes after the mark are counted, piece by piece.
  while (!formats::AtEndOfInput(in)) in.index = in.filled;
  const uint64_t after = formats::InputOffset(in) - pos - formats::kEndOfPacket.size();
  if (after)
    Field(out, "bytes after the end (never read)", NumberText(static_cast<int64_t>(after)));
  return true;
}

bool DumpBundle(DumpOutput& out, const platform::Disk& disk, std::string_view path) {
  platform::File f;
  if (const int err = platform::OpenReadOnly(disk, path, f)) {
    Error(out, path, "cannot open: " + ErrorText(err));
    return false;
  }
  // The entries first, as the archive lists them.
  formats::BundleReader lister;
  const formats::BundleResult opened = lister.TryOpen(formats::ReadAtOf(f), f.sizeAtOpen);
  if (!opened.ok()) {
    Error(out, path, BundleProblem(opened));
    return false;
  }
  std::vector<formats::BundleEntry> entries;
  formats::BundleEntry e;
  while (lister.NextEntry(e)) entries.push_back(e);
  WriteLine(out, "bundle: " + platform::VisibleText(path));
  Field(out, "archive", std::string(formats::ArchiveKindName(lister.kind())));
  for (const formats::BundleEntry& entry : entries) {
    std::string what =
        (entry.name.empty() ? "(name not readable)" : formats::EscapedEntryName(entry.name)) + " (";
    if (!entry.regularFile)
      what += "not a file";
    else if (entry.sizeKnown)
      what += Plural(static_cast<std::size_t>(entry.size), "byte", "bytes");
    else
      what += "size not given";
    Field(out, entry.isPacket ? "packet" : "not a packet", what + ")");
  }
  // Then every packet listed, read out of the bundle as a bare one is read
  // from its file. Where the bundle stops being readable is told once: at
  // the packet it stops in, or else as the listing found it.
  bool ok = lister.result().ok();
  bool stopTold = false;
  formats::BundleReader reader;
  if (!reader.TryOpen(formats::ReadAtOf(f), f.sizeAtOpen).ok()) {
    Error(out, path, BundleProblem(reader.result()));
    return false;
  }
  for (std::size_t i = 0; i < entries.size() && !stopTold; ++i) {
    if (!reader.NextEntry(e)) {
      // The entry before could not be passed over.
      Error(out, path, BundleProblem(reader.result()));
      ok = false;
      stopTold = true;
      break;
    }
    if (!e.isPacket) continue;
    const std::string name = std::string(path) + "(" + formats::EscapedEntryName(e.name) + ")";
    const std::size_t errorsBefore = out.errors.size();
    out.separate = true;
    formats::PacketInput in = reader.EntryInput();
    if (!DumpPacketFrom(out, name, in)) ok = false;
    // Where the entry's bytes stopped, the packet's complaint that it ends
    // there gives way to the reason they stopped.
    if (!reader.result().ok()) {
      out.errors.resize(errorsBefore);
      Error(out, name, BundleProblem(reader.result()));
      ok = false;
      stopTold = reader.result().restLost;
    }
  }
  if (!lister.result().ok() && !stopTold) Error(out, path, BundleProblem(lister.result()));
  return ok;
}

bool DumpBoard(DumpOutput& out, const platform::Disk& disk, std::string_view stemText) {
  std::string stem(stemText);
  bool ok = true;
  // Reads one of the three files and checks that it holds whole records;
  // false when it cannot be read.
  auto load = [&](const char* ext, std::size_t recordSize, std::string& data) {
    std::string name = stem + ext;
    if (!ReadWhole(out, disk, name, data)) {
      ok = false;
      data.clear();
      return false;
    }
    if (data.size() % recordSize) {
      Error(out, name,
            "damaged: " + Plural(data.size(), "byte", "bytes") + ", not a whole number of " +
                NumberText(static_cast<int64_t>(recordSize)) + "-byte records");
      ok = false;
      data.resize(data.size() - data.size() % recordSize);
    }
    return true;
  };
  std::string headers, lines, pointers;
  load(".mes", formats::kHeaderRecordSize, headers);
  bool haveLines = load(".lin", formats::kLineRecordSize, lines);
  load(".ptr", formats::kPointerRecordSize, pointers);
  std::size_t headerCount = headers.size() / formats::kHeaderRecordSize;
  std::size_t lineCount = lines.size() / formats::kLineRecordSize;
  std::size_t pointerCount = pointers.size() / formats::kPointerRecordSize;

  WriteLine(out, "board: " + platform::VisibleText(stem));
  Field(out, "messages", NumberText(static_cast<int64_t>(headerCount)));
  Field(out, "line records", NumberText(static_cast<int64_t>(lineCount)));
  Field(out, "pointer records", NumberText(static_cast<int64_t>(pointerCount)));

  for (std::size_t i = 0; i < headerCount; ++i) {
    formats::HeaderRecord rec;
    std::copy_n(Bytes(headers, i * formats::kHeaderRecordSize), rec.size(), rec.begin());
    formats::MessageHeader h = formats::DecodeHeader(rec);
    std::string which = "message " + NumberText(static_cast<int64_t>(i + 1));
    WriteLine(out, which + ":");
    Field(out, "from", h.from);
    Field(out, "to", h.to);
    Field(out, "subject", h.subject);
    Field(out, "date", h.date);
    Field(out, "time", h.time);
    Field(out, "private", YesNo(h.isPrivate));
    Field(out, "received", YesNo(h.received));
    Field(out, "deleted", YesNo(h.deleted));
    Field(out, "board", NumberText(h.board));
    Field(out, "first line", NumberText(h.firstLine));
    Field(out, "last line", NumberText(h.lastLine));
    Field(out, "reply to", NumberText(h.replyTo));
    Field(out, "next reply", NumberText(h.nextReply));
    Field(out, "read count", NumberText(h.readCount));
    Field(out, "reserved", NumberText(h.reserved1) + " " + NumberText(h.reserved2));
    for (std::size_t n = h.firstLine; n <= h.lastLine && n < lineCount; ++n) {
      formats::LineRecord lr;
      std::copy_n(Bytes(lines, n * formats::kLineRecordSize), lr.size(), lr.begin());
      formats::MessageLine line = formats::DecodeLine(lr);
      Field(out, "line " + NumberText(static_cast<int64_t>(n)), line.text, !line.hardEnd);
    }
    if (h.firstLine <= h.lastLine && h.lastLine >= lineCount && haveLines) {
      Error(out, stem + ".lin",
            "damaged: " + which + " names lines " + NumberText(h.firstLine) + " to " +
                NumberText(h.lastLine) + ", the line file has " +
                Plural(lineCount, "line", "lines"));
      ok = false;
    }
  }
  if (pointerCount) WriteLine(out, "pointers:");
  for (std::size_t u = 0; u < pointerCount; ++u)
    Field(out, "user " + NumberText(static_cast<int64_t>(u)),
          NumberText(formats::GetWord(Bytes(pointers, u * formats::kPointerRecordSize))));
  return ok;
}

bool DumpUsers(DumpOutput& out, const platform::Disk& disk, std::string_view path) {
  std::string data;
  if (!ReadWhole(out, disk, path, data)) return false;
  bool ok = true;
  if (data.size() % formats::kUserRecordSize) {
    Error(out, path,
          "damaged: " + Plural(data.size(), "byte", "bytes") +
              ", not a whole number of 184-byte user records");
    ok = false;
    data.resize(data.size() - data.size() % formats::kUserRecordSize);
  }
  std::size_t count = data.size() / formats::kUserRecordSize;
  WriteLine(out, "users: " + platform::VisibleText(path));
  Field(out, "records", NumberText(static_cast<int64_t>(count)));
  // Every field but the password.
  for (std::size_t u = 0; u < count; ++u) {
    const uint8_t* rec = Bytes(data, u * formats::kUserRecordSize);
    WriteLine(out, "user " + NumberText(static_cast<int64_t>(u)) + ":");
    Field(out, "name", formats::GetCounted(rec + formats::user::kName, formats::user::kNameCapacity));
    Field(out, "description",
          formats::GetCounted(rec + formats::user::kDescription, formats::user::kDescriptionCapacity));
    Field(out, "last on", formats::GetCounted(rec + formats::user::kLastOn, formats::user::kLastOnCapacity));
    Field(out, "usage count", NumberText(formats::GetWord(rec + formats::user::kUsageCount)));
  }
  return ok;
}

bool DumpPath(DumpOutput& out, const platform::Disk& disk, std::string_view path) {
  switch (KindOfPath(disk, path)) {
    case FileKind::kPacket:
      return DumpPacket(out, disk, path);
    case FileKind::kBundle:
      return DumpBundle(out, disk, path);
    case FileKind::kBoard:
      return DumpBoard(out, disk, BoardStem(path));
    case FileKind::kUsers:
      return DumpUsers(out, disk, path);
    case FileKind::kUnknown:
      break;
  }
  platform::File f;
  int err = platform::OpenReadOnly(disk, path, f);
  platform::Close(f);
  if (err)
    Error(out, path,
          "cannot open: " + ErrorText(err) + "; no board " + std::string(path) + ".mes or " +
              std::string(path) + ".lin either");
  else
    Error(out, path,
          "not a packet (.pkt, .out), a bundle (.mo0 to .su9), a board (.mes, .lin, .ptr or "
          "their stem) or users.bbs");
  return false;
}

std::vector<std::string> UsageText() {
  return {
      "Usage: tarnwick-dump [--raw] FILE...",
      "       tarnwick-dump --help | --version",
      "Shows the files of a Tarnwick system as plain text, one field per line.",
      "  NAME.pkt, NAME.out   a FidoNet packet: its header and every message",
      "  NAME.mo0 ... NAME.su9",
      "                       a mail bundle (ZIP, RAR, 7z, LHA): its entries, then",
      "                       every packet in it as a packet file is shown",
      "  STEM, or STEM.mes, STEM.lin, STEM.ptr",
      "                       a board: every header with its lines, and the pointers",
      "  users.bbs            the users of the BBS (never their passwords)",
      "Text is shown as UTF-8; --raw shows the bytes above 127 as \\xNN instead.",
      "Exit code 0 when every file was shown whole, 1 when a file cannot be read or",
      "is not what its name says, 2 when no file is given.",
  };
}

}  // namespace tarnwick::dump
