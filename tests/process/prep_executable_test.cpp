// brelo-prep, the executable: each format and option through it, standard
// input, and every failure's exit status and one line, with nothing written.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "prep_test_pictures.h"

namespace {

using namespace prepPictures;

class PrepExecutable : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/prep_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string file(const std::string& name, const bytes& content) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), content.size());
        return path;
    }

    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Runs brelo-prep with the arguments (shell words), after the shell words
    // before it (a pipe into it, a ulimit); returns the exit status.
    int run(const std::string& arguments, const std::string& before = "") {
        std::string command =
            before + "'" + BRELO_PREP_EXECUTABLE + "' " + arguments + " >'" + dir + "/stdout' 2>'" + dir + "/stderr'";
        int status = std::system(command.c_str());
        out = slurp(dir + "/stdout");
        err = slurp(dir + "/stderr");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static std::vector<double> values(const std::string& path) {
        std::ifstream in(path);
        std::vector<double> v;
        double x;
        while (in >> x) v.push_back(x);
        return v;
    }

    std::string dir, out, err;
};

TEST_F(PrepExecutable, EachFormatBecomesTheInputFile) {
    // 51, 102, 204 scale to -0.6, -0.2, 0.6.
    const std::vector<int> colour = {51, 102, 204};
    struct row {
        std::string name;
        bytes file;
        double tolerance;
    } rows[] = {
        {"a.png", png(40, 30, 3, uniform(40, 30, colour)), 0},
        {"a.jpg", jpeg(40, 30, 3, uniform(40, 30, colour)), 0.02},
        {"a.bmp", bmp(40, 30, 3, uniform(40, 30, colour)), 0},
        {"a.gif", gif(40, 30, {{51, 102, 204}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {bytes(1200, 0)}), 0},
        {"a.ppm", pnm(40, 30, 3, uniform(40, 30, colour)), 0},
        {"a.pgm", pnm(40, 30, 1, uniform(40, 30, {51})), 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string output = dir + "/" + r.name + ".txt";
        ASSERT_EQ(run("'" + file(r.name, r.file) + "' '" + output + "'"), 0) << err;
        EXPECT_EQ(out, "writing file " + output + ".\n");
        EXPECT_EQ(err, "");
        std::vector<double> v = values(output);
        ASSERT_EQ(v.size(), 196608u);
        const bool grey = r.name == "a.pgm";
        const double expected[3] = {-0.6, grey ? -0.6 : -0.2, grey ? -0.6 : 0.6};
        double worst = 0;
        for (size_t i = 0; i < v.size(); ++i) worst = std::max(worst, std::abs(v[i] - expected[i % 3]));
        EXPECT_LE(worst, r.tolerance + 1e-7);
    }
}

TEST_F(PrepExecutable, OptionsChooseFitScaleAndBackground) {
    // 768 x 256, bands of red, green, blue; the right band is transparent.
    bytes pixels = pattern(768, 256, 4, [](int x, int, int k) {
        int band = x / 256;
        return k == 3 ? (band == 2 ? 0 : 255) : (k == band ? 200 : 0);
    });
    std::string image = file("bands.png", png(768, 256, 4, pixels));
    std::string output = dir + "/bands.txt";

    ASSERT_EQ(run("--fit crop --scale 0..255 '" + image + "' '" + output + "'"), 0) << err;
    std::vector<double> v = values(output);
    ASSERT_EQ(v.size(), 196608u);
    for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], i % 3 == 1 ? 200 : 0) << i;

    ASSERT_EQ(run("--scale=0..1 --background=#336699 '" + image + "' '" + output + "'"), 0) << err;
    v = values(output);
    ASSERT_EQ(v.size(), 196608u);
    // Row 0: red from column 0, the transparent band's background from column 171.
    EXPECT_EQ(v[0], 0.784314);  // 200 / 255
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[255 * 3 + 0], 0.2);
    EXPECT_EQ(v[255 * 3 + 1], 0.4);
    EXPECT_EQ(v[255 * 3 + 2], 0.6);

    ASSERT_EQ(run("'" + image + "' '" + output + "'"), 0) << err;  // default: stretch, -1..1, white
    v = values(output);
    EXPECT_EQ(v[0], 0.568627);  // 200 / 127.5 - 1
    EXPECT_EQ(v[1], -1);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(v[255 * 3 + c], 1);
}

TEST_F(PrepExecutable, ReadsStandardInputAndShowsItsUsage) {
    std::string image = file("grey.pgm", pnm(8, 8, 1, uniform(8, 8, {255})));
    ASSERT_EQ(run("- '" + dir + "/grey.txt' <'" + image + "'"), 0) << err;
    EXPECT_EQ(values(dir + "/grey.txt"), std::vector<double>(196608, 1.0));

    EXPECT_EQ(run("--help"), 0);
    EXPECT_NE(out.find("Usage: "), std::string::npos);
    EXPECT_NE(out.find("Exit status"), std::string::npos);
    EXPECT_EQ(run(""), 1);
    EXPECT_NE(err.find("Usage: "), std::string::npos);
}

TEST_F(PrepExecutable, EveryFailureHasItsStatusAndOneLineAndWritesNothing) {
    bytes rgb = distinct(40, 30, 3);
    std::string good = file("good.png", png(40, 30, 3, rgb));
    std::string text = "not an image at all\n";
    std::string hugePnm = "P6\n16384 16384\n255\n";
    file("text.png", bytes(text.begin(), text.end()));
    file("empty.png", {});
    file("cut.png", cut(png(40, 30, 3, rgb), 100));
    file("cut.jpg", cut(jpeg(40, 30, 3, rgb), jpeg(40, 30, 3, rgb).size() - 40));
    file("cut.bmp", cut(bmp(40, 30, 3, rgb), 3000));
    file("cut.gif", cut(gif(40, 30, fourColours, {indexPattern(40, 30, 0)}), 400));
    file("cut.ppm", cut(pnm(40, 30, 3, rgb), 3000));
    file("huge.png", hugePngHeader(20000, 20000, 0));
    file("hugest.png", hugePngHeader(30000, 30000));
    file("huge.ppm", bytes(hugePnm.begin(), hugePnm.end()));
    // brelo-prep's standard input is this file in one row: it must not be written.
    const std::string image = file("image.png", png(40, 30, 3, rgb));
    ::mkdir((dir + "/folder").c_str(), 0755);
    // Nobody writes it: it must not be waited for.
    ::mkfifo((dir + "/fifo").c_str(), 0644);
    const std::string out = "'" + dir + "/out.txt'";
    struct row {
        std::string arguments;
        int status;
        std::string message;
    } rows[] = {
        {"'" + good + "'", 1, "Error: an image and an output file are needed"},
        {"'" + good + "' " + out + " extra", 1, "Error: too many arguments"},
        {"--size 3 '" + good + "' " + out, 1, "Error: unknown option --size"},
        {"--fit square '" + good + "' " + out, 1, "Error: --fit takes stretch or crop, not 'square'"},
        {"--scale 0..2 '" + good + "' " + out, 1, "Error: --scale takes -1..1, 0..1 or 0..255, not '0..2'"},
        {"--background red '" + good + "' " + out, 1, "Error: --background takes six hexadecimal digits"},
        {"'" + good + "' --fit", 1, "Error: option --fit needs a value"},
        {"'" + good + "' '" + good + "'", 1, "Error: the output " + good + " is the image itself."},
        {"'" + good + "' -", 1, "Error: OUTPUT must be a file, not - (standard output); ./- names a file called -"},
        {"'" + good + "' '" + dir + "/folder'", 1,
         "Error: OUTPUT must be a file, not " + dir + "/folder, which is a directory (see "},
        {"'" + good + "' /dev/null", 1, "Error: OUTPUT must be a file, not /dev/null, which is a device"},
        // Standard output is the file the run's lines go to.
        {"'" + good + "' /dev/stdout", 1, "Error: OUTPUT must be a file, not /dev/stdout, which is standard output"},
        {"- /dev/stdin <'" + image + "'", 1, "Error: OUTPUT must be a file, not /dev/stdin, which is standard input"},
        {"'" + dir + "/missing.png' " + out, 2, "Error: cannot open " + dir + "/missing.png: No such file"},
        {"'" + dir + "/folder' " + out, 2, "Error: cannot read " + dir + "/folder: it is a directory."},
        {"'" + dir + "/empty.png' " + out, 3, "Error: " + dir + "/empty.png is empty."},
        {"'" + dir + "/fifo' " + out, 3, "Error: " + dir + "/fifo is empty."},
        // Its size reads 0, its bytes come when read.
        {"/proc/self/status " + out, 3,
         "Error: /proc/self/status is not a PNG, JPEG, BMP, GIF, PNM, WebP or TIFF image."},
        // Read as it comes: its first bytes decide, not its end.
        {"/dev/zero " + out, 3, "Error: /dev/zero is not a PNG, JPEG, BMP, GIF, PNM, WebP or TIFF image."},
        {"'" + dir + "/text.png' " + out, 3,
         "Error: " + dir + "/text.png is not a PNG, JPEG, BMP, GIF, PNM, WebP or TIFF image."},
        {"'" + dir + "/cut.png' " + out, 3, "Error: " + dir + "/cut.png is truncated."},
        {"'" + dir + "/cut.jpg' " + out, 3, "Error: " + dir + "/cut.jpg is truncated."},
        {"'" + dir + "/cut.bmp' " + out, 3, "Error: " + dir + "/cut.bmp is truncated."},
        {"'" + dir + "/cut.gif' " + out, 3, "Error: " + dir + "/cut.gif is truncated."},
        {"'" + dir + "/cut.ppm' " + out, 3, "Error: " + dir + "/cut.ppm is truncated."},
        {"'" + dir + "/huge.png' " + out, 4, "Error: " + dir + "/huge.png is too large: 20000 x 20000 pixels"},
        {"'" + dir + "/hugest.png' " + out, 4, "Error: " + dir + "/hugest.png is too large: 30000 x 30000 pixels"},
        {"'" + dir + "/huge.ppm' " + out, 4, "Error: " + dir + "/huge.ppm is too large: 16384 x 16384 pixels"},
        {"'" + good + "' '" + dir + "/no/such/dir.txt'", 5, "Error: Could not open file " + dir + "/no/such/dir.txt"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments);
        EXPECT_EQ(run(r.arguments), r.status);
        EXPECT_EQ(err.rfind(r.message, 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(::access((dir + "/out.txt").c_str(), F_OK), -1) << "an output file was left";
    }
    EXPECT_EQ(::access("-", F_OK), -1) << "a file called - was written";
    EXPECT_EQ(slurp(image), slurp(good));
}

// Through a pipe as standard output nothing but the error line comes out.
TEST_F(PrepExecutable, AnOutputThroughAPipeIsRefused) {
    const std::string image = file("good.pgm", pnm(4, 4, 1, uniform(4, 4, {1})));
    FILE* pipe = ::popen(
        ("'" + std::string(BRELO_PREP_EXECUTABLE) + "' '" + image + "' /dev/stdout 2>'" + dir + "/stderr'").c_str(),
        "r");
    ASSERT_NE(pipe, nullptr);
    std::string through;
    for (int c; (c = std::fgetc(pipe)) != EOF;) through += char(c);
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(through, "");
    EXPECT_EQ(slurp(dir + "/stderr").rfind("Error: OUTPUT must be a file, not /dev/stdout, which is a pipe", 0), 0u);
}

// A PNM header that never ends is refused at the cap on its bytes (the
// 4 MiB of docs/robustness.md), with the same line from a file and through a pipe, where
// nothing else would end it: a header 1 MiB longer stands in for an endless one.
TEST_F(PrepExecutable, APnmHeaderPastItsCapIsRefusedAlikeFromAFileAndAPipe) {
    const size_t length = (size_t(5) << 20);
    for (const std::string start : {"P6", "P5\n#"}) {
        SCOPED_TRACE(start);
        bytes header(start.begin(), start.end());
        header.resize(length, start == "P6" ? ' ' : 'x');
        const std::string path = file("header.ppm", header), output = "'" + dir + "/out.txt'";
        const std::string reason = " is too large to decode: a PNM header of more than 4194304 bytes.\n";
        EXPECT_EQ(run("'" + path + "' " + output), 4);
        EXPECT_EQ(err, "Error: " + path + reason);
        EXPECT_EQ(run("- " + output, "cat '" + path + "' 2>/dev/null | "), 4);
        EXPECT_EQ(err, "Error: standard input" + reason);
        EXPECT_EQ(::access((dir + "/out.txt").c_str(), F_OK), -1) << "an output file was left";
    }
}

TEST_F(PrepExecutable, AFailedConversionLeavesAnEarlierOutputAsItWas) {
    std::string output = dir + "/kept.txt";
    file("kept.txt", {'1', ' ', '2'});
    std::string text = "not an image\n";
    EXPECT_EQ(run("'" + file("bad.png", bytes(text.begin(), text.end())) + "' '" + output + "'"), 3);
    EXPECT_EQ(slurp(output), "1 2");
    // A file that cannot grow past 4 KiB: the write fails and says so.
    EXPECT_EQ(run("'" + file("ok.pgm", pnm(4, 4, 1, uniform(4, 4, {1}))) + "' '" + output + "'",
                  "trap '' XFSZ; ulimit -f 8; "),
              5);
    EXPECT_EQ(err, "Error: Could not write file " + output + ".\n");
    EXPECT_EQ(slurp(output), "1 2");
}

}  // namespace
