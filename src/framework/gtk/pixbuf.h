#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <span>

#include "framework/config.h"

namespace tessarine::framework::gtk {

// A new pixbuf (the caller owns a reference) holding a copy of `image`; null
// when the image is empty or its pixel data does not match its size.
[[nodiscard]] GdkPixbuf* pixbuf_from(const RgbaImage& image);

// A new pixbuf (the caller owns a reference) decoded from the PNG file
// `png`; null when it does not decode as one.
[[nodiscard]] GdkPixbuf* pixbuf_from_png(std::span<const std::uint8_t> png);

}  // namespace tessarine::framework::gtk
