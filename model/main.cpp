#include <cstring>
#include <exception>
#include <iostream>
#include <new>

#include "brelo_model.h"
#include "operators/detail/kernels/arithmetic.h"
#include "operators/detail/kernels/isa_level.h"
#include "thread_setting.h"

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
    // Settings are checked before anything is read, so a typo costs no run.
    if (const char* isa = vetra::kernels::unknownIsaRequest()) {
        std::cerr << "Error: BRELO_ISA must be scalar, avx2 or avx512, not \"" << isa << "\"." << std::endl;
        return 2;
    }
    if (const char* arith = vetra::kernels::unknownArithmeticRequest()) {
        std::cerr << "Error: BRELO_ARITHMETIC must be exact or fused, not \"" << arith << "\"." << std::endl;
        return 2;
    }
    // A run that cannot finish says why in one line and leaves no dense.out.
    try {
        if (!brelo::applyThreadSetting()) return 2;
        return brelo_model(argc, argv);
    } catch (const std::bad_alloc&) {
        std::cerr << "Error: out of memory." << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << std::endl;
    }
    return 2;
}
