#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include "platform/text.h"

namespace tarnwick::platform {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Finds the entry of `dir` whose name equals `name` under UpperCase.
std::string FindCaseless(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  const std::string want = UpperCase(name);
  std::string found;
  while (dirent* e = ::readdir(d)) {
    std::string_view entry(e->d_name);
    if (entry.size() == want.size() && UpperCase(entry) == want) {
      // Prefer the smallest spelling so the choice never depends on the
      // order in which the directory lists its entries.
      if (found.empty() || entry < found) found = std::string(entry);
    }
  }
  ::closedir(d);
  return found;
}

bool HasDrive(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return false;
  char c = path[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Joins the components of `rest` to `base` with '/'. With `lookUp`, a
// component that does not exist as spelled is replaced by the entry of its
// directory that equals it under UpperCase, when there is one.
std::string JoinComponents(const std::string& base, std::string_view rest, bool lookUp) {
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
    if (lookUp && comp != "." && comp != ".." && !Exists(exact)) {
      std::string dir = out.empty() ? std::string(".") : out;
      std::string match = FindCaseless(dir, comp);
      if (!match.empty()) exact = candidate + match;
    }
    out = exact;
    if (j == rest.size()) break;
  }
  return out;
}

}  // namespace

void MapDrive(DriveMap& map, char letter, std::string hostDir) {
  letter = static_cast<char>(UpperChar(static_cast<unsigned char>(letter)));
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

// The resolved start of a path (a mapped drive's directory, "/" for an
// absolute path, "" for the current directory) and the rest to walk.
struct PathStart {
  std::string base;
  std::string_view rest;
};

PathStart StartOf(const DriveMap& map, std::string_view path) {
  PathStart s{{}, path};
  if (HasDrive(path)) {
    if (const std::string* host = MappedDrive(map, path)) {
      s.base = *host;
      if (s.base.empty()) s.base = "/";
    }
    s.rest = path.substr(2);
    // A drive path without a root ("C:FILE") is relative like one with it.
  }
  bool absolute = s.base.empty() && !s.rest.empty() && (s.rest[0] == '/' || s.rest[0] == '\\') &&
                  !HasDrive(path);
  if (absolute) s.base = "/";
  return s;
}

std::string Finish(std::string out, std::string_view path) {
  if (out.empty()) out = ".";
  // Keep a trailing separator: it says the path names a directory.
  if (!path.empty() && EndsInSeparator(path) && out.back() != '/') out.push_back('/');
  return out;
}

}  // namespace

std::string ResolvePath(const DriveMap& map, std::string_view path) {
  PathStart s = StartOf(map, path);
  // A path that exists as spelled is its own answer: one look instead of
  // one per component.
  std::string out = JoinComponents(s.base, s.rest, false);
  if (!Exists(out.empty() ? std::string(".") : out)) out = JoinComponents(s.base, s.rest, true);
  return Finish(std::move(out), path);
}

std::string SpelledPath(const DriveMap& map, std::string_view path) {
  PathStart s = StartOf(map, path);
  return Finish(JoinComponents(s.base, s.rest, false), path);
}

}  // namespace tarnwick::platform
