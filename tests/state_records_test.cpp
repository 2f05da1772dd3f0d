// The sums that the state file keeps: a state file written by any earlier
// run must still be read, so the CRC of its records and the hash of a
// packed copy give the same values however they are computed.
#include <gtest/gtest.h>

#include <string>

#include "formats/state_records.h"

namespace tarnwick::formats {
namespace {

TEST(StateSums, CrcAndRecordHashKeepTheirValues) {
  const std::string nine = "123456789";
  EXPECT_EQ(Crc32(nine.data(), nine.size()), 0xCBF43926u);  // the CRC-32 check value
  std::string bytes;
  for (int i = 0; i < 203; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
  struct Want {
    std::size_t size;
    uint32_t crc;
    uint64_t hash;
  };
  const Want wants[] = {
      {0, 0x00000000u, 0x9e3779b9e17d05acull},   {1, 0x45d03605u, 0x22bff533692f1d9eull},
      {3, 0x3753a57bu, 0x179d9b5a7706157aull},   {4, 0xa5328cbeu, 0xb07d1c775a219332ull},
      {7, 0xef6f3b31u, 0x98b1c44a99fc05baull},   {8, 0x648bad8bu, 0x49c77d98b3d2d82full},
      {9, 0x17dc5f9eu, 0x73bc10f081493919ull},   {15, 0x53605ee3u, 0x9a13f8be6cd21ed2ull},
      {16, 0x24e8a988u, 0xa275c9068bc386dbull},  {151, 0xc0831b31u, 0xf82ce26bb5a8b2f4ull},
      {203, 0x139cbebeu, 0x3428aac8aadb37e7ull},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.size);
    EXPECT_EQ(Crc32(bytes.data(), w.size), w.crc);
    EXPECT_EQ(RecordHash(bytes.data(), w.size), w.hash);
  }
  // A CRC taken in two pieces is that of the whole.
  EXPECT_EQ(Crc32(bytes.data() + 5, 100, Crc32(bytes.data(), 5)), Crc32(bytes.data(), 105));
}

}  // namespace
}  // namespace tarnwick::formats
