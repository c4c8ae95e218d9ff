#include "Common/Utils/OpenGL/ImageKit.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "Common/Utils/OpenGL/TexturePixels.h"

// libpng reports errors by longjmp. Everything below that can be jumped over
// is plain C data: no object with a destructor lives in the frames between
// setjmp and the libpng calls, and the state that survives a jump is kept in a
// DecodeJob owned by the caller, not in locals of the jumping frame.
namespace {

// Ancillary chunks the loader's pictures do not carry are refused beyond this.
constexpr png_alloc_size_t kChunkMallocMax = 1u << 20;
constexpr png_uint_32 kChunkCacheMax = 128;

struct DecodeJob {
    const uint8_t* bytes;
    std::size_t byteCount;
    std::size_t readOffset;
    png_structp png;
    png_infop info;
    png_bytep* rows;
    uint8_t* pixels;
    uint32_t width;
    uint32_t height;
    uint32_t blockWidth;
    uint32_t blockHeight;
    bool hasAlpha;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* job = static_cast<DecodeJob*>(png_get_io_ptr(png));
    if (count > job->byteCount - job->readOffset) png_error(png, "truncated");
    std::memcpy(out, job->bytes + job->readOffset, count);
    job->readOffset += count;
}

void failSilently(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void ignoreWarning(png_structp, png_const_charp) {}

// Runs inside the setjmp frame of decodeInto; any libpng error jumps out.
void readImage(DecodeJob* job) {
    png_structp png = job->png;
    png_infop info = job->info;
    png_set_read_fn(png, job, readFromMemory);
    png_set_user_limits(png, ImageKit::maxSide, ImageKit::maxSide);
    png_set_chunk_cache_max(png, kChunkCacheMax);
    png_set_chunk_malloc_max(png, kChunkMallocMax);
    png_read_info(png, info);

    // Every picture is held as 8-bit RGBA; pictures without alpha get 255
    // from the decoder itself, so no later pass has to set it.
    job->hasAlpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0 ||
                    png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_expand(png);  // palette to RGB, low-bit grey to 8 bits, tRNS to alpha
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    if (!job->hasAlpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    job->width = png_get_image_width(png, info);
    job->height = png_get_image_height(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    if (png_get_channels(png, info) != 4 || png_get_bit_depth(png, info) != 8 ||
        rowBytes != std::size_t{job->width} * 4) {
        png_error(png, "unexpected layout");
    }

    // The user limits keep both sides at most maxSide, so the block stays
    // below 16 MiB and none of these sizes can overflow.
    job->blockWidth = OpenGL::nextPowerOfTwo(job->width);
    job->blockHeight = OpenGL::nextPowerOfTwo(job->height);
    const std::size_t blockRowBytes = std::size_t{job->blockWidth} * 4;
    job->pixels = static_cast<uint8_t*>(std::malloc(blockRowBytes * job->blockHeight));
    job->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * job->height));
    if (job->pixels == nullptr || job->rows == nullptr) png_error(png, "out of memory");
    // libpng writes each picture row where the texture wants it: bottom row
    // first, in the lower-left corner. Only the padding is cleared here, the
    // texels right of each row and the rows above the picture; nothing the
    // decoder writes is touched twice.
    for (uint32_t y = 0; y < job->height; ++y) {
        uint8_t* row = job->pixels + blockRowBytes * (job->height - 1 - y);
        job->rows[y] = row;
        std::memset(row + rowBytes, 0, blockRowBytes - rowBytes);
    }
    std::memset(job->pixels + blockRowBytes * job->height, 0,
                blockRowBytes * (job->blockHeight - job->height));
    png_read_image(png, job->rows);
    png_read_end(png, nullptr);
}

bool decodeInto(DecodeJob* job) {
    if (setjmp(png_jmpbuf(job->png))) return false;
    readImage(job);
    return true;
}

bool decodePng(DecodeJob* job) {
    if (job->byteCount < 8 || png_sig_cmp(job->bytes, 0, 8) != 0) return false;
    job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, failSilently, ignoreWarning);
    if (job->png == nullptr) return false;
    job->info = png_create_info_struct(job->png);
    const bool decoded = job->info != nullptr && decodeInto(job);
    png_destroy_read_struct(&job->png, job->info != nullptr ? &job->info : nullptr, nullptr);
    std::free(job->rows);
    job->rows = nullptr;
    if (!decoded) {
        std::free(job->pixels);
        job->pixels = nullptr;
    }
    return decoded;
}

}  // namespace

ImageKit::ImageKit()
    : pixels_(nullptr), width_(0), height_(0), blockWidth_(0), blockHeight_(0), colorType_(ColorType::none) {}

ImageKit::~ImageKit() {
    destroy();
}

bool ImageKit::decode(const uint8_t* bytes, std::size_t byteCount, Format format) {
    destroy();
    if (format != Format::png || bytes == nullptr) return false;
    DecodeJob job{};
    job.bytes = bytes;
    job.byteCount = byteCount;
    if (!decodePng(&job)) return false;
    pixels_ = job.pixels;
    width_ = job.width;
    height_ = job.height;
    blockWidth_ = job.blockWidth;
    blockHeight_ = job.blockHeight;
    colorType_ = job.hasAlpha ? ColorType::rgba : ColorType::rgb;
    return true;
}

bool ImageKit::encodeToRgba(uint8_t*& buffer, int32_t& size, bool flip) const {
    if (buffer != nullptr || pixels_ == nullptr) return false;
    const std::size_t rowBytes = std::size_t{width_} * 4;
    const std::size_t blockRowBytes = std::size_t{blockWidth_} * 4;
    const std::size_t byteCount = rowBytes * height_;
    auto* out = static_cast<uint8_t*>(std::malloc(byteCount));
    if (out == nullptr) return false;
    // The picture's rows without the block's padding; block row 0 is the bottom row.
    for (uint32_t row = 0; row < height_; ++row) {
        const uint32_t blockRow = flip ? height_ - 1 - row : row;
        std::memcpy(out + rowBytes * row, pixels_ + blockRowBytes * blockRow, rowBytes);
    }
    buffer = out;
    size = static_cast<int32_t>(byteCount);
    return true;
}

void ImageKit::freeBuffer(uint8_t* buffer) {
    std::free(buffer);
}

void ImageKit::destroy() {
    std::free(pixels_);
    pixels_ = nullptr;
    width_ = 0;
    height_ = 0;
    blockWidth_ = 0;
    blockHeight_ = 0;
    colorType_ = ColorType::none;
}
