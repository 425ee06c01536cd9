// The executable's own command line: the usage text for no argument or one
// beginning with -h, whatever the settings, and one run of the sample with
// further arguments ignored. What it does with each kind of data file is
// bad_input_test's table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "brelo_process.h"

namespace {

using brelo_test::contents;

struct Outcome {
    int status;
    std::string out, err;
};

Outcome runBrelo(const std::string& dir, const std::string& argv0, std::vector<std::string> args,
                 std::vector<std::pair<std::string, std::string>> environment = {}) {
    brelo_test::childOptions options;
    options.argv0 = argv0;
    options.args = args;
    options.environment = environment;
    brelo_test::childOutcome child = brelo_test::runBrelo(dir, options);
    return {child.exited ? child.status : -1, child.out, child.err};
}

class Driver : public testing::Test {
protected:
    void SetUp() override {
        dir = brelo_test::makeTempDir("driver");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { brelo_test::removeTree(dir); }
    bool exists(const std::string& name) { return access((dir + "/" + name).c_str(), F_OK) == 0; }
    std::string dir;
};

std::string usageFor(const std::string& argv0) {
    return "\nUsage: " + argv0 +
           " <datafile for input \"input_2\">\n\n"
           "This model has 1 input(s):\n"
           "\t 1. \"input_2\" (shape 1, 256, 256, 3):\n"
           "Output(s) will be written in file(s):\n"
           "\t 1. \"dense.out\" (shape 1, 3):\n";
}

}  // namespace

TEST_F(Driver, UsageTextForNoArgumentOrDashH) {
    const std::vector<std::vector<std::string>> argLists = {{}, {"-h"}, {"-help"}, {"-hello.txt", "x"}};
    for (const std::string argv0 : {"brelo", "/some/dir/./brelo"}) {
        for (const auto& args : argLists) {
            Outcome run = runBrelo(dir, argv0, args);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, usageFor(argv0));
            EXPECT_EQ(run.err, "");
            EXPECT_FALSE(exists("dense.out"));
        }
    }
    // The settings do not reach the usage text, valid or not.
    for (const char* threads : {"4", "auto", "0", "4x"}) {
        Outcome run = runBrelo(dir, "brelo", {"-h"}, {{"BRELO_THREADS", threads}});
        EXPECT_EQ(run.status, 1) << threads;
        EXPECT_EQ(run.out, usageFor("brelo")) << threads;
        EXPECT_EQ(run.err, "") << threads;
    }
}

TEST_F(Driver, SampleRunWritesThreeProbabilities) {
    std::string input = dir + "/input.txt";
    std::system(("cp '" + std::string(BRELO_SAMPLE) + "' " + input).c_str());
    Outcome run = runBrelo(dir, "brelo", {"input.txt", "more", "args"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "reading file input.txt.\nwriting file dense.out.\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(brelo_test::isProbabilityLine(contents(dir + "/dense.out")));
}
