#include "prep_options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <vector>

namespace prep {

namespace {

bool isOpenAs(const struct stat& file, int fd) {
    struct stat open;
    return ::fstat(fd, &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino;
}

// What an existing OUTPUT is when it is no regular file of its own, else
// null. A device or a pipe could not be replaced only once complete; through
// /dev/stdout the values would mix with the lines brelo-prep prints, and
// through /dev/stdin they could overwrite the image.
const char* notARegularFile(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return nullptr;
    if (S_ISDIR(info.st_mode)) return "a directory";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device";
    if (S_ISFIFO(info.st_mode)) return "a pipe";
    if (S_ISSOCK(info.st_mode)) return "a socket";
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    if (isOpenAs(info, STDIN_FILENO)) return "standard input";
    if (isOpenAs(info, STDOUT_FILENO)) return "standard output";
    if (isOpenAs(info, STDERR_FILENO)) return "standard error";
    return nullptr;
}

}  // namespace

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

bool parseFit(const std::string& value, fitMode& fit, std::string& error) {
    if (value == "stretch")
        fit = fitMode::stretch;
    else if (value == "crop")
        fit = fitMode::crop;
    else
        return error = "--fit takes stretch or crop, not '" + value + "'", false;
    return true;
}

bool parseScale(const std::string& value, valueScale& scale, std::string& error) {
    if (parseValueScale(value, scale)) return true;
    error = "--scale takes -1..1, 0..1 or 0..255, not '" + value + "'";
    return false;
}

bool parseBackground(const std::string& value, rgbColour& colour, std::string& error) {
    if (parseColour(value, colour)) return true;
    error = "--background takes six hexadecimal digits (such as ffffff), white or black, not '" + value + "'";
    return false;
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
        if (argument == "--version") {
            options.version = true;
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
            if (!parseFit(value, options.fit, error)) return false;
        } else if (name == "--scale") {
            if (!parseScale(value, options.scale, error)) return false;
        } else if (!parseBackground(value, options.background, error)) {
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
    if (const char* kind = notARegularFile(positional[1])) {
        error = "OUTPUT must be a file, not " + positional[1] + ", which is " + kind;
        return false;
    }
    options.input = positional[0];
    options.output = positional[1];
    return true;
}

std::string usageText(const std::string& program) {
    return "Usage: " + program +
           " [OPTIONS] IMAGE OUTPUT\n"
           "Converts IMAGE (PNG, JPEG, BMP, GIF, binary PGM/PPM, WebP, TIFF; - reads standard input) into OUTPUT,\n"
           "the 1 x 256 x 256 x 3 input data file of brelo (channels last: red, green, blue). OUTPUT\n"
           "is a regular file or a new path, replaced only once complete; - and devices, pipes or\n"
           "directories are refused (./- names a file called -).\n"
           "\n"
           "  --fit stretch|crop     stretch: the whole image, aspect ratio given up (default);\n"
           "                         crop: the largest centred square\n"
           "  --scale -1..1|0..1|0..255\n"
           "                         value of 8-bit v: v/127.5-1 (default), v/255, or v\n"
           "  --background RRGGBB|white|black\n"
           "                         colour under transparent pixels, RRGGBB six hexadecimal\n"
           "                         digits with or without a leading # (default white, ffffff)\n"
           "  -h, --help             this text\n"
           "  --version              the version\n"
           "\n"
           "Exit status: 0 written; 1 bad command line; 2 IMAGE cannot be read; 3 IMAGE is not a\n"
           "decodable image or is truncated; 4 IMAGE is too large; 5 OUTPUT cannot be written.\n";
}

}  // namespace prep
