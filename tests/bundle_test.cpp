// Mail bundles: which names are bundles, which bytes are which archive, and
// the reader that lists a bundle and streams its packets, read through the
// program's file system, whole or damaged.
#include "formats/bundle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/memory_file_system.h"
#include "support/bundle_listing.h"
#include "support/fixtures.h"
#include "support/zip_bundle.h"

namespace tarnwick::formats {
namespace {

using platform::MemoryFileSystem;
using testing::ListBundle;
using testing::PacketBytes;
using testing::SevenZipBytes;
using testing::TestPackedMessage;
using testing::ZipBytes;
using testing::ZipMember;
using testing::ZipOptions;

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A read function on bytes in memory.
BundleReadAt ReadOf(const std::string& bytes) {
  return [&bytes](uint64_t offset, void* data, std::size_t size, std::size_t& got) {
    got = offset >= bytes.size() ? 0 : std::min<std::size_t>(size, bytes.size() - offset);
    if (got) std::copy_n(bytes.data() + offset, got, static_cast<char*>(data));
    return 0;
  };
}

// Bytes that look like nothing in particular and do not deflate to nothing.
std::string Noise(std::size_t size, uint32_t seed) {
  std::string s(size, '\0');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

// One entry as the reader gave it: its header, its bytes and how its
// reading ended.
struct ReadEntry {
  BundleEntry entry;
  std::string bytes;
  std::size_t pieces = 0;
  BundleResult end;
};

// Everything the reader gives of a bundle: each entry read to its end, and
// how the bundle ended (the open's result when it failed).
struct ReadBundle {
  std::vector<ReadEntry> entries;
  BundleResult end;
};

ReadBundle ReadWhole(BundleReadAt read, uint64_t size) {
  ReadBundle out;
  BundleReader reader;
  out.end = reader.TryOpen(std::move(read), size);
  if (!out.end.ok()) return out;
  BundleEntry entry;
  while (reader.NextEntry(entry)) {
    ReadEntry e;
    e.entry = entry;
    for (auto piece = reader.NextPiece(); !piece.empty(); piece = reader.NextPiece()) {
      e.bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
      ++e.pieces;
    }
    e.end = reader.result();
    out.entries.push_back(std::move(e));
  }
  out.end = reader.result();
  return out;
}

ReadBundle ReadWhole(const std::string& bundle) { return ReadWhole(ReadOf(bundle), bundle.size()); }

TEST(Bundle, NamesOfTheDaysOfTheWeekInAnyCase) {
  struct Case {
    const char* name;
    bool bundle;
  } cases[] = {
      {"0A1B0001.MO0", true}, {"abc.su9", true},     {"x.frz", true},       {"X.WeA", true},
      {"00FA000E.tu1", true}, {"in/00FA000E.TH3", true}, {"C:\\IN\\A.SA0", true},
      {"0A1B0001.PKT", false}, {"x.mo", false},      {"x.mo00", false},     {"x.xx0", false},
      {"x.mo_", false},       {"x.mo\x9a", false},   {".mo0", false},       {"mo0", false},
      {"x.mo0/y", false},     {"x.mo0.pkt", false},  {"x.mn0", false},      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsBundleName(c.name), c.bundle) << c.name;
}

TEST(Bundle, ArchiveKindsByTheirFirstBytes) {
  const std::string packet = PacketBytes(250, 14, 250, 1, {});
  struct Case {
    std::string head;
    ArchiveKind kind;
    bool unpacked;
  } cases[] = {
      {ZipBytes({{"A.PKT", "x"}}), ArchiveKind::kZip, true},
      {std::string("PK\x05\x06", 4) + std::string(18, '\0'), ArchiveKind::kZip, true},
      {std::string("Rar!\x1a\x07\x00", 7), ArchiveKind::kRar, true},
      {std::string("Rar!\x1a\x07\x01\x00", 8), ArchiveKind::kRar, true},
      {std::string("7z\xbc\xaf\x27\x1c\x00\x04", 8), ArchiveKind::kSevenZip, true},
      {std::string("\x25\x9a-lh5-", 7), ArchiveKind::kLha, true},
      {std::string("\x25\x9a-lz4-", 7), ArchiveKind::kLha, true},
      {std::string("\x60\xea\x29\x00", 4), ArchiveKind::kArj, false},
      {std::string("\x1a\x08" "0A1B0001.PKT", 14), ArchiveKind::kArc, false},
      {std::string("\x1a\x0b", 2), ArchiveKind::kArc, false},  // PAK
      {"ZOO 2.10 Archive.\x1a", ArchiveKind::kZoo, false},
      {"HA\x01\x00", ArchiveKind::kHa, false},
      {std::string("\x1f\x8b\x08\x00", 4), ArchiveKind::kGzip, false},
      {"BZh91AY&SY", ArchiveKind::kBzip2, false},
      {std::string("\xfd" "7zXZ\x00\x00", 7), ArchiveKind::kXz, false},
      {packet, ArchiveKind::kNone, false},
      {std::string("\x1a\x00", 2), ArchiveKind::kNone, false},  // a packet from node 26
      {std::string("\x1a\x28", 2), ArchiveKind::kNone, false},
      {"PK", ArchiveKind::kNone, false},
      {std::string("\x25\x9a-lh5", 6), ArchiveKind::kNone, false},
      {"", ArchiveKind::kNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(EscapedEntryName(c.head.substr(0, 8)));
    EXPECT_EQ(ArchiveKindOf(Bytes(c.head).first(std::min(c.head.size(), kArchiveSignatureSize))),
              c.kind);
    EXPECT_EQ(CanUnpack(c.kind), c.unpacked);
  }
  EXPECT_EQ(ArchiveKindName(ArchiveKind::kZip), "ZIP");
  EXPECT_EQ(ArchiveKindName(ArchiveKind::kNone), "not an archive");
}

TEST(Bundle, PacketsAreListedAndStreamedWhole) {
  TestPackedMessage echo;
  echo.text = "AREA:FIDO_CHAT\r\x01MSGID: 250/14 1a2b\rHello there\r";
  TestPackedMessage net;
  net.to = "Jane Smith";
  net.text = "Hi Jane,\r";
  // A packet, one bigger than the reader's block and many pieces of
  // libarchive's, and an empty one.
  const std::vector<ZipMember> members = {
      {"0A1B0001.PKT", PacketBytes(250, 14, 250, 1, {echo, net})},
      {"00fa000e.pkt", Noise(300000, 7)},
      {"EMPTY.PKT", ""},
  };
  for (const auto& [what, bundle] :
       {std::pair<std::string, std::string>{"ZIP, deflated", ZipBytes(members)},
        {"ZIP, stored", ZipBytes(members, ZipOptions{true})},
        {"7z", SevenZipBytes(members)}}) {
    SCOPED_TRACE(what);
    MemoryFileSystem files;
    files.AddFile("/in/0A1B0001.MO0", bundle);
    platform::Disk disk{&files, {}};
    platform::File file;
    ASSERT_EQ(platform::OpenReadOnly(disk, "/in/0A1B0001.MO0", file), 0);

    std::vector<BundleEntry> listed;
    BundleResult listing = ListBundle(ReadAtOf(file), file.sizeAtOpen, listed);
    EXPECT_TRUE(listing.ok()) << listing.reason;
    ASSERT_EQ(listed.size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      EXPECT_EQ(listed[i].index, i);
      EXPECT_EQ(listed[i].name, members[i].name);
      EXPECT_TRUE(listed[i].sizeKnown);
      EXPECT_EQ(listed[i].size, members[i].bytes.size());
      EXPECT_TRUE(listed[i].regularFile);
      EXPECT_TRUE(listed[i].isPacket);
    }

    ReadBundle read = ReadWhole(ReadAtOf(file), file.sizeAtOpen);
    EXPECT_TRUE(read.end.ok()) << read.end.reason;
    ASSERT_EQ(read.entries.size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      EXPECT_TRUE(read.entries[i].end.ok()) << read.entries[i].end.reason;
      EXPECT_TRUE(read.entries[i].bytes == members[i].bytes) << members[i].name;
    }
    EXPECT_GT(read.entries[1].pieces, 1u);
    EXPECT_EQ(read.entries[2].pieces, 0u);

    // The first packet read through a PacketInput as a bare one is read:
    // its header's bytes, then its messages.
    BundleReader reader;
    ASSERT_TRUE(reader.TryOpen(ReadAtOf(file), file.sizeAtOpen).ok());
    BundleEntry entry;
    ASSERT_TRUE(reader.NextEntry(entry));
    PacketInput in = reader.EntryInput();
    PacketHeaderBytes header;
    for (uint8_t& b : header) b = ReadPacketByte(in);
    EXPECT_EQ(DecodePacketHeader(header).origNode, 14);
    PackedMessage m;
    EXPECT_EQ(ReadPackedMessage(in, kWholeText, m), PacketEnd::kNone);
    EXPECT_EQ(m.text, echo.text + '\0');
    EXPECT_EQ(ReadPackedMessage(in, kWholeText, m), PacketEnd::kNone);
    EXPECT_EQ(m.to, "Jane Smith");
    EXPECT_EQ(ReadPacketByte(in), 0);
    EXPECT_EQ(ReadPacketByte(in), 0);
    EXPECT_TRUE(AtEndOfInput(in));
    EXPECT_TRUE(reader.result().ok());
    // The next entry follows, its bytes untouched by what was read before.
    ASSERT_TRUE(reader.NextEntry(entry));
    EXPECT_EQ(entry.index, 1u);
    EXPECT_EQ(reader.NextPiece().front(), static_cast<uint8_t>(members[1].bytes[0]));
  }
}

TEST(Bundle, OnlyRegularFilesNamedPktArePackets) {
  const std::string zip = ZipBytes({
      {"mail/", "", true},
      {"mail/0A1B0002.PKT", "p"},
      {"..\\..\\x.pkt", "q"},  // libarchive gives DOS separators as '/'

      {"readme.txt", "text"},
      {"0A1B0003.pkt.txt", "r"},
      {".pkt", "s"},
      {"PKT", "t"},
      {"\x1b[31mred.Pkt", "u"},
  });
  struct Expect {
    const char* name;
    bool regular, packet;
  } expect[] = {
      {"mail/", false, false},       {"mail/0A1B0002.PKT", true, true},
      {"../../x.pkt", true, true},   {"readme.txt", true, false},
      {"0A1B0003.pkt.txt", true, false}, {".pkt", true, false},
      {"PKT", true, false},          {"\x1b[31mred.Pkt", true, true},
  };
  std::vector<BundleEntry> listed;
  ASSERT_TRUE(ListBundle(ReadOf(zip), zip.size(), listed).ok());
  ASSERT_EQ(listed.size(), std::size(expect));
  for (std::size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(expect[i].name);
    EXPECT_EQ(listed[i].name, expect[i].name);
    EXPECT_EQ(listed[i].regularFile, expect[i].regular);
    EXPECT_EQ(listed[i].isPacket, expect[i].packet);
  }
  EXPECT_EQ(EntryBaseName("..\\..\\x.pkt"), "x.pkt");
  EXPECT_EQ(EntryBaseName("a/b\\c"), "c");
  EXPECT_EQ(EscapedEntryName("\x1b[31mred.Pkt"), "\\x1B[31mred.Pkt");
  EXPECT_EQ(EscapedEntryName("a\\b\x7f\xe9"), "a\\\\b\\x7F\\xE9");
}

// The ways a bundle can be damaged, each read to its end: no crash, an
// error, and every entry that reads to a good end holds its own bytes.
TEST(Bundle, ADamagedZipGivesAnErrorNoCrash) {
  const std::vector<ZipMember> members = {
      {"0A1B0001.PKT", Noise(3000, 1)}, {"0A1B0002.PKT", Noise(2000, 2)}};
  const std::string deflated = ZipBytes(members);
  const std::string stored = ZipBytes(members, ZipOptions{true});
  // Where the first entry's bytes start, after its local header (30 bytes,
  // the name and the extra fields), and where the second entry starts.
  auto word = [](const std::string& zip, std::size_t at) {
    return static_cast<std::size_t>(static_cast<uint8_t>(zip[at]) |
                                    static_cast<uint8_t>(zip[at + 1]) << 8);
  };
  const std::size_t firstData = 30 + word(deflated, 26) + word(deflated, 28);
  ASSERT_EQ(firstData, 30 + word(stored, 26) + word(stored, 28));
  const std::size_t second = stored.find("PK\x03\x04", 4);
  ASSERT_NE(second, std::string::npos);
  auto flipped = [](std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
    return bytes;
  };
  struct Case {
    const char* what;
    std::string bytes;
    BundleStatus status;
    bool restLost;
    std::size_t goodEntries;  // entries read whole before or after the damage
  } cases[] = {
      {"cut inside the first entry", deflated.substr(0, firstData + 500), BundleStatus::kDamaged,
       true, 0},
      {"cut inside the second entry", stored.substr(0, second + firstData + 1000),
       BundleStatus::kDamaged, true, 1},
      {"cut inside the first header", deflated.substr(0, 20), BundleStatus::kDamaged, true, 0},
      // An entry's damage shows at its end, in its CRC, or where its
      // compressed bytes stop making sense; the next entry is read all the
      // same after a bad CRC.
      {"stored bytes flipped", flipped(stored, firstData + 100), BundleStatus::kDamaged, false, 1},
      {"deflated bytes flipped", flipped(deflated, firstData), BundleStatus::kDamaged, true, 0},
      {"the signature and nothing else", std::string("PK\x03\x04", 4), BundleStatus::kDamaged,
       true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReadBundle read = ReadWhole(c.bytes);
    BundleResult failure = read.end;
    std::size_t good = 0;
    for (const ReadEntry& e : read.entries) {
      if (!e.end.ok()) {
        failure = e.end;
      } else {
        ASSERT_LT(e.entry.index, members.size());
        EXPECT_TRUE(e.bytes == members[e.entry.index].bytes) << e.entry.index;
        ++good;
      }
    }
    EXPECT_EQ(failure.status, c.status) << failure.reason;
    EXPECT_EQ(failure.restLost, c.restLost) << failure.reason;
    EXPECT_FALSE(failure.reason.empty());
    EXPECT_EQ(good, c.goodEntries);
  }
  // A ZIP cut anywhere, or with any one byte changed: whatever regular file
  // reads to a good end holds an entry's own bytes (ZIP's own check),
  // however it fails otherwise. (Cut inside the central directory, the
  // entries are read from their local headers; a changed file mode can
  // make an entry something other than a regular file.)
  for (const std::string* zip : {&deflated, &stored}) {
    for (std::size_t n = 0; n < zip->size(); ++n) {
      for (const std::string& bytes : {zip->substr(0, n), flipped(*zip, n)}) {
        ReadBundle read = ReadWhole(bytes);
        for (const ReadEntry& e : read.entries) {
          if (e.end.ok() && e.entry.regularFile && e.entry.index < members.size() &&
              e.entry.name == members[e.entry.index].name) {
            EXPECT_TRUE(e.bytes == members[e.entry.index].bytes) << n;
          }
        }
      }
    }
  }
}

TEST(Bundle, ArchivesNotUnpackedHereAndFilesThatAreNone) {
  struct Case {
    std::string bytes;
    BundleStatus status;
    std::string reason;
  } cases[] = {
      {std::string("\x60\xea\x29\x00", 4) + Noise(60, 3), BundleStatus::kUnsupported,
       "ARJ archives are not unpacked here"},
      {std::string("\x1a\x08" "0A1B0001.PKT", 14) + Noise(60, 4), BundleStatus::kUnsupported,
       "ARC archives are not unpacked here"},
      {PacketBytes(250, 14, 250, 1, {}), BundleStatus::kUnsupported, "not an archive"},
      {"", BundleStatus::kUnsupported, "not an archive"},
      {std::string("PK\x03\x04", 4) + Noise(100, 5), BundleStatus::kDamaged, ""},
      {std::string("Rar!\x1a\x07\x00", 7) + Noise(100, 6), BundleStatus::kDamaged, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(EscapedEntryName(c.bytes.substr(0, 8)));
    BundleReader reader;
    BundleResult opened = reader.TryOpen(ReadOf(c.bytes), c.bytes.size());
    BundleEntry entry;
    // A reader of a damaged RAR may still find no entry only at the first header.
    const bool found = opened.ok() && reader.NextEntry(entry);
    const BundleResult& failure = opened.ok() ? reader.result() : opened;
    EXPECT_FALSE(found);
    EXPECT_EQ(failure.status, c.status) << failure.reason;
    EXPECT_TRUE(failure.restLost);
    if (!c.reason.empty()) {
      EXPECT_EQ(failure.reason, c.reason);
    }
    EXPECT_FALSE(reader.NextEntry(entry));
    EXPECT_TRUE(reader.NextPiece().empty());
  }
}

TEST(Bundle, AnEncryptedEntryIsNotUnpacked) {
  const std::string zip =
      ZipBytes({{"0A1B0001.PKT", Noise(500, 8)}}, ZipOptions{false, "secret"});
  ReadBundle read = ReadWhole(zip);
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].end.status, BundleStatus::kUnsupported) << read.entries[0].end.reason;
  EXPECT_EQ(read.entries[0].end.reason.rfind("encrypted entry: ", 0), 0u)
      << read.entries[0].end.reason;
  EXPECT_TRUE(read.entries[0].bytes.empty());
  EXPECT_TRUE(read.end.ok()) << read.end.reason;
}

// The bundle's reads fail one after the other, the first to the last; the
// reader reports the file system's error and reads nothing more, and a
// crash there reaches the caller.
TEST(Bundle, AReadThatFailsPartWayEndsTheBundle) {
  const std::vector<ZipMember> members = {{"0A1B0001.PKT", Noise(150000, 9)},
                                          {"0A1B0002.PKT", Noise(150000, 10)}};
  const std::string zip = ZipBytes(members, ZipOptions{true});
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    MemoryFileSystem files;
    files.AddFile("/in/a.mo0", zip);
    platform::Disk disk{&files, {}};
    platform::File file;
    ASSERT_EQ(platform::OpenReadOnly(disk, "/in/a.mo0", file), 0);
    files.faults = {{platform::FileCall::kRead, nth, MemoryFileSystem::Effect::kFail,
                     platform::kAccessDenied}};
    ReadBundle read = ReadWhole(ReadAtOf(file), file.sizeAtOpen);
    if (files.faults[0].seen < nth) {
      // The bundle was read without reaching the nth read.
      EXPECT_TRUE(read.end.ok());
      EXPECT_GT(nth, 3);
      break;
    }
    BundleResult failure = read.end;
    for (const ReadEntry& e : read.entries)
      if (!e.end.ok()) failure = e.end;
    EXPECT_EQ(failure.status, BundleStatus::kReadError) << failure.reason;
    EXPECT_EQ(failure.dosError, platform::kAccessDenied);
    EXPECT_TRUE(failure.restLost);
    EXPECT_EQ(failure.reason, "cannot read the bundle (error 5)");
    EXPECT_EQ(files.Calls(platform::FileCall::kRead), nth);
    for (const ReadEntry& e : read.entries) {
      if (e.end.ok()) {
        EXPECT_TRUE(e.bytes == members[e.entry.index].bytes);
      }
    }

    MemoryFileSystem crashing;
    crashing.AddFile("/in/a.mo0", zip);
    platform::Disk crashDisk{&crashing, {}};
    platform::File crashFile;
    ASSERT_EQ(platform::OpenReadOnly(crashDisk, "/in/a.mo0", crashFile), 0);
    crashing.faults = {{platform::FileCall::kRead, nth, MemoryFileSystem::Effect::kCrash}};
    EXPECT_THROW(ReadWhole(ReadAtOf(crashFile), crashFile.sizeAtOpen), platform::SimulatedCrash);
  }
}

}  // namespace
}  // namespace tarnwick::formats
