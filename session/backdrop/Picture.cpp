/*
 * Scales an RGB picture to a given size by blending the four nearest picture pixels for each
 * screen pixel. Width and height scale independently, so proportions can change. Column samples
 * are the same for every row, so they are worked out once, while each row's is computed as it is
 * reached.
 */
#include "Picture.h"

#include <algorithm>
#include <cmath>

namespace backdrop {

namespace {

// Where screen pixel `index` of `screenSize` falls in a picture of
// `pictureSize` pixels: the lower of the two picture pixels blended and the
// weight of the upper one.
struct Sample {
    int lower;
    int upper;
    float weight;
};

Sample sampleAt(int index, int screenSize, int pictureSize) {
    const float centre = (static_cast<float>(index) + 0.5f) * static_cast<float>(pictureSize) /
                             static_cast<float>(screenSize) -
                         0.5f;
    const float floor = std::floor(centre);
    const int lower = static_cast<int>(floor);
    // Stretching 2 pixels to 4, index 1 gives centre 0.25: pixels 0 and 1, weight 0.25. Index 0
    // gives -0.25, and both clamp to pixel 0, so the weight has no effect at the edge.
    return {std::clamp(lower, 0, pictureSize - 1), std::clamp(lower + 1, 0, pictureSize - 1), centre - floor};
}

}  // namespace

Picture stretch(const Picture& picture, int width, int height) {
    Picture result{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    std::vector<Sample> columns;
    columns.reserve(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) columns.push_back(sampleAt(x, width, picture.width));
    auto* out = result.rgb.data();
    for (int y = 0; y < height; ++y) {
        const Sample row = sampleAt(y, height, picture.height);
        for (const Sample& column : columns) {
            const std::uint8_t* corners[4] = {
                picture.pixel(column.lower, row.lower), picture.pixel(column.upper, row.lower),
                picture.pixel(column.lower, row.upper), picture.pixel(column.upper, row.upper)};
            for (int channel = 0; channel < 3; ++channel) {
                // The bytes promote to int, so a darker right neighbour gives a negative
                // difference, not a wrapped one.
                const float top =
                    corners[0][channel] + (corners[1][channel] - corners[0][channel]) * column.weight;
                const float bottom =
                    corners[2][channel] + (corners[3][channel] - corners[2][channel]) * column.weight;
                *out++ = static_cast<std::uint8_t>(std::lround(top + (bottom - top) * row.weight));
            }
        }
    }
    return result;
}

}  // namespace backdrop
