#include "unpack/bundles.h"

#include <algorithm>
#include <new>
#include <span>
#include <vector>

#include "formats/bundle.h"
#include "formats/state_records.h"
#include "platform/dos_errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "run/log.h"
#include "run/run_context.h"
#include "run/stop.h"

namespace tarnwick::unpack {
namespace {

using platform::NumberText;

// The longest parts of an unbundled name taken from the bundle's name and
// from the entry's stem, and of the extension kept for another file.
constexpr std::size_t kBundlePart = 24;
constexpr std::size_t kEntryPart = 16;
constexpr std::size_t kExtensionPart = 8;
// The extension of an entry that is no packet where its own would make it
// one, or a bundle.
constexpr std::string_view kOtherFileExtension = ".bin";
// Files of the work folder kept open, to be synced together, at a time.
constexpr std::size_t kFilesAtOnce = 32;

bool IsNameByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// The text with every byte that is no letter, digit or '-' as '_', cut to
// `capacity` bytes.
std::string NamePart(std::string_view text, std::size_t capacity) {
  std::string out;
  for (unsigned char c : text.substr(0, capacity)) out.push_back(IsNameByte(c) ? static_cast<char>(c) : '_');
  return out;
}

// One entry unpacked into the work folder, and where it goes.
struct Unpacked {
  std::string workName;  // in the work folder
  std::string name;      // in the inbound directory
  std::string entry;     // the entry's name, escaped for a line
  bool packet = false;
};

// Empties the work folder, making it where it is missing.
void ClearWorkFolder(RunContext& ctx, const std::string& work) {
  if (!platform::IsDirectory(ctx.disk, work)) {
    CheckIo(platform::MakeDirectory(ctx.disk, work), "making the folder " + work);
    return;
  }
  std::vector<std::string> left;
  CheckIo(platform::FindEntries(ctx.disk, work, "*", left), "reading the folder " + work);
  for (const std::string& name : left) {
    const int err = platform::RemoveFile(ctx.disk, work + name);
    if (err != 0 && err != platform::kFileNotFound) CheckIo(err, "removing " + work + name);
  }
}

// A free name for the bundle that cannot be unpacked: <name>.bad, or
// <name>_<n>.bad.
std::string BadName(RunContext& ctx, const std::string& dir, const std::string& name) {
  for (int n = 0;; ++n) {
    const std::string kept =
        name + (n == 0 ? std::string() : "_" + NumberText(n)) + kBadBundleExtension;
    if (!platform::FileExists(ctx.disk, dir + kept) && !platform::IsDirectory(ctx.disk, dir + kept))
      return kept;
  }
}

// Why a bundle could not be unpacked, for its line.
std::string Problem(const formats::BundleResult& r) {
  switch (r.status) {
    case formats::BundleStatus::kOk:
      break;
    case formats::BundleStatus::kReadError:
      return "error " + NumberText(r.dosError) + " reading it";
    case formats::BundleStatus::kOutOfMemory:
      return "too little memory to unpack it";
    case formats::BundleStatus::kDamaged:
      return "damaged: " + r.reason;
    case formats::BundleStatus::kUnsupported:
      return "cannot be unpacked: " + r.reason;
  }
  return r.reason;
}

// The files of the work folder written and not yet synced.
struct OpenWorkFiles {
  std::vector<platform::File> files;

  // Syncs and closes them all; the DOS error of the first that failed.
  int TrySyncAndClose() {
    std::vector<platform::File*> all;
    for (platform::File& f : files) all.push_back(&f);
    platform::File* failed = nullptr;
    int err = platform::SyncAll(all, failed);
    for (platform::File& f : files) {
      const int closed = platform::Close(f);
      if (!err) err = closed;
    }
    files.clear();
    return err;
  }
};

// How the unpacking of one bundle into the work folder ended.
struct BundleRead {
  formats::BundleResult result;  // the reader's (kOk when the bundle was read whole)
  int writeError = 0;            // a file of the work folder could not be written
  std::string failedEntry;       // the entry the failure came in, escaped; empty: the bundle
};

// Unpacks every file of the bundle into the work folder, synced; `out`
// gets them in the bundle's order.
BundleRead TryUnpackIntoWorkFolder(RunContext& ctx, platform::File& bundle, const std::string& name,
                                   const std::string& work, std::vector<Unpacked>& out) {
  BundleRead read;
  formats::BundleReader reader;
  read.result = reader.TryOpen(formats::ReadAtOf(bundle), bundle.sizeAtOpen);
  if (!read.result.ok()) return read;
  OpenWorkFiles open;
  formats::BundleEntry entry;
  while (reader.NextEntry(entry)) {
    const std::string shown =
        entry.name.empty() ? std::string("(a name not readable)") : formats::EscapedEntryName(entry.name);
    if (!entry.regularFile) {
      LogLine(ctx, "  " + shown + " of the bundle is no file; passed over");
      continue;
    }
    Unpacked u;
    u.workName = NumberText(static_cast<int64_t>(entry.index)) + ".tmp";
    u.entry = shown;
    u.packet = entry.isPacket;
    const std::string path = work + u.workName;
    platform::File file;
    if ((read.writeError = platform::CreateFile(ctx.disk, path, file)) != 0) {
      read.failedEntry = shown;
      return read;
    }
    uint64_t hash = formats::kFnv64Start;
    for (;;) {
      const std::span<const uint8_t> piece = reader.NextPiece();
      if (piece.empty()) break;
      hash = formats::Fnv64(piece.data(), piece.size(), hash);
      if ((read.writeError = platform::WriteAll(file, piece.data(), piece.size())) != 0) {
        read.failedEntry = shown;
        return read;
      }
    }
    if (!reader.result().ok()) {
      read.result = reader.result();
      read.failedEntry = shown;
      return read;
    }
    u.name = UnbundledName(name, formats::EntryBaseName(entry.name), hash, entry.isPacket);
    out.push_back(std::move(u));
    open.files.push_back(std::move(file));
    if (open.files.size() == kFilesAtOnce && (read.writeError = open.TrySyncAndClose()) != 0) return read;
  }
  read.result = reader.result();
  if (read.result.ok()) read.writeError = open.TrySyncAndClose();
  return read;
}

// Unpacks one bundle: its files into the inbound directory, then the
// bundle removed; or the bundle kept, renamed where it is at fault.
// False when the bundle was not unpacked (its line was logged).
bool UnpackBundle(RunContext& ctx, const std::string& name) {
  const std::string& dir = ctx.cfg.inboundDir;
  const std::string path = dir + name;
  const std::string work = platform::AppendSeparator(dir + kBundleWorkFolder);
  LogLine(ctx, "  Unpacking bundle " + path);
  ClearWorkFolder(ctx, work);
  platform::File bundle;
  if (const int err = platform::OpenReadOnly(ctx.disk, path, bundle)) {
    ErrorLine(ctx, "  Error " + NumberText(err) + " opening bundle " + path +
                       "; NOT unpacked, it waits for the next run");
    return false;
  }
  std::vector<Unpacked> files;
  BundleRead read;
  try {
    read = TryUnpackIntoWorkFolder(ctx, bundle, name, work, files);
  } catch (const std::bad_alloc&) {
    read.result.status = formats::BundleStatus::kOutOfMemory;
  }
  platform::Close(bundle);
  if (!read.result.ok() || read.writeError != 0) {
    ClearWorkFolder(ctx, work);
    const std::string where = read.failedEntry.empty() ? "" : " (in " + read.failedEntry + ")";
    const formats::BundleStatus status = read.result.status;
    if (read.writeError != 0) {
      ErrorLine(ctx, "  Error " + NumberText(read.writeError) + " writing into " + work +
                         " from bundle " + path + where + "; NOT unpacked, it waits for the next run");
    } else if (status == formats::BundleStatus::kDamaged ||
               status == formats::BundleStatus::kUnsupported) {
      // Nothing of it is taken, and nothing of it is lost: its bytes are
      // kept under a name that no run takes again.
      const std::string kept = BadName(ctx, dir, name);
      if (const int err = platform::RenameFile(ctx.disk, path, dir + kept))
        ErrorLine(ctx, "  Bundle " + path + " " + Problem(read.result) + where + "; error " +
                           NumberText(err) + " renaming it, left as it is");
      else
        ErrorLine(ctx, "  Bundle " + path + " " + Problem(read.result) + where +
                           "; nothing of it tossed, kept as " + dir + kept);
    } else {
      ErrorLine(ctx, "  Bundle " + path + ": " + Problem(read.result) + where +
                         "; NOT unpacked, it waits for the next run");
    }
    return false;
  }
  // The files are whole on the disk: they move into the inbound directory,
  // and only once their names there are on the disk is the bundle removed.
  for (const Unpacked& u : files) {
    CheckIo(platform::RenameFile(ctx.disk, work + u.workName, dir + u.name),
            "moving " + work + u.workName + " to " + dir + u.name);
    if (u.packet)
      LogLine(ctx, "  Packet " + u.entry + " of the bundle is " + dir + u.name);
    else
      LogLine(ctx, "  " + u.entry + " of the bundle is no packet; kept as " + dir + u.name);
  }
  if (!files.empty())
    CheckIo(platform::SyncDirectoryOf(ctx.disk, path), "syncing the directory " + dir);
  CheckIo(platform::RemoveFile(ctx.disk, path), "removing the bundle " + path);
  CheckIo(platform::SyncDirectoryOf(ctx.disk, path), "syncing the directory " + dir);
  return true;
}

}  // namespace

std::string UnbundledName(std::string_view bundle, std::string_view entryName, uint64_t hash,
                          bool packet) {
  std::string_view stem = entryName, extension;
  if (const std::size_t dot = entryName.rfind('.'); dot != std::string_view::npos) {
    stem = entryName.substr(0, dot);
    extension = entryName.substr(dot + 1);
  }
  std::string name = NamePart(bundle, kBundlePart) + "_" + NamePart(stem, kEntryPart) + "_";
  std::string digits;
  platform::AppendHexDigits(digits, static_cast<uint32_t>(hash >> 32), 8);
  platform::AppendHexDigits(digits, static_cast<uint32_t>(hash), 8);
  name += platform::LowerCase(digits);
  if (packet) return name + ".pkt";
  if (extension.empty()) return name;
  const std::string other = name + "." + NamePart(extension, kExtensionPart);
  if (platform::IsUpperCaseOf("PKT", platform::Cap(NamePart(extension, kExtensionPart), 3)) ||
      formats::IsBundleName(other))
    return name + std::string(kOtherFileExtension);
  return other;
}

bool UnpackBundles(RunContext& ctx) {
  const std::string& dir = ctx.cfg.inboundDir;
  std::vector<std::string> names;
  if (const int err = platform::FindEntries(ctx.disk, dir, "*.*", names))
    Halt(ctx, "  Error " + NumberText(err) + " reading the inbound directory " + dir +
                  "; Tarnwick halts.");
  bool all = true;
  for (const std::string& name : names)
    if (formats::IsBundleName(name) && !platform::IsDirectory(ctx.disk, dir + name) &&
        !UnpackBundle(ctx, name))
      all = false;
  return all;
}

}  // namespace tarnwick::unpack
