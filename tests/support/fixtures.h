// Builders for BBS trees and FidoNet packets, written independently of the
// program's own encoders so that tests catch format faults, and readers
// that decode what a run left behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/bbs_tree.h"

namespace tarnwick::testing {

// One board of a test BBS.
struct TestBoard {
  uint16_t number = 0;
  std::string name;  // third field of quorblst.bbs
  std::string stem;  // fourth field: path and name without extension
};

// One user record of users.bbs (184 bytes) with the fields tests care about.
struct TestUser {
  std::string name;
  std::string password;
  uint16_t usageCount = 0;
};

// Encodes a 184-byte users.bbs record holding the name, password and usage.
std::string UserRecord(const TestUser& u);
// Encodes a 40-byte users.ptr entry.
std::string UserIndexEntry(uint16_t userNumber, const std::string& name);

// A stored line record of 81 bytes; marker 1 (hard end), 0 (soft), or none
// for an 80-byte line.
std::string LineRecordBytes(const std::string& text, uint8_t marker = 1);

// A message header of 153 bytes.
struct TestHeader {
  std::string from, to, date = "03/07/95", time = "14:05:09", subject;
  uint8_t isPrivate = 0, board = 0, deleted = 0, received = 0;
  uint16_t nextReply = 0, firstLine = 0, lastLine = 0, replyTo = 0, readCount = 0;
  uint16_t reserved1 = 0, reserved2 = 0;
};
std::string HeaderRecordBytes(const TestHeader& h);
TestHeader ParseHeader(const std::string& bytes153);

// A BBS laid out in a temporary directory: the board list and start-up file
// in bbs/, users in bbs/, boards under bbs/msg/, inbound in in/, outbound in
// out/, the setup file Tarnwick.cfg at the top, which is also the current
// directory of the runs.
class BbsTree {
 public:
  BbsTree();
  const std::string& root() const { return dir_.path(); }
  std::string Path(const std::string& name) const { return dir_ / name; }

  // Adds a board with empty .lin/.mes/.ptr files under bbs/msg/<name>.
  TestBoard& AddBoard(uint16_t number, const std::string& name);
  // Writes bbs/quorblst.bbs from the boards and bbs/startup.bbs.
  void WriteBoardList(const std::vector<std::string>& startupLines = {"MESSAGE LINES 40"});
  // Writes bbs/users.bbs (and bbs/users.ptr when `withIndex`).
  void WriteUsers(const std::vector<TestUser>& users, bool withIndex = false);
  // Writes Tarnwick.cfg: QUORB_DIR, USERS_DIR, INBOUND, OUTBOUND, USER_PW
  // and ORIGIN lines first, then `extra`.
  void WriteSetup(const std::vector<std::string>& extra);
  // Writes the setup file as given.
  void WriteSetupRaw(const std::string& text);

  // Appends messages to a board: header and lines (first line index is the
  // board's present line count).
  void AddMessage(const TestBoard& b, TestHeader h, const std::vector<std::string>& lines,
                  const std::vector<uint8_t>& markers = {});
  // Sets the pointer of user `user` in the board's .ptr.
  void SetPointer(const TestBoard& b, uint16_t user, uint16_t value);

  // Reading back.
  std::vector<TestHeader> Headers(const TestBoard& b) const;
  std::vector<std::string> LineTexts(const TestBoard& b) const;  // every line record's text
  std::vector<std::string> MessageText(const TestBoard& b, const TestHeader& h) const;
  uint16_t Pointer(const TestBoard& b, uint16_t user) const;

  RunResult Run(const std::vector<std::string>& args) const { return RunTarnwick(root(), args); }

  std::vector<TestBoard> boards;

 private:
  TempDir dir_;
};

// A packed message for PacketBytes.
struct TestPackedMessage {
  uint16_t origNet = 250, origNode = 14, destNet = 250, destNode = 1;
  uint16_t attribute = 0;
  std::string dateTime = std::string("07 Mar 95  14:05:09");  // 19 chars; NUL added
  std::string to = "All", from = "John Doe", subject = "Hello";
  std::string text;  // without its NUL
  // ParsePacket: the values of the MSGID and REPLY lines, which it takes
  // out of the text (empty when there is none).
  std::string msgid, reply;
};

// A type-2 packet: 58-byte header, the messages, two zero bytes.
std::string PacketBytes(uint16_t origNet, uint16_t origNode, uint16_t destNet, uint16_t destNode,
                        const std::vector<TestPackedMessage>& messages);

// The decoded contents of a packet a run wrote; each message's MSGID and
// REPLY lines are taken out of its text into msgid and reply.
struct ParsedPacket {
  uint16_t origNode = 0, destNode = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0,
           second = 0, baud = 0, packetType = 0, origNet = 0, destNet = 0;
  std::string headerBytes;  // the 58 bytes
  std::vector<TestPackedMessage> messages;
  bool endsWithEndOfPacket = false;
};
ParsedPacket ParsePacket(const std::string& bytes);

}  // namespace tarnwick::testing
