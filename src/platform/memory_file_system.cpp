/*
 * Keeps a file tree in memory, as a map from normalised absolute paths to shared nodes, and can
 * make chosen calls fail, crash or lose data. A file call first counts itself and looks for a
 * planned fault, then finds its node by path or handle and works on it. Writes and truncations
 * change a node's current bytes and are logged as unsynced; a sync copies the bytes to the durable
 * copy and empties the log. LosePower rebuilds the contents from that copy and a part of the log.
 * Once a crash has struck, later file calls fail without touching the tree.
 */
#include "platform/memory_file_system.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace tarnwick::platform {

// The root has to exist from the start: creating a name looks up its parent, and for "/a" that is
// "/".
MemoryFileSystem::MemoryFileSystem() {
  auto root = std::make_shared<Node>();
  root->directory = true;
  nodes["/"] = std::move(root);
}

namespace {

// True when the path is absolute and already in normal form: no empty, "."
// or ".." part and no final separator. Most paths the program passes are
// (they are made from normalised ones), and need no copy into parts.
bool IsNormal(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.size() == 1) return true;
  if (path.back() == '/') return false;
  std::size_t i = 1;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::size_t n = j - i;
    // The second character is read only when the part is two long. In "/a//b" the part at index 3
    // has length 0, so the path is not normal.
    const bool dots = path[i] == '.' && (n == 1 || (n == 2 && path[i + 1] == '.'));
    if (n == 0 || dots) return false;
    i = j + 1;
  }
  return true;
}

}  // namespace

// Works on the text alone, with the parts as a stack that ".." pops. With "/a/b" as the current
// directory, "../c" becomes "/a/c"; a ".." at the root stays at the root.
std::string MemoryFileSystem::Normalise(const std::string& path) const {
  if (IsNormal(path)) return path;
  std::vector<std::string> parts;
  auto walk = [&parts](std::string_view text) {
    std::size_t i = 0;
    // Running up to and including the size gives one last empty part after a final separator,
    // which is skipped; i then passes the end and stops the loop.
    while (i <= text.size()) {
      std::size_t j = text.find('/', i);
      if (j == std::string_view::npos) j = text.size();
      std::string_view part = text.substr(i, j - i);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.emplace_back(part);
      }
      i = j + 1;
    }
  };
  if (path.empty() || path[0] != '/') walk(currentDirectory);
  walk(path);
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// Expects a normalised path, which has at least its leading separator. "/a/b" gives "/a", "/a"
// gives "/", and the root is its own parent.
std::string MemoryFileSystem::Parent(const std::string& normalised) const {
  const std::size_t slash = normalised.rfind('/');
  return slash == 0 ? "/" : normalised.substr(0, slash);
}

// The pointer is borrowed: the node lives only while a name or an open file holds it.
MemoryFileSystem::Node* MemoryFileSystem::Find(const std::string& path) {
  auto it = nodes.find(Normalise(path));
  return it == nodes.end() ? nullptr : it->second.get();
}

// Makes the missing parents first, by recursion that ends at the root. An entry that exists is
// left as it is. No fault is consulted and no call counted, so a tree can be set up without
// disturbing the counts.
void MemoryFileSystem::AddDirectory(const std::string& path) {
  const std::string p = Normalise(path);
  if (p != "/") AddDirectory(Parent(p));
  auto& node = nodes[p];
  if (!node) {
    node = std::make_shared<Node>();
    node->directory = true;
  }
}

// Reuses the node of an existing name, so files already open on it see the new bytes.
void MemoryFileSystem::AddFile(const std::string& path, std::string bytes) {
  const std::string p = Normalise(path);
  AddDirectory(Parent(p));
  auto& node = nodes[p];
  if (!node) node = std::make_shared<Node>();
  node->directory = false;
  node->bytes = std::move(bytes);
  // The contents count as synced at once, so a power loss keeps them.
  node->durable = node->bytes;
  node->unsynced.clear();
}

// Asks keep, for each named file, how many logged changes reached the disk whole and how many
// bytes of the next one did. With three changes, whole = 1 and torn = 4, the first is replayed,
// four bytes of the second are written and the third is lost. Only contents are rolled back; names
// stay as they are. A file with two names is visited twice, the second time with an empty log.
void MemoryFileSystem::LosePower(
    const std::function<Kept(const std::string& path, std::size_t changes)>& keep) {
  for (auto& [path, node] : nodes) {
    if (node->directory) continue;
    const Kept kept = keep(path, node->unsynced.size());
    std::string bytes = node->durable;
    auto write = [&bytes](uint64_t offset, std::string_view part) {
      // A write past the end fills the gap with zeros, as WriteBytes does: 3 bytes and a write of
      // 2 at offset 5 give 7 bytes.
      if (bytes.size() < offset + part.size())
        bytes.resize(static_cast<std::size_t>(offset + part.size()), '\0');
      std::copy(part.begin(), part.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    };
    const std::size_t whole = std::min(kept.whole, node->unsynced.size());
    for (std::size_t i = 0; i < whole; ++i) {
      const Node::Change& c = node->unsynced[i];
      if (c.cut)
        bytes.resize(static_cast<std::size_t>(c.offset), '\0');
      else
        write(c.offset, c.bytes);
    }
    // Only a write can be torn; a change of length happens whole or not at all.
    if (whole < node->unsynced.size() && kept.torn > 0 && !node->unsynced[whole].cut) {
      const Node::Change& c = node->unsynced[whole];
      write(c.offset, std::string_view(c.bytes).substr(0, std::min(kept.torn, c.bytes.size())));
    }
    // What survived is now both the current and the durable state, so a second power loss starts
    // from here.
    node->bytes = bytes;
    node->durable = std::move(bytes);
    node->unsynced.clear();
  }
}

void MemoryFileSystem::SyncEverything() {
  for (auto& [path, node] : nodes) {
    node->durable = node->bytes;
    node->unsynced.clear();
  }
}

// Closed files keep their entry with a null node, so the entries have to be counted, not the
// list's length.
std::size_t MemoryFileSystem::OpenFiles() const {
  return static_cast<std::size_t>(
      std::count_if(open_.begin(), open_.end(), [](const OpenFile& f) { return f.node != nullptr; }));
}

// Counts the call, then advances each fault that matches its kind and path. Every matching fault
// is advanced even after one has struck, so their counts do not depend on one another; the first
// in the list wins.
const MemoryFileSystem::Fault* MemoryFileSystem::Strike(FileCall call, const std::string& path) {
  ++calls_[static_cast<int>(call)];
  const Fault* strikes = nullptr;
  for (Fault& f : faults) {
    if (f.call != call || (!f.pathPart.empty() && path.find(f.pathPart) == std::string::npos))
      continue;
    // A fault strikes once: with nth = 2 it hits the second matching call, and the third takes
    // seen to 3, past the match.
    if (++f.seen == f.nth && !strikes) strikes = &f;
  }
  return strikes;
}

// Runs before a call does its work, so a call that fails here has changed nothing in the tree.
// Calls after a crash are refused before they are counted.
int MemoryFileSystem::Enter(FileCall call, const std::string& path) {
  if (crashed_) return kGeneralFailure;
  const Fault* fault = Strike(call, path);
  CrashIf(fault, call);
  if (crashed_) return kGeneralFailure;  // a crash that could not unwind
  return fault ? fault->error : kOk;
}

int MemoryFileSystem::Enter(FileCall call, int handle) {
  if (crashed_) return kGeneralFailure;
  const Fault* fault = Strike(call, handle);
  CrashIf(fault, call);
  if (crashed_) return kGeneralFailure;  // a crash that could not unwind
  return fault ? fault->error : kOk;
}

// A closed handle still has its path here, since closing clears only the node. A handle never
// given out matches just the faults without a pathPart.
const MemoryFileSystem::Fault* MemoryFileSystem::Strike(FileCall call, int handle) {
  static const std::string kNone;
  const bool known = handle >= 0 && static_cast<std::size_t>(handle) < open_.size();
  return Strike(call, known ? open_[static_cast<std::size_t>(handle)].path : kNone);
}

void MemoryFileSystem::CrashIf(const Fault* fault, FileCall call, bool mayThrow) {
  if (!fault || fault->effect != Effect::kCrash) return;
  // Set before the throw, so calls made while the exception unwinds already fail.
  crashed_ = true;
  // The calls that clean up (closing, unlocking, removing) are made from
  // destructors too, which must not throw; nor may anything while an
  // exception unwinds. There the run goes on with every later call failing,
  // which leaves the files as the crash left them all the same.
  const bool cleanup = call == FileCall::kClose || call == FileCall::kUnlock || call == FileCall::kRemove;
  if (mayThrow && !cleanup && std::uncaught_exceptions() == 0) throw SimulatedCrash{call, fault->nth};
}

// Null for a handle that was never given out or is already closed.
MemoryFileSystem::OpenFile* MemoryFileSystem::Opened(int handle) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= open_.size()) return nullptr;
  OpenFile& f = open_[static_cast<std::size_t>(handle)];
  return f.node ? &f : nullptr;
}

namespace {

bool Writable(OpenMode mode) { return mode != OpenMode::kReadOnly; }

// The ranges are half open and a length of 0 reaches to the end. Offsets 0 and 10, both of length
// 10, do not overlap: 0 < 20 holds, but 10 < 10 does not.
bool Overlap(uint64_t a, uint64_t alen, uint64_t b, uint64_t blen) {
  const uint64_t aEnd = alen == 0 ? UINT64_MAX : a + alen;
  const uint64_t bEnd = blen == 0 ? UINT64_MAX : b + blen;
  return a < bEnd && b < aEnd;
}

}  // namespace

namespace {

// A file's identity in memory: the node itself, which lives as long as a
// name or an open file holds it.
FileIdentity IdentityOf(const MemoryFileSystem::Node& node) {
  // The first part is the same for all nodes, so the address alone tells files apart. Two linked
  // names share a node and so an identity; an address may come back for another file once its node
  // is gone.
  return {1, static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(&node))};
}

}  // namespace

// Clears out first, so a failed open leaves no handle or size of an earlier one. The fault check
// comes before any look at the tree, so a failing open neither creates nor empties a file.
int MemoryFileSystem::Open(const std::string& hostPath, OpenMode mode, OpenedFile& out) {
  out = {};
  if (int err = Enter(FileCall::kOpen, Normalise(hostPath))) return err;

  const std::string path = Normalise(hostPath);
  // A path that ends in a separator names a directory, never a file.
  if (!hostPath.empty() && hostPath.back() == '/' && path != "/") {
    Node* n = Find(path);
    return n && n->directory ? kAccessDenied : kPathNotFound;
  }
  auto parentIt = nodes.find(Parent(path));
  if (parentIt == nodes.end() || !parentIt->second->directory) return kPathNotFound;
  auto it = nodes.find(path);
  std::shared_ptr<Node> node = it == nodes.end() ? nullptr : it->second;
  const bool creates = mode == OpenMode::kCreate || mode == OpenMode::kAppendOrCreate ||
                       mode == OpenMode::kCreateNew || mode == OpenMode::kOpenOrCreate;
  if (node && mode == OpenMode::kCreateNew) return kAccessDenied;
  if (!node) {
    if (!creates) return kFileNotFound;
    // A read-only directory stops new names only; files already in it are judged by their own
    // flag.
    if (parentIt->second->readOnly) return kAccessDenied;
    node = std::make_shared<Node>();
    nodes[path] = node;
  } else if (node->directory) {
    return kAccessDenied;
  } else if (Writable(mode) && node->readOnly) {
    return kAccessDenied;
  }
  // Emptying is logged as a cut to length 0, so a power loss can bring the old contents back. A
  // file already empty has nothing to log.
  if (mode == OpenMode::kCreate && !node->bytes.empty()) {
    node->bytes.clear();
    node->unsynced.push_back({true, 0, {}});
  }
  // The append modes leave size and identity cleared, as the host's Open does.
  if (mode != OpenMode::kAppend && mode != OpenMode::kAppendOrCreate) {
    out.size = node->bytes.size();
    out.identity = IdentityOf(*node);
  }
  // The handle is the index in a list that only grows, so the number of a closed file is not given
  // out again. The entry shares the node, which keeps the contents alive if the name is removed.
  open_.push_back({node, mode, path});
  out.handle = static_cast<int>(open_.size() - 1);
  return kOk;
}

int MemoryFileSystem::ReadAt(int handle, uint64_t offset, void* data, std::size_t size,
                             std::size_t& got) {
  got = 0;
  if (int err = Enter(FileCall::kRead, handle)) return err;
  OpenFile* f = Opened(handle);
  if (!f || f->mode == OpenMode::kAppend || f->mode == OpenMode::kAppendOrCreate)
    return kFileNotOpen;
  const std::string& bytes = f->node->bytes;
  // Reading at or past the end succeeds with nothing read. A short read is no error either: 5
  // bytes asked at offset 8 of a 10-byte file give 2.
  if (offset >= bytes.size()) return kOk;
  got = std::min<std::size_t>(size, bytes.size() - static_cast<std::size_t>(offset));
  std::memcpy(data, bytes.data() + offset, got);
  return kOk;
}

// Looks for the fault itself instead of through Enter, because a failing write may still store a
// part of its bytes before the error or the crash.
int MemoryFileSystem::WriteBytes(OpenFile& f, uint64_t offset, const void* data,
                                 std::size_t size, std::size_t& done, bool append) {
  done = 0;
  const Fault* fault = Strike(FileCall::kWrite, f.path);
  std::string& bytes = f.node->bytes;
  // The end is taken at the moment of the write, so two handles appending to one file do not
  // overwrite each other.
  if (append) offset = bytes.size();
  std::size_t reach = size;
  // kFail stores nothing; any other effect lets up to fault->bytes through. With size 10 and bytes
  // 4, four bytes are stored, done is 4 and the fault's error is returned.
  if (fault) reach = fault->effect == Effect::kFail ? 0 : std::min(fault->bytes, size);
  if (reach > 0) {
    if (bytes.size() < offset + reach) bytes.resize(static_cast<std::size_t>(offset + reach), '\0');
    std::memcpy(bytes.data() + offset, data, reach);
    // The log takes its own copy of just the bytes that got through, for LosePower to replay.
    f.node->unsynced.push_back({false, offset, std::string(static_cast<const char*>(data), reach)});
  }
  done = reach;
  // Comes after the bytes and done are set, so a crash leaves the partial write behind.
  CrashIf(fault, FileCall::kWrite);
  if (fault) return fault->error;
  return kOk;
}

int MemoryFileSystem::WriteHandle(int handle, uint64_t offset, const void* data,
                                  std::size_t size, std::size_t& done, bool append) {
  done = 0;
  if (crashed_) return kGeneralFailure;
  OpenFile* f = Opened(handle);
  if (!f || !Writable(f->mode)) {
    // A refused write still counts and can use up a fault's turn, but the caller gets kFileNotOpen
    // whatever the fault says.
    Strike(FileCall::kWrite, handle);
    return kFileNotOpen;
  }
  return WriteBytes(*f, offset, data, size, done, append);
}

int MemoryFileSystem::WriteAt(int handle, uint64_t offset, const void* data, std::size_t size,
                              std::size_t& done) {
  return WriteHandle(handle, offset, data, size, done, false);
}

int MemoryFileSystem::Append(int handle, const void* data, std::size_t size, std::size_t& done) {
  return WriteHandle(handle, 0, data, size, done, true);
}

int MemoryFileSystem::Identify(const std::string& hostPath, FileIdentity& identity,
                               uint64_t& size) {
  identity = {};
  size = 0;
  const std::string path = Normalise(hostPath);
  if (int err = Enter(FileCall::kKind, path)) return err;
  const Node* n = Find(path);
  // The parent's presence decides between a missing file and a missing path.
  if (!n) return nodes.count(Parent(path)) ? kFileNotFound : kPathNotFound;
  identity = IdentityOf(*n);
  size = n->bytes.size();
  return kOk;
}

int MemoryFileSystem::Size(int handle, uint64_t& size) {
  size = 0;
  if (int err = Enter(FileCall::kSize, handle)) return err;
  OpenFile* f = Opened(handle);
  if (!f) return kFileNotOpen;
  size = f->node->bytes.size();
  return kOk;
}

int MemoryFileSystem::Truncate(int handle, uint64_t size) {
  if (int err = Enter(FileCall::kTruncate, handle)) return err;
  OpenFile* f = Opened(handle);
  if (!f || !Writable(f->mode)) return kFileNotOpen;
  f->node->bytes.resize(static_cast<std::size_t>(size), '\0');
  // Growing and shrinking are logged alike, as a new length; replaying it resizes and fills with
  // zeros.
  f->node->unsynced.push_back({true, size, {}});
  return kOk;
}

// Locks belong to the handle, so those taken through other handles of the same file stay.
void MemoryFileSystem::ReleaseLocks(int handle, Node& node) {
  std::erase_if(node.locks, [handle](const Node::Lock& l) { return l.handle == handle; });
}

int MemoryFileSystem::Close(int handle) {
  if (crashed_) return kGeneralFailure;
  const Fault* fault = Strike(FileCall::kClose, handle);
  OpenFile* f = Opened(handle);
  if (!f) return kFileNotOpen;
  // The handle is released whatever the close reports.
  ReleaseLocks(handle, *f->node);
  // Lets go of the node, which ends a file whose names are all gone; its locks had to be released
  // before this. The fault is reported afterwards, so a failed close must not be repeated.
  f->node = nullptr;
  CrashIf(fault, FileCall::kClose);
  if (fault) return fault->error;
  return kOk;
}

// Counted as a close, since the host's Flush closes a duplicate. It makes nothing durable: the
// unsynced log stays.
int MemoryFileSystem::Flush(int handle) {
  if (crashed_) return kGeneralFailure;
  const Fault* fault = Strike(FileCall::kClose, handle);
  if (!Opened(handle)) return kFileNotOpen;
  CrashIf(fault, FileCall::kClose);
  if (fault) return fault->error;
  return kOk;
}

int MemoryFileSystem::Sync(int handle) {
  if (int err = Enter(FileCall::kSync, handle)) return err;
  OpenFile* f = Opened(handle);
  if (!f) return kFileNotOpen;
  // The log belongs to the node, so this also covers what other handles wrote to the file.
  f->node->durable = f->node->bytes;
  f->node->unsynced.clear();
  return kOk;
}

int MemoryFileSystem::SyncDirectory(const std::string& hostDir) {
  if (int err = Enter(FileCall::kSync, Normalise(hostDir.empty() ? "." : hostDir))) return err;
  const Node* n = Find(hostDir.empty() ? "." : hostDir);
  if (!n) return kFileNotFound;
  if (!n->directory) return kPathNotFound;
  // Names have no unsynced state here, so there is nothing to do beyond the checks.
  return kOk;
}

int MemoryFileSystem::SyncFileSystem(const std::string& hostDir) {
  if (int err = Enter(FileCall::kSync, Normalise(hostDir.empty() ? "." : hostDir))) return err;
  const Node* n = Find(hostDir.empty() ? "." : hostDir);
  if (!n) return kFileNotFound;
  if (!n->directory) return kPathNotFound;
  SyncEverything();
  return kOk;
}

void MemoryFileSystem::CloseQuietly(const int* handles, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // A crash at one handle leaves the handles after it open.
    if (crashed_) return;
    const Fault* fault = Strike(FileCall::kClose, handles[i]);
    if (OpenFile* f = Opened(handles[i])) {
      ReleaseLocks(handles[i], *f->node);
      f->node = nullptr;
    }
    // A crash while closing quietly cannot unwind (it happens in
    // destructors); every later call fails instead.
    CrashIf(fault, FileCall::kClose, false);
  }
}

int MemoryFileSystem::Lock(int handle, uint64_t offset, uint64_t length) {
  if (int err = Enter(FileCall::kLock, handle)) return err;
  OpenFile* f = Opened(handle);
  if (!f || !Writable(f->mode)) return kFileNotOpen;
  for (const Node::Lock& l : f->node->locks)
    if (l.handle != handle && Overlap(l.offset, l.length, offset, length)) return kLockViolation;
  f->node->locks.push_back({handle, offset, length});
  return kOk;
}

int MemoryFileSystem::Unlock(int handle, uint64_t offset, uint64_t length) {
  if (int err = Enter(FileCall::kUnlock, handle)) return err;
  OpenFile* f = Opened(handle);
  if (!f || !Writable(f->mode)) return kFileNotOpen;
  // What this file held of the bytes is released; the rest of its locks stay.
  std::vector<Node::Lock> kept;
  const uint64_t end = length == 0 ? UINT64_MAX : offset + length;
  for (const Node::Lock& l : f->node->locks) {
    if (l.handle != handle || !Overlap(l.offset, l.length, offset, length)) {
      kept.push_back(l);
      continue;
    }
    const uint64_t lEnd = l.length == 0 ? UINT64_MAX : l.offset + l.length;
    // Up to two pieces of a lock remain. Unlocking 20 bytes at 40 from a lock of 100 at 0 makes
    // end 60 and leaves 40 bytes at 0 and 40 at 60. A lock that reached to the end keeps length 0
    // in its tail.
    if (l.offset < offset) kept.push_back({handle, l.offset, offset - l.offset});
    if (lEnd > end) kept.push_back({handle, end, lEnd == UINT64_MAX ? 0 : lEnd - end});
  }
  f->node->locks = std::move(kept);
  return kOk;
}

int MemoryFileSystem::Remove(const std::string& hostPath) {
  if (int err = Enter(FileCall::kRemove, Normalise(hostPath))) return err;
  const std::string path = Normalise(hostPath);
  auto it = nodes.find(path);
  if (it == nodes.end()) return kFileNotFound;
  if (it->second->directory) return kAccessDenied;
  // The directory's flag decides, not the file's own: removing changes the directory.
  if (nodes[Parent(path)]->readOnly) return kAccessDenied;
  nodes.erase(it);  // an open file keeps its contents until it is closed
  return kOk;
}

int MemoryFileSystem::MakeDirectory(const std::string& hostPath) {
  // Counted with the opens: it makes a name as an open that creates does.
  if (int err = Enter(FileCall::kOpen, Normalise(hostPath))) return err;
  const std::string path = Normalise(hostPath);
  if (nodes.count(path) != 0) return kAccessDenied;
  auto parent = nodes.find(Parent(path));
  // Missing parents are not made here, unlike in AddDirectory.
  if (parent == nodes.end() || !parent->second->directory) return kPathNotFound;
  if (parent->second->readOnly) return kAccessDenied;
  auto node = std::make_shared<Node>();
  node->directory = true;
  nodes[path] = std::move(node);
  return kOk;
}

int MemoryFileSystem::Link(const std::string& from, const std::string& to) {
  // Counted with the renames: it names a file in one step, as they do.
  if (int err = Enter(FileCall::kRename, Normalise(from))) return err;
  const std::string a = Normalise(from), b = Normalise(to);
  auto it = nodes.find(a);
  if (it == nodes.end() || it->second->directory) return kFileNotFound;
  auto parent = nodes.find(Parent(b));
  if (parent == nodes.end() || !parent->second->directory) return kPathNotFound;
  if (parent->second->readOnly) return kAccessDenied;
  if (nodes.count(b) != 0) return kAccessDenied;
  // Both names now hold one node, so contents, locks and unsynced changes are shared. Unlike
  // Rename, this never replaces an existing name.
  nodes[b] = it->second;
  return kOk;
}

int MemoryFileSystem::Rename(const std::string& from, const std::string& to) {
  if (int err = Enter(FileCall::kRename, Normalise(from))) return err;
  const std::string a = Normalise(from), b = Normalise(to);
  auto it = nodes.find(a);
  if (it == nodes.end()) return kFileNotFound;
  auto parent = nodes.find(Parent(b));
  if (parent == nodes.end() || !parent->second->directory) return kFileNotFound;
  if (parent->second->readOnly || nodes[Parent(a)]->readOnly) return kAccessDenied;
  auto target = nodes.find(b);
  if (target != nodes.end() && target->second->directory) return kAccessDenied;
  if (a == b) return kOk;
  // Held here because the erase drops the map's own hold on the node.
  std::shared_ptr<Node> node = it->second;
  nodes.erase(it);
  // Replaces a file that had the new name; handles open on that file keep its old node.
  nodes[b] = std::move(node);
  return kOk;
}

int MemoryFileSystem::ListDirectory(const std::string& hostDir, std::vector<std::string>& names) {
  names.clear();
  if (int err = Enter(FileCall::kList, Normalise(hostDir.empty() ? "." : hostDir))) return err;
  const std::string dir = Normalise(hostDir.empty() ? "." : hostDir);
  auto it = nodes.find(dir);
  if (it == nodes.end()) return kFileNotFound;
  if (!it->second->directory) return kPathNotFound;
  const std::string prefix = dir == "/" ? "/" : dir + "/";
  // The map is sorted, so the paths with the prefix stand together and the first other one ends
  // the loop. For "/a", "/a/b" is listed as "b", "/a/b/c" is skipped as deeper, and "/ab" lacks
  // the prefix "/a/".
  for (auto n = nodes.lower_bound(prefix); n != nodes.end(); ++n) {
    if (n->first.compare(0, prefix.size(), prefix) != 0) break;
    const std::string rest = n->first.substr(prefix.size());
    if (!rest.empty() && rest.find('/') == std::string::npos) names.push_back(rest);
  }
  return kOk;
}

// There is no error to return, so a fault or an earlier crash looks the same as a missing name.
PathKind MemoryFileSystem::KindOf(const std::string& hostPath) {
  if (crashed_) return PathKind::kNone;
  const Fault* fault = Strike(FileCall::kKind, Normalise(hostPath));
  CrashIf(fault, FileCall::kKind);
  if (fault) return PathKind::kNone;
  const Node* n = Find(hostPath);
  if (!n) return PathKind::kNone;
  // A path with a final separator names a directory only.
  if (!hostPath.empty() && hostPath.back() == '/' && !n->directory) return PathKind::kNone;
  return n->directory ? PathKind::kDirectory : PathKind::kFile;
}

std::string MemoryFileSystem::CurrentDirectory() { return currentDirectory; }

int MemoryFileSystem::ChangeDirectory(const std::string& hostPath) {
  if (int err = Enter(FileCall::kChangeDirectory, Normalise(hostPath))) return err;
  const std::string path = Normalise(hostPath);
  const Node* n = Find(path);
  if (!n) return kFileNotFound;
  if (!n->directory) return kPathNotFound;
  // Stored in normal form and only after the checks, so relative paths start from a directory that
  // existed and a failed change keeps the old one.
  currentDirectory = path;
  return kOk;
}

}  // namespace tarnwick::platform
