#include "classify_options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "image_classification.h"
#include "core/detail/thread_pool.h"
#include "prep_options.h"

namespace classify {

namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool parseOptions(int argc, char** argv, classifyOptions& options, std::string& error) {
    const std::string program = baseName(argc > 0 ? argv[0] : "brelo-classify");
    int i = 1;
    // The value of an option written as two words.
    const auto value = [&](const std::string& name, std::string& into) {
        if (i + 1 >= argc) {
            error = "option " + name + " needs a value.";
            return false;
        }
        into = argv[i + 1];
        i += 2;
        return true;
    };
    // Or as two words or as name=value: a is the word.
    const auto valueOf = [&](const std::string& a, const std::string& name, std::string& into) {
        if (a == name) return value(name, into);
        into = a.substr(name.size() + 1);
        ++i;
        return true;
    };
    while (i < argc) {
        const std::string a = argv[i];
        std::string v;
        if (a == "-j" || a == "--jobs") {
            if (!value(a, options.jobs)) return false;
            options.jobsGiven = true;
        } else if (startsWith(a, "-j") || startsWith(a, "--jobs=")) {
            options.jobs = a.substr(a[1] == 'j' ? 2 : 7);
            options.jobsGiven = true;
            ++i;
        } else if (a == "--labels") {
            if (!value(a, options.labelFile)) return false;
            options.labelsGiven = true;
        } else if (startsWith(a, "--labels=")) {
            options.labelFile = a.substr(9);
            options.labelsGiven = true;
            ++i;
        } else if (a == "--model") {
            if (!value(a, options.model)) return false;
        } else if (startsWith(a, "--model=")) {
            options.model = a.substr(8);
            ++i;
        } else if (a == "--fit" || a == "--scale" || a == "--background") {
            if (!value(a, v)) return false;
            options.prepArguments.emplace_back(a, v);
        } else if (startsWith(a, "--fit=") || startsWith(a, "--scale=") || startsWith(a, "--background=")) {
            const size_t equals = a.find('=');
            options.prepArguments.emplace_back(a.substr(0, equals), a.substr(equals + 1));
            ++i;
        } else if (a == "--format" || startsWith(a, "--format=")) {
            if (!valueOf(a, "--format", v)) return false;
            if (!parseFormat(v, options.format)) {
                error = "--format takes text, csv or jsonl, not '" + v + "' (see " + program + " --help).";
                return false;
            }
        } else if (a == "--files-from" || startsWith(a, "--files-from=")) {
            if (!valueOf(a, "--files-from", v)) return false;
            options.sources.push_back({imageSource::list, v});
        } else if (a == "-r" || a == "--recursive") {
            if (!value(a, v)) return false;
            options.sources.push_back({imageSource::folder, v});
        } else if (a == "-0" || a == "--null") {
            options.nulSeparated = true;
            ++i;
        } else if (a == "--version") {
            options.version = true;
            return true;
        } else if (a == "-h" || a == "--help") {
            options.help = true;
            return true;
        } else if (a == "--") {
            ++i;
            break;
        } else if (a.size() >= 2 && a[0] == '-') {
            error = "unknown option " + a + " (see " + program + " --help).";
            return false;
        } else {
            break;
        }
    }
    options.images.assign(argv + i, argv + argc);
    // The converter's own reading of its options, and its words for a bad one.
    for (const auto& given : options.prepArguments) {
        const bool taken = given.first == "--fit"     ? prep::parseFit(given.second, options.fit, error)
                           : given.first == "--scale" ? prep::parseScale(given.second, options.scale, error)
                                                      : prep::parseBackground(given.second, options.background, error);
        if (!taken) {
            error += " (see " + program + " --help).";
            return false;
        }
    }
    return true;
}

bool gatherImages(const classifyOptions& options, std::vector<listedImage>& images, std::string& error) {
    for (const imageSource& source : options.sources) {
        const bool read = source.from == imageSource::list
                              ? readImageList(source.path, options.nulSeparated, images, error)
                              : listPictures(source.path, images, error);
        if (!read) return false;
    }
    for (const std::string& image : options.images) images.push_back({image, ""});
    return true;
}

bool streamsNamedOnce(const std::vector<std::string>& images, std::string& error) {
    std::map<std::pair<dev_t, ino_t>, const std::string*> streams;
    const std::string* standardInput = nullptr;
    for (const std::string& image : images) {
        if (image == "-") {
            if (standardInput) {
                error = "- is named twice: standard input can be read only once.";
                return false;
            }
            standardInput = &image;
        }
        struct stat info;
        const int found = image == "-" ? ::fstat(0, &info) : ::stat(image.c_str(), &info);
        // What cannot be found or is no stream gets its own line when it is read.
        if (found != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) continue;
        const auto named = streams.emplace(std::make_pair(info.st_dev, info.st_ino), &image);
        if (named.second) continue;
        const std::string& first = *named.first->second;
        error = first == image ? printableName(image) + " is named twice"
                               : printableName(first) + " and " + printableName(image) + " name the same file";
        error += ": a pipe, FIFO or device can be read only once.";
        return false;
    }
    return true;
}

int jobCount(const std::string& text, std::string& error) {
    int n = 0;
    bool digits = !text.empty() && text.size() <= 4 && text[0] >= '1' && text[0] <= '9';
    for (char c : text) {
        if (c < '0' || c > '9') digits = false;
        if (digits) n = n * 10 + (c - '0');
    }
    if (digits && n <= vetra::maxThreadCount) return n;
    error = "-j needs a number of images to classify at once, 1 to " + std::to_string(vetra::maxThreadCount) +
            ", not \"" + text + "\".";
    return 0;
}

bool readLabels(const std::string& path, std::vector<std::string>& labels, std::string& error) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(path.c_str(), R_OK) != 0) {
        error = "cannot read the labels file \"" + path + "\".";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::string line;
    labels.clear();
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        labels.push_back(line);
    }
    if (labels.size() != 3) {
        error = "the labels file \"" + path + "\" holds " + std::to_string(labels.size()) +
                " lines, it needs three class names, one a line.";
        return false;
    }
    for (const std::string& name : labels) {
        bool blank = true;
        for (unsigned char c : name) blank = blank && std::isspace(c);
        if (blank) {
            error = "the labels file \"" + path + "\" has an empty class name.";
            return false;
        }
    }
    return true;
}

std::string usageText(const std::string& program) {
    return "Usage: " + baseName(program) +
           " [-j N] [--labels FILE] [--model FILE] [--fit stretch|crop] [--scale -1..1|0..1|0..255]\n"
           "       [--background RRGGBB] [--format text|csv|jsonl] [--files-from FILE [-0]] [-r DIR]... [IMAGE...]\n"
           "Prints \"IMAGE: P1 P2 P3\" for each image, the three class probabilities, in\n"
           "the order given; with --labels FILE (three class names, one a line),\n"
           "\"IMAGE: NAME P1 P2 P3\", NAME the most likely class. --format csv: a header\n"
           "row \"path,p0,p1,p2,top[,label]\", then a row an image (top: the most likely\n"
           "class, 0 to 2); --format jsonl: an object a line, {\"path\",\"probabilities\",\n"
           "\"top\"[,\"label\"]}, and {\"path\",\"error\"} for an image that fails (bytes that\n"
           "are not UTF-8 become U+FFFD). --files-from FILE (- for standard input): the\n"
           "images named in FILE, one a line (-0: ended by NUL bytes), empty names\n"
           "skipped. -r DIR: the pictures in DIR and below, known by their first bytes\n"
           "whatever their names, sorted by path; other files are skipped. Lists and\n"
           "folders come first, in the order given, then the IMAGEs. On a terminal,\n"
           "standard error shows how many images are done (\"[12/60] IMAGE\"). -j N (1 to " +
           std::to_string(vetra::maxThreadCount) +
           "):\n"
           "classify up to N images at once, each on one thread (default: as many\n"
           "as the CPUs this process may use); a single image runs on all of them.\n"
           "BRELO_THREADS, when set, is the size of one pool of threads the images\n"
           "share: a classification takes the pool when it is free, else runs on its\n"
           "own thread. --model FILE: the parameters of an ONNX model of this network,\n"
           "or of a parameter blob, instead of those built in. --fit, --scale and\n"
           "--background are brelo-prep's (see brelo-prep --help). A name that holds a\n"
           "control character or a double quote is printed in double quotes with C\n"
           "escapes (in text and in every Error: line). --version: the version.\n"
           "Exit status: 0 all classified, 1 bad command line (a list or DIR that cannot\n"
           "be read too), 2 some image could not be classified (one line each on\n"
           "standard error), 3 the results could not be written to standard output.\n";
}

}  // namespace classify
