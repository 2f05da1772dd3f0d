// Mail bundles: the archives in which hubs send echomail, named by the day
// of the week (0A1B0001.MO0 ... .SU9), each holding type-2 packets. Which
// file is a bundle (by its name), what kind of archive a file is (by its
// first bytes), and the reader that lists a bundle's entries and streams a
// packet out of it into a PacketInput. libarchive decodes the archives; it
// never touches a file itself: every byte comes through the caller's read
// function, so a bundle is read through the program's FileSystem like any
// other file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/packet_codec.h"
#include "platform/files.h"

struct archive;

namespace tarnwick::formats {

// True for a bundle's name: an extension of the first two letters of a day
// of the week (MO TU WE TH FR SA SU) and one digit or letter, in any letter
// case, as mailers hand bundles over ("0A1B0001.MO0", "abc.su9", "x.frz").
// The name is a file name; a directory part before it does not count.
bool IsBundleName(std::string_view fileName);

// What kind of archive a file is, told by its first bytes as the FidoNet
// unpackers tell it.
enum class ArchiveKind : uint8_t {
  kNone,  // not an archive this program knows
  kZip,
  kRar,
  kSevenZip,
  kLha,  // LHA and LZH
  kArj,
  kArc,  // ARC and PAK
  kZoo,
  kHa,
  kGzip,
  kBzip2,
  kXz,
};

// Bytes of the start of a file that ArchiveKindOf looks at.
inline constexpr std::size_t kArchiveSignatureSize = 8;

// The kind of archive whose first bytes are `head` (fewer than
// kArchiveSignatureSize when the file is shorter).
ArchiveKind ArchiveKindOf(std::span<const uint8_t> head);

// True for the kinds whose bundles this program unpacks (ZIP, RAR, 7z,
// LHA); the others are archives all the same, of a kind libarchive has no
// reader for (ARJ, ARC, ZOO, HA) or compressed single files (gzip, bzip2,
// xz) that hold no packet names.
bool CanUnpack(ArchiveKind kind);

// The kind's name for messages: "ZIP", "ARJ", ...; "not an archive".
std::string_view ArchiveKindName(ArchiveKind kind);

// The bytes of an entry name as they may go into a log line or onto a
// screen: printable ASCII as it is, a backslash doubled, every other byte as
// \xHH.
std::string EscapedEntryName(std::string_view name);

// Reads up to `size` bytes at `offset` of the bundle into `data`; fewer
// (`got`) only where the bundle ends. Returns a DOS error number, 0 for
// success (FileSystem::ReadAt's contract).
using BundleReadAt =
    std::function<int(uint64_t offset, void* data, std::size_t size, std::size_t& got)>;

// A BundleReadAt on an open file (platform::ReadSomeAt); the file must stay
// open while the reader reads.
BundleReadAt ReadAtOf(platform::File& file);

// How a bundle call ended.
enum class BundleStatus : uint8_t {
  kOk,
  kReadError,     // the read function failed; `dosError` is its error
  kDamaged,       // not a valid archive of its kind, cut short, or an entry's check fails
  kUnsupported,   // a kind not unpacked here, an encrypted entry, a method libarchive lacks
  kOutOfMemory,
};

struct BundleResult {
  BundleStatus status = BundleStatus::kOk;
  int dosError = 0;       // for kReadError: the read function's DOS error
  bool restLost = false;  // nothing more of the bundle can be read (the entry alone failed otherwise)
  std::string reason;     // short and printable ("ZIP bad CRC: ...", "cannot read (error 5)")
  bool ok() const { return status == BundleStatus::kOk; }
};

// One entry of a bundle as its header describes it. The name comes from the
// network: it is data, shown through EscapedEntryName and never opened as a
// path. Two entries may have the same name; `index` tells them apart.
struct BundleEntry {
  std::size_t index = 0;   // the entry's place in the bundle, from 0
  // The bytes of the name the archive holds, directories and all (a DOS
  // separator given as '/'); empty when libarchive cannot give it, as for
  // a ZIP name marked as UTF-8 that is not ASCII (libarchive converts such
  // names to the C locale's ASCII).
  std::string name;
  uint64_t size = 0;       // bytes it unpacks to as the header says (0 when it does not say)
  bool sizeKnown = false;  // the header gives the size
  bool regularFile = false;
  // A regular file whose last name component (after the last '/' or '\')
  // ends in .pkt in any letter case and has a byte before it. A directory
  // part is ignored, as the other FidoNet unpackers ignore it.
  bool isPacket = false;
};

// The name's last component, after the last '/' or '\'.
std::string_view EntryBaseName(std::string_view name);
// True when the name names a packet (BundleEntry::isPacket, the file type aside).
bool IsPacketEntryName(std::string_view name);

// Reads one bundle, entry after entry: NextEntry moves to the next one, and
// NextPiece gives the entry's bytes piece by piece. It owns the libarchive
// handle. No entry is ever held whole: the memory is one 64 KiB read block,
// libarchive's table of the entries (from ZIP's central directory, growing
// with their number) and its decoder's state, which for deflate is 32 KiB
// but for LZMA (7z, or a ZIP entry so compressed) is the dictionary the
// archive declares, filled only as far as the entry's bytes reach. No call
// throws, but an exception that the read function throws (a test's
// simulated crash) is passed on to the caller once libarchive has returned;
// libarchive itself never sees it.
//
// After an error every later call gives the same error when `restLost` is
// set; otherwise the next NextEntry goes on with the entry after the one
// that failed (a bad CRC, an encrypted entry). A header that cannot be read
// loses the rest.
class BundleReader {
 public:
  BundleReader();
  ~BundleReader();
  BundleReader(const BundleReader&) = delete;
  BundleReader& operator=(const BundleReader&) = delete;

  // Opens the bundle of `size` bytes that `read` reads: tells its kind from
  // its first bytes and, for a kind unpacked here, hands it to libarchive.
  // Not an archive or a kind not unpacked here is kUnsupported.
  BundleResult TryOpen(BundleReadAt read, uint64_t size);

  // The kind TryOpen found (kNone before TryOpen or for a file that is no archive).
  ArchiveKind kind() const { return kind_; }

  // Moves to the next entry and describes it in `entry`; what is left of
  // the entry before it is skipped. False at the end of the bundle (result()
  // is then ok) or on an error (result() says which).
  bool NextEntry(BundleEntry& entry);

  // The next piece of the present entry's bytes, valid until the next call;
  // empty at the end of the entry or on an error (result() tells them
  // apart). An entry's check (ZIP's CRC) is made at its end: bytes that
  // came before a damaged end have been given already.
  std::span<const uint8_t> NextPiece();

  // A PacketInput that reads the present entry through NextPiece, for as
  // long as the reader lives. The packet header is not taken from it: a
  // caller reads the first 58 bytes as the header and the rest as the
  // packet's messages. Where the entry's bytes stop early the input just
  // ends; result() tells why.
  PacketInput EntryInput();

  // How the last call ended.
  const BundleResult& result() const { return result_; }

 private:
  // libarchive's read, skip and seek functions, on the members below.
  friend struct BundleCallbacks;

  // Fills result_ from libarchive's state after a call that returned `code`.
  void Fail(int code);
  void FailWith(BundleStatus status, bool restLost, std::string reason);
  // Rethrows an exception the read function threw during a libarchive call.
  void PassOnException();

  struct archive* archive_ = nullptr;
  BundleReadAt read_;
  uint64_t size_ = 0;
  uint64_t position_ = 0;     // where libarchive's next read reads
  int readError_ = 0;         // the read function's error, 0 when none
  std::exception_ptr thrown_;  // what the read function threw
  std::vector<uint8_t> block_;
  ArchiveKind kind_ = ArchiveKind::kNone;
  std::size_t entries_ = 0;        // entries NextEntry has given
  uint64_t entryOffset_ = 0;       // bytes of the present entry given so far
  bool inEntry_ = false;           // an entry is open for NextPiece
  bool encrypted_ = false;         // the present entry is encrypted
  bool pending_ = false;           // pendingResult_ ends the entry at the next NextPiece
  BundleResult pendingResult_;     // a failure that came with the last piece given
  BundleResult result_;
};

}  // namespace tarnwick::formats
