#pragma once

#include <string>
#include <string_view>

namespace tessarine {

// Names the calling thread. Linux keeps only 15 bytes of a thread name, so the
// operating system gets short_thread_name(full); logs show the full name.
void set_thread_name(std::string_view full);

// The full name given to the calling thread, or empty.
[[nodiscard]] const std::string& current_thread_name();

// The name the operating system gets: the full name when it fits in 15 bytes;
// otherwise without a leading "tessarine-"; then without its first
// hyphen-separated word; then cut to 15 bytes.
[[nodiscard]] std::string short_thread_name(std::string_view full);

}  // namespace tessarine
