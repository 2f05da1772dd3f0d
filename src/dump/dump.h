// tarnwick-dump: shows FidoNet packets and mail bundles, message bases and the
// user file as plain text, one field per line, for sysops who want to see
// what a run read or wrote. Nothing here writes to the files it shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/packet_codec.h"
#include "platform/console.h"
#include "platform/paths.h"

namespace tarnwick::dump {

// Where the dump goes: lines for standard output (code page 437 shown as
// UTF-8, or with --raw the bytes above 127 as \xNN, each ended by LF) and error
// lines for standard error, both gathered until Flush. Neither passes on a
// control character.
struct DumpOutput {
  platform::Console* console = nullptr;  // standard output and its kind
  std::string pending;                   // converted bytes not yet written
  std::vector<std::string> errors;       // error lines not yet written
  int writeError = 0;                    // first DOS error of a write, 0 when none
  bool anyLine = false;                  // a line has been written
  bool separate = false;                 // the next line starts a new file's dump
  bool raw = false;                      // --raw: bytes above 127 as \xNN, not UTF-8
};

// What a command-line argument names.
enum class FileKind {
  kPacket,   // a .pkt or .out file
  kBundle,   // a mail bundle: .mo0 to .su9 (formats::IsBundleName)
  kBoard,    // a board's .mes, .lin or .ptr file, or the stem of the three
  kUsers,    // users.bbs
  kUnknown,  // none of these
};

// What the argument names, from its extension or file name (letter case
// does not count) or, for a stem, from the board files that exist.
FileKind KindOfPath(const platform::Disk& disk, std::string_view path);

// The board stem of a path: the path without a .mes, .lin or .ptr extension.
std::string BoardStem(std::string_view path);

// The text with every byte 128..159 that follows byte 194 written as "M-"
// and its caret form (194, 155 as 194 "M-^["): read as UTF-8, as a terminal
// reads what a pipe brings it, the two bytes would be a control character
// (U+009B, CSI). Every other byte stays, the code page 437 letters 128..159
// (Ü is 154) among them.
std::string Utf8ControlsEscaped(std::string_view bytes);

// The names of the attribute bits of a packed message, separated by blanks;
// "none" when no bit is set.
std::string AttributeNames(uint16_t attribute);

// Appends one line of output (the LF is added); the first line of a new
// file's dump (`separate`) is set off by an empty line from what came before.
void WriteLine(DumpOutput& out, std::string_view text);
// Writes the gathered output lines to standard output.
void Flush(DumpOutput& out);

// Shows a packet: its header and every packed message. False (with an
// error line) when the file cannot be read or is not a complete packet;
// what could be read is shown all the same.
bool DumpPacket(DumpOutput& out, const platform::Disk& disk, std::string_view path);
// Shows a packet read from `in` (its header, then its messages) under the
// name `path`; DumpPacket with the input at hand.
bool DumpPacketFrom(DumpOutput& out, std::string_view path, formats::PacketInput& in);
// Shows a mail bundle: its archive kind and entries (packets and the
// others, by name and size), then every packet in it as DumpPacket shows
// one, named "BUNDLE(ENTRY)". False (with an error line) when the bundle
// cannot be read or unpacked, is damaged, or a packet in it is not whole;
// what could be read is shown all the same.
bool DumpBundle(DumpOutput& out, const platform::Disk& disk, std::string_view path);
// Shows a board: every header with its lines, then the pointer file. False
// when a file is missing, unreadable, of a wrong size, or a header points
// past the line file.
bool DumpBoard(DumpOutput& out, const platform::Disk& disk, std::string_view stem);
// Lists the users of users.bbs: number, name, description, last use and
// usage count. Passwords are never shown.
bool DumpUsers(DumpOutput& out, const platform::Disk& disk, std::string_view path);

// Shows whatever the argument names (KindOfPath).
bool DumpPath(DumpOutput& out, const platform::Disk& disk, std::string_view path);

// The usage text, one line per element.
std::vector<std::string> UsageText();

}  // namespace tarnwick::dump
