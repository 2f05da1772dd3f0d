/*
 * Picks 32-bit serials for outgoing messages and builds the message-id records that carry them.
 * The first NextSerial call starts from the clock, raised to the state file's floor or, when there
 * is none, past the highest sent serial found in the boards. Later calls count up from there,
 * raising the stored floor a block at a time. SentIds turns a serial into the kind of record that
 * HighestSentSerial scans for.
 */
#include "pack/message_serials.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "bbsfiles/board.h"
#include "bbsfiles/run_state.h"
#include "formats/kludges.h"
#include "formats/state_records.h"
#include "run/run_context.h"

namespace tarnwick::pack {
namespace {

// Days from 1970-01-01 to the date (the civil calendar).
int64_t DaysFromEpoch(int year, int month, int day) {
  // January and February count to the year before, so a leap day falls at the end of its year.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // Days since 1 March: 1 March gives 2 / 5 + 0 = 0, and 1 January gives (153 * 10 + 2) / 5 + 0 =
  // 306.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// Records read at a time from a message-id file.
constexpr uint32_t kScanRecords = 1024;

}  // namespace

uint32_t ClockSerial(const platform::CalendarDate& date, const platform::ClockTime& time) {
  const int64_t seconds = DaysFromEpoch(date.year, date.month, date.day) * 86400 +
                          time.hour * 3600 + time.minute * 60 + time.second;
  // A clock before 1970 gives 1, never 0; one past the 32-bit range gives the maximum instead of
  // wrapping.
  return static_cast<uint32_t>(
      std::clamp<int64_t>(seconds, 1, std::numeric_limits<uint32_t>::max()));
}

uint32_t HighestSentSerial(RunContext& ctx) {
  uint32_t highest = 0;
  std::vector<uint8_t> block;
  for (const BoardEntry& entry : ctx.cfg.boardList) {
    bbs::Board board;
    if (!board.Open(ctx, entry.areaFileName)) continue;
    const uint32_t count = board.IdsCount();
    for (uint32_t first = 0; first < count; first += kScanRecords) {
      board.ReadIdsBlock(first, std::min(kScanRecords, count - first), block);
      // The bound leaves out a partial record at the end of a short block.
      for (std::size_t at = 0; at + formats::kMessageIdRecordSize <= block.size();
           at += formats::kMessageIdRecordSize) {
        const std::optional<formats::MessageIdRecord> r = formats::DecodeMessageId(block.data() + at);
        if (r && r->kind == formats::MessageIdKind::kSent) highest = std::max(highest, r->serial);
      }
    }
    board.Close();
  }
  return highest;
}

uint32_t NextSerial(RunContext& ctx, bbs::StateFile* state, SerialSource& source) {
  constexpr uint32_t kLast = std::numeric_limits<uint32_t>::max();
  if (!source.started) {
    const platform::CalendarDate date = ctx.services.Today();
    uint32_t start = ClockSerial(date, ctx.services.Now());
    const std::optional<uint32_t> floor = state ? state->serialFloor() : std::nullopt;
    if (floor) {
      start = std::max(start, *floor);
    } else {
      const uint32_t highest = HighestSentSerial(ctx);
      if (highest >= start) start = highest == kLast ? kLast : highest + 1;
    }
    source = {true, false, start, floor.value_or(0)};
  }
  // The start is never below the floor, so the first call with a state file raises it; serials
  // below the floor then need no write.
  if (source.next >= source.floor && state && source.floor != kLast) {
    if (!source.noted && state->Grouping()) {
      // Where the run's serials begin, with the floor's raise on the disk:
      // when its group is undone, its serials never went out.
      state->EnsureGroup();
      formats::StateRecord r;
      r.kind = formats::StateRecordKind::kSerialsFrom;
      r.serial = source.next;
      state->Append(r);
      source.noted = true;
    }
    // Comparing by subtraction keeps the sum from wrapping near the maximum.
    source.floor = source.next > kLast - kSerialBlock ? kLast : source.next + kSerialBlock;
    state->SetSerialFloor(source.floor);
  }
  const uint32_t serial = source.next;
  // At the maximum the count stays put, so further calls return that same serial.
  if (source.next != kLast) ++source.next;
  return serial;
}

std::string OwnMsgidAddress(const SetupConfig& cfg) {
  return formats::FullAddressText({cfg.originZone, cfg.originNet, cfg.originNode, 0});
}

formats::MessageIdRecord SentIds(const SetupConfig& cfg, std::string_view areaTag,
                                 const formats::MessageHeader& header, uint32_t serial) {
  formats::MessageIdRecord r;
  r.kind = formats::MessageIdKind::kSent;
  r.tie = formats::HeaderTie(header);
  r.serial = serial;
  r.msgid = formats::MsgidText(OwnMsgidAddress(cfg), serial);
  r.msgidHash = formats::Fnv64(r.msgid.data(), r.msgid.size());
  if (!areaTag.empty()) r.dupeKey = formats::DupeKeyOf(areaTag, r.msgid, header, {});
  return r;
}

}  // namespace tarnwick::pack
