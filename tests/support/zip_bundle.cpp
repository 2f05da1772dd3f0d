/*
 * Builds ZIP and 7z archives in memory through libarchive and returns their bytes as a string.
 * Each public function creates a writer and sets its format and options, which has to happen
 * before Written opens it; Written then adds the members in order, closes the writer and frees it.
 * Failures are gtest expectations that do not end the function, so a string comes back even then.
 */
#include "support/zip_bundle.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

// Returning the full size tells libarchive that the whole block was taken.
la_ssize_t Append(struct archive*, void* out, const void* data, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

// Writes the members into the archive `a`, set up for its format, and
// returns the archive's bytes.
std::string Written(struct archive* a, const std::vector<ZipMember>& members) {
  std::string out;
  // The archive as it is, without padding to a block size.
  archive_write_set_bytes_per_block(a, 0);
  EXPECT_EQ(archive_write_open(a, &out, nullptr, Append, nullptr), ARCHIVE_OK)
      << archive_error_string(a);
  for (const ZipMember& m : members) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_copy_pathname(e, m.name.c_str());
    archive_entry_set_filetype(e, m.directory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, m.directory ? 0755 : 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(m.bytes.size()));
    // A fixed time keeps the stored timestamps independent of when the test runs.
    archive_entry_set_mtime(e, 794585109, 0);
    EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    if (!m.bytes.empty()) {
      EXPECT_EQ(archive_write_data(a, m.bytes.data(), m.bytes.size()),
                static_cast<la_ssize_t>(m.bytes.size()));
    }
    archive_entry_free(e);
  }
  // Closing still writes through Append, the ZIP central directory for one, so `out` is complete
  // only after this.
  EXPECT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
  archive_write_free(a);
  return out;
}

}  // namespace

std::string ZipBytes(const std::vector<ZipMember>& members, const ZipOptions& options) {
  struct archive* a = archive_write_new();
  EXPECT_EQ(archive_write_set_format_zip(a), ARCHIVE_OK);
  if (options.stored) archive_write_set_format_option(a, "zip", "compression", "store");
  if (!options.passphrase.empty()) {
    EXPECT_EQ(archive_write_set_format_option(a, "zip", "encryption", "zipcrypt"), ARCHIVE_OK)
        << archive_error_string(a);
    archive_write_set_passphrase(a, options.passphrase.c_str());
  }
  return Written(a, members);
}

// Sets no options, so members get the library's default compression and no passphrase.
std::string SevenZipBytes(const std::vector<ZipMember>& members) {
  struct archive* a = archive_write_new();
  EXPECT_EQ(archive_write_set_format_7zip(a), ARCHIVE_OK);
  return Written(a, members);
}

}  // namespace tarnwick::testing
