// One input of each fuzz target, run in-process. The fuzz programs under
// fuzz/ call these, and the regression test replays saved inputs through
// them, so a crash once found stays covered. Every run works on files in
// memory (a MemoryFileSystem), copied afresh from the target's tree: no
// input touches the host's files, and none sees what an earlier one left.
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

// The input as an inbound packet, unpacked into a small BBS with echo
// areas, the EMAIL board, a DUMP area, NAME rules and a board without
// files: once with a full read buffer, once with a 64-byte one (the boards
// must come out the same), once with SEEN-BY lines stripped, threads built,
// records locked and a part size taken from the input. After each run every
// board must be whole: headers pointing at written lines, parts one after
// the other, chains inside the board, the packer's pointer at the end.
void FuzzPacket(const uint8_t* data, std::size_t size);

// The input as a damaged message base (ten control bytes, then the header,
// line and pointer files, then a packet already waiting in the outbound
// directory) exported by the pack run from an echo board and a netmail
// board. Every packet in the outbound directory must be complete
// afterwards, a damaged waiting packet untouched, and the line files
// unchanged.
void FuzzMessageBase(const uint8_t* data, std::size_t size);

// The input as a mail bundle in the inbound directory, read through the
// file system: every entry to its end as raw pieces, then again with each
// packet entry read message by message through a PacketInput (both reads
// must see the same entries, bytes and results), then listed. Every result
// must carry a printable reason exactly when it failed, and a bundle that
// is lost must read nothing more.
void FuzzBundle(const uint8_t* data, std::size_t size);

// The directory, in memory, under which the harness lays out its trees.
const std::string& FuzzDirectory();

}  // namespace tarnwick::testing
