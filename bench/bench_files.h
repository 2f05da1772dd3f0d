// What the benches lay out alike: files written whole, BBS user records,
// the words of a message text, crashmail's setup and its stored messages.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/user_records.h"

namespace tarnwick::bench {

// Debian's crashmail, which the benches time beside Tarnwick.
inline constexpr char kCrashmail[] = "/usr/bin/crashmail";

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A BBS user record with a name and a password.
inline std::string UserRecord(const std::string& name, const std::string& password) {
  formats::UserRecord u;
  u.name = name;
  u.password = password;
  const formats::UserRecordBytes rec = formats::EncodeUser(u);
  return std::string(reinterpret_cast<const char*>(rec.data()), rec.size());
}

// Appends lines of words (at most 66 characters, each ended by CR) to `t`
// until it holds `size` bytes, the words chosen by message `n`; the last
// line is left without its CR.
inline void AppendWords(std::string& t, int n, std::size_t size) {
  static const char* kWords[] = {"the",  "sysop",  "echo",    "message", "packet", "node",
                                 "mail", "fidonet", "reply",  "board",   "modem",  "tosser",
                                 "net",  "zone",   "bulletin", "weekly", "about",  "there"};
  unsigned seed = static_cast<unsigned>(n) * 2654435761u;
  std::string line;
  while (t.size() < size) {
    seed = seed * 1103515245u + 12345u;
    const char* w = kWords[(seed >> 16) % (sizeof kWords / sizeof kWords[0])];
    if (line.size() + std::char_traits<char>::length(w) + 1 > 66) {
      t += line + "\r";
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += w;
  }
  t += line;
}

// crashmail's setup under `root` for a system 2:250/1 fed by 2:250/14, with
// one *.MSG area for each tag (and NETMAIL and BAD), logging nothing per
// message, dupe checking off; `extra` lines go before its AKA.
inline std::string CrashmailPrefs(const std::string& root, const std::vector<std::string>& tags,
                                  const std::string& extra = {}) {
  std::string prefs = "SYSOP \"Bench\"\nLOGFILE \"" + root + "/crashmail.log\"\nLOGLEVEL 1\n" +
                      "DUPEMODE IGNORE\nDEFAULTZONE 2\nINBOUND \"" + root + "/in\"\nOUTBOUND \"" +
                      root + "/out\"\nTEMPDIR \"" + root + "/tmp\"\nCREATEPKTDIR \"" + root +
                      "/tmp\"\nPACKETDIR \"" + root + "/out\"\nSTATSFILE \"" + root +
                      "/crashmail.stats\"\n" + extra +
                      "AKA 2:250/1\nDOMAIN \"FidoNet\"\nNODE 2:250/14 \"\" \"\"\n" +
                      "NETMAIL \"NETMAIL\" 2:250/1 MSG \"" + root + "/msg/NETMAIL\"\n" +
                      "AREA \"BAD\" 2:250/1 MSG \"" + root + "/msg/BAD\"\n";
  for (const std::string& tag : tags)
    prefs += "AREA \"" + tag + "\" 2:250/1 MSG \"" + root + "/msg/" + tag + "\"\n";
  return prefs;
}

// The messages crashmail stored in the areas under `root`/msg.
inline std::size_t CrashmailMessages(const std::string& root) {
  std::size_t n = 0;
  for (const auto& area : std::filesystem::directory_iterator(root + "/msg"))
    for (const auto& e : std::filesystem::directory_iterator(area.path()))
      if (e.path().extension() == ".msg") ++n;
  return n;
}

}  // namespace tarnwick::bench
