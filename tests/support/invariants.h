// What the files a run leaves behind must satisfy whatever happened during
// the run: the checks shared by the fuzz harness and the fault tests. Each
// returns a description of the first fault found, or an empty text. The
// checks of files read them from the host, or from a MemoryFileSystem when
// one is given; they check the same either way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/memory_file_system.h"

namespace tarnwick::testing {

// One packed message as a packet holds it.
struct PacketMessage {
  uint16_t destNet = 0, destNode = 0, attribute = 0;
  std::string to, from, subject, text;
};

// Reads a packet strictly: the 58-byte header, messages that each start
// with the word 2 and have all four fields ended by their NUL, then
// EndOfPacket as the file's last two bytes. Empty result when complete;
// the messages read so far are stored in `messages`.
std::string CheckPacket(const std::string& bytes, std::vector<PacketMessage>* messages = nullptr);

// Checks every *.out of a directory with CheckPacket; the messages of all
// of them are appended to `messages`.
std::string CheckOutbound(const std::string& dir, std::vector<PacketMessage>* messages = nullptr);
std::string CheckOutbound(const platform::MemoryFileSystem& files, const std::string& dir,
                          std::vector<PacketMessage>* messages = nullptr);

// Checks a board that the unpack run wrote (host path of the stem, without
// extension): every header's FirstLine..LastLine within the whole records
// of the line file, FirstLine <= LastLine, every line record's length at
// most 80, and with `chains` NextReply and ReplyTo 0 or a message of the
// board.
std::string CheckBoard(const std::string& stem, bool chains = true);
std::string CheckBoard(const platform::MemoryFileSystem& files, const std::string& stem,
                       bool chains = true);

}  // namespace tarnwick::testing
