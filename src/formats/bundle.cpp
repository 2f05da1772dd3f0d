#include "formats/bundle.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <new>

#include "platform/dos_errors.h"
#include "platform/text.h"

namespace tarnwick::formats {
namespace {

using platform::NumberText;
using platform::UpperChar;

// Bytes the reader asks the read function for at a time.
constexpr std::size_t kBlockSize = 65536;

// Bytes of libarchive's message that go into a reason.
constexpr std::size_t kMaxReason = 160;

// The bytes at the start of an archive of each kind that has a fixed
// signature, as the FidoNet unpackers look for them.
struct Signature {
  ArchiveKind kind;
  std::string_view bytes;
};
constexpr Signature kSignatures[] = {
    {ArchiveKind::kZip, std::string_view("PK\x03\x04", 4)},
    {ArchiveKind::kZip, std::string_view("PK\x05\x06", 4)},  // a ZIP without entries
    {ArchiveKind::kRar, std::string_view("Rar!\x1a\x07", 6)},  // RAR 1.5 to 4 and RAR 5
    {ArchiveKind::kSevenZip, std::string_view("7z\xbc\xaf\x27\x1c", 6)},
    {ArchiveKind::kArj, std::string_view("\x60\xea", 2)},
    {ArchiveKind::kZoo, std::string_view("ZOO", 3)},
    {ArchiveKind::kHa, std::string_view("HA", 2)},
    {ArchiveKind::kGzip, std::string_view("\x1f\x8b", 2)},
    {ArchiveKind::kBzip2, std::string_view("BZh", 3)},
    {ArchiveKind::kXz, std::string_view("\xfd" "7zXZ\x00", 6)},
};

// An LHA archive begins with the header size and its checksum, then the
// method in dashes: "-lh5-", "-lz4-", ...
constexpr std::size_t kLhaMethodAt = 2;
constexpr std::string_view kLhaMethodStart[] = {"-lh", "-lz"};
constexpr std::size_t kLhaMethodEnd = 6;  // the closing dash

// An ARC (or PAK) archive begins with the mark byte 26 and the first
// header's type: the compression method of its first entry (1 to 11) or one
// of the later archivers' information and control headers (20 to 39).
// Type 0 would end an empty archive.
constexpr uint8_t kArcMark = 0x1a;
constexpr uint8_t kArcLastType = 39;

// The kinds: their names and the libarchive readers that unpack them
// (none for a kind not unpacked here). Only the reader of the kind found
// is given the bundle, so the bytes never reach a decoder their signature
// does not name.
using SupportFunction = int (*)(struct archive*);
struct KindInfo {
  ArchiveKind kind;
  std::string_view name;
  SupportFunction readers[2];
};
constexpr KindInfo kKinds[] = {
    {ArchiveKind::kNone, "not an archive", {nullptr, nullptr}},
    // ZIP's reader that goes to the central directory where it can seek
    // there, and the one that reads the entries from the start (for a ZIP
    // whose central directory was cut off).
    {ArchiveKind::kZip, "ZIP", {archive_read_support_format_zip, nullptr}},
    {ArchiveKind::kRar, "RAR",
     {archive_read_support_format_rar, archive_read_support_format_rar5}},
    {ArchiveKind::kSevenZip, "7z", {archive_read_support_format_7zip, nullptr}},
    {ArchiveKind::kLha, "LHA", {archive_read_support_format_lha, nullptr}},
    {ArchiveKind::kArj, "ARJ", {nullptr, nullptr}},
    {ArchiveKind::kArc, "ARC", {nullptr, nullptr}},
    {ArchiveKind::kZoo, "ZOO", {nullptr, nullptr}},
    {ArchiveKind::kHa, "HA", {nullptr, nullptr}},
    {ArchiveKind::kGzip, "gzip", {nullptr, nullptr}},
    {ArchiveKind::kBzip2, "bzip2", {nullptr, nullptr}},
    {ArchiveKind::kXz, "xz", {nullptr, nullptr}},
};

const KindInfo& InfoOf(ArchiveKind kind) {
  for (const KindInfo& info : kKinds)
    if (info.kind == kind) return info;
  return kKinds[0];
}

// The two letters a bundle's extension starts with, one for each day.
constexpr std::string_view kDays[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};

bool IsDigitOrLetter(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool StartsWith(std::span<const uint8_t> head, std::size_t at, std::string_view bytes) {
  if (head.size() < at + bytes.size()) return false;
  return std::equal(bytes.begin(), bytes.end(), head.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// Printable ASCII as it is, every other byte as \xHH; `doubleBackslash`
// keeps a backslash of the text apart from the escapes.
std::string Printable(std::string_view bytes, bool doubleBackslash) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c == '\\' && doubleBackslash) {
      out += "\\\\";
    } else if (c >= 32 && c < 127) {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      platform::AppendHexDigits(out, c, 2);
    }
  }
  return out;
}

}  // namespace

// libarchive calls these with the reader as its client data. The reader's
// read function runs inside a libarchive call: what it throws is caught
// here and passed on once libarchive has returned.
struct BundleCallbacks {
  static la_ssize_t Read(struct archive* a, void* self, const void** block) {
    BundleReader& r = *static_cast<BundleReader*>(self);
    *block = r.block_.data();
    if (r.position_ >= r.size_) return 0;
    const std::size_t want =
        static_cast<std::size_t>(std::min<uint64_t>(r.block_.size(), r.size_ - r.position_));
    std::size_t got = 0;
    int err = 0;
    try {
      err = r.read_(r.position_, r.block_.data(), want, got);
    } catch (...) {
      r.thrown_ = std::current_exception();
      err = platform::kGeneralFailure;
    }
    if (err) {
      r.readError_ = err;
      archive_set_error(a, EIO, "the bundle cannot be read");
      return ARCHIVE_FATAL;
    }
    got = std::min(got, want);
    r.position_ += got;
    return static_cast<la_ssize_t>(got);
  }

  static la_int64_t Skip(struct archive*, void* self, la_int64_t request) {
    BundleReader& r = *static_cast<BundleReader*>(self);
    if (request <= 0 || r.position_ >= r.size_) return 0;
    const uint64_t n = std::min(static_cast<uint64_t>(request), r.size_ - r.position_);
    r.position_ += n;
    return static_cast<la_int64_t>(n);
  }

  static la_int64_t Seek(struct archive* a, void* self, la_int64_t offset, int whence) {
    BundleReader& r = *static_cast<BundleReader*>(self);
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<la_int64_t>::max());
    uint64_t base = 0;
    if (whence == SEEK_CUR)
      base = r.position_;
    else if (whence == SEEK_END)
      base = r.size_;
    else if (whence != SEEK_SET)
      return ARCHIVE_FATAL;
    // The new position, refused before the start or past what the type holds.
    const bool back = offset < 0;
    const uint64_t distance =
        back ? static_cast<uint64_t>(-(offset + 1)) + 1 : static_cast<uint64_t>(offset);
    if (back ? distance > base : base > kMax || distance > kMax - base) {
      archive_set_error(a, EINVAL, "a seek outside the bundle");
      return ARCHIVE_FATAL;
    }
    r.position_ = back ? base - distance : base + distance;
    return static_cast<la_int64_t>(r.position_);
  }
};

bool IsBundleName(std::string_view fileName) {
  const std::string_view name = EntryBaseName(fileName);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot != 4) return false;
  const unsigned char day[2] = {UpperChar(static_cast<unsigned char>(name[dot + 1])),
                                UpperChar(static_cast<unsigned char>(name[dot + 2]))};
  if (!IsDigitOrLetter(static_cast<unsigned char>(name[dot + 3]))) return false;
  for (std::string_view d : kDays)
    if (day[0] == static_cast<unsigned char>(d[0]) && day[1] == static_cast<unsigned char>(d[1]))
      return true;
  return false;
}

ArchiveKind ArchiveKindOf(std::span<const uint8_t> head) {
  for (const Signature& s : kSignatures)
    if (StartsWith(head, 0, s.bytes)) return s.kind;
  for (std::string_view start : kLhaMethodStart)
    if (StartsWith(head, kLhaMethodAt, start) && head.size() > kLhaMethodEnd &&
        head[kLhaMethodEnd] == '-')
      return ArchiveKind::kLha;
  if (head.size() >= 2 && head[0] == kArcMark && head[1] != 0 && head[1] <= kArcLastType)
    return ArchiveKind::kArc;
  return ArchiveKind::kNone;
}

bool CanUnpack(ArchiveKind kind) { return InfoOf(kind).readers[0] != nullptr; }

std::string_view ArchiveKindName(ArchiveKind kind) { return InfoOf(kind).name; }

std::string EscapedEntryName(std::string_view name) { return Printable(name, true); }

std::string_view EntryBaseName(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool IsPacketEntryName(std::string_view name) {
  const std::string_view base = EntryBaseName(name);
  constexpr std::string_view kExtension = ".PKT";
  if (base.size() <= kExtension.size()) return false;
  const std::string_view ext = base.substr(base.size() - kExtension.size());
  for (std::size_t i = 0; i < ext.size(); ++i)
    if (UpperChar(static_cast<unsigned char>(ext[i])) != static_cast<unsigned char>(kExtension[i]))
      return false;
  return true;
}

BundleReadAt ReadAtOf(platform::File& file) {
  return [&file](uint64_t offset, void* data, std::size_t size, std::size_t& got) {
    return platform::ReadSomeAt(file, offset, data, size, got);
  };
}

BundleReader::BundleReader() = default;

BundleReader::~BundleReader() {
  if (archive_) archive_read_free(archive_);
}

void BundleReader::FailWith(BundleStatus status, bool restLost, std::string reason) {
  result_.status = status;
  result_.dosError = 0;
  result_.restLost = restLost;
  result_.reason = std::move(reason);
}

void BundleReader::Fail(int code) {
  if (readError_) {
    FailWith(BundleStatus::kReadError, true,
             "cannot read the bundle (error " + NumberText(readError_) + ")");
    result_.dosError = readError_;
    return;
  }
  const bool restLost = code <= ARCHIVE_FATAL;
  if (archive_errno(archive_) == ENOMEM) {
    FailWith(BundleStatus::kOutOfMemory, restLost, "out of memory");
    return;
  }
  const char* message = archive_error_string(archive_);
  const std::string text =
      message ? Printable(std::string_view(message).substr(0, kMaxReason), false) : "damaged";
  if (encrypted_)
    FailWith(BundleStatus::kUnsupported, restLost, "encrypted entry: " + text);
  else
    FailWith(BundleStatus::kDamaged, restLost, std::move(text));
}

void BundleReader::PassOnException() {
  if (!thrown_) return;
  std::exception_ptr thrown = thrown_;
  thrown_ = nullptr;
  FailWith(BundleStatus::kReadError, true, "the read function failed");
  result_.dosError = readError_;
  std::rethrow_exception(thrown);
}

BundleResult BundleReader::TryOpen(BundleReadAt read, uint64_t size) {
  if (archive_) archive_read_free(archive_);
  archive_ = nullptr;
  read_ = std::move(read);
  size_ = size;
  position_ = 0;
  readError_ = 0;
  kind_ = ArchiveKind::kNone;
  entries_ = 0;
  inEntry_ = false;
  pending_ = false;
  result_ = {};

  uint8_t head[kArchiveSignatureSize] = {};
  std::size_t got = 0;
  const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(sizeof head, size));
  if (const int err = read_(0, head, want, got)) {
    readError_ = err;
    Fail(ARCHIVE_FATAL);
    return result_;
  }
  kind_ = ArchiveKindOf(std::span<const uint8_t>(head, std::min(got, want)));
  if (kind_ == ArchiveKind::kNone) {
    FailWith(BundleStatus::kUnsupported, true, "not an archive");
    return result_;
  }
  const KindInfo& info = InfoOf(kind_);
  if (!CanUnpack(kind_)) {
    FailWith(BundleStatus::kUnsupported, true,
             std::string(info.name) + " archives are not unpacked here");
    return result_;
  }
  try {
    block_.resize(kBlockSize);
  } catch (const std::bad_alloc&) {
    FailWith(BundleStatus::kOutOfMemory, true, "out of memory");
    return result_;
  }
  archive_ = archive_read_new();
  if (!archive_) {
    FailWith(BundleStatus::kOutOfMemory, true, "out of memory");
    return result_;
  }
  for (SupportFunction support : info.readers)
    if (support) support(archive_);
  archive_read_set_read_callback(archive_, BundleCallbacks::Read);
  archive_read_set_skip_callback(archive_, BundleCallbacks::Skip);
  archive_read_set_seek_callback(archive_, BundleCallbacks::Seek);
  archive_read_set_callback_data(archive_, this);
  const int code = archive_read_open1(archive_);
  PassOnException();
  if (code < ARCHIVE_WARN) {
    Fail(code);
    result_.restLost = true;
  }
  return result_;
}

bool BundleReader::NextEntry(BundleEntry& entry) {
  if (result_.restLost) return false;
  result_ = {};
  inEntry_ = false;
  pending_ = false;
  if (!archive_) {
    FailWith(BundleStatus::kUnsupported, true, "no bundle is open");
    return false;
  }
  struct archive_entry* header = nullptr;
  const int code = archive_read_next_header(archive_, &header);
  PassOnException();
  if (code == ARCHIVE_EOF) return false;
  // A warning (a name not in the host's character set) leaves the entry
  // readable; a header that cannot be read ends the bundle.
  if (code < ARCHIVE_WARN) {
    encrypted_ = false;
    Fail(code);
    result_.restLost = true;
    return false;
  }
  entry.index = entries_++;
  // The name's bytes as the archive holds them, or, where libarchive can
  // only give it converted from UTF-8 (a ZIP name marked as UTF-8), that
  // form; in the C locale, which the program never leaves, such a name
  // that is not ASCII is not to be had at all.
  const char* name = archive_entry_pathname(header);
  if (!name) name = archive_entry_pathname_utf8(header);
  try {
    entry.name = name ? name : "";
  } catch (const std::bad_alloc&) {
    FailWith(BundleStatus::kOutOfMemory, true, "out of memory");
    return false;
  }
  entry.sizeKnown = archive_entry_size_is_set(header) != 0;
  const la_int64_t size = archive_entry_size(header);
  entry.size = entry.sizeKnown && size > 0 ? static_cast<uint64_t>(size) : 0;
  entry.regularFile = archive_entry_filetype(header) == AE_IFREG;
  entry.isPacket = entry.regularFile && IsPacketEntryName(entry.name);
  encrypted_ = archive_entry_is_encrypted(header) != 0;
  inEntry_ = true;
  entryOffset_ = 0;
  return true;
}

std::span<const uint8_t> BundleReader::NextPiece() {
  if (result_.restLost || !inEntry_) return {};
  if (pending_) {
    // The failure that came with the last piece.
    pending_ = false;
    inEntry_ = false;
    result_ = std::move(pendingResult_);
    return {};
  }
  const void* data = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  int code = ARCHIVE_OK;
  // libarchive may hand over empty blocks before the entry's end.
  do {
    code = archive_read_data_block(archive_, &data, &size, &offset);
    PassOnException();
  } while (code == ARCHIVE_OK && size == 0);
  if (code == ARCHIVE_EOF) {
    inEntry_ = false;
    return {};
  }
  if (code < ARCHIVE_WARN || size == 0) {
    Fail(code);
    inEntry_ = false;
    return {};
  }
  // The readers of the kinds unpacked here give an entry's bytes in order;
  // a hole (of a sparse file) or a step back is no packet.
  if (offset < 0 || static_cast<uint64_t>(offset) != entryOffset_) {
    FailWith(BundleStatus::kDamaged, false, "the entry's bytes are not in order");
    inEntry_ = false;
    return {};
  }
  entryOffset_ += size;
  if (code == ARCHIVE_WARN) {
    // The entry's check failed at its last piece: the piece goes out, the
    // failure with the next call.
    Fail(code);
    pendingResult_ = std::move(result_);
    result_ = {};
    pending_ = true;
  }
  return {static_cast<const uint8_t*>(data), size};
}

PacketInput BundleReader::EntryInput() {
  PacketInput in;
  in.fill = [this] { return NextPiece(); };
  return in;
}

}  // namespace tarnwick::formats
