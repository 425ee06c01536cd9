#include "prep_options.h"

#include <cctype>
#include <vector>

namespace prep {

bool parseColour(const std::string& text, rgbColour& colour) {
    if (text == "white") return colour = {255, 255, 255}, true;
    if (text == "black") return colour = {0, 0, 0}, true;
    std::string digits = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    if (digits.size() != 6) return false;
    for (char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    auto channel = [&](int i) { return static_cast<unsigned char>(std::stoi(digits.substr(2 * i, 2), nullptr, 16)); };
    colour = {channel(0), channel(1), channel(2)};
    return true;
}

bool parseOptions(int argc, char** argv, prepOptions& options, std::string& error) {
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
            positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "-h" || argument == "--help") {
            options.help = true;
            return true;
        }
        std::string name = argument, value;
        bool hasValue = false;
        size_t equals = argument.find('=');
        if (equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            hasValue = true;
        }
        if (name != "--fit" && name != "--scale" && name != "--background") {
            error = "unknown option " + name;
            return false;
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                error = "option " + name + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        if (name == "--fit") {
            if (value == "stretch")
                options.fit = fitMode::stretch;
            else if (value == "crop")
                options.fit = fitMode::crop;
            else {
                error = "--fit takes stretch or crop, not '" + value + "'";
                return false;
            }
        } else if (name == "--scale") {
            if (!parseValueScale(value, options.scale)) {
                error = "--scale takes -1..1, 0..1 or 0..255, not '" + value + "'";
                return false;
            }
        } else if (!parseColour(value, options.background)) {
            error = "--background takes six hexadecimal digits (such as ffffff), white or black, not '" + value + "'";
            return false;
        }
    }
    if (positional.size() != 2) {
        error = positional.size() < 2 ? "an image and an output file are needed" : "too many arguments";
        return false;
    }
    // "-" reads like standard output, which could not promise what a file does
    // (written whole or not at all); a file called "-" would surprise too.
    if (positional[1] == "-") {
        error = "OUTPUT must be a file, not - (standard output); ./- names a file called -";
        return false;
    }
    options.input = positional[0];
    options.output = positional[1];
    return true;
}

std::string usageText(const std::string& program) {
    return "Usage: " + program +
           " [OPTIONS] IMAGE OUTPUT\n"
           "Converts IMAGE (PNG, JPEG, BMP, GIF, binary PGM/PPM; - reads standard input) into OUTPUT,\n"
           "the 1 x 256 x 256 x 3 input data file of brelo (channels last: red, green, blue). OUTPUT\n"
           "is a file, replaced only once complete; - is refused (./- names a file called -).\n"
           "\n"
           "  --fit stretch|crop     stretch: the whole image, aspect ratio given up (default);\n"
           "                         crop: the largest centred square\n"
           "  --scale -1..1|0..1|0..255\n"
           "                         value of 8-bit v: v/127.5-1 (default), v/255, or v\n"
           "  --background RRGGBB|white|black\n"
           "                         colour under transparent pixels, RRGGBB six hexadecimal\n"
           "                         digits with or without a leading # (default white, ffffff)\n"
           "  -h, --help             this text\n"
           "\n"
           "Exit status: 0 written; 1 bad command line; 2 IMAGE cannot be read; 3 IMAGE is not a\n"
           "decodable image or is truncated; 4 IMAGE is too large; 5 OUTPUT cannot be written.\n";
}

}  // namespace prep
