#include "platform/paths.h"

#include "platform/text.h"

namespace tarnwick::platform {
namespace {

bool Exists(FileSystem& fs, const std::string& path) {
  return fs.KindOf(path) != PathKind::kNone;
}

// Finds the entry of `dir` whose name equals `name` under UpperCase.
std::string FindCaseless(FileSystem& fs, const std::string& dir, const std::string& name) {
  std::vector<std::string> entries;
  if (fs.ListDirectory(dir.empty() ? "." : dir, entries) != 0) return {};
  const std::string want = UpperCase(name);
  std::string found;
  for (const std::string& entry : entries) {
    if (entry.size() == want.size() && UpperCase(entry) == want) {
      // Prefer the smallest spelling so the choice never depends on the
      // order in which the directory lists its entries.
      if (found.empty() || entry < found) found = entry;
    }
  }
  return found;
}

bool HasDrive(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return false;
  char c = path[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

void MapDrive(Disk& disk, char letter, std::string hostDir) {
  letter = static_cast<char>(UpperChar(static_cast<unsigned char>(letter)));
  // The directory is a host path, found in any case like every other; the
  // drive's paths then start from it as it is spelled on disk.
  if (!hostDir.empty()) hostDir = ResolvePath(Disk{disk.fs, {}}, hostDir);
  DriveMap& map = disk.drives;
  for (auto& d : map.drives) {
    if (d.letter == letter) {
      d.hostDir = std::move(hostDir);
      return;
    }
  }
  map.drives.push_back({letter, std::move(hostDir)});
}

const std::string* MappedDrive(const DriveMap& map, std::string_view path) {
  if (!HasDrive(path)) return nullptr;
  char letter = static_cast<char>(UpperChar(static_cast<unsigned char>(path[0])));
  for (const auto& d : map.drives)
    if (d.letter == letter) return &d.hostDir;
  return nullptr;
}

namespace {

// Where a path starts on the host (a mapped drive's directory, "/" for an
// absolute path, "" for the current directory) and the rest to walk.
struct PathStart {
  std::string base;
  std::string_view rest;
};

PathStart StartOf(const DriveMap& map, std::string_view path) {
  std::string base;  // resolved prefix, "" = current directory
  std::string_view rest = path;
  if (HasDrive(path)) {
    if (const std::string* host = MappedDrive(map, path)) {
      base = *host;
      if (base.empty()) base = "/";
    }
    rest = path.substr(2);
    // An unmapped drive is taken relative to the current directory, with or
    // without its root ("C:\\FILE" and "C:FILE" alike).
    if (base.empty())
      while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.remove_prefix(1);
  }
  bool absolute = base.empty() && !rest.empty() && (rest[0] == '/' || rest[0] == '\\') &&
                  !HasDrive(path);
  if (absolute) base = "/";
  return {std::move(base), rest};
}

// The path exactly as written, on the host.
std::string Direct(const PathStart& start) {
  std::string_view tail = start.rest;
  std::string direct;
  direct.reserve(start.base.size() + tail.size() + 1);
  direct = start.base;
  const bool tailSeparated = !tail.empty() && (tail[0] == '/' || tail[0] == '\\');
  if (!direct.empty() && direct.back() == '/' && tailSeparated)
    tail.remove_prefix(1);
  else if (!direct.empty() && direct.back() != '/' && !tail.empty() && !tailSeparated)
    direct.push_back('/');
  const std::size_t from = direct.size();
  direct.append(tail);
  for (std::size_t i = from; i < direct.size(); ++i)
    if (direct[i] == '\\') direct[i] = '/';
  if (direct.empty()) direct = ".";
  return direct;
}

}  // namespace

std::string SpelledPath(const DriveMap& map, std::string_view path) {
  // A host path as the program holds most of them (no drive, no DOS
  // separator) is its own spelling.
  if (!path.empty() && !HasDrive(path) && path.find('\\') == std::string_view::npos)
    return std::string(path);
  return Direct(StartOf(map, path));
}

std::string ResolvePath(const Disk& disk, std::string_view path) {
  FileSystem& fs = *disk.fs;
  const PathStart start = StartOf(disk.drives, path);
  const std::string& base = start.base;
  const std::string_view rest = start.rest;

  // The common case: the path exists exactly as written.
  {
    std::string direct = Direct(start);
    if (Exists(fs, direct)) return direct;
  }

  std::string out = base;
  std::size_t i = 0;
  while (i <= rest.size()) {
    std::size_t j = rest.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = rest.size();
    std::string comp(rest.substr(i, j - i));
    i = j + 1;
    if (comp.empty()) {
      if (j == rest.size()) break;
      continue;
    }
    std::string candidate = out;
    if (!candidate.empty() && candidate.back() != '/') candidate.push_back('/');
    std::string exact = candidate + comp;
    if (comp != "." && comp != ".." && !Exists(fs, exact)) {
      std::string dir = out.empty() ? std::string(".") : out;
      std::string match = FindCaseless(fs, dir, comp);
      if (!match.empty()) exact = candidate + match;
    }
    out = exact;
    if (j == rest.size()) break;
  }
  if (out.empty()) out = ".";
  // Keep a trailing separator: it says the path names a directory.
  if (!path.empty() && EndsInSeparator(path) && out.back() != '/') out.push_back('/');
  return out;
}

}  // namespace tarnwick::platform
