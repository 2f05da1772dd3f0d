// A set of 64-bit keys in one flat table, for lookups of O(1) among many
// (a board's dupe keys, the names of the users).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwick::platform {

// A set of 64-bit keys (never 0), such as hashes, in one flat table,
// probed from a slot that the key's mixed bits give: a lookup costs O(1)
// and a key 8 to 16 bytes.
class KeySet {
 public:
  bool Contains(uint64_t key) const;
  void Insert(uint64_t key);
  std::size_t size() const { return used_; }

 private:
  void Grow();
  std::vector<uint64_t> slots_;  // 0: empty; a power of two long
  std::size_t used_ = 0;
};

}  // namespace tarnwick::platform
