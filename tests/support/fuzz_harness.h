// One input of each fuzz target, run in-process. The fuzz programs under
// fuzz/ call these, and the regression test replays saved inputs through
// them, so a crash once found stays covered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnwick::testing {

// The input as a setup file, read for a pack run and checked for mode C.
// Drive C: is the harness's own directory, which holds a small BBS.
void FuzzSetupFile(const uint8_t* data, std::size_t size);

// The input split at its first two NUL bytes into quorblst.bbs,
// startup.bbs and AREA lines, loaded and parsed.
void FuzzBoardList(const uint8_t* data, std::size_t size);

// The input as an inbound packet, unpacked into a small BBS.
void FuzzPacket(const uint8_t* data, std::size_t size);

// The directory the harness works in (made once per process).
const std::string& FuzzDirectory();

}  // namespace tarnwick::testing
