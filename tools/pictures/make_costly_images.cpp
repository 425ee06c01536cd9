// Writes one costly picture (costly_pictures.h), for measuring by hand:
//   make_costly_images PATH NOISE-KIND WIDTH HEIGHT
//   make_costly_images PATH STRUCTURE-KIND COUNT
//   make_costly_images --list
#include <cstdlib>
#include <iostream>
#include <string>

#include "costly_pictures.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const prep::noiseKind& kind : prep::noiseKinds()) std::cout << kind.name << " WIDTH HEIGHT\n";
        for (const std::string& kind : prep::emptyStructureKinds()) std::cout << kind << " COUNT\n";
        return 0;
    }
    bool written = false;
    if (argc == 5)
        written = prep::writeNoisePicture(argv[1], argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    else if (argc == 4)
        written = prep::writeEmptyStructures(argv[1], argv[2], std::atoll(argv[3]));
    else
        std::cerr << "usage: make_costly_images PATH KIND WIDTH HEIGHT | PATH KIND COUNT | --list\n";
    if (!written && argc >= 4) std::cerr << "cannot write " << argv[1] << " as " << argv[2] << "\n";
    return written ? 0 : 1;
}
