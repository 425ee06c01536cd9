#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

struct Outcome {
    int status;
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs brelo with the given argv[0] and arguments in the folder dir.
Outcome runBrelo(const std::string& dir, const std::string& argv0, std::vector<std::string> args) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(argv0.c_str())};
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(BRELO_EXECUTABLE, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir + "/stdout.txt"), slurp(dir + "/stderr.txt")};
}

class Driver : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/brelo_driver_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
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
}

TEST_F(Driver, UnreadableDataFileIsAnErrorWithoutResult) {
    std::ofstream(dir + "/dense.out") << "previous";
    for (const std::string name : {"missing.txt", "-", "-x", ""}) {
        Outcome run = runBrelo(dir, "brelo", {name, "ignored"});
        EXPECT_EQ(run.status, 2) << name;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "Error: Could not open file " + name + ".\n");
        EXPECT_EQ(slurp(dir + "/dense.out"), "previous");
    }
}

TEST_F(Driver, ShortDataFileIsAnErrorWithoutResult) {
    std::ofstream(dir + "/short.txt") << "0.5 0.25\n1 2 x 3\n";
    Outcome run = runBrelo(dir, "brelo", {"short.txt"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "reading file short.txt.\n");
    EXPECT_EQ(run.err, "Error: data file short.txt holds 4 numbers, 196608 are needed.\n");
    EXPECT_FALSE(exists("dense.out"));
}

TEST_F(Driver, SampleRunWritesThreeProbabilities) {
    std::string input = dir + "/input.txt";
    std::system(("cp '" + std::string(BRELO_SAMPLE) + "' " + input).c_str());
    Outcome run = runBrelo(dir, "brelo", {"input.txt", "more", "args"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "reading file input.txt.\nwriting file dense.out.\n");
    EXPECT_EQ(run.err, "");
    std::istringstream values(slurp(dir + "/dense.out"));
    float p[3], sum = 0;
    for (float& v : p) {
        ASSERT_TRUE(values >> v);
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
        sum += v;
    }
    EXPECT_NEAR(sum, 1.0f, 1e-5);
    EXPECT_TRUE(values.eof() || (values >> std::ws).eof());
}
