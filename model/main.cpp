#include <cstring>
#include <exception>
#include <iostream>
#include <new>

#include "brelo_model.h"
#include "program_settings.h"
#include "program_version.h"

static void usage(char** argv) {
    std::cout << "\nUsage: " << argv[0] << " <datafile for input \"input_2\">"
              << "\n\n"
              << "This model has " << 1 << " input(s):\n"
              << "\t 1. \"input_2\" (shape 1, 256, 256, 3):\n"
              << "Output(s) will be written in file(s):\n"
              << "\t 1. \"dense.out\" (shape 1, 3):\n";
}

int main(int argc, char** argv) {
    if (argc <= 1 || std::strncmp(argv[1], "-h", 2) == 0) {
        usage(argv);
        return 1;
    }
    // The one word besides -h that is not a data file's name (./--version is).
    if (std::strcmp(argv[1], "--version") == 0) {
        std::cout << brelo::versionLine("brelo");
        return 0;
    }
    // Settings are checked before anything is read, so a typo costs no run.
    brelo::programSettings settings;
    if (!brelo::readSettingsOrSay(settings)) return 2;
    // A run that cannot finish says why in one line and leaves no dense.out.
    try {
        return brelo_model(argv[1], settings);
    } catch (const std::bad_alloc&) {
        std::cerr << "Error: out of memory." << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << std::endl;
    }
    return 2;
}
