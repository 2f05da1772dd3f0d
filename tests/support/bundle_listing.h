// The entries of a bundle, listed with the bundle reader.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/bundle.h"

namespace tarnwick::testing {

// Lists every entry of a bundle (no entry is unpacked where the archive
// tells sizes without it). On an error `entries` holds those listed before it.
formats::BundleResult ListBundle(formats::BundleReadAt read, uint64_t size,
                                 std::vector<formats::BundleEntry>& entries);

}  // namespace tarnwick::testing
