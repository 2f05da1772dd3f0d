// ZIP bundles for the tests, made with libarchive's writer: what a hub's
// packer sends, without an external zip program.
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

}  // namespace tarnwick::testing
