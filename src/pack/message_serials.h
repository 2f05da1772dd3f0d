// The MSGID serials of the messages this system sends: a serial is never
// given twice for the system's address.
//
// A run starts at the highest of the clock (the seconds since 1970 of the
// local date and time), the floor the state file keeps (every serial given
// before lies below it) and, when the state knows no floor (a new or lost
// state file), the highest serial the message-id files beside the boards
// name plus one. Before a serial at or above the floor is given the floor
// is raised by a block of serials, synced, so that a run after a crash or a
// clock set back starts past every serial that may have gone out. A run
// that undoes a pack run's group (its packets cut back) sets the floor back
// to where that run began: none of its serials went out.
#pragma once

#include <cstdint>
#include <string>

#include "formats/message_ids.h"
#include "formats/message_records.h"
#include "platform/services.h"
#include "run/settings.h"

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::bbs {
class StateFile;
}

namespace tarnwick::pack {

// Serials reserved at a time: one sync of the state per this many.
inline constexpr uint32_t kSerialBlock = 1024;

struct SerialSource {
  bool started = false;
  bool noted = false;  // the run's group knows where its serials begin
  uint32_t next = 0;   // the next serial to give
  uint32_t floor = 0;  // the floor the state holds: serials below it may be given
};

// The seconds from 1970-01-01 00:00:00 to the date and time, as a serial
// (the clock's date from 1970 to 2105).
uint32_t ClockSerial(const platform::CalendarDate& date, const platform::ClockTime& time);

// The highest MSGID serial that the message-id files of the setup's boards
// name for messages sent from here; 0 when they name none.
uint32_t HighestSentSerial(RunContext& ctx);

// The next serial; the first call of a run finds where to start. With a
// state the floor is raised (synced) before a serial at it is given; a
// failure ends the run.
uint32_t NextSerial(RunContext& ctx, bbs::StateFile* state, SerialSource& source);

// The address this system's MSGIDs name: "zone:net/node", the zone when
// ORIGIN names one.
std::string OwnMsgidAddress(const SetupConfig& cfg);

// The message-id record of a message sent with `serial` from the board of
// `areaTag` (empty for a board that is no echo area): its MSGID, and for
// echomail the dupe key the import would give it, so that a copy the
// network sends back is known for a dupe.
formats::MessageIdRecord SentIds(const SetupConfig& cfg, std::string_view areaTag,
                                 const formats::MessageHeader& header, uint32_t serial);

}  // namespace tarnwick::pack
