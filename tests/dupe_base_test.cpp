// The dupe base's key set: every key put in is found, no other is, however
// the keys crowd one part of the table.
#include <gtest/gtest.h>

#include "unpack/dupe_base.h"

namespace tarnwick::unpack {
namespace {

TEST(KeySet, HoldsEveryKeyPutInAndNoOther) {
  using KeyOf = uint64_t (*)(uint64_t i);
  const KeyOf spread = [](uint64_t i) -> uint64_t { return i * 0x9E3779B97F4A7C15ull | 1; };
  // Keys whose low bits are alike probe the same slots.
  const KeyOf crowded = [](uint64_t i) -> uint64_t { return (i + 1) << 32; };
  for (const auto& [what, keyOf] : {std::pair{"spread keys", spread}, std::pair{"crowded keys", crowded}}) {
    SCOPED_TRACE(what);
    const KeyOf key = keyOf;
    KeySet set;
    constexpr uint64_t kKeys = 30000;
    for (uint64_t i = 0; i < kKeys; ++i) set.Insert(key(i));
    for (uint64_t i = 0; i < kKeys; i += 7) set.Insert(key(i));  // again: no change
    set.Insert(0);                                                  // never a key
    EXPECT_EQ(set.size(), kKeys);
    for (uint64_t i = 0; i < kKeys; ++i) ASSERT_TRUE(set.Contains(key(i))) << i;
    for (uint64_t i = kKeys; i < 2 * kKeys; ++i) ASSERT_FALSE(set.Contains(key(i))) << i;
    EXPECT_FALSE(set.Contains(0));
  }
}

}  // namespace
}  // namespace tarnwick::unpack
