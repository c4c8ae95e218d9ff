/*
 * Decodes a PNG through libpng's simplified API in two steps: the header gives the size, which is
 * checked before memory is set aside for the pixels, and the second call fills the picture.
 */
#include "PngFile.h"

#include <png.h>

namespace backdrop {

namespace {
constexpr png_uint_32 largestSide = 4096;
}

std::optional<Picture> readPng(const std::string& path, std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        error = image.message;
        return std::nullopt;
    }
    if (image.width == 0 || image.height == 0 || image.width > largestSide || image.height > largestSide) {
        png_image_free(&image);
        error = "the picture is larger than 4096 x 4096";
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGB;
    Picture picture{static_cast<int>(image.width), static_cast<int>(image.height),
                    std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    // Row stride 0 packs rows of width * 3 bytes, as Picture::pixel expects. With no background
    // given, transparent areas blend with the zeroed buffer and turn black.
    if (png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) == 0) {
        error = image.message;
        png_image_free(&image);
        return std::nullopt;
    }
    return picture;
}

}  // namespace backdrop
