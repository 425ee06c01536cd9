#include "result_formats.h"

#include <cstdio>

namespace classify {

namespace {

// The length of the well-formed UTF-8 sequence at text[at] (RFC 3629: no
// overlong forms, no surrogates, nothing past U+10FFFF), or 0.
size_t utf8Length(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return at + i < text.size() ? (unsigned char)text[at + i] : 0u; };
    const auto follows = [&](size_t i, unsigned low, unsigned high) { return byte(i) >= low && byte(i) <= high; };
    const unsigned first = byte(0);
    if (first < 0x80) return 1;
    if (first >= 0xc2 && first <= 0xdf) return follows(1, 0x80, 0xbf) ? 2 : 0;
    if (first >= 0xe0 && first <= 0xef) {
        const unsigned low = first == 0xe0 ? 0xa0 : 0x80, high = first == 0xed ? 0x9f : 0xbf;
        return follows(1, low, high) && follows(2, 0x80, 0xbf) ? 3 : 0;
    }
    if (first >= 0xf0 && first <= 0xf4) {
        const unsigned low = first == 0xf0 ? 0x90 : 0x80, high = first == 0xf4 ? 0x8f : 0xbf;
        return follows(1, low, high) && follows(2, 0x80, 0xbf) && follows(3, 0x80, 0xbf) ? 4 : 0;
    }
    return 0;
}

std::string jsonRecord(const imageResult& result, const std::vector<std::string>& labels) {
    std::string object = "{\"path\":" + jsonString(result.image);
    if (!result.ok) return object + ",\"error\":" + jsonString(result.text.substr(result.text.find(' ') + 1)) + "}\n";
    object += ",\"probabilities\":[" + result.printed[0] + "," + result.printed[1] + "," + result.printed[2] + "]";
    object += ",\"top\":" + std::to_string(result.top);
    if (labels.size() == 3) object += ",\"label\":" + jsonString(labels[result.top]);
    return object + "}\n";
}

std::string csvRecord(const imageResult& result, const std::vector<std::string>& labels) {
    if (!result.ok) return "";
    std::string row = csvField(result.image);
    for (const std::string& p : result.printed) row += "," + p;
    row += "," + std::to_string(result.top);
    if (labels.size() == 3) row += "," + csvField(labels[result.top]);
    return row + "\n";
}

}  // namespace

bool parseFormat(const std::string& word, outputFormat& format) {
    if (word == "text") return format = outputFormat::text, true;
    if (word == "csv") return format = outputFormat::csv, true;
    if (word == "jsonl") return format = outputFormat::jsonl, true;
    return false;
}

std::string outputHeader(outputFormat format, bool labels) {
    if (format != outputFormat::csv) return "";
    return labels ? "path,p0,p1,p2,top,label\n" : "path,p0,p1,p2,top\n";
}

std::string outputRecord(outputFormat format, const imageResult& result, const std::vector<std::string>& labels) {
    switch (format) {
        case outputFormat::csv: return csvRecord(result, labels);
        case outputFormat::jsonl: return jsonRecord(result, labels);
        case outputFormat::text: break;
    }
    return result.ok ? result.text + "\n" : "";
}

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string jsonString(const std::string& text) {
    std::string quoted = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = text[i];
        const char* escape = c == '"'    ? "\\\""
                             : c == '\\' ? "\\\\"
                             : c == '\b' ? "\\b"
                             : c == '\f' ? "\\f"
                             : c == '\n' ? "\\n"
                             : c == '\r' ? "\\r"
                             : c == '\t' ? "\\t"
                                         : nullptr;
        char control[8];
        if (!escape && (c < 0x20 || c == 0x7f)) {
            std::snprintf(control, sizeof control, "\\u%04x", unsigned(c));
            escape = control;
        }
        if (escape) {
            quoted += escape;
            ++i;
            continue;
        }
        const size_t length = utf8Length(text, i);
        if (length == 0) {
            quoted += "\xef\xbf\xbd";
            ++i;
        } else {
            quoted.append(text, i, length);
            i += length;
        }
    }
    return quoted + "\"";
}

}  // namespace classify
