// Decoding and uploading each picture: the loader's path (resource, image kit,
// RGBA encoding, texture block, upload) against libpng's simplified API
// decoding straight into the texture layout and uploading that.
#include <GLES/gl.h>
#include <png.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "Common/Utils/OpenGL/Texture2D.h"
#include "bench/BenchRatio.h"
#include "tests/support/GlTestContext.h"

namespace {

const int kPictures[] = {107, 108, 114, 115, 116, 117, 118};

// The image is released at the end of each iteration, so freeing it is timed here just as
// glDeleteTextures is in plainPath.
void loaderPath(benchmark::State& state, int id) {
    for (auto _ : state) {
        boost::shared_ptr<OpenGL::Image2D> image = OpenGL::loadImage(nullptr, id, u"PNG");
        benchmark::DoNotOptimize(image.get());
    }
}

void plainPath(benchmark::State& state, int id) {
    for (auto _ : state) {
        HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(static_cast<UINT>(id)), u"PNG");
        const auto* bytes = static_cast<const unsigned char*>(LoadResource(nullptr, resource));
        const DWORD size = SizeofResource(nullptr, resource);

        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, bytes, size)) throw std::runtime_error("cannot read");
        // Set between the two libpng calls: the first fills in the size and the file's own format,
        // the second converts to the format asked for here, four bytes per pixel.
        image.format = PNG_FORMAT_RGBA;
        const uint32_t textureWidth = OpenGL::nextPowerOfTwo(image.width);
        const uint32_t textureHeight = OpenGL::nextPowerOfTwo(image.height);
        // Bottom row first, in the lower-left corner, padding transparent black.
        std::vector<uint8_t> texels(std::size_t{textureWidth} * textureHeight * 4);
        // A negative stride makes libpng write the picture's first row highest in memory. A
        // picture 800 by 480 in a 1024 by 512 texture has stride -4096: its top row lands in texel
        // row 479, its bottom row in row 0, and rows 480 to 511 stay zero.
        const png_int_32 stride = -static_cast<png_int_32>(textureWidth * 4);
        if (!png_image_finish_read(&image, nullptr, texels.data(), stride, nullptr)) {
            throw std::runtime_error("cannot decode");
        }

        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        // The default minifying filter expects mipmaps; with the single level uploaded here the
        // texture would be incomplete without this.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(textureWidth),
                     static_cast<GLsizei>(textureHeight), 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        // glTexImage2D has already copied the texels. Deleting inside the loop keeps textures from
        // piling up over the iterations.
        glDeleteTextures(1, &texture);
    }
}

// Used both to register a benchmark and to look up its time, so the two spellings cannot drift
// apart: "loader" and 107 give "loader/107".
std::string name(const char* path, int id) {
    return std::string(path) + "/" + std::to_string(id);
}

}  // namespace

int main(int argc, char** argv) {
    initializeWithRepetitions(argc, argv);
    // Must exist before the benchmarks run, as both paths upload textures.
    GlTestContext gl;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int id : kPictures) {
        benchmark::RegisterBenchmark(name("loader", id).c_str(), loaderPath, id)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(name("plain", id).c_str(), plainPath, id)->Unit(benchmark::kMicrosecond);
        pairs.emplace_back(name("loader", id), name("plain", id));
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nDecode + upload, loader against libpng's simplified API:\n");
    // A loader time up to a quarter above libpng's meets the target: 120 against 100 gives 1.20
    // and passes.
    reporter.printRatios(pairs, "picture", 1.25);
    benchmark::Shutdown();
    return 0;
}
