// scripts/classify: one line of probabilities an image, failures named one
// by one, the caller's dense.out and the temporary directory left alone.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "terminal_status.h"

namespace {

class Classify : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/classify_script_test.XXXXXX";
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
    // On a terminal, standard error goes to a pseudo-terminal (script(1)),
    // whose output lands in terminal.
    int run(const std::string& arguments, const std::string& brelo = BRELO_EXECUTABLE,
            const std::string& prep = BRELO_PREP_EXECUTABLE, bool onTerminal = false) {
        std::string command = "cd '" + dir + "/cwd' && TMPDIR='" + dir + "/tmp' BRELO='" + brelo + "' BRELO_PREP='" +
                              prep + "' '" + BRELO_SOURCE_DIR + "/scripts/classify' " + arguments + " >'" + dir +
                              "/stdout'";
        if (onTerminal) {
            std::ofstream(dir + "/command") << terminalSetup << "\nexec </dev/null\n" << command << "\n";
            command = "script -qec \"sh '" + dir + "/command'\" /dev/null </dev/null >'" + dir + "/terminal' 2>&1";
        } else {
            command += " 2>'" + dir + "/stderr'";
        }
        int status = std::system(command.c_str());
        out = slurp(dir + "/stdout");
        err = onTerminal ? "" : slurp(dir + "/stderr");
        terminal = onTerminal ? slurp(dir + "/terminal") : "";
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

    // "IMAGE: P1 P2 P3" with three probabilities adding up to 1, each in %g
    // notation: digits, a point, a negative exponent.
    static void expectProbabilityLine(const std::string& line, const std::string& image) {
        ASSERT_EQ(line.rfind(image + ": ", 0), 0u) << line;
        std::istringstream numbers(line.substr(image.size() + 2));
        std::string word;
        double sum = 0;
        int count = 0;
        while (numbers >> word) {
            ++count;
            ASSERT_EQ(word.find_first_not_of("0123456789.e-"), std::string::npos) << line;
            size_t used = 0;
            const double p = std::stod(word, &used);
            ASSERT_EQ(used, word.size()) << line;
            EXPECT_GE(p, 0);
            EXPECT_LE(p, 1);
            sum += p;
        }
        EXPECT_EQ(count, 3) << line;
        EXPECT_EQ(line.find("  "), std::string::npos) << "single spaces: " << line;
        EXPECT_NEAR(sum, 1.0, 1e-5);
    }

    std::string dir, out, err, terminal;
    std::string terminalSetup;  // commands run on the terminal first
};

const std::string example = std::string(BRELO_SOURCE_DIR) + "/examples/hills.png";

// The network itself, once, on the shipped example.
TEST_F(Classify, ClassifiesTheExampleImage) {
    ASSERT_EQ(run("'" + example + "'"), 0) << err;
    EXPECT_EQ(err, "");
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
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
        std::ofstream(standIn) << "#!/bin/sh\n"
                                  "[ \"$(pwd)\" != '" +
                                      dir +
                                      "/cwd' ] || exit 7\n"
                                      "[ \"$(wc -w < \"$1\")\" -eq 196608 ] || exit 8\n"
                                      "printf '0.25 0.5 0.25' > dense.out\n";
        ::chmod(standIn.c_str(), 0755);
    }
    std::string standIn;
};

TEST_F(ClassifyWithStandIn, PrintsOneLineAnImageInOrder) {
    std::string copy = dir + "/cwd/-copy of hills.png";
    ASSERT_EQ(std::system(("cp '" + example + "' '" + copy + "'").c_str()), 0);
    ASSERT_EQ(run("--fit crop --background=000000 -- '" + example + "' '-copy of hills.png'", standIn), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(out, example + ": 0.25 0.5 0.25\n-copy of hills.png: 0.25 0.5 0.25\n");
    expectNothingLeft();
}

TEST_F(ClassifyWithStandIn, NamesEachFailureAndGoesOn) {
    std::ofstream(dir + "/cwd/notes.png") << "not an image";
    ASSERT_EQ(run("missing.png notes.png '" + example + "'", standIn), 2);
    EXPECT_EQ(out, example + ": 0.25 0.5 0.25\n");
    EXPECT_EQ(
        err,
        "Error: cannot open missing.png: No such file or directory.\n"
        "Error: notes.png is not a PNG, JPEG, BMP, GIF, PNM, WebP or TIFF image.\n");
    expectNothingLeft();
}

// A --fit or --background that brelo-prep refuses is a bad command line:
// one line and exit status 1 before any image, as for a bad -j.
TEST_F(ClassifyWithStandIn, RefusesABadFitOrBackgroundOnceBeforeAnyImage) {
    const struct {
        const char* options;
        const char* error;
    } cases[] = {
        {"--fit square", "Error: --fit takes stretch or crop, not 'square'"},
        {"--fit=Crop", "Error: --fit takes stretch or crop, not 'Crop'"},
        {"--fit crop --background red",
         "Error: --background takes six hexadecimal digits (such as ffffff), white or black, not 'red'"},
        {"--background=#12345 --fit crop",
         "Error: --background takes six hexadecimal digits (such as ffffff), white or black, not '#12345'"},
        {"--background --help", "Error: --background takes six hexadecimal digits"},
    };
    std::ofstream(dir + "/cwd/notes.png") << "not an image";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(run(std::string(c.options) + " missing.png notes.png '" + example + "'", standIn), 1);
        EXPECT_EQ(err.rfind(c.error, 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(out, "");
    }
    EXPECT_EQ(run("--fit=crop --background white '" + example + "'", standIn), 0) << err;
    EXPECT_EQ(out, example + ": 0.25 0.5 0.25\n");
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
    std::ofstream(dir + "/cwd/red.ppm", std::ios::binary)
        << std::string("P6\n2 2\n255\n") + std::string("\xff\x00\x00\xff\x00\x00\xff\x00\x00\xff\x00\x00", 12);
    ASSERT_EQ(std::system(("cp '" + dir + "/cwd/red.ppm' '" + dir + "/cwd/red copy.ppm'").c_str()), 0);
    std::ofstream(dir + "/cwd/notes.png") << "not an image";
    std::ofstream(standIn) << "#!/bin/sh\n"
                              "[ \"$(wc -w < \"$1\")\" -eq 196608 ] || exit 8\n"
                              "echo \"$BRELO_THREADS\" >> '" +
                                  dir +
                                  "/threads'\n"
                                  "case \"$(head -c 8 \"$1\")\" in\n"
                                  "  '1 -1 -1 ') touch '" +
                                  dir +
                                  "/quick-'$$ ;;\n"
                                  "  *) i=0\n"
                                  "     while [ $(ls '" +
                                  dir +
                                  "' | grep -c quick-) -lt 2 ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
                                  "     [ $i -lt 200 ] && touch '" +
                                  dir +
                                  "/overtaken' ;;\n"
                                  "esac\n"
                                  "printf '0.25 0.5 0.25' > dense.out\n";
    ASSERT_EQ(run("-j 3 '" + example + "' notes.png red.ppm 'red copy.ppm'", standIn), 2);
    EXPECT_EQ(out, example + ": 0.25 0.5 0.25\nred.ppm: 0.25 0.5 0.25\nred copy.ppm: 0.25 0.5 0.25\n");
    EXPECT_EQ(
        err, "Error: notes.png is not a PNG, JPEG, BMP, GIF, PNM, WebP or TIFF image.\n");
    EXPECT_EQ(::access((dir + "/overtaken").c_str(), F_OK), 0) << "the images did not run at the same time";
    EXPECT_EQ(slurp(dir + "/threads"), "1\n1\n1\n");
    expectNothingLeft();

    ASSERT_EQ(run("red.ppm", standIn), 0) << err;
    EXPECT_EQ(slurp(dir + "/threads"), "1\n1\n1\nauto\n");
    for (const char* jobs : {"0", "1025", "2x", ""}) {
        EXPECT_EQ(run(std::string("-j '") + jobs + "' red.ppm", standIn), 1) << jobs;
        EXPECT_EQ(err, std::string("Error: -j needs a number of images to classify at once, 1 to 1024, not \"") + jobs +
                           "\".\n");
    }
}

// docs/classifying.md's recipe for many machines, with this machine as the only one.
TEST_F(ClassifyWithStandIn, GnuParallelRecipeRunsOnThisMachine) {
    ASSERT_EQ(std::system("command -v parallel >/dev/null"), 0) << "GNU parallel is missing (scripts/packages.txt)";
    ASSERT_EQ(std::system(("cp '" + example + "' '" + dir + "/cwd/a b.png'").c_str()), 0);
    std::ofstream(dir + "/cwd/notes.png") << "not an image";
    const std::string command = "cd '" + dir + "/cwd' && BRELO='" + standIn + "' BRELO_PREP='" + BRELO_PREP_EXECUTABLE +
                                "' parallel --will-cite -S : --keep-order --workdir . " + "BRELO_THREADS=1 '" +
                                BRELO_SOURCE_DIR + "/scripts/classify' {} ::: 'a b.png' " + "notes.png 'a b.png' >'" +
                                dir + "/stdout' 2>'" + dir + "/stderr'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "parallel counts the failed images";
    EXPECT_EQ(slurp(dir + "/stdout"), "a b.png: 0.25 0.5 0.25\na b.png: 0.25 0.5 0.25\n");
    EXPECT_EQ(
        slurp(dir + "/stderr"),
        "Error: notes.png is not a PNG, JPEG, BMP, GIF, PNM, WebP or TIFF image.\n");
}

// Three stand-in results told apart by the image: red, green, anything else.
class ClassifyByColour : public ClassifyWithStandIn {
protected:
    void SetUp() override {
        ClassifyWithStandIn::SetUp();
        const std::string pixel[2] = {std::string("\xff\x00\x00", 3), std::string("\x00\xff\x00", 3)};
        const char* name[2] = {"red.ppm", "green.ppm"};
        for (int i = 0; i < 2; ++i) {
            std::string image = "P6\n2 2\n255\n";
            for (int k = 0; k < 4; ++k) image += pixel[i];
            std::ofstream(dir + "/cwd/" + name[i], std::ios::binary) << image;
        }
        std::ofstream(standIn) << "#!/bin/sh\n"
                                  "case \"$(head -c 8 \"$1\")\" in\n"
                                  "  '1 -1 -1 ') printf '0.2 3e-05 0.79997' ;;\n"
                                  "  '-1 1 -1 ') printf '0.4 0.4 0.2' ;;\n"
                                  "  *) printf '0.25 0.5 0.25' ;;\n"
                                  "esac > dense.out\n";
    }
};

// The largest probability names the class, an exponent and a tie (the first
// wins) included; names may hold blanks, and a CR LF file reads the same.
TEST_F(ClassifyByColour, LabelsNameTheLikeliestClass) {
    for (const char* labels : {"sky\ngrass\nopen sea\n", "sky\r\ngrass\r\nopen sea"}) {
        std::ofstream(dir + "/labels.txt", std::ios::binary) << labels;
        ASSERT_EQ(run("-j 2 --labels '" + dir + "/labels.txt' red.ppm green.ppm '" + example + "'", standIn), 0) << err;
        EXPECT_EQ(err, "");
        EXPECT_EQ(out, "red.ppm: open sea 0.2 3e-05 0.79997\ngreen.ppm: sky 0.4 0.4 0.2\n" + example +
                           ": grass 0.25 0.5 0.25\n");
    }
    expectNothingLeft();
}

// A labels file that is not three names stops the run before any image is
// converted, with one line.
TEST_F(ClassifyByColour, RefusesLabelsThatAreNotThreeNames) {
    const std::string prep = dir + "/stand-in-prep";
    std::ofstream(prep) << "#!/bin/sh\ntouch '" + dir + "/converted'\nexit 3\n";
    ::chmod(prep.c_str(), 0755);
    const struct {
        const char* contents;
        std::string error;
    } cases[] = {
        {"sky\ngrass\n", "holds 2 lines, it needs three class names, one a line."},
        {"sky\ngrass\nsea\nland\n", "holds 4 lines, it needs three class names, one a line."},
        {"sky\ngrass\nsea\n\n", "holds 4 lines, it needs three class names, one a line."},
        {"", "holds 0 lines, it needs three class names, one a line."},
        {"sky\n \nsea\n", "has an empty class name."},
    };
    const std::string labels = dir + "/labels.txt";
    for (const auto& c : cases) {
        std::ofstream(labels, std::ios::binary) << c.contents;
        EXPECT_EQ(run("--labels '" + labels + "' red.ppm", standIn, prep), 1) << c.contents;
        EXPECT_EQ(err, "Error: the labels file \"" + labels + "\" " + c.error + "\n");
        EXPECT_EQ(out, "");
    }
    EXPECT_EQ(run("--labels '" + dir + "/none.txt' red.ppm", standIn, prep), 1);
    EXPECT_EQ(err, "Error: cannot read the labels file \"" + dir + "/none.txt\".\n");
    EXPECT_EQ(run("red.ppm --labels", standIn, prep), 2) << "after the images, an option is an image name";
    EXPECT_EQ(run("--labels", standIn, prep), 1);
    EXPECT_EQ(err, "Error: option --labels needs a value.\n");
    EXPECT_EQ(::access((dir + "/converted").c_str(), F_OK), 0) << "the stand-in converter never ran";
    ::unlink((dir + "/converted").c_str());
    std::ofstream(labels) << "a\nb\nc\n";
    EXPECT_EQ(run("--labels '" + labels + "' red.ppm", standIn, prep), 2);
    EXPECT_EQ(::access((dir + "/converted").c_str(), F_OK), 0);
    expectNothingLeft();
}

// On a terminal, standard error shows "[DONE/COUNT] IMAGE" as images finish,
// each rewriting the last, cleared around every other line and in the end;
// elsewhere nothing extra.
TEST_F(ClassifyByColour, ShowsProgressOnlyOnATerminal) {
    ASSERT_EQ(std::system("command -v script >/dev/null"), 0) << "script(1) is missing (bsdutils)";
    const std::vector<std::string> images = {"red.ppm", "green.ppm", example, "missing.png"};
    const std::string lines = "red.ppm: 0.2 3e-05 0.79997\ngreen.ppm: 0.4 0.4 0.2\n" + example + ": 0.25 0.5 0.25\n";
    const std::string error =
        "Error: cannot open missing.png: No such file or directory.";
    const std::string& clear = clearedLine;
    for (const char* jobs : {"1", "3"}) {
        ASSERT_EQ(run(std::string("-j ") + jobs + " red.ppm green.ppm '" + example + "' missing.png", standIn,
                      BRELO_PREP_EXECUTABLE, true),
                  2)
            << terminal;
        EXPECT_EQ(out, lines);
        int last = 0;
        for (const shownStatus& status : statusesAround(terminal, error, 4)) {
            EXPECT_GE(status.done, last) << terminal;
            last = status.done;
            EXPECT_NE(std::find(images.begin(), images.end(), status.image), images.end()) << status.image;
            if (jobs[0] == '1') {
                EXPECT_EQ(status.image, images[status.done - 1]) << "one at a time, in order";
            }
        }
        EXPECT_EQ(last, 4) << terminal;
    }

    // A narrow terminal: a path too long for the line loses its start.
    terminalSetup = "stty cols 24";
    ASSERT_EQ(run("-j 3 '" + example + "' '" + example + "'", standIn, BRELO_PREP_EXECUTABLE, true), 0) << terminal;
    EXPECT_NE(terminal.find("[2/2] ..." + example.substr(example.size() - 14) + clear), std::string::npos) << terminal;
    for (size_t from = 0, to; (to = terminal.find(clear, from)) != std::string::npos; from = to + clear.size())
        EXPECT_LE(to - from, 23u) << terminal;

    ASSERT_EQ(run("-j 3 red.ppm green.ppm '" + example + "' missing.png", standIn), 2);
    EXPECT_EQ(out, lines);
    EXPECT_EQ(err, error + "\n");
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
