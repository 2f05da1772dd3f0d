// The state file tarnwick.sta beside the user file, open for a pack or
// unpack run: which inbound packets were unpacked whole, what the run in
// progress has written (so that the next run can undo or finish it after a
// stop, a crash or a power failure), and with L which message the unpack
// run is storing.
//
// The file is trusted only whole: one that is cut short or holds a record
// that fails its check stops the run before it touches anything. Only a
// run that ended before it closed the file (the open mark is still set)
// may have left a torn tail: the records after the last whole one are
// dropped.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "formats/state_records.h"
#include "platform/files.h"

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::bbs {

inline constexpr char kStateFileName[] = "tarnwick.sta";
// The file a rewritten state is made in before it takes the state's name.
inline constexpr char kNewStateFileName[] = "tarnwick.new";

// What the state knows of one inbound packet.
struct InboundPacket {
  bool read = false;           // every message was read and handled
  std::set<uint32_t> pending;  // messages whose board could not take them yet
  // Where reading goes on when the packet could not be read to its end:
  // the next message's place in the packet and offset (0: from the start).
  uint32_t nextOrdinal = 0;
  uint64_t nextOffset = 0;
};

class StateFile {
 public:
  StateFile() = default;
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  // Opens the state file (UsersDir + "tarnwick.sta"), making it when it is
  // missing, reads it and sets its open mark (synced). Stops the run with
  // exit code 1 when it cannot be opened or made, or is damaged.
  void Open(RunContext& ctx);
  bool IsOpen() const { return ctx_ != nullptr; }
  // The run before this one did not close the file, and the machine was
  // restarted since: what it wrote and did not sync may be lost, whatever
  // the file says it did.
  bool afterRestart() const { return afterRestart_; }
  const std::string& path() const { return path_; }
  // Clears the open mark and closes the file; a failure ends the run.
  void Close();
  // Makes what was written to the file durable; a failure ends the run.
  void Sync();

  // Groups: the records appended between BeginGroup and Commit count only
  // once the commit record is on the disk. A group that a run left open is
  // found by the next one (openGroup) and undone or finished by it, then
  // closed with RollBack or Commit.
  //
  // PlanGroup says that the run's work goes into a group of `job`, which
  // EnsureGroup begins before the first record that needs it.
  void PlanGroup(formats::GroupJob job);
  void EnsureGroup();
  // A group is planned or begun.
  bool Grouping() const { return planned_ || inGroup_; }
  bool InGroup() const { return inGroup_; }
  // Appends the commit record of the group begun (if any) and syncs the
  // file; the plan ends.
  void Commit();
  // Appends the roll-back record and syncs the file.
  void RollBack();
  // The records of the group an earlier run left open, its start record
  // first; empty when there is none.
  const std::vector<formats::StateRecord>& openGroup() const { return openGroup_; }
  // Cuts the log back to where the last group began (a group whose
  // records nobody needs once it is done), synced.
  void DropLastGroup();

  // The message the unpack (pack) run was storing (writing) when it ended,
  // if it ended before it was done with it.
  const std::optional<formats::UnpackSlot>& unpack() const { return unpack_; }
  const std::optional<formats::PackSlot>& pack() const { return pack_; }
  // Records the message about to be stored (written); a failure ends the run.
  void SetUnpack(formats::UnpackSlot slot);
  void SetPack(const formats::PackSlot& slot);
  // Records that no message is in hand any more.
  void ClearUnpack();
  void ClearPack();

  // The MSGID serial floor the file holds: no serial at or above it was
  // given; nothing when the file knows none (a new file).
  std::optional<uint32_t> serialFloor() const { return serialFloor_; }
  // Sets the floor, synced: raised before a serial at the old floor is
  // given, set back to where a group that is undone began giving them. A
  // failure ends the run.
  void SetSerialFloor(uint32_t floor);

  // The busy flag the pack run was about to make, if it made one.
  const std::optional<formats::FlagNote>& flagNote() const { return flagNote_; }
  // Notes a busy flag the run has just made; a failure ends the run.
  void NoteFlag(uint16_t net, uint16_t node);
  // Forgets the noted flag once it is removed.
  void ClearFlagNote();

  // What the state knows of a packet, or null.
  const InboundPacket* Find(const formats::PacketIdentity& packet) const;
  // How far a packet of that name was read whole when it was found cut
  // short (a kReadTo record), or null.
  const formats::StateRecord* FindReadTo(const std::string& name) const;
  // Appends a record to the log and applies it; a failure ends the run.
  void Append(const formats::StateRecord& record);
  // Appends records in one write and applies them.
  void AppendAll(const std::vector<formats::StateRecord>& records);
  // Forgets every packet whose name is not in `present` (the inbound
  // directory's packets), rewriting the file when there is any, or when
  // most of its records no longer count.
  void KeepOnly(const std::set<std::string>& present);

 private:
  using Key = std::tuple<std::string, uint64_t, uint64_t>;
  static Key KeyOf(const formats::PacketIdentity& p) { return {p.name, p.size, p.hash}; }
  void Apply(const formats::StateRecord& record);
  void Read();
  // The slots of the file's `bytes` (at least up to the log); `mayBeTorn`
  // when a slot that fails its check may have been torn by a crash (in a
  // file a run did not close, or one of the first version).
  void ReadSlots(const std::vector<uint8_t>& bytes, bool mayBeTorn);
  // The log of the file's `bytes`, `fileSize` long: the records that count,
  // applied, and the group a run left open; a torn tail, when `mayBeTorn`,
  // is cut away.
  void ReadLog(const std::vector<uint8_t>& bytes, std::size_t fileSize, bool mayBeTorn);
  [[noreturn]] void Damaged(const std::string& why);
  void WriteOpenMark(bool open);
  uint64_t BootHash() const;

  RunContext* ctx_ = nullptr;
  platform::File file_;
  std::string path_;
  std::optional<formats::UnpackSlot> unpack_;
  std::optional<formats::PackSlot> pack_;
  std::vector<uint8_t> packBytes_;  // room for the pack slot as it is written
  std::optional<formats::FlagNote> flagNote_;
  std::optional<uint32_t> serialFloor_;
  uint32_t unpackSequence_ = 0, packSequence_ = 0;  // of the newest slots in the file
  int unpackNext_ = 0, packNext_ = 0;               // the slot to write next
  std::map<Key, InboundPacket> inbound_;
  std::map<std::string, formats::StateRecord> readTo_;  // by packet name
  uint64_t logEnd_ = formats::kStateLogOffset;
  uint64_t records_ = 0;                // in the log
  bool afterRestart_ = false;
  bool inGroup_ = false;
  bool planned_ = false;
  formats::GroupJob plannedJob_ = formats::GroupJob::kUnpack;
  uint64_t groupStart_ = 0;             // where the last group began in the file
  std::vector<formats::StateRecord> openGroup_;
};

// A record of the packet kinds.
formats::StateRecord PacketRecord(formats::StateRecordKind kind, const formats::PacketIdentity& id,
                                  uint32_t ordinal = 0, uint64_t offset = 0);

}  // namespace tarnwick::bbs
