// Linked into a build of walk_probe in place of the walk's own
// listing_signature (which is alone in its source file for this): every
// listing has the one signature, so that each folder holding folders meets
// a signature of its ancestors' and only the comparison of the listings
// themselves tells a loop of links from a folder that merely shares it.

#include "disk/kept_listing.h"

#include <cstdint>

namespace tessarine::disk {

std::uint64_t listing_signature(const KeptListing&) { return 1; }

}  // namespace tessarine::disk
