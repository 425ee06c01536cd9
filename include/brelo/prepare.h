// A picture turned into the classifier's input: decoded and converted with
// exactly brelo-prep's rules, options and limits, the values its data file
// holds. PNG, JPEG, BMP, GIF, binary PGM/PPM, WebP and TIFF; see brelo-prep --help.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace brelo {

enum class fitMode {
    stretch,  // the whole picture, its aspect ratio given up
    crop      // the largest centred square
};

// What an 8-bit value v becomes.
enum class valueScale {
    signedUnit,  // v / 127.5 - 1
    unit,        // v / 255
    byte         // v
};

struct prepareOptions {
    fitMode fit = fitMode::stretch;
    valueScale scale = valueScale::signedUnit;
    // The colour under transparent pixels.
    unsigned char background[3] = {255, 255, 255};
};

// brelo-prep's exit statuses 0, 2, 3 and 4.
enum class prepareStatus { ok, unreadable, undecodable, tooLarge };

struct preparedImage {
    prepareStatus status = prepareStatus::undecodable;
    // classifier::inputLength values, channels last, row by row; empty on failure.
    std::vector<float> values;
    // One sentence when it failed (brelo-prep's words), else empty.
    std::string error;

    bool ok() const { return status == prepareStatus::ok; }
};

// Never throws. path "-" reads standard input, as brelo-prep does.
preparedImage prepare(const std::string& path, const prepareOptions& options = prepareOptions());
// A picture already in memory; the error names it "the picture".
preparedImage prepare(const unsigned char* bytes, size_t size, const prepareOptions& options = prepareOptions());

}  // namespace brelo
