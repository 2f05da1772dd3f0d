#include "bbsfiles/run_state.h"

#include <algorithm>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/text.h"
#include "run/log.h"
#include "run/run_context.h"
#include "run/stop.h"

namespace tarnwick::bbs {
formats::StateRecord PacketRecord(formats::StateRecordKind kind, const formats::PacketIdentity& id,
                                  uint32_t ordinal, uint64_t offset) {
  formats::StateRecord r;
  r.kind = kind;
  r.packet = id;
  r.ordinal = ordinal;
  r.offset = offset;
  return r;
}

namespace {

bool AllZero(const uint8_t* bytes, std::size_t size) {
  return std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; });
}

}  // namespace

void StateFile::Open(RunContext& ctx) {
  ctx_ = &ctx;
  path_ = ctx.cfg.usersDir + kStateFileName;
  if (int err = platform::OpenOrCreate(ctx.disk, path_, file_))
    Halt(ctx, "  ERROR: cannot open the state file " + path_ + " (error " +
                  platform::NumberText(err) + "); Tarnwick halts!");
  Read();
  WriteOpenMark(true);
  Sync();
}

void StateFile::Damaged(const std::string& why) {
  platform::Close(file_);
  Halt(*ctx_, "  ERROR: the state file " + path_ + " is damaged (" + why +
                  "); Tarnwick halts! See the manual on a damaged state file.");
}

uint64_t StateFile::BootHash() const {
  const std::string id = ctx_->services.BootId();
  return id.empty() ? 0 : formats::Fnv64(id.data(), id.size());
}

void StateFile::WriteOpenMark(bool open) {
  // The version goes with the mark: a file of the first version is of the
  // present one once a run has opened it.
  uint8_t version[2] = {static_cast<uint8_t>(formats::kStateVersion & 0xFF),
                        static_cast<uint8_t>(formats::kStateVersion >> 8)};
  CheckFileIo(platform::WriteAt(file_, formats::state_header::kVersion, version, 2), file_,
              "writing");
  const std::array<uint8_t, 2> mark = formats::EncodeOpenMark(open);
  CheckFileIo(platform::WriteAt(file_, formats::state_header::kOpenMark, mark.data(), mark.size()),
              file_, "writing");
  if (open) {
    const std::array<uint8_t, 8> boot = formats::EncodeBootHash(BootHash());
    CheckFileIo(platform::WriteAt(file_, formats::state_header::kBoot, boot.data(), boot.size()),
                file_, "writing");
  }
}

void StateFile::SetSerialFloor(uint32_t floor) {
  const std::array<uint8_t, 8> b = formats::EncodeSerialFloor(floor);
  CheckFileIo(platform::WriteAt(file_, formats::state_header::kSerialFloor, b.data(), b.size()),
              file_, "writing");
  Sync();
  serialFloor_ = floor;
}

void StateFile::Sync() { CheckFileIo(platform::Sync(file_), file_, "syncing"); }

void StateFile::Close() {
  if (!IsOpen()) return;
  // Not synced: everything that counts was, and a mark lost with the power
  // only makes the next run read the file as one a run left open.
  WriteOpenMark(false);
  CheckFileIo(platform::Close(file_), file_, "closing");
  ctx_ = nullptr;
}

void StateFile::Read() {
  const uint64_t size = file_.sizeAtOpen;
  std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
  if (size > 0) CheckFileIo(platform::ReadAt(file_, 0, bytes.data(), bytes.size()), file_, "reading");
  const auto fresh = formats::EncodeStateHeader();
  if (size < formats::kStateHeaderSize) {
    // A file just made, or one whose making a crash cut short before its
    // header was whole: nothing of it was ever used.
    if (!std::equal(bytes.begin(), bytes.end(), fresh.begin()))
      Damaged("it is " + platform::NumberText(static_cast<int64_t>(size)) +
              " bytes long and holds no state header");
    CheckFileIo(platform::WriteAt(file_, 0, fresh.data(), fresh.size()), file_, "writing");
    bytes.assign(fresh.begin(), fresh.end());
  }
  if (!formats::IsStateHeader(bytes.data())) Damaged("its header is not that of a state file");
  const std::optional<bool> open = formats::DecodeOpenMark(bytes.data());
  if (!open) Damaged("its open mark is neither set nor clear");
  const bool firstVersion =
      bytes[formats::state_header::kVersion] == formats::kFirstStateVersion;
  // A run that ended without closing the file may have left a write torn.
  const bool mayBeTorn = *open;
  const uint64_t boot = formats::DecodeBootHash(bytes.data());
  afterRestart_ = *open && boot != 0 && boot != BootHash();

  // The slots' room is there in full: a slot is written only as far as it
  // reaches, and the file may end after the last slot written.
  const std::size_t fileSize = bytes.size();
  if (bytes.size() < formats::kStateLogOffset) bytes.resize(formats::kStateLogOffset, 0);

  flagNote_ = formats::DecodeFlagNote(bytes.data() + formats::state_header::kFlagNote);
  serialFloor_ = formats::DecodeSerialFloor(bytes.data());
  ReadSlots(bytes, mayBeTorn || firstVersion);
  ReadLog(bytes, fileSize, mayBeTorn);
}

void StateFile::ReadSlots(const std::vector<uint8_t>& bytes, bool mayBeTorn) {
  // The newest whole slot of each kind is the present one. A slot that is
  // neither whole nor never written was torn by a crash: only a run that
  // ended without closing the file leaves one (or one of the first version,
  // which had no open mark).
  for (int i = 0; i < 2; ++i) {
    formats::UnpackSlotBytes slot{};
    std::copy_n(bytes.data() + formats::kUnpackSlotOffset[i], slot.size(), slot.begin());
    if (auto s = formats::DecodeUnpackSlot(slot)) {
      if (s->sequence >= unpackSequence_) {
        unpackSequence_ = s->sequence;
        unpackNext_ = 1 - i;
        unpack_ = s->active ? s : std::nullopt;
      }
    } else if (!AllZero(slot.data(), slot.size()) && !mayBeTorn) {
      Damaged("unpack slot " + platform::NumberText(i) + " fails its check");
    }
    const uint8_t* at = bytes.data() + formats::kPackSlotOffset[i];
    if (auto s = formats::DecodePackSlot(at)) {
      if (s->sequence >= packSequence_) {
        packSequence_ = s->sequence;
        packNext_ = 1 - i;
        pack_ = s->active ? s : std::nullopt;
      }
    } else if (!AllZero(at, formats::kPackSlotSize) && !mayBeTorn) {
      Damaged("pack slot " + platform::NumberText(i) + " fails its check");
    }
  }
}

void StateFile::ReadLog(const std::vector<uint8_t>& bytes, std::size_t fileSize, bool mayBeTorn) {
  // Its records of a group count once the group's commit follows.
  logEnd_ = formats::kStateLogOffset;
  records_ = 0;
  std::vector<formats::StateRecord> group;
  bool grouped = false;
  uint64_t groupAt = 0;
  auto recordNumber = [&](uint64_t at) {
    return platform::NumberText(
        static_cast<int64_t>((at - formats::kStateLogOffset) / formats::kStateRecordSize + 1));
  };
  while (logEnd_ < fileSize) {
    std::optional<formats::StateRecord> r;
    if (logEnd_ + formats::kStateRecordSize <= fileSize) r = formats::DecodeStateRecord(bytes.data() + logEnd_);
    if (!r) {
      if (!mayBeTorn) {
        if (logEnd_ + formats::kStateRecordSize > fileSize) Damaged("it ends inside a record");
        Damaged("record " + recordNumber(logEnd_) + " of its log fails its check");
      }
      // A torn tail holds no whole record after the torn one.
      for (uint64_t at = logEnd_ + formats::kStateRecordSize;
           at + formats::kStateRecordSize <= fileSize; at += formats::kStateRecordSize)
        if (formats::DecodeStateRecord(bytes.data() + at))
          Damaged("record " + recordNumber(logEnd_) + " of its log fails its check");
      CheckFileIo(platform::Truncate(file_, logEnd_), file_, "cutting the torn end of");
      break;
    }
    switch (r->kind) {
      case formats::StateRecordKind::kGroupStart:
        if (grouped) Damaged("record " + recordNumber(logEnd_) + " begins a group inside a group");
        grouped = true;
        groupAt = logEnd_;
        group.assign(1, *r);
        break;
      case formats::StateRecordKind::kCommit:
        if (!grouped) Damaged("record " + recordNumber(logEnd_) + " commits no group");
        for (std::size_t k = 1; k < group.size(); ++k) Apply(group[k]);
        grouped = false;
        group.clear();
        break;
      case formats::StateRecordKind::kRollBack:
        if (!grouped) Damaged("record " + recordNumber(logEnd_) + " rolls back no group");
        grouped = false;
        group.clear();
        break;
      default:
        if (grouped)
          group.push_back(*r);
        else
          Apply(*r);
    }
    logEnd_ += formats::kStateRecordSize;
    ++records_;
  }
  if (grouped) {
    openGroup_ = std::move(group);
    groupStart_ = groupAt;
    inGroup_ = true;  // the run closes it once it has undone or finished it
  }
}

void StateFile::PlanGroup(formats::GroupJob job) {
  planned_ = true;
  plannedJob_ = job;
}

void StateFile::EnsureGroup() {
  if (inGroup_ || !planned_) return;
  formats::StateRecord r;
  r.kind = formats::StateRecordKind::kGroupStart;
  r.job = plannedJob_;
  groupStart_ = logEnd_;
  Append(r);
  inGroup_ = true;
}

void StateFile::Commit() {
  planned_ = false;
  if (!inGroup_) {
    Sync();
    return;
  }
  formats::StateRecord r;
  r.kind = formats::StateRecordKind::kCommit;
  Append(r);
  Sync();
  inGroup_ = false;
  openGroup_.clear();
}

void StateFile::RollBack() {
  formats::StateRecord r;
  r.kind = formats::StateRecordKind::kRollBack;
  Append(r);
  Sync();
  inGroup_ = false;
  openGroup_.clear();
}

void StateFile::DropLastGroup() {
  if (inGroup_ || groupStart_ < formats::kStateLogOffset || groupStart_ >= logEnd_) return;
  CheckFileIo(platform::Truncate(file_, groupStart_), file_, "cutting");
  records_ -= (logEnd_ - groupStart_) / formats::kStateRecordSize;
  logEnd_ = groupStart_;
  Sync();
}

void StateFile::SetUnpack(formats::UnpackSlot slot) {
  slot.sequence = ++unpackSequence_;
  const formats::UnpackSlotBytes bytes = formats::EncodeUnpackSlot(slot);
  CheckFileIo(platform::WriteAt(file_, formats::kUnpackSlotOffset[unpackNext_], bytes.data(),
                                bytes.size()),
              file_, "writing");
  unpackNext_ = 1 - unpackNext_;
  unpack_ = slot.active ? std::optional(std::move(slot)) : std::nullopt;
}

void StateFile::ClearUnpack() {
  if (!unpack_) return;
  SetUnpack(formats::UnpackSlot{});
}

void StateFile::SetPack(const formats::PackSlot& slot) {
  // The slot goes where the last one was kept (its room, and that of its
  // texts, used again), with the next sequence number.
  if (!pack_) pack_.emplace();
  *pack_ = slot;
  pack_->sequence = ++packSequence_;
  formats::EncodePackSlot(*pack_, packBytes_);
  CheckFileIo(platform::WriteAt(file_, formats::kPackSlotOffset[packNext_], packBytes_.data(),
                                packBytes_.size()),
              file_, "writing");
  packNext_ = 1 - packNext_;
  if (!slot.active) pack_.reset();
}

void StateFile::ClearPack() {
  if (!pack_) return;
  SetPack(formats::PackSlot{});
}

void StateFile::NoteFlag(uint16_t net, uint16_t node) {
  const auto note = formats::EncodeFlagNote({net, node});
  CheckFileIo(platform::WriteAt(file_, formats::state_header::kFlagNote, note.data(), note.size()),
              file_, "writing");
  flagNote_ = formats::FlagNote{net, node};
}

void StateFile::ClearFlagNote() {
  if (!flagNote_) return;
  const std::array<uint8_t, formats::state_header::kFlagNoteSize> none{};
  CheckFileIo(platform::WriteAt(file_, formats::state_header::kFlagNote, none.data(), none.size()),
              file_, "writing");
  flagNote_.reset();
}

const InboundPacket* StateFile::Find(const formats::PacketIdentity& packet) const {
  auto it = inbound_.find(KeyOf(packet));
  return it == inbound_.end() ? nullptr : &it->second;
}

const formats::StateRecord* StateFile::FindReadTo(const std::string& name) const {
  auto it = readTo_.find(name);
  return it == readTo_.end() ? nullptr : &it->second;
}

void StateFile::Apply(const formats::StateRecord& r) {
  switch (r.kind) {
    case formats::StateRecordKind::kPacketRead:
      inbound_[KeyOf(r.packet)].read = true;
      readTo_.erase(r.packet.name);  // the packet of that name is whole now
      break;
    case formats::StateRecordKind::kReadTo: readTo_[r.packet.name] = r; break;
    case formats::StateRecordKind::kPending:
      inbound_[KeyOf(r.packet)].pending.insert(r.ordinal);
      break;
    case formats::StateRecordKind::kStoredAfter: {
      auto it = inbound_.find(KeyOf(r.packet));
      if (it != inbound_.end()) it->second.pending.erase(r.ordinal);
      break;
    }
    case formats::StateRecordKind::kProgress: {
      InboundPacket& p = inbound_[KeyOf(r.packet)];
      p.nextOrdinal = r.ordinal;
      p.nextOffset = r.offset;
      break;
    }
    // What a group did to the files: read back from openGroup by the run
    // that undoes or finishes it.
    case formats::StateRecordKind::kGroupStart:
    case formats::StateRecordKind::kBoardStart:
    case formats::StateRecordKind::kCommit:
    case formats::StateRecordKind::kHoldStart:
    case formats::StateRecordKind::kRollBack:
    case formats::StateRecordKind::kPacketStart:
    case formats::StateRecordKind::kSent:
    case formats::StateRecordKind::kMarking:
    case formats::StateRecordKind::kPointerTo:
    case formats::StateRecordKind::kSerialsFrom:
      break;
  }
}

void StateFile::Append(const formats::StateRecord& record) {
  const formats::StateRecordBytes bytes = formats::EncodeStateRecord(record);
  CheckFileIo(platform::WriteAt(file_, logEnd_, bytes.data(), bytes.size()), file_, "writing");
  logEnd_ += bytes.size();
  ++records_;
  Apply(record);
}

void StateFile::AppendAll(const std::vector<formats::StateRecord>& records) {
  std::vector<uint8_t> bytes;
  bytes.reserve(records.size() * formats::kStateRecordSize);
  for (const formats::StateRecord& r : records) {
    const formats::StateRecordBytes b = formats::EncodeStateRecord(r);
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  if (bytes.empty()) return;
  CheckFileIo(platform::WriteAt(file_, logEnd_, bytes.data(), bytes.size()), file_, "writing");
  logEnd_ += bytes.size();
  records_ += records.size();
  for (const formats::StateRecord& r : records) Apply(r);
}

void StateFile::KeepOnly(const std::set<std::string>& present) {
  bool stale = false;
  for (const auto& [key, packet] : inbound_)
    if (present.count(std::get<0>(key)) == 0) stale = true;
  for (const auto& [name, record] : readTo_)
    if (present.count(name) == 0) stale = true;
  // Every record of the log still counts, or most do: nothing to rewrite.
  const uint64_t live = inbound_.size() * 2 + readTo_.size();
  if (!stale && records_ <= 2 * live + 64) return;
  RunContext& ctx = *ctx_;

  // The new state: the header, the slots as they are, the packets that are
  // still there. It is made whole under another name, then takes the
  // state's name in one step, so a crash leaves either state.
  std::vector<uint8_t> bytes(formats::kStateLogOffset, 0);
  CheckFileIo(platform::ReadAt(file_, 0, bytes.data(), bytes.size()), file_, "reading");
  for (auto it = inbound_.begin(); it != inbound_.end();) {
    if (present.count(std::get<0>(it->first)) == 0) {
      it = inbound_.erase(it);
      continue;
    }
    const formats::PacketIdentity id{std::get<0>(it->first), std::get<1>(it->first),
                                     std::get<2>(it->first)};
    auto add = [&](formats::StateRecordKind kind, uint32_t ordinal, uint64_t offset) {
      const formats::StateRecordBytes r = formats::EncodeStateRecord(PacketRecord(kind, id, ordinal, offset));
      bytes.insert(bytes.end(), r.begin(), r.end());
    };
    if (it->second.read) add(formats::StateRecordKind::kPacketRead, 0, 0);
    if (it->second.nextOffset != 0)
      add(formats::StateRecordKind::kProgress, it->second.nextOrdinal, it->second.nextOffset);
    for (uint32_t ordinal : it->second.pending) add(formats::StateRecordKind::kPending, ordinal, 0);
    ++it;
  }
  for (auto it = readTo_.begin(); it != readTo_.end();) {
    if (present.count(it->first) == 0) {
      it = readTo_.erase(it);
      continue;
    }
    const formats::StateRecordBytes r = formats::EncodeStateRecord(it->second);
    bytes.insert(bytes.end(), r.begin(), r.end());
    ++it;
  }
  const std::string newPath = ctx.cfg.usersDir + kNewStateFileName;
  platform::File made;
  CheckIo(platform::CreateFile(ctx.disk, newPath, made), "making " + newPath);
  CheckFileIo(platform::WriteAt(made, 0, bytes.data(), bytes.size()), made, "writing");
  // The new file is on the disk before it takes the name, and the name
  // once it has it.
  CheckFileIo(platform::Sync(made), made, "syncing");
  CheckIo(platform::Close(made), "closing " + newPath);
  CheckIo(platform::Close(file_), "closing " + path_);
  CheckIo(platform::RenameFile(ctx.disk, newPath, path_), "renaming " + newPath + " to " + path_);
  CheckIo(platform::SyncDirectoryOf(ctx.disk, path_), "syncing the directory of " + path_);
  CheckIo(platform::OpenReadWrite(ctx.disk, path_, file_), "opening " + path_);
  logEnd_ = bytes.size();
  records_ = (logEnd_ - formats::kStateLogOffset) / formats::kStateRecordSize;
}

}  // namespace tarnwick::bbs
