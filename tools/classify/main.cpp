// brelo-classify: images in, one line of class probabilities an image out,
// in the order given. Each image is decoded by the converter's library and
// classified in this process; -j N runs N at once, each on a thread with a
// classifier of its own (its own node outputs; the parameters are shared).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "brelo/classifier.h"
#include "classify_options.h"
#include "core/detail/available_cpus.h"
#include "core/detail/tensor_file.h"
#include "core/detail/thread_pool.h"
#include "decode_budget.h"
#include "image_classification.h"
#include "program_settings.h"
#include "program_version.h"
#include "result_formats.h"

namespace {

enum exitStatus { allClassified = 0, badCommandLine = 1, someFailed = 2, outputLost = 3 };

int fail(int status, const std::string& message) {
    std::cerr << "Error: " << message << std::endl;
    return status;
}

std::string outputError(int error) {
    return std::string("could not write to standard output: ") + std::strerror(error ? error : EIO) + ".";
}

// False, with the reason, when the text did not reach standard output whole.
bool writeOutput(const std::string& text, std::string& error) {
    errno = 0;
    if (vetra::detail::writeAll(STDOUT_FILENO, text.data(), text.size())) return true;
    error = outputError(errno);
    return false;
}

// On a terminal, standard error carries one status line, "[DONE/COUNT]
// IMAGE" for the image finished last, rewritten as images finish and
// cleared around every other line.
class statusLine {
public:
    statusLine() : _enabled(::isatty(2) == 1) {}
    bool enabled() const { return _enabled; }

    void clear() {
        if (_shown) std::cerr << "\r\033[K" << std::flush;
        _shown = false;
    }
    void show() {
        if (_text.empty()) return;
        std::cerr << _text << std::flush;
        _shown = true;
    }
    void set(size_t done, size_t count, std::string path) {
        clear();
        _text = "[" + std::to_string(done) + "/" + std::to_string(count) + "] ";
        // A line that wraps could not be rewritten in place: long paths lose their start.
        winsize size{};
        const long columns = ::ioctl(2, TIOCGWINSZ, &size) == 0 ? long(size.ws_col) : 0;
        const long room = columns - 1 - long(_text.size());
        if (room > 8 && long(path.size()) > room) path = "..." + path.substr(path.size() - size_t(room - 3));
        _text += path;
        show();
    }

private:
    const bool _enabled;
    bool _shown = false;
    std::string _text;
};

// The images' results, filled by the workers in any order.
struct resultBoard {
    std::mutex lock;
    std::condition_variable finished;
    std::vector<classify::imageResult> results;
    std::vector<bool> done;
    std::vector<size_t> finishOrder;
};

// Never throws: a worker's exception would end the process. When memory is
// too short even for the error line, the result is left without text and
// the printing thread names the image.
classify::imageResult classifyListed(std::unique_ptr<brelo::classifier>& network, const brelo::classifierOptions& lean,
                                     const classify::listedImage& listed, const classify::classifyOptions& options,
                                     const std::vector<std::string>& labels, classify::decodeBudget& budget) {
    classify::imageResult result;
    try {
        if (!listed.reason.empty()) {
            result.text = listed.reason;
            result.image = listed.path;
            return result;
        }
        try {
            if (!network) network.reset(new brelo::classifier(lean));
            return classify::classifyImage(*network, listed.path, options.fit, options.scale, options.background,
                                           labels, &budget);
        } catch (const std::bad_alloc&) {
            return classify::failure(listed.path, "out of memory.");
        } catch (const std::exception& e) {
            return classify::failure(listed.path, e.what());
        }
    } catch (...) {
        return classify::imageResult();
    }
}

void work(resultBoard& board, std::atomic<size_t>& next, const classify::classifyOptions& options,
          const std::vector<classify::listedImage>& images, const std::vector<std::string>& labels,
          classify::decodeBudget& budget, const brelo::classifierOptions& lean) {
    std::unique_ptr<brelo::classifier> network;
    for (size_t i; (i = next.fetch_add(1)) < images.size();) {
        classify::imageResult result = classifyListed(network, lean, images[i], options, labels, budget);
        // Nothing here allocates: the board was sized for every image.
        std::lock_guard<std::mutex> hold(board.lock);
        board.results[i] = std::move(result);
        board.done[i] = true;
        board.finishOrder.push_back(i);
        board.finished.notify_one();
    }
}

// Ends the workers however the printing ends: a thread still joinable when
// its handle goes would end the process.
class workersJoined {
public:
    workersJoined(std::vector<std::thread>& workers, std::atomic<size_t>& next, size_t count)
        : _workers(workers), _next(next), _count(count) {}
    ~workersJoined() {
        _next = _count;
        for (std::thread& w : _workers)
            if (w.joinable()) w.join();
    }
    workersJoined(const workersJoined&) = delete;
    workersJoined& operator=(const workersJoined&) = delete;

private:
    std::vector<std::thread>& _workers;
    std::atomic<size_t>& _next;
    const size_t _count;
};

int run(int argc, char** argv) {
    const std::string program = argc > 0 ? argv[0] : "brelo-classify";
    classify::classifyOptions options;
    std::string error;
    if (!classify::parseOptions(argc, argv, options, error)) return fail(badCommandLine, error);
    if (options.help) return writeOutput(classify::usageText(program), error) ? allClassified : fail(outputLost, error);
    if (options.version)
        return writeOutput(brelo::versionLine("brelo-classify"), error) ? allClassified : fail(outputLost, error);
    if (options.images.empty() && options.sources.empty()) {
        std::cerr << classify::usageText(program);
        return badCommandLine;
    }
    int jobs = std::min(vetra::availableCpus(), vetra::maxThreadCount);
    if (options.jobsGiven && (jobs = classify::jobCount(options.jobs, error)) == 0) return fail(badCommandLine, error);
    std::vector<std::string> labels;
    if (options.labelsGiven && !classify::readLabels(options.labelFile, labels, error))
        return fail(badCommandLine, error);
    // A list read from a stream is one more reader of it: checked before
    // the lists are read, and once more with the names they hold.
    const auto readOnce = [&](const std::vector<classify::listedImage>& named) {
        std::vector<std::string> streams;
        for (const classify::imageSource& source : options.sources)
            if (source.from == classify::imageSource::list) streams.push_back(source.path);
        for (const classify::listedImage& image : named) streams.push_back(image.path);
        return classify::streamsNamedOnce(streams, error);
    };
    std::vector<classify::listedImage> images;
    for (const std::string& image : options.images) images.push_back({image, ""});
    if (!readOnce(images)) return fail(badCommandLine, error);
    images.clear();
    if (!classify::gatherImages(options, images, error)) return fail(badCommandLine, error);
    if (!readOnce(images)) return fail(badCommandLine, error);
    const size_t count = images.size();
    jobs = int(std::min<size_t>(size_t(jobs), count));

    // The settings brelo takes, refused before any image is read.
    brelo::programSettings settings;
    if (!brelo::readSettings(settings, error)) return fail(badCommandLine, error);
    // Classifications side by side use the CPUs best; one image alone takes
    // them all. The classifiers share the threads, taking them in turn.
    brelo::classifierOptions shared = settings.classifier(count == 1 ? brelo::threadCountSetting("auto") : 1);
    brelo::threadGroup threads(shared.threads);
    shared.sharedThreads = &threads;
    // Every result would be lost.
    if (::fcntl(STDOUT_FILENO, F_GETFD) < 0) return fail(outputLost, outputError(errno));
    // Read once here, before any image; every classifier then shares it.
    const std::vector<std::string> problems = brelo::modelProblems(options.model);
    for (const std::string& p : problems) std::cerr << "Error: " << p << std::endl;
    if (!problems.empty()) return badCommandLine;

    // One budget for every whole picture at once: as much as one may take.
    classify::decodeBudget budget(prep::imageLimits().maxWholePictureBytes);
    resultBoard board;
    board.results.resize(count);
    board.done.assign(count, false);
    board.finishOrder.reserve(count);
    // Only the probabilities leave a call: a classifier per thread need not
    // keep the outputs nothing reads.
    brelo::classifierOptions lean = shared;
    lean.keepEveryOutput = false;
    lean.model = options.model;
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    workers.reserve(size_t(jobs));
    workersJoined joined(workers, next, count);
    try {
        for (int j = 0; j < jobs; ++j)
            workers.emplace_back(work, std::ref(board), std::ref(next), std::cref(options), std::cref(images),
                                 std::cref(labels), std::ref(budget), std::cref(lean));
    } catch (const std::system_error& e) {
        if (workers.empty()) return fail(someFailed, std::string("could not start a thread: ") + e.what() + ".");
    }

    statusLine status;
    bool failed = false;
    std::string lost;  // why standard output took no more
    writeOutput(classify::outputHeader(options.format, !labels.empty()), lost);
    size_t printed = 0, seen = 0;
    while (printed < count && lost.empty()) {
        std::vector<classify::imageResult> ready;
        size_t latest = 0;
        {
            std::unique_lock<std::mutex> hold(board.lock);
            board.finished.wait(hold, [&] { return board.finishOrder.size() > seen; });
            for (; seen < board.finishOrder.size(); ++seen) latest = std::max(latest, board.finishOrder[seen]);
            for (; printed + ready.size() < count && board.done[printed + ready.size()];)
                ready.push_back(std::move(board.results[printed + ready.size()]));
        }
        if (!ready.empty()) status.clear();
        for (size_t k = 0; k < ready.size(); ++k) {
            classify::imageResult& r = ready[k];
            if (!r.ok && r.text.empty()) r = classify::failure(images[printed + k].path, "out of memory.");
            if (!r.ok) std::cerr << r.text << std::endl;
            failed = failed || !r.ok;
            if (!writeOutput(classify::outputRecord(options.format, r, labels), lost)) break;
        }
        printed += ready.size();
        if (status.enabled() && lost.empty()) status.set(seen, count, classify::printableName(images[latest].path));
    }
    // The results from here on would be lost: no image is started.
    if (!lost.empty()) next = count;
    for (std::thread& w : workers) w.join();
    status.clear();
    if (lost.empty() && ::close(STDOUT_FILENO) != 0 && errno != EINTR) lost = outputError(errno);
    if (!lost.empty()) return fail(outputLost, lost);
    return failed ? someFailed : allClassified;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return fail(someFailed, "out of memory.");
    } catch (const std::exception& e) {
        return fail(someFailed, e.what());
    }
}
