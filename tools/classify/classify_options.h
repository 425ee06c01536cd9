// The command line of brelo-classify, and its labels file.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "composite.h"
#include "resize.h"
#include "scale_values.h"

namespace classify {

struct classifyOptions {
    bool help = false;
    bool jobsGiven = false;
    std::string jobs;  // as given, checked by jobCount
    bool labelsGiven = false;
    std::string labelFile;
    std::string model;  // --model FILE; empty: the parameters built in
    // --fit, --scale and --background with their values, in the order given.
    std::vector<std::pair<std::string, std::string>> prepArguments;
    prep::fitMode fit = prep::fitMode::stretch;
    prep::valueScale scale = prep::valueScale::signedUnit;
    prep::rgbColour background;  // white
    std::vector<std::string> images;
};

// False with the one-sentence reason when the command line is unusable; the
// images are what follows the options (or "--"), options among them are names.
bool parseOptions(int argc, char** argv, classifyOptions& options, std::string& error);

// False with the reason when standard input is named twice, or one pipe,
// FIFO or device under two names (or one twice): what a stream gives can be
// read once, and two images would share its bytes. A regular file may be
// named any number of times.
bool streamsNamedOnce(const std::vector<std::string>& images, std::string& error);

// The number -j gives, 1 to vetra::maxThreadCount; 0 (with the reason) for
// anything else.
int jobCount(const std::string& text, std::string& error);

// Exactly three class names, one a line (a carriage return before the line
// feed dropped), none blank; false with the reason otherwise.
bool readLabels(const std::string& path, std::vector<std::string>& labels, std::string& error);

std::string usageText(const std::string& program);

}  // namespace classify
