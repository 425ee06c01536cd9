// brelo-prep: an image file in, brelo's input data file out.
#include <sys/stat.h>

#include <iostream>
#include <new>

#include "convert.h"
#include "prep_options.h"
#include "program_version.h"

namespace {

enum exitStatus { ok = 0, badCommandLine = 1, unreadable = 2, undecodable = 3, tooLarge = 4, unwritable = 5 };

int fail(int status, const std::string& message) {
    std::cerr << "Error: " << message << std::endl;
    return status;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat first, second;
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

int run(int argc, char** argv) {
    prep::prepOptions options;
    std::string error;
    const std::string program = argc > 0 ? argv[0] : "brelo-prep";
    if (argc <= 1) {
        std::cerr << prep::usageText(program);
        return badCommandLine;
    }
    if (!prep::parseOptions(argc, argv, options, error))
        return fail(badCommandLine, error + " (see " + program + " --help).");
    if (options.help) {
        std::cout << prep::usageText(program);
        return ok;
    }
    if (options.version) {
        std::cout << brelo::versionLine("brelo-prep");
        return ok;
    }
    if (options.input != "-" && sameFile(options.input, options.output))
        return fail(badCommandLine, "the output " + options.output + " is the image itself.");

    prep::imageInput input = prep::openImageInput(options.input);
    prep::conversionOutcome converted;
    if (input.status == prep::decodeStatus::ok)
        converted = prep::convertImage(*input.source, input.label, options.fit, options.background);
    else
        static_cast<prep::decodeResult&>(converted) = input;
    switch (converted.status) {
        case prep::decodeStatus::ok: break;
        case prep::decodeStatus::unreadable: return fail(unreadable, converted.message);
        case prep::decodeStatus::undecodable: return fail(undecodable, converted.message);
        case prep::decodeStatus::tooLarge: return fail(tooLarge, converted.message);
    }
    input.source.reset();
    std::vector<double> pixels = std::move(converted.pixels);
    std::vector<float> values = prep::scaleValues(pixels, options.scale);
    // The writer reports its own failures.
    return prep::writeDataFile(values, options.output) ? ok : unwritable;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return fail(tooLarge, "out of memory.");
    }
}
