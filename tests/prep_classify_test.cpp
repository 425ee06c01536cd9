// scripts/classify: one line of probabilities an image, failures named one
// by one, the caller's dense.out and the temporary directory left alone.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

class Classify : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/prep_classify_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_EQ(std::system(("mkdir '" + dir + "/tmp' '" + dir + "/cwd'").c_str()), 0);
        std::ofstream(dir + "/cwd/dense.out") << "mine";
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Runs the script in dir/cwd with its own TMPDIR; returns the exit status.
    int run(const std::string& arguments, const std::string& brelo = BRELO_EXECUTABLE) {
        std::string command = "cd '" + dir + "/cwd' && TMPDIR='" + dir + "/tmp' BRELO='" + brelo +
                              "' BRELO_PREP='" + BRELO_PREP_EXECUTABLE + "' '" + BRELO_SOURCE_DIR +
                              "/scripts/classify' " + arguments + " >'" + dir + "/stdout' 2>'" + dir + "/stderr'";
        int status = std::system(command.c_str());
        out = slurp(dir + "/stdout");
        err = slurp(dir + "/stderr");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The caller's dense.out is untouched and no temporary directory is left.
    void expectNothingLeft() {
        EXPECT_EQ(slurp(dir + "/cwd/dense.out"), "mine");
        DIR* d = ::opendir((dir + "/tmp").c_str());
        ASSERT_NE(d, nullptr);
        int entries = 0;
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++entries;
        ::closedir(d);
        EXPECT_EQ(entries, 0);
    }

    // "IMAGE: P1 P2 P3" with three probabilities adding up to 1.
    static void expectProbabilityLine(const std::string& line, const std::string& image) {
        std::smatch m;
        const std::string number = "([0-9.]+(?:e-[0-9]+)?)";
        ASSERT_TRUE(std::regex_match(line, m, std::regex("(.*): " + number + " " + number + " " + number)))
            << line;
        EXPECT_EQ(m[1].str(), image);
        double sum = 0;
        for (int i = 2; i <= 4; ++i) {
            double p = std::stod(m[i].str());
            EXPECT_GE(p, 0);
            EXPECT_LE(p, 1);
            sum += p;
        }
        EXPECT_NEAR(sum, 1.0, 1e-5);
    }

    std::string dir, out, err;
};

const std::string example = std::string(BRELO_SOURCE_DIR) + "/examples/hills.png";

TEST_F(Classify, PrintsOneLineAnImage) {
    ASSERT_EQ(run("--fit crop '" + example + "' '" + example + "'"), 0) << err;
    EXPECT_EQ(err, "");
    std::istringstream lines(out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        expectProbabilityLine(line, example);
    }
    EXPECT_EQ(count, 2);
    expectNothingLeft();
}

TEST_F(Classify, NamesEachFailureAndGoesOn) {
    std::ofstream(dir + "/cwd/notes.png") << "not an image";
    ASSERT_EQ(run("missing.png notes.png '" + example + "'"), 2);
    std::istringstream lines(out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    expectProbabilityLine(line, example);
    EXPECT_FALSE(std::getline(lines, line));
    EXPECT_EQ(err,
              "Error: could not classify missing.png: cannot open missing.png: No such file or directory.\n"
              "Error: could not classify notes.png: notes.png is not a PNG, JPEG, BMP, GIF or PNM image.\n");
    expectNothingLeft();
}

TEST_F(Classify, ReportsABrokenOrMissingNetworkProgram) {
    EXPECT_EQ(run("'" + example + "'", "/bin/false"), 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "Error: could not classify " + example + ": brelo failed with status 1\n");
    expectNothingLeft();

    EXPECT_EQ(run("'" + example + "'", dir + "/no-brelo"), 1);
    EXPECT_EQ(err.rfind("Error: cannot run " + dir + "/no-brelo", 0), 0u) << err;

    EXPECT_EQ(run(""), 1);
    EXPECT_NE(err.find("Usage: "), std::string::npos);
    EXPECT_EQ(run("--size 3 '" + example + "'"), 1);
    EXPECT_EQ(err.rfind("Error: unknown option --size", 0), 0u) << err;
}

}  // namespace
