// ZIP and 7z bundles for the tests, made with libarchive's writers: what a
// hub's packer sends, without an external archiver.
#pragma once

#include <string>
#include <vector>

namespace tarnwick::testing {

struct ZipMember {
  std::string name;
  std::string bytes;
  bool directory = false;  // a directory entry (its name should end in '/')
};

struct ZipOptions {
  bool stored = false;           // the bytes as they are, not deflated
  std::string passphrase = "";   // encrypts every file entry (traditional PKWARE) when set
};

// The ZIP archive of the members, in their order.
std::string ZipBytes(const std::vector<ZipMember>& members, const ZipOptions& options = {});
// The 7z archive of the members (LZMA-compressed, as 7-Zip makes it).
std::string SevenZipBytes(const std::vector<ZipMember>& members);

}  // namespace tarnwick::testing
