// The command line of brelo-classify, and its labels file.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "composite.h"
#include "image_lists.h"
#include "result_formats.h"
#include "resize.h"
#include "scale_values.h"

namespace classify {

// Where images come from besides the names after the options.
struct imageSource {
    enum kind { list, folder } from;
    std::string path;  // --files-from's file ("-": standard input) or -r's folder
};

struct classifyOptions {
    bool help = false;
    bool version = false;
    outputFormat format = outputFormat::text;
    std::vector<imageSource> sources;  // in the order given
    bool nulSeparated = false;         // -0: --files-from's names end in NUL bytes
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

// The images of every source, in the order given, then those named after
// the options; false with the reason when a source cannot be read.
bool gatherImages(const classifyOptions& options, std::vector<listedImage>& images, std::string& error);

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
