#include "run_profile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "operators/detail/kernels/kernel_config.h"

namespace brelo {

namespace {

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates),
// which JSON text must be.
bool validUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = text[i];
        const size_t extra = c < 0x80 ? 0 : c < 0xc2 ? 9 : c < 0xe0 ? 1 : c < 0xf0 ? 2 : c < 0xf5 ? 3 : 9;
        if (extra == 9 || text.size() - i <= extra) return false;
        unsigned long point = extra == 0 ? c : c & (0x3f >> extra);
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char next = text[i + k];
            if ((next & 0xc0) != 0x80) return false;
            point = point << 6 | (next & 0x3f);
        }
        const unsigned long least[] = {0, 0x80, 0x800, 0x10000};
        if (point < least[extra] || point > 0x10ffff || (point >= 0xd800 && point < 0xe000)) return false;
        i += extra + 1;
    }
    return true;
}

// A JSON string; bytes of a path that is not UTF-8 are taken as Latin-1.
std::string quoted(const std::string& text) {
    const bool utf8 = validUtf8(text);
    std::string out = "\"";
    char buffer[8];
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || (c >= 0x80 && !utf8)) {
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

}  // namespace

runProfile::runProfile(const vetra::runContext& context) : _context(context), _origin(clock::now()) {
    if (context.threads() < 2) return;
    _pieces.resize(size_t(context.threads()));
    for (std::vector<pieceRecord>& lane : _pieces) lane.reserve(4096);
    context.observePieces(this);
}

runProfile::~runProfile() {
    if (!_pieces.empty()) _context.observePieces(nullptr);
}

void runProfile::piece(int thread, long begin, long end, clock::time_point start, clock::time_point finish) {
    if (size_t(thread) < _pieces.size()) _pieces[size_t(thread)].push_back({begin, end, start, finish});
}

void runProfile::addPieces(const std::string& name) {
    for (size_t thread = 0; thread < _pieces.size(); ++thread) {
        for (const pieceRecord& p : _pieces[thread]) {
            event e;
            e.name = name;
            e.category = "Piece";
            e.thread = int(thread);
            e.begin = p.begin;
            e.end = p.end;
            e.start = microseconds(p.start);
            e.duration = microseconds(p.finish) - e.start;
            _events.push_back(e);
        }
        _pieces[thread].clear();
    }
}

double runProfile::microseconds(clock::time_point t) const {
    return std::chrono::duration<double, std::micro>(t - _origin).count();
}

void runProfile::addPhase(const std::string& name, clock::time_point start, clock::time_point end,
                          const std::string& file) {
    event e;
    e.name = name;
    e.category = "Session";
    e.file = file;
    e.start = microseconds(start);
    e.duration = microseconds(end) - e.start;
    _events.push_back(e);
}

void runProfile::beforeNode(size_t, const networkNode&, const networkRun&) {
    // Loops outside any node: the run's page population.
    addPieces("between nodes");
    _nodeStart = clock::now();
}

void runProfile::afterNode(size_t step, const networkNode& node, const networkRun& run) {
    const clock::time_point end = clock::now();
    event e;
    e.name = node.name;
    e.category = "Node";
    e.op = kindName(node.kind);
    e.shape = run.outputShape(step);
    e.behindConv = run.computedBehindConv(step);
    e.start = microseconds(_nodeStart);
    e.duration = microseconds(end) - e.start;
    _events.push_back(e);
    addPieces(node.name);
}

std::string runProfile::json() const {
    const std::string pid = ",\"pid\":" + std::to_string(getpid());
    // Lanes count from 1, the calling thread's, where the nodes are.
    const auto ids = [&pid](int thread) { return pid + ",\"tid\":" + std::to_string(thread + 1); };
    std::string out = "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n";
    out += "{\"name\":\"process_name\",\"ph\":\"M\"" + ids(0) + ",\"args\":{\"name\":\"brelo\"}}";
    for (size_t thread = 0; thread < _pieces.size(); ++thread)
        out += ",\n{\"name\":\"thread_name\",\"ph\":\"M\"" + ids(int(thread)) + ",\"args\":{\"name\":\"" +
               (thread == 0 ? std::string("caller") : "worker " + std::to_string(thread)) + "\"}}";
    // Which kernels and which arithmetic computed the run.
    const vetra::kernels::kernelConfig& k = _context.kernels();
    out += ",\n{\"name\":\"kernels\",\"ph\":\"M\"" + ids(0) + ",\"args\":{\"arithmetic\":\"" +
           vetra::kernels::arithmeticName(k.arith) + "\",\"isa\":\"" + vetra::kernels::isaName(k.isa) +
           "\",\"family\":\"" + vetra::kernels::familyName(k.family) + "\",\"fast\":" + (k.fast ? "true" : "false") +
           "}}";
    char times[64];
    for (const event& e : _events) {
        std::snprintf(times, sizeof times, ",\"ts\":%.3f,\"dur\":%.3f", e.start, e.duration);
        out += ",\n{\"name\":" + quoted(e.name) + ",\"cat\":\"" + e.category + "\",\"ph\":\"X\"" + times +
               ids(e.thread) + ",\"args\":{";
        if (e.category == "Piece") {
            out += "\"begin\":" + std::to_string(e.begin) + ",\"end\":" + std::to_string(e.end);
        } else if (e.category == "Node") {
            out += "\"op_name\":\"" + e.op + "\",\"output_shape\":[";
            for (size_t i = 0; i < e.shape.size(); ++i) out += (i ? "," : "") + std::to_string(e.shape[i]);
            out += std::string("],\"computed_behind_conv\":") + (e.behindConv ? "true" : "false");
        } else if (!e.file.empty()) {
            out += "\"file\":" + quoted(e.file);
        }
        out += "}}";
    }
    return out + "\n]}\n";
}

bool runProfile::write(const std::string& path) const {
    const std::string text = json();
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const int error = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written) errno = error;
    return written && closed;
}

}  // namespace brelo
