#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "framework/config.h"

namespace tessarine::framework::gtk {

// A new pixbuf (the caller owns a reference) holding a copy of `image`; null
// when the image is empty or its pixel data does not match its size.
[[nodiscard]] GdkPixbuf* pixbuf_from(const RgbaImage& image);

}  // namespace tessarine::framework::gtk
