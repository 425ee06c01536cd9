// One picture of every kind brelo-prep reads, at any size, written with
// libpng, libjpeg, giflib, libwebp and libtiff and by hand for BMP and PNM: the fuzzer's seeds,
// the tests' pictures, and the largest legal pictures whose decoding time and
// memory are measured. Rows are drawn as they are written, so the pictures
// can be far larger than memory would hold at once.
#pragma once

#include <string>
#include <vector>

namespace prep {

struct samplePicture {
    std::string name;  // its file name
    int channels;      // what it decodes to
    bool lossless;     // decodes to exactly samplePixel's values
};

// Every picture writeSamplePictures writes.
const std::vector<samplePicture>& samplePictures();

// The picture's value at x, y in channel c of channels (1 to 4), 0..255. An
// alpha channel is a ramp across.
unsigned char samplePixel(int x, int y, int c, int channels, int width, int height);

// Writes them all into folder; false (with a message) when a file cannot be written.
bool writeSamplePictures(const std::string& folder, int width, int height);

}  // namespace prep
