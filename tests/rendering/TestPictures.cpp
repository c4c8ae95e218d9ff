/*
 * Builds pictures from a pixel function, encodes them with libpng's simplified API and loads the
 * bytes into textures. The upload of a plain colour goes through the same path: makePng encodes
 * it, uploadPng decodes it with ImageKit and hands the kit to a new image. A step that reports
 * failure here becomes a std::runtime_error.
 */
#include "tests/rendering/TestPictures.h"

#include <png.h>

#include <stdexcept>

std::vector<uint8_t> makePng(int width, int height, int channels,
                             const std::function<Rgba(int, int)>& pixelAt) {
    std::vector<uint8_t> pixels(static_cast<std::size_t>(width) * height * channels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgba colour = pixelAt(x, y);
            uint8_t* pixel = &pixels[(static_cast<std::size_t>(y) * width + x) * channels];
            pixel[0] = colour.red;
            pixel[1] = colour.green;
            pixel[2] = colour.blue;
            if (channels == 4) pixel[3] = colour.alpha;
        }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the encoded size in `size`; the second call then
    // writes into a buffer of that size. A row stride of 0 means tightly packed rows, as `pixels`
    // holds them.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) {
        throw std::runtime_error("cannot size the test PNG");
    }
    std::vector<uint8_t> png(size);
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr)) {
        throw std::runtime_error("cannot encode the test PNG");
    }
    png.resize(size);
    return png;
}

boost::shared_ptr<OpenGL::Image2D> uploadPng(const std::vector<uint8_t>& png) {
    ImageKit kit;
    if (!kit.decode(png.data(), png.size(), ImageKit::Format::png))
        throw std::runtime_error("test PNG unreadable");
    auto image = boost::shared_ptr<OpenGL::Image2D>(
        new OpenGL::Image2D(boost::shared_ptr<OpenGL::Texture2D>(new OpenGL::Texture2D(true))));
    image->loadFromImage(kit);
    return image;
}

boost::shared_ptr<OpenGL::Image2D> uploadSolid(int width, int height, Rgba colour) {
    // Three channels drop colour.alpha, so the picture is opaque whatever alpha the caller gives.
    return uploadPng(makePng(width, height, 3, [colour](int, int) { return colour; }));
}
