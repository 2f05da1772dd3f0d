// The setup file reader (Tarnwick.cfg).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "run/settings.h"

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::config {

// Reads SetupFileName into the configuration, echoing every line, and ends
// with the activity stamp. A file that cannot be opened, or that has a line
// with a command error, stops the run (exit code 1).
void ReadSetupFile(RunContext& ctx);

// Appends a NAME rule with both names upper-cased.
void AddNameTranslation(RunContext& ctx, std::string_view localName, std::string_view netName);

// The text between the first two double quotes of the line; empty when the
// line has fewer than two.
std::string QuotedText(std::string_view line);

// The line as the echo shows it: the value of a USER_PW line, and the
// password of a PASSWORD line, are masked.
std::string MaskedEcho(std::string_view line);

// What the echo and the check show in place of a password: the same for
// every password, so not even its length is given away.
inline constexpr char kPasswordMask[] = "********";

// A DRIVE line's arguments: the drive letter (upper case) and the host
// directory it stands for, as written.
struct DriveLine {
  char letter = 0;
  std::string hostDir;
  bool ok = false;  // "X:" followed by a directory
};

// Reads "DRIVE X: <host directory>" from `pos` and, when well formed, maps
// the drive for every later path of the run.
DriveLine ReadDriveLine(RunContext& ctx, std::string_view line, std::size_t& pos);

// Reads the "[zone:]net/node[.0]" of an ORIGIN line from `pos` into
// OriginZone, OriginNet and OriginNode; false when the node is not a
// number that fits 16 bits, or names a point other than 0.
bool ReadOrigin(RunContext& ctx, std::string_view line, std::size_t& pos);

// This system's address as the check shows it: "net/node", or
// "zone:net/node" when ORIGIN names a zone.
std::string OriginAddressText(const SetupConfig& cfg);

// Reads "<address> <password>" of a PASSWORD line from `pos`: the address
// in the forms ORIGIN takes, the password of 1 to 8 characters. Nothing
// when the line is not so.
std::optional<PacketPassword> ReadPacketPassword(std::string_view line, std::size_t& pos);

// The packet password set for a system, or null. A line that names a zone
// matches only a packet that names the same one (or none).
const PacketPassword* FindPacketPassword(const SetupConfig& cfg, std::optional<uint16_t> zone,
                                         uint16_t net, uint16_t node);

// Gives OriginText the form "(net/node)" when no ORIG_TEXT line set it.
void SetDefaultOriginText(SetupConfig& cfg);

}  // namespace tarnwick::config
