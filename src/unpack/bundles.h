// Mail bundles in the inbound directory (0A1B0001.MO0 ... .SU9, ZIP, RAR,
// 7z or LHA): before the unpack run lists the packets, each bundle is
// unpacked into a work folder of the inbound directory, and once the whole
// bundle was read its packets are moved into the inbound directory under
// names of their own, synced, and the bundle is removed. From there on they
// are bare packets, read (or refused) as any other packet, exactly once: a
// run ended before the bundle is gone unpacks it again into the same files
// under the same names, which the state knows as the packets it read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {
struct RunContext;
}

namespace tarnwick::unpack {

// The folder of the inbound directory that a bundle is unpacked into. It
// is emptied before every bundle; between runs it holds at most what a run
// ended early left of a bundle that is still there.
inline constexpr char kBundleWorkFolder[] = "tarnwick.unb";

// The extension a bundle that cannot be unpacked gets after its own name
// (0A1B0001.MO0.bad), so that no later run takes it again.
inline constexpr char kBadBundleExtension[] = ".bad";

// The inbound name of an entry of the bundle `bundle`, whose base name
// (without directories) is `entryName` and whose bytes hash (FNV-1a, 64
// bits) to `hash`: "<bundle>_<entry stem>_<hash as 16 hex digits>" and
// ".pkt" for a packet; for another file the entry's extension, or none, but
// never one that would make it a packet or a bundle. Bytes that are no
// letter, digit or '-' become '_'; the two name parts are cut to 24 and 16
// bytes, so the name fits the state's 64 bytes. The same bundle name and
// entry bytes always give the same name, and another bundle of the same
// name (next week's) gives others unless the packet is the same.
std::string UnbundledName(std::string_view bundle, std::string_view entryName, uint64_t hash,
                          bool packet);

// Unpacks every bundle of the inbound directory (ctx.cfg.inboundDir, with
// its separator), in the order of their names. A bundle that is no archive,
// of a kind not unpacked here (ARJ, ARC, ...), damaged or with an entry that
// cannot be unpacked (encrypted) is renamed to <name>.bad (or
// <name>_<n>.bad where that exists) with its bytes as they were, and one
// that cannot be read now (a read error, too little memory, a full disk) is
// left as it is; either way with a line, nothing of it is moved, and false
// is returned (the run ends with exit code 1). Entries that are not packets
// are moved into the inbound directory too, with a line each; directories
// and other entries that are no file are passed over.
bool UnpackBundles(RunContext& ctx);

}  // namespace tarnwick::unpack
