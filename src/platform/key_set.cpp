#include "platform/key_set.h"

namespace tarnwick::platform {
namespace {

// Where a key's probe starts: its bits mixed, so that keys alike in some
// bits still spread over the table.
std::size_t Home(uint64_t key, std::size_t mask) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdull;
  key ^= key >> 33;
  return static_cast<std::size_t>(key) & mask;
}

}  // namespace

bool KeySet::Contains(uint64_t key) const {
  if (slots_.empty() || key == 0) return false;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = Home(key, mask);; at = (at + 1) & mask) {
    if (slots_[at] == key) return true;
    if (slots_[at] == 0) return false;
  }
}

void KeySet::Insert(uint64_t key) {
  if (key == 0) return;
  // At most two thirds full: the probes stay short.
  if ((used_ + 1) * 3 > slots_.size() * 2) Grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = Home(key, mask);; at = (at + 1) & mask) {
    if (slots_[at] == key) return;
    if (slots_[at] == 0) {
      slots_[at] = key;
      ++used_;
      return;
    }
  }
}

void KeySet::Grow() {
  std::vector<uint64_t> old = std::move(slots_);
  slots_.assign(old.empty() ? 8 : old.size() * 2, 0);
  used_ = 0;
  for (uint64_t key : old)
    if (key != 0) Insert(key);
}

}  // namespace tarnwick::platform
