// Reading a PNG file into an RGB picture.
#pragma once

#include <optional>
#include <string>

#include "Picture.h"

namespace backdrop {

// The picture, or nothing with `error` saying why (libpng's message).
// Pictures larger than 4096 x 4096 are refused.
std::optional<Picture> readPng(const std::string& path, std::string& error);

}  // namespace backdrop
