// One image from its file to its line: decoded and scaled by the
// converter's library, exactly as brelo-prep writes its data file, then
// classified.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "brelo/classifier.h"
#include "composite.h"
#include "decode_budget.h"
#include "image_rows.h"
#include "resize.h"
#include "scale_values.h"

namespace classify {

struct imageResult {
    bool ok = false;
    std::string text;                      // "IMAGE: [NAME ]P1 P2 P3", or the error line, without a line feed
    std::string image;                     // the name as given
    std::array<float, 3> probabilities{};  // when ok
    std::array<std::string, 3> printed;    // the probabilities as dense.out holds them
    size_t top = 0;                        // the likeliest class: the first of the largest, as printed

    // The error line's sentence, without its "Error: ".
    std::string error() const;
};

// The name as every line prints it: as it is, or, when it holds a control
// character or a double quote, in double quotes with C escapes (\n, \t, \",
// \\, \ooo), as GNU ls --quoting-style=c-maybe writes it; so a line stays one
// line.
std::string printableName(const std::string& image);

// The error line of an image the classifier could not take.
imageResult failure(const std::string& image, const std::string& reason);

// The network's input for the image, the values brelo-prep writes; false
// with the reason in brelo-prep's words, which name the image (by
// printableName), when it cannot be had.
bool imageValues(const std::string& image, prep::fitMode fit, prep::valueScale scale, prep::rgbColour background,
                 std::vector<float>& values, std::string& reason,
                 const prep::imageLimits& limits = prep::imageLimits());

// labels: three class names, or none. A whole picture waits for its bytes
// in budget, when given.
imageResult classifyImage(brelo::classifier& network, const std::string& image, prep::fitMode fit,
                          prep::valueScale scale, prep::rgbColour background, const std::vector<std::string>& labels,
                          decodeBudget* budget = nullptr);

}  // namespace classify
