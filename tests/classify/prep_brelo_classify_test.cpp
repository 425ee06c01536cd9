// brelo-classify, the converter and the classifier in one process: every
// kind of picture gets the network input brelo-prep writes, bit for bit, and
// the probabilities brelo gives on it; results in order, failures named one
// by one, every name on one line, results that cannot be written reported,
// a stream read by one image only, and whole pictures sharing one budget.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "brelo/classifier.h"
#include "brelo/prepare.h"
#include "brelo_process.h"
#include "core/tensor"
#include "costly_pictures.h"
#include "decode_budget.h"
#include "image_classification.h"
#include "result_formats.h"
#include "sample_pictures.h"
#include "terminal_status.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string inQuotes(const std::string& word) { return "'" + word + "'"; }

class BreloClassify : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/brelo_classify_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf " + inQuotes(dir)).c_str()); }

    // Runs command in dir; returns the exit status, output in out and err.
    // output: where standard output goes instead of out, as the shell says it.
    int run(const std::string& command, const std::string& output = "") {
        const std::string line = "cd " + inQuotes(dir) + " && " + command + " " +
                                 (output.empty() ? ">" + inQuotes(dir + "/stdout") : output) + " 2>" +
                                 inQuotes(dir + "/stderr");
        std::remove((dir + "/stdout").c_str());
        const int status = std::system(line.c_str());
        out = slurp(dir + "/stdout");
        err = slurp(dir + "/stderr");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int classify(const std::string& arguments, const std::string& output = "") {
        return run(inQuotes(BRELO_CLASSIFY_EXECUTABLE) + " " + arguments, output);
    }

    // What brelo-prep and brelo make of the image: the input values and
    // dense.out, or brelo-prep's reason for refusing it.
    bool prepAndBrelo(const std::string& image, const std::string& options, std::vector<float>& values,
                      std::string& dense) {
        if (run(inQuotes(BRELO_PREP_EXECUTABLE) + " " + options + " -- " + inQuotes(image) + " input.txt") != 0) {
            dense = err.substr(0, err.find('\n'));
            return false;
        }
        vetra::tensor<float> input({1, 256, 256, 3}, "", vetra::INIT_NONE);
        EXPECT_TRUE(input.read(dir + "/input.txt"));
        values.assign(input.data(), input.data() + input.length());
        EXPECT_EQ(run(inQuotes(BRELO_EXECUTABLE) + " input.txt"), 0) << image << ": " << err;
        dense = slurp(dir + "/dense.out");
        return true;
    }

    std::string dir, out, err;
};

const std::string example = std::string(BRELO_SOURCE_DIR) + "/examples/hills.png";

brelo::prepareOptions libraryOptions(prep::fitMode fit, prep::valueScale scale, prep::rgbColour background) {
    brelo::prepareOptions options;
    options.fit = fit == prep::fitMode::crop ? brelo::fitMode::crop : brelo::fitMode::stretch;
    options.scale = scale == prep::valueScale::byte   ? brelo::valueScale::byte
                    : scale == prep::valueScale::unit ? brelo::valueScale::unit
                                                      : brelo::valueScale::signedUnit;
    options.background[0] = background.red;
    options.background[1] = background.green;
    options.background[2] = background.blue;
    return options;
}

TEST_F(BreloClassify, EveryImageGetsTheBitsOfBreloPrepAndBrelo) {
    ASSERT_TRUE(prep::writeSamplePictures(dir, 97, 61));
    std::vector<std::string> images;
    // Under the sanitizers a classification takes seconds: a few pictures there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const size_t every = 9;
#else
    const size_t every = 1;
#endif
    for (size_t i = 0; i < prep::samplePictures().size(); i += every)
        images.push_back(dir + "/" + prep::samplePictures()[i].name);
    images.push_back(example);
    brelo::classifier network;
    const struct {
        std::string options;
        prep::fitMode fit;
        prep::valueScale scale;
        prep::rgbColour background;
        size_t images;  // the first so many
    } settings[] = {
        {"", prep::fitMode::stretch, prep::valueScale::signedUnit, {255, 255, 255}, images.size()},
        {"--fit crop --background 204080",
         prep::fitMode::crop,
         prep::valueScale::signedUnit,
         {0x20, 0x40, 0x80},
         std::min<size_t>(8, images.size())},
        {"--scale 0..255",
         prep::fitMode::stretch,
         prep::valueScale::byte,
         {255, 255, 255},
         std::min<size_t>(4, images.size())},
        {"--scale=0..1 --fit=crop",
         prep::fitMode::crop,
         prep::valueScale::unit,
         {255, 255, 255},
         std::min<size_t>(4, images.size())},
    };
    for (const auto& s : settings) {
        std::string expected, refused, arguments = "-j 2 " + s.options + " --";
        for (size_t i = 0; i < s.images; ++i) {
            const std::string& image = images[i];
            std::vector<float> written, inProcess;
            std::string dense, reason;
            arguments += " " + inQuotes(image);
            if (!prepAndBrelo(image, s.options, written, dense)) {
                // The picture with too many scans.
                EXPECT_FALSE(classify::imageValues(image, s.fit, s.scale, s.background, inProcess, reason));
                EXPECT_EQ("Error: " + reason, dense);
                refused += dense + "\n";
                continue;
            }
            ASSERT_TRUE(classify::imageValues(image, s.fit, s.scale, s.background, inProcess, reason)) << reason;
            ASSERT_EQ(inProcess.size(), written.size());
            EXPECT_EQ(std::memcmp(inProcess.data(), written.data(), written.size() * sizeof(float)), 0)
                << image << " " << s.options << ": the input differs from brelo-prep's";
            // The library's call on the file's bytes gives them too.
            const std::string bytes = slurp(image);
            const brelo::preparedImage fromBytes =
                brelo::prepare(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                               libraryOptions(s.fit, s.scale, s.background));
            ASSERT_TRUE(fromBytes.ok()) << fromBytes.error;
            EXPECT_EQ(fromBytes.values, written) << image << " " << s.options;
            const brelo::classification got = network.classify(inProcess);
            ASSERT_TRUE(got.ok()) << got.error;
            char printed[128];
            std::snprintf(printed, sizeof printed, "%g %g %g", double(got.probabilities[0]),
                          double(got.probabilities[1]), double(got.probabilities[2]));
            EXPECT_EQ(printed, dense) << image << " " << s.options;
            expected += image + ": " + dense + "\n";
        }
        EXPECT_EQ(classify(arguments), refused.empty() ? 0 : 2);
        EXPECT_EQ(err, refused);
        EXPECT_EQ(out, expected) << s.options;
    }
}

TEST_F(BreloClassify, PrepareRefusesWhatBreloPrepRefuses) {
    const std::string png = slurp(example);
    std::ofstream(dir + "/text.png") << "not a picture\n";
    std::ofstream(dir + "/half.png", std::ios::binary) << png.substr(0, png.size() / 2);
    const struct {
        std::string image;
        int prepStatus;
        brelo::prepareStatus status;
    } cases[] = {
        {dir + "/none.png", 2, brelo::prepareStatus::unreadable},
        {dir, 2, brelo::prepareStatus::unreadable},
        {dir + "/text.png", 3, brelo::prepareStatus::undecodable},
        {dir + "/half.png", 3, brelo::prepareStatus::undecodable},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(run(inQuotes(BRELO_PREP_EXECUTABLE) + " " + inQuotes(c.image) + " out.txt"), c.prepStatus) << c.image;
        const brelo::preparedImage fromPath = brelo::prepare(c.image);
        EXPECT_EQ(fromPath.status, c.status) << c.image;
        EXPECT_EQ("Error: " + fromPath.error + "\n", err) << c.image;
        EXPECT_TRUE(fromPath.values.empty());
        if (c.status == brelo::prepareStatus::undecodable) {
            const std::string bytes = slurp(c.image);
            const brelo::preparedImage fromBytes =
                brelo::prepare(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
            EXPECT_EQ(fromBytes.status, c.status) << c.image;
            // brelo-prep's sentence, about "the picture".
            std::string expected = fromPath.error;
            expected.replace(0, c.image.size(), "the picture");
            EXPECT_EQ(fromBytes.error, expected);
        }
    }
}

// Whether line is "IMAGE: P1 P2 P3" for this image; p gets the numbers.
bool probabilityLine(const std::string& line, const std::string& image, double p[3]) {
    if (line.compare(0, image.size() + 2, image + ": ") != 0) return false;
    std::istringstream numbers(line.substr(image.size() + 2));
    std::string rest;
    return bool(numbers >> p[0] >> p[1] >> p[2]) && !(numbers >> rest);
}

TEST_F(BreloClassify, NamesEachFailureInOrderAndGoesOn) {
    std::ofstream(dir + "/notes.png") << "not an image";
    for (const char* jobs : {"1", "3"}) {
        ASSERT_EQ(classify(std::string("-j") + jobs + " missing.png " + inQuotes(example) + " notes.png " +
                           inQuotes(example)),
                  2);
        const size_t first = out.find('\n');
        double p[3];
        EXPECT_TRUE(first != std::string::npos && probabilityLine(out.substr(0, first), example, p)) << out;
        EXPECT_EQ(out.substr(first + 1), out.substr(0, first + 1)) << "the same image twice, the same line";
        EXPECT_EQ(err,
                  "Error: cannot open missing.png: No such file or directory.\n"
                  "Error: notes.png is not a PNG, JPEG, BMP, GIF, PNM, WebP or TIFF image.\n");
    }
}

// Address space for a few of sixteen classifiers at once (each holds about
// 30 MiB on its memory plan): each image that cannot have its memory gets its
// one line, the others their results, and nothing ends the process, however
// the allocations fail between the decoder, the classifier and the worker.
TEST_F(BreloClassify, EachImageStarvedOfMemoryGetsOneLine) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve terabytes of address space";
#endif
    const int images = 16;
    std::string arguments = "-j " + std::to_string(images);
    for (int i = 0; i < images; ++i) arguments += " " + inQuotes(example);
    const std::string unclassified = "Error: could not classify " + example + ": out of memory";
    const std::string undecoded = "Error: " + example + " is too large to decode: out of memory.";
    int starvedRuns = 0;
    // Where the allocations fail moves with the threads' timing: several
    // limits around the point where some images fit and some do not.
    for (int limit = 250000; limit <= 350000; limit += 10000) {
        const int status =
            run("ulimit -v " + std::to_string(limit) + " && " + inQuotes(BRELO_CLASSIFY_EXECUTABLE) + " " + arguments);
        std::istringstream results(out), failures(err);
        int classified = 0, starved = 0;
        double p[3];
        for (std::string line; std::getline(results, line);) {
            EXPECT_TRUE(probabilityLine(line, example, p)) << limit << ": " << line;
            ++classified;
        }
        for (std::string line; std::getline(failures, line);) {
            EXPECT_TRUE(line.substr(0, unclassified.size()) == unclassified || line == undecoded)
                << limit << ": " << line;
            ++starved;
        }
        EXPECT_EQ(classified + starved, images) << limit << ": " << err;
        EXPECT_EQ(status, starved == 0 ? 0 : 2) << limit;
        starvedRuns += starved > 0;
    }
    if (starvedRuns == 0) GTEST_SKIP() << "every image fitted under every limit; nothing was starved";
}

// On a terminal, standard error shows "[DONE/COUNT] IMAGE" as images finish,
// each rewriting the last, cleared around every other line and in the end;
// a name that holds a line feed is quoted there too.
TEST_F(BreloClassify, ShowsProgressOnATerminal) {
    ASSERT_EQ(std::system("command -v script >/dev/null"), 0) << "script(1) is missing (bsdutils)";
    ASSERT_EQ(run("cp " + inQuotes(example) + " \"$(printf 'new\\nline.png')\""), 0);
    const std::string quoted = "\"new\\nline.png\"";
    std::ofstream(dir + "/command") << "exec </dev/null\n"
                                    << inQuotes(BRELO_CLASSIFY_EXECUTABLE) << " -j 2 " << inQuotes(example)
                                    << " missing.png \"$(printf 'new\\nline.png')\" >lines\n";
    ASSERT_EQ(run("script -qec \"sh command\" /dev/null </dev/null"), 2);
    std::string screen = slurp(dir + "/lines");
    EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 2) << screen;
    EXPECT_NE(screen.find("\n" + quoted + ": "), std::string::npos) << screen;
    screen = out;  // script's, the terminal
    const std::string error = "Error: cannot open missing.png: No such file or directory.";
    int last = 0;
    for (const shownStatus& status : statusesAround(screen, error, 3)) {
        EXPECT_GE(status.done, last) << screen;
        last = status.done;
        EXPECT_TRUE(status.image == example || status.image == "missing.png" || status.image == quoted) << status.image;
    }
    EXPECT_EQ(last, 3) << screen;
}

TEST_F(BreloClassify, LabelsNameTheLikeliestClass) {
    std::ofstream(dir + "/labels.txt") << "sky\r\nmeadow\nsea";
    ASSERT_EQ(classify(inQuotes(example)), 0) << err;
    double p[3];
    ASSERT_TRUE(!out.empty() && out.back() == '\n' && probabilityLine(out.substr(0, out.size() - 1), example, p))
        << out;
    const char* names[3] = {"sky", "meadow", "sea"};
    const int best = p[1] > p[0] && p[1] >= p[2] ? 1 : p[2] > p[0] && p[2] > p[1] ? 2 : 0;
    const std::string plain = out;
    ASSERT_EQ(classify("--labels=labels.txt " + inQuotes(example)), 0) << err;
    EXPECT_EQ(out, example + ": " + names[best] + plain.substr(example.size() + 1));
}

TEST_F(BreloClassify, RefusesABadCommandLineBeforeAnyImage) {
    std::ofstream(dir + "/two.txt") << "sky\nsea\n";
    std::ofstream(dir + "/blank.txt") << "sky\n \nsea\n";
    const std::string usage = "Usage: brelo-classify [-j N] [--labels FILE]";
    const struct {
        std::string arguments;
        int status;
        std::string err;  // its start
    } cases[] = {
        {"", 1, usage},
        {"-j 0 x.png", 1, "Error: -j needs a number of images to classify at once, 1 to 1024, not \"0\".\n"},
        {"-j1025 x.png", 1, "Error: -j needs a number of images to classify at once, 1 to 1024, not \"1025\".\n"},
        {"--jobs=2x x.png", 1, "Error: -j needs a number of images to classify at once, 1 to 1024, not \"2x\".\n"},
        {"-j", 1, "Error: option -j needs a value.\n"},
        {"--labels", 1, "Error: option --labels needs a value.\n"},
        {"--size 3 x.png", 1, "Error: unknown option --size (see brelo-classify --help).\n"},
        {"--labels none.txt x.png", 1, "Error: cannot read the labels file \"none.txt\".\n"},
        {"--labels two.txt x.png", 1,
         "Error: the labels file \"two.txt\" holds 2 lines, it needs three class names, one a line.\n"},
        {"--labels blank.txt x.png", 1, "Error: the labels file \"blank.txt\" has an empty class name.\n"},
        {"--fit wide x.png", 1, "Error: --fit takes stretch or crop, not 'wide'"},
        {"--scale 0..2 x.png", 1,
         "Error: --scale takes -1..1, 0..1 or 0..255, not '0..2' (see brelo-classify --help).\n"},
        {"--scale", 1, "Error: option --scale needs a value.\n"},
        {"--model", 1, "Error: option --model needs a value.\n"},
        {"x.png --labels", 2, "Error: cannot open x.png"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify(c.arguments), c.status) << c.arguments;
        EXPECT_EQ(err.substr(0, c.err.size()), c.err) << c.arguments;
        if (c.status == 1) {
            EXPECT_EQ(out, "") << c.arguments;
        }
    }
    ASSERT_EQ(classify("--help"), 0);
    EXPECT_EQ(out.substr(0, usage.size()), usage);
    EXPECT_EQ(run("BRELO_THREADS=0 " + inQuotes(BRELO_CLASSIFY_EXECUTABLE) + " " + inQuotes(example)), 1);
    EXPECT_EQ(err, "Error: BRELO_THREADS must be 1 to 1024 or auto, not \"0\".\n");
}

// A name that holds a line feed, a tab or a double quote stays on its line,
// quoted the same way in a result and in an error.
TEST_F(BreloClassify, QuotesNamesOnEveryLine) {
    ASSERT_EQ(run("cp " + inQuotes(example) + " \"$(printf 'a\\nb.png')\""), 0);
    ASSERT_EQ(classify("\"$(printf 'a\\nb.png')\" \"$(printf 'c\\td.png')\" 'q\"x.png'"), 2);
    double p[3];
    EXPECT_TRUE(!out.empty() && out.back() == '\n' &&
                probabilityLine(out.substr(0, out.size() - 1), "\"a\\nb.png\"", p))
        << out;
    EXPECT_EQ(err,
              "Error: cannot open \"c\\td.png\": No such file or directory.\n"
              "Error: cannot open \"q\\\"x.png\": No such file or directory.\n");
}

// As GNU ls --quoting-style=c-maybe writes them (coreutils 9.1, C locale
// for ASCII; bytes from 128 up as in a UTF-8 locale).
TEST(PrintableName, QuotesAsLsDoes) {
    const struct {
        std::string name, printed;
    } cases[] = {
        {"photo.png", "photo.png"},
        {"sp ace.png", "sp ace.png"},
        {"b\\s.png", "b\\s.png"},
        {"caf\xc3\xa9.png", "caf\xc3\xa9.png"},
        {"-", "-"},
        {"a\nb.png", "\"a\\nb.png\""},
        {"t\tab", "\"t\\tab\""},
        {"q\"x", "\"q\\\"x\""},
        {"\\\n", "\"\\\\\\n\""},
        {"\a\b\v\f", "\"\\a\\b\\v\\f\""},
        {"\r\x1b[K", "\"\\r\\033[K\""},
        {"\x01"
         "c",
         "\"\\001c\""},
        {"\x7f", "\"\\177\""},
    };
    for (const auto& c : cases) EXPECT_EQ(classify::printableName(c.name), c.printed);
}

// Standard input, a pipe, a FIFO or a device gives its bytes once: named
// twice, under any names, it is refused before any image is read (two
// images would share its bytes and one line would read like a result).
TEST_F(BreloClassify, RefusesAStreamNamedTwice) {
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    const std::string twice = "cat " + inQuotes(example) + " " + inQuotes(example) + " | ";
    const std::string classifier = inQuotes(BRELO_CLASSIFY_EXECUTABLE) + " ";
    const std::string standardInput = "Error: - is named twice: standard input can be read only once.\n";
    const std::string once = ": a pipe, FIFO or device can be read only once.\n";
    const struct {
        std::string command, err;
    } cases[] = {
        {twice + classifier + "-j 2 - -", standardInput},
        {twice + classifier + "- " + inQuotes(example) + " -", standardInput},
        {classifier + "-j 2 fifo fifo", "Error: fifo is named twice" + once},
        {classifier + "fifo " + inQuotes(example) + " ./fifo", "Error: fifo and ./fifo name the same file" + once},
        {twice + classifier + "- /dev/stdin", "Error: - and /dev/stdin name the same file" + once},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.command), 1) << c.command;
        EXPECT_EQ(err, c.err) << c.command;
        EXPECT_EQ(out, "") << c.command;
    }
}

// Results that cannot be written are not lost in silence: one line says so,
// and the status is 3 whatever else went wrong.
TEST_F(BreloClassify, ReportsResultsItCannotWrite) {
    const std::string full = "Error: could not write to standard output: No space left on device.\n";
    const struct {
        std::string arguments, output, err;
    } cases[] = {
        {inQuotes(example), ">/dev/full", full},
        {inQuotes(example), ">&-", "Error: could not write to standard output: Bad file descriptor.\n"},
        {"missing.png " + inQuotes(example), ">/dev/full",
         "Error: cannot open missing.png: No such file or directory.\n" + full},
        {"--help", ">/dev/full", full},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify(c.arguments, c.output), 3) << c.arguments << " " << c.output;
        EXPECT_EQ(err, c.err) << c.arguments << " " << c.output;
    }
}

// Spins until count decodes wait for the budget, or done says one got
// through that should have waited.
void untilWaiting(const classify::decodeBudget& budget, int count, const std::atomic<int>& done) {
    while (budget.waiting() < count && done == 0) std::this_thread::yield();
}

TEST(DecodeBudget, APictureThatDoesNotFitWaitsForTheHolderToEnd) {
    for (const uint64_t size : {60, 150}) {  // within the budget, and more than all of it
        classify::decodeBudget budget(100);
        auto holder = std::make_unique<classify::decodeShare>(budget);
        holder->reserve(60);
        std::atomic<int> done{0};
        std::thread waiter([&] {
            classify::decodeShare share(budget);
            share.reserve(size);
            ++done;
        });
        untilWaiting(budget, 1, done);
        EXPECT_EQ(done, 0) << size;
        EXPECT_EQ(budget.held(), 60u);
        holder.reset();
        waiter.join();
        EXPECT_EQ(done, 1);
        EXPECT_EQ(budget.held(), 0u);
    }
}

TEST(DecodeBudget, APictureLargerThanTheBudgetRunsAlone) {
    classify::decodeBudget budget(100);
    classify::decodeShare alone(budget);
    alone.reserve(150);
    EXPECT_EQ(budget.held(), 150u);
}

// A small picture that would fit does not pass one that waits, so a large
// one cannot be kept waiting by a stream of small ones.
TEST(DecodeBudget, WaitingPicturesTakeTheirTurnInOrder) {
    classify::decodeBudget budget(100);
    auto holder = std::make_unique<classify::decodeShare>(budget);
    holder->reserve(60);
    std::atomic<int> done{0};
    std::vector<std::thread> waiters;
    for (const uint64_t size : {60, 10}) {
        waiters.emplace_back([&budget, &done, size] {
            classify::decodeShare share(budget);
            share.reserve(size);
            ++done;
            while (done < 2) std::this_thread::yield();  // both hold at once
        });
        untilWaiting(budget, int(waiters.size()), done);
    }
    EXPECT_EQ(done, 0);
    EXPECT_EQ(budget.held(), 60u);
    holder.reset();
    for (std::thread& w : waiters) w.join();
    EXPECT_EQ(done, 2);
    EXPECT_EQ(budget.held(), 0u);
}

// A decode that holds part of the budget and asks for more does not wait:
// it would wait for what it holds itself, or for one that waits for it.
TEST(DecodeBudget, AHolderNeverWaits) {
    classify::decodeBudget budget(100);
    auto holder = std::make_unique<classify::decodeShare>(budget);
    holder->reserve(60);
    std::atomic<int> done{0};
    std::thread waiter([&] {
        classify::decodeShare share(budget);
        share.reserve(60);
        ++done;
    });
    untilWaiting(budget, 1, done);
    holder->reserve(60);
    EXPECT_EQ(budget.held(), 120u);
    EXPECT_EQ(done, 0);
    holder.reset();
    waiter.join();
    EXPECT_EQ(budget.held(), 0u);
}

// The whole pictures of images classified at once share one budget: three
// at a time hold one progressive JPEG's coefficients (103 MB, more than half
// the budget) at a time, beside a classifier each, and give the lines one
// at a time gives.
TEST_F(BreloClassify, WholePicturesShareOneBudget) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' memory is not the program's";
#endif
    ASSERT_TRUE(prep::writeNoisePicture(dir + "/wide.jpg", "jpeg-huffman-progressive-420-flat.jpg", 16384, 2100));
    brelo::classifierOptions lean;
    lean.keepEveryOutput = false;
    // Its node outputs, and its operators and scratch.
    const long classifierKiB = long(brelo::classifier(lean).arenaBytes() >> 10) + 32 * 1024;
    auto classifyWide = [&](int jobs, int images) {
        brelo_test::childOptions child;
        child.program = BRELO_CLASSIFY_EXECUTABLE;
        child.argv0 = "brelo-classify";
        child.args = {"-j", std::to_string(jobs)};
        child.args.insert(child.args.end(), size_t(images), "wide.jpg");
        return brelo_test::runBrelo(dir, child);
    };
    const brelo_test::childOutcome alone = classifyWide(1, 2), three = classifyWide(3, 6);
    ASSERT_TRUE(alone.exited && alone.status == 0) << alone.err;
    ASSERT_TRUE(three.exited && three.status == 0) << three.err;
    const std::string line = alone.out.substr(0, alone.out.find('\n') + 1);
    EXPECT_EQ(three.out, line + line + line + line + line + line);
    EXPECT_LE(three.peakRssKiB, alone.peakRssKiB + 2 * classifierKiB)
        << "one image at a time " << alone.peakRssKiB << " KiB";
}

}  // namespace

// The output formats and the sources of names beside the command line, each
// a command line with its status and both outputs; P stands for the
// probabilities text prints for the example, T for its likeliest class.
TEST_F(BreloClassify, FormatsAndSourcesGiveTheirLines) {
    ASSERT_EQ(run("mkdir -p pics/sub && cp " + inQuotes(example) + " pics/b.png && cp " + inQuotes(example) +
                  " pics/sub/a.dat && cp " + inQuotes(example) + " 'pics/q,\"x.png' && echo notes > pics/notes.txt"),
              0);
    std::ofstream(dir + "/labels.txt") << "sky\nmeadow\nsea\n";
    std::ofstream(dir + "/list.txt") << "pics/b.png\n\nmissing.png\n";
    ASSERT_EQ(classify("pics/b.png"), 0) << err;
    const std::string numbers = out.substr(std::string("pics/b.png: ").size(), out.size() - 13);
    double p[3];
    ASSERT_TRUE(probabilityLine(out.substr(0, out.size() - 1), "pics/b.png", p)) << out;
    const int top = p[1] > p[0] && p[1] >= p[2] ? 1 : p[2] > p[0] && p[2] > p[1] ? 2 : 0;
    const std::string names[3] = {"sky", "meadow", "sea"};
    std::string csv = numbers, json = numbers;
    std::replace(csv.begin(), csv.end(), ' ', ',');
    std::replace(json.begin(), json.end(), ' ', ',');
    const std::string T = std::to_string(top);
    const auto object = [&](const std::string& path) {
        return "{\"path\":\"" + path + "\",\"probabilities\":[" + json + "],\"top\":" + T + "}\n";
    };
    const std::string missing = "Error: cannot open missing.png: No such file or directory.\n";
    const std::string input = "printf 'pics/b.png\\0pics/sub/a.dat' | ";
    const struct {
        std::string command;
        int status;
        std::string out, err;
    } cases[] = {
        {"-r pics", 0,
         "pics/b.png: " + numbers + "\n\"pics/q,\\\"x.png\": " + numbers + "\npics/sub/a.dat: " + numbers + "\n", ""},
        {"--format csv -r pics/", 0,
         "path,p0,p1,p2,top\npics/b.png," + csv + "," + T + "\n\"pics/q,\"\"x.png\"," + csv + "," + T +
             "\npics/sub/a.dat," + csv + "," + T + "\n",
         ""},
        {"--format csv --labels labels.txt missing.png pics/b.png", 2,
         "path,p0,p1,p2,top,label\npics/b.png," + csv + "," + T + "," + names[top] + "\n", missing},
        {"--format=jsonl --labels labels.txt pics/b.png missing.png", 2,
         "{\"path\":\"pics/b.png\",\"probabilities\":[" + json + "],\"top\":" + T + ",\"label\":\"" + names[top] +
             "\"}\n{\"path\":\"missing.png\",\"error\":\"cannot open missing.png: No such file or directory.\"}\n",
         missing},
        {"--format jsonl \"$(printf 'a\\001\\377.png')\"", 2,
         "{\"path\":\"a\\u0001\xef\xbf\xbd.png\",\"error\":\"cannot open \\\"a\\\\001\xef\xbf\xbd.png\\\": No such "
         "file "
         "or directory.\"}\n",
         "Error: cannot open \"a\\001\xff.png\": No such file or directory.\n"},
        {"--format jsonl --files-from list.txt -r pics/sub", 2,
         object("pics/b.png") +
             "{\"path\":\"missing.png\",\"error\":\"cannot open missing.png: No such file or "
             "directory.\"}\n" +
             object("pics/sub/a.dat"),
         missing},
        {"-0 --files-from - --format csv", 0,
         "path,p0,p1,p2,top\npics/b.png," + csv + "," + T + "\npics/sub/a.dat," + csv + "," + T + "\n", ""},
        {"--files-from - -", 1, "", "Error: - is named twice: standard input can be read only once.\n"},
        {"--files-from none.txt", 1, "",
         "Error: cannot read the list of images none.txt: No such file or directory.\n"},
        {"-r none", 1, "", "Error: cannot read the folder none: No such file or directory.\n"},
        {"-r labels.txt", 1, "", "Error: -r takes a folder; labels.txt is none.\n"},
        {"--format xml pics/b.png", 1, "",
         "Error: --format takes text, csv or jsonl, not 'xml' (see brelo-classify --help).\n"},
        {"--format", 1, "", "Error: option --format needs a value.\n"},
        {"--version", 0, std::string("brelo-classify ") + BRELO_VERSION + "\n", ""},
    };
    for (const auto& c : cases) {
        const bool fed = c.command.find("--files-from -") != std::string::npos;
        EXPECT_EQ(run((fed ? input : "") + inQuotes(BRELO_CLASSIFY_EXECUTABLE) + " " + c.command), c.status)
            << c.command;
        EXPECT_EQ(out, c.out) << c.command;
        EXPECT_EQ(err, c.err) << c.command;
    }
}

TEST(ResultFormats, QuotesFieldsAndEscapesStrings) {
    const struct {
        std::string text, csv, json;
    } cases[] = {
        {"plain.png", "plain.png", "\"plain.png\""},
        {"a,b", "\"a,b\"", "\"a,b\""},
        {"q\"x", "\"q\"\"x\"", "\"q\\\"x\""},
        {"l\nf\r", "\"l\nf\r\"", "\"l\\nf\\r\""},
        {"\\\t\b\f\x01\x1f\x7f", "\\\t\b\f\x01\x1f\x7f", "\"\\\\\\t\\b\\f\\u0001\\u001f\\u007f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        // A stray continuation byte, an overlong slash, a surrogate, past U+10FFFF, a cut sequence.
        {"\x80/\xc0\xaf/\xed\xa0\x80/\xf4\x90\x80\x80/\xe2\x82", "\x80/\xc0\xaf/\xed\xa0\x80/\xf4\x90\x80\x80/\xe2\x82",
         "\"\xef\xbf\xbd/\xef\xbf\xbd\xef\xbf\xbd/\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd/"
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd/\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify::csvField(c.text), c.csv) << c.text;
        EXPECT_EQ(classify::jsonString(c.text), c.json) << c.text;
    }
}

// brelo and brelo-prep: --version, and brelo on a picture points at brelo-classify.
TEST_F(BreloClassify, ProgramsSayTheirVersionAndBreloNamesAPicture) {
    ASSERT_EQ(run("cp " + inQuotes(example) + " photo.jpg"), 0);
    const std::string version = std::string(" ") + BRELO_VERSION + "\n";
    const struct {
        std::string command;
        int status;
        std::string out, err;
    } cases[] = {
        {inQuotes(BRELO_EXECUTABLE) + " --version", 0, "brelo" + version, ""},
        {inQuotes(BRELO_PREP_EXECUTABLE) + " --version", 0, "brelo-prep" + version, ""},
        {inQuotes(BRELO_EXECUTABLE) + " photo.jpg", 2, "reading file photo.jpg.\n",
         "Error: data file photo.jpg holds 0 numbers, 196608 are needed; it is a PNG picture: brelo-classify "
         "classifies pictures.\n"},
        // A stream's bytes are gone once read: no second look at them.
        {"mkfifo fifo && (cat photo.jpg >fifo &) && " + inQuotes(BRELO_EXECUTABLE) + " fifo", 2, "reading file fifo.\n",
         "Error: data file fifo holds 0 numbers, 196608 are needed.\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.command), c.status) << c.command;
        EXPECT_EQ(out, c.out) << c.command;
        EXPECT_EQ(err, c.err) << c.command;
    }
}
