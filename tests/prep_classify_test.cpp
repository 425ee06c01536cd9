// scripts/classify: one line of probabilities an image, failures named one
// by one, the caller's dense.out and the temporary directory left alone.
#include <dirent.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

// Runs scripts/classify through the shell from a directory that holds a dense.out of its own, with
// TMPDIR set to an empty directory and BRELO and BRELO_PREP naming the programs to use. After a
// run, tests compare the status, out and err, and then call expectNothingLeft to see that both
// directories are as they were. Classify uses the real network unless a test names another
// program; ClassifyWithStandIn writes a small shell script in its place, which a test may
// overwrite before it runs. Each run replaces out and err.
class Classify : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/prep_classify_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_EQ(std::system(("mkdir '" + dir + "/tmp' '" + dir + "/cwd'").c_str()), 0);
        // A network program run in the caller's directory would overwrite this marker with its own
        // result.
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
        // The variables are set for this one command only. Its output files lie in dir, beside cwd
        // and tmp, so they are not counted as something left behind.
        std::string command = "cd '" + dir + "/cwd' && TMPDIR='" + dir + "/tmp' BRELO='" + brelo +
                              "' BRELO_PREP='" + BRELO_PREP_EXECUTABLE + "' '" + BRELO_SOURCE_DIR +
                              "/scripts/classify' " + arguments + " >'" + dir + "/stdout' 2>'" + dir + "/stderr'";
        int status = std::system(command.c_str());
        out = slurp(dir + "/stdout");
        err = slurp(dir + "/stderr");
        // An abnormal end gives -1, which matches no expected status.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The caller's dense.out is untouched and no temporary directory is left.
    void expectNothingLeft() {
        EXPECT_EQ(slurp(dir + "/cwd/dense.out"), "mine");
        DIR* d = ::opendir((dir + "/tmp").c_str());
        // The assertion returns from this helper only; the calling test goes on with the failure
        // recorded.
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
        // The optional part admits small values such as 1.5e-07; a sign, nan or inf does not
        // match.
        const std::string number = "([0-9.]+(?:e-[0-9]+)?)";
        // The whole line has to match. The greedy first group takes all up to the last three
        // numbers, so an image name may itself contain a colon and a space.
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
        // The printed numbers are rounded, so their sum may miss 1 slightly.
        EXPECT_NEAR(sum, 1.0, 1e-5);
    }

    std::string dir, out, err;
};

const std::string example = std::string(BRELO_SOURCE_DIR) + "/examples/hills.png";

// The network itself, once, on the shipped example.
TEST_F(Classify, ClassifiesTheExampleImage) {
    ASSERT_EQ(run("'" + example + "'"), 0) << err;
    EXPECT_EQ(err, "");
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    // The final newline is cut off because the pattern's dot does not match one; a second line of
    // output would therefore fail too.
    expectProbabilityLine(out.substr(0, out.size() - 1), example);
    expectNothingLeft();
}

// The other cases use a quick stand-in for brelo that checks it was given a
// full input file in a directory other than the caller's.
class ClassifyWithStandIn : public Classify {
protected:
    void SetUp() override {
        Classify::SetUp();
        standIn = dir + "/stand-in-brelo";
        // Separate exit statuses tell the two failures apart: 7 for running in the caller's
        // directory, 8 for an input without 196608 words, which is 256 * 256 * 3. The fixed result
        // makes the expected lines exact.
        std::ofstream(standIn) << "#!/bin/sh\n"
                                  "[ \"$(pwd)\" != '" + dir + "/cwd' ] || exit 7\n"
                                  "[ \"$(wc -w < \"$1\")\" -eq 196608 ] || exit 8\n"
                                  "printf '0.25 0.5 0.25' > dense.out\n";
        ::chmod(standIn.c_str(), 0755);
    }
    std::string standIn;
};

TEST_F(ClassifyWithStandIn, PrintsOneLineAnImageInOrder) {
    // A leading dash and spaces show that the name survives as one argument and is not read as an
    // option.
    std::string copy = dir + "/cwd/-copy of hills.png";
    ASSERT_EQ(std::system(("cp '" + example + "' '" + copy + "'").c_str()), 0);
    // Gives one option its value as a separate word and the other after an equals sign, so both
    // forms are covered.
    ASSERT_EQ(run("--fit crop --background=000000 -- '" + example + "' '-copy of hills.png'", standIn), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(out, example + ": 0.25 0.5 0.25\n-copy of hills.png: 0.25 0.5 0.25\n");
    expectNothingLeft();
}

TEST_F(ClassifyWithStandIn, NamesEachFailureAndGoesOn) {
    std::ofstream(dir + "/cwd/notes.png") << "not an image";
    // Both failing images come first, so the example's line shows that the script went on past
    // them.
    ASSERT_EQ(run("missing.png notes.png '" + example + "'", standIn), 2);
    EXPECT_EQ(out, example + ": 0.25 0.5 0.25\n");
    EXPECT_EQ(err,
              "Error: could not classify missing.png: cannot open missing.png: No such file or directory.\n"
              "Error: could not classify notes.png: notes.png is not a PNG, JPEG, BMP, GIF or PNM image.\n");
    expectNothingLeft();
}

TEST_F(ClassifyWithStandIn, RejectsAResultThatIsNotThreeNumbers) {
    std::ofstream(standIn) << "#!/bin/sh\nprintf '0.5 0.5' > dense.out\n";
    EXPECT_EQ(run("'" + example + "'", standIn), 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "Error: could not classify " + example + ": brelo's dense.out does not hold three probabilities.\n");
    expectNothingLeft();
}

// Several images at once: the one started first finishes last, yet every
// line comes out in the order the images were given, each brelo on one
// thread; a single image gets all CPUs.
TEST_F(ClassifyWithStandIn, ParallelJobsPrintInTheOrderGiven) {
    // A red picture, whose data file starts "1 -1 -1 ", is quick; any other
    // waits until two quick ones have finished.
    std::ofstream(dir + "/cwd/red.ppm", std::ios::binary) << std::string("P6\n2 2\n255\n") +
                                                                 std::string("\xff\x00\x00\xff\x00\x00\xff\x00\x00\xff\x00\x00", 12);
    ASSERT_EQ(std::system(("cp '" + dir + "/cwd/red.ppm' '" + dir + "/cwd/red copy.ppm'").c_str()), 0);
    std::ofstream(dir + "/cwd/notes.png") << "not an image";
    // The first 8 characters of the input tell a red picture from the example. Each quick run
    // leaves a file named after its process id, so two runs leave two files. The slow run polls
    // for them at most 200 times, 0.05 s apart, about 10 s, and creates overtaken only if both
    // appeared; without the bound, jobs run one after another would hang the test.
    std::ofstream(standIn) << "#!/bin/sh\n"
                              "[ \"$(wc -w < \"$1\")\" -eq 196608 ] || exit 8\n"
                              "echo \"$BRELO_THREADS\" >> '" + dir + "/threads'\n"
                              "case \"$(head -c 8 \"$1\")\" in\n"
                              "  '1 -1 -1 ') touch '" + dir + "/quick-'$$ ;;\n"
                              "  *) i=0\n"
                              "     while [ $(ls '" + dir + "' | grep -c quick-) -lt 2 ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
                              "     [ $i -lt 200 ] && touch '" + dir + "/overtaken' ;;\n"
                              "esac\n"
                              "printf '0.25 0.5 0.25' > dense.out\n";
    // The slow example takes one of the three jobs and is given first, leaving the others for the
    // red pictures it waits for.
    ASSERT_EQ(run("-j 3 '" + example + "' notes.png red.ppm 'red copy.ppm'", standIn), 2);
    EXPECT_EQ(out, example + ": 0.25 0.5 0.25\nred.ppm: 0.25 0.5 0.25\nred copy.ppm: 0.25 0.5 0.25\n");
    EXPECT_EQ(err, "Error: could not classify notes.png: notes.png is not a PNG, JPEG, BMP, GIF or PNM image.\n");
    EXPECT_EQ(::access((dir + "/overtaken").c_str(), F_OK), 0) << "the images did not run at the same time";
    // Three lines for four images: notes.png is refused before the network program is started. All
    // lines are equal, so the order in which the jobs append does not matter.
    EXPECT_EQ(slurp(dir + "/threads"), "1\n1\n1\n");
    expectNothingLeft();

    ASSERT_EQ(run("red.ppm", standIn), 0) << err;
    EXPECT_EQ(slurp(dir + "/threads"), "1\n1\n1\nauto\n");
    // Just outside both ends of the range, a number with trailing text, and an empty value, which
    // the quotes below keep as an argument of its own.
    for (const char* jobs : {"0", "1025", "2x", ""}) {
        EXPECT_EQ(run(std::string("-j '") + jobs + "' red.ppm", standIn), 1) << jobs;
        EXPECT_EQ(err, std::string("Error: -j needs a number of images to classify at once, 1 to 1024, not \"") +
                           jobs + "\".\n");
    }
}

// The README's recipe for many machines, with this machine as the only one.
TEST_F(ClassifyWithStandIn, GnuParallelRecipeRunsOnThisMachine) {
    ASSERT_EQ(std::system("command -v parallel >/dev/null"), 0) << "GNU parallel is missing (scripts/packages.txt)";
    ASSERT_EQ(std::system(("cp '" + example + "' '" + dir + "/cwd/a b.png'").c_str()), 0);
    std::ofstream(dir + "/cwd/notes.png") << "not an image";
    // The -S : option names this machine as the only host, --workdir . keeps the relative image
    // names valid, and --keep-order makes the output order predictable. TMPDIR is not set here, so
    // there is no check for leftovers.
    const std::string command = "cd '" + dir + "/cwd' && BRELO='" + standIn + "' BRELO_PREP='" +
                                BRELO_PREP_EXECUTABLE + "' parallel --will-cite -S : --keep-order --workdir . " +
                                "BRELO_THREADS=1 '" + BRELO_SOURCE_DIR + "/scripts/classify' {} ::: 'a b.png' " +
                                "notes.png 'a b.png' >'" + dir + "/stdout' 2>'" + dir + "/stderr'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // The script itself ends with 2 for notes.png, but parallel's status is the number of failed
    // jobs, here 1.
    EXPECT_EQ(WEXITSTATUS(status), 1) << "parallel counts the failed images";
    EXPECT_EQ(slurp(dir + "/stdout"), "a b.png: 0.25 0.5 0.25\na b.png: 0.25 0.5 0.25\n");
    EXPECT_EQ(slurp(dir + "/stderr"),
              "Error: could not classify notes.png: notes.png is not a PNG, JPEG, BMP, GIF or PNM image.\n");
}

TEST_F(Classify, ReportsABrokenOrMissingNetworkProgram) {
    // /bin/false starts but fails, which counts against the image and gives 2; a program that
    // cannot be run at all, as below, ends the script with 1.
    EXPECT_EQ(run("'" + example + "'", "/bin/false"), 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "Error: could not classify " + example + ": brelo failed with status 1\n");
    expectNothingLeft();

    EXPECT_EQ(run("'" + example + "'", dir + "/no-brelo"), 1);
    // rfind with position 0 can only match at the very start, so this tests for a prefix.
    EXPECT_EQ(err.rfind("Error: cannot run " + dir + "/no-brelo", 0), 0u) << err;

    EXPECT_EQ(run(""), 1);
    EXPECT_NE(err.find("Usage: "), std::string::npos);
    EXPECT_EQ(run("--size 3 '" + example + "'"), 1);
    EXPECT_EQ(err.rfind("Error: unknown option --size", 0), 0u) << err;
}

}  // namespace
