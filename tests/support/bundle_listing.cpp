/*
 * Walks a bundle's entries without asking for their contents, and returns the reader's final
 * result or its failure to open.
 */
#include "support/bundle_listing.h"

#include <new>
#include <utility>

namespace tarnwick::testing {

formats::BundleResult ListBundle(formats::BundleReadAt read, uint64_t size,
                                 std::vector<formats::BundleEntry>& entries) {
  entries.clear();
  formats::BundleReader reader;
  formats::BundleResult opened = reader.TryOpen(std::move(read), size);
  if (!opened.ok()) return opened;
  formats::BundleEntry entry;
  try {
    while (reader.NextEntry(entry)) entries.push_back(entry);
  } catch (const std::bad_alloc&) {
    // Running out of memory becomes an ordinary failed result, so callers have one error path.
    formats::BundleResult full;
    full.status = formats::BundleStatus::kOutOfMemory;
    full.restLost = true;
    full.reason = "out of memory";
    return full;
  }
  return reader.result();
}

}  // namespace tarnwick::testing
