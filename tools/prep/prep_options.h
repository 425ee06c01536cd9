// The command line of brelo-prep.
#pragma once

#include <string>

#include "composite.h"
#include "resize.h"
#include "scale_values.h"

namespace prep {

struct prepOptions {
    bool help = false;
    bool version = false;
    std::string input;
    std::string output;
    fitMode fit = fitMode::stretch;
    valueScale scale = valueScale::signedUnit;
    rgbColour background;  // white
};

// False with a one-sentence reason when the command line is unusable, an
// OUTPUT that exists and is not a regular file included.
bool parseOptions(int argc, char** argv, prepOptions& options, std::string& error);

// Six hexadecimal digits, with or without a leading '#', or white or black.
bool parseColour(const std::string& text, rgbColour& colour);

// The values of --fit, --scale and --background, as brelo-prep and
// brelo-classify take them; false with the reason (no full stop) for any
// other.
bool parseFit(const std::string& value, fitMode& fit, std::string& error);
bool parseScale(const std::string& value, valueScale& scale, std::string& error);
bool parseBackground(const std::string& value, rgbColour& colour, std::string& error);

std::string usageText(const std::string& program);

}  // namespace prep
