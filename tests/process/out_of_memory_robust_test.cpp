// The run under address-space limits too small for it: the program must say
// so in one error line and exit non-zero with no dense.out, never crash, and
// never report a starved run as a success.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "brelo_process.h"

using namespace brelo_test;

namespace {

// Bytes the loader maps for the executable itself: below that (plus room for
// the C++ runtime) the kernel cannot start it at all, which says nothing
// about the program.
size_t imageBytes(const char* path) {
    std::string bytes = contents(path);
    if (bytes.size() < sizeof(Elf64_Ehdr)) return 0;
    const Elf64_Ehdr* header = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
    size_t total = 0;
    for (size_t i = 0; i < header->e_phnum; ++i) {
        size_t at = header->e_phoff + i * header->e_phentsize;
        if (at + sizeof(Elf64_Phdr) > bytes.size()) break;
        const Elf64_Phdr* segment = reinterpret_cast<const Elf64_Phdr*>(bytes.data() + at);
        if (segment->p_type == PT_LOAD) total += segment->p_memsz;
    }
    return total;
}

bool onlyErrorLines(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    bool any = false;
    while (std::getline(in, line)) {
        if (line.rfind("Error: ", 0) != 0) return false;
        any = true;
    }
    return any;
}

}  // namespace

TEST(OutOfMemory, StarvedRunsFailCleanlyWithoutResult) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves terabytes of address space";
#endif
    const size_t MiB = size_t(1) << 20;
    const size_t floor = imageBytes(BRELO_EXECUTABLE) + 32 * MiB;
    int starved = 0;
    for (size_t limit : {50 * MiB, 100 * MiB, 150 * MiB, 200 * MiB, 250 * MiB, 300 * MiB, 350 * MiB, 400 * MiB}) {
        if (limit < floor) {
            std::printf("%zu MiB: below what loading the executable takes\n", limit / MiB);
            continue;
        }
        std::string dir = makeTempDir("oom");
        writeFile(dir + "/dense.out", "previous result");
        childOptions options;
        options.args = {BRELO_SAMPLE};
        options.addressLimitBytes = limit;
        childOutcome run = runBrelo(dir, options);
        const std::string read = "reading file " + std::string(BRELO_SAMPLE) + ".\n";
        SCOPED_TRACE(std::to_string(limit / MiB) + " MiB: status " + std::to_string(run.status) + "\n" + run.out +
                     run.err);
        ASSERT_TRUE(run.exited) << "ended by a signal";
        if (run.status == 0) {
            // The limit was enough: then it must be a whole, ordinary run.
            EXPECT_EQ(run.out, read + "writing file dense.out.\n");
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(isProbabilityLine(contents(dir + "/dense.out")));
        } else {
            ++starved;
            std::printf("%zu MiB: status %d, %s", limit / MiB, run.status, run.err.c_str());
            EXPECT_EQ(run.status, 2);
            // The first allocation that fails stops the run: nothing after
            // it has anything true to add.
            EXPECT_TRUE(onlyErrorLines(run.err) && std::count(run.err.begin(), run.err.end(), '\n') == 1);
            EXPECT_EQ(run.out.find("writing file"), std::string::npos);
            EXPECT_EQ(contents(dir + "/dense.out"), "previous result");
            EXPECT_EQ(listing(dir), std::set<std::string>{"dense.out"});
        }
        removeTree(dir);
    }
    if (starved == 0) GTEST_SKIP() << "every run fitted under the limits tried; nothing was starved";
}

// Thread stacks are address space too: a pool that cannot start every
// thread asked for says so, before reading anything, instead of running
// with fewer or crashing.
TEST(OutOfMemory, ThreadsThatCannotStartAreAnErrorWithoutResult) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve terabytes of address space";
#endif
    const size_t MiB = size_t(1) << 20;
    std::string dir = makeTempDir("oom_threads");
    writeFile(dir + "/dense.out", "previous result");
    childOptions options;
    options.args = {BRELO_SAMPLE};
    options.addressLimitBytes = imageBytes(BRELO_EXECUTABLE) + 400 * MiB;  // room for some 50 stacks of 8 MiB
    options.environment = {{"BRELO_THREADS", "1024"}};
    childOutcome run = runBrelo(dir, options);
    ASSERT_TRUE(run.exited) << "ended by signal " << run.status;
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("Error: could not start 1024 threads: ", 0), 0u) << run.err;
    EXPECT_TRUE(onlyErrorLines(run.err) && std::count(run.err.begin(), run.err.end(), '\n') == 1) << run.err;
    EXPECT_EQ(contents(dir + "/dense.out"), "previous result");
    removeTree(dir);
}
