// Prints the network's node list as JSON: the graph the run executes, for
// the ONNX exporter and for anyone who wants to read it. Writes to OUTPUT,
// or to standard output without an argument.
#include <cstdio>
#include <string>

#include "network_graph.h"

namespace {

// Puts a backslash before each quote or backslash, so a"b comes out as "a\"b" with its outer
// quotes.
std::string quoted(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

// Builds the JSON text from the one field that the attribute's type selects. main prints typeOf
// beside it because the value alone can be ambiguous: a real 1 comes out as 1, just like an
// integer.
std::string valueOf(const brelo::nodeAttribute& a) {
    switch (a.type) {
        case brelo::nodeAttribute::integer: return std::to_string(a.intValue);
        case brelo::nodeAttribute::text: return quoted(a.textValue);
        case brelo::nodeAttribute::real: {
            char text[32];
            std::snprintf(text, sizeof text, "%.9g", double(a.realValue));  // enough digits for the exact float
            return text;
        }
        case brelo::nodeAttribute::integers: {
            std::string list = "[";
            // The separator goes before each element but the first, so 2 and 3 give [2, 3] and an
            // empty vector gives [].
            for (size_t i = 0; i < a.intValues.size(); ++i) list += (i ? ", " : "") + std::to_string(a.intValues[i]);
            return list + "]";
        }
    }
    // Reached only if type holds none of the four values handled above.
    return "null";
}

const char* typeOf(const brelo::nodeAttribute& a) {
    switch (a.type) {
        case brelo::nodeAttribute::integer: return "int";
        case brelo::nodeAttribute::integers: return "ints";
        case brelo::nodeAttribute::text: return "string";
        case brelo::nodeAttribute::real: return "float";
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    // The open is tried only with exactly one argument. After it, stdout is the output file, so
    // the same printf calls serve both cases.
    if (argc > 2 || (argc == 2 && !std::freopen(argv[1], "w", stdout))) {
        std::fprintf(stderr, "usage: %s [OUTPUT]\n", argv[0]);
        return 1;
    }
    const auto& nodes = brelo::networkNodes();
    // The last node's name is given as the graph's output, so the list must not be empty and must
    // end with the node that yields the result.
    std::printf("{\n  \"input\": %s,\n  \"output\": %s,\n  \"nodes\": [\n", quoted(brelo::networkInputName).c_str(),
                quoted(nodes.back().name).c_str());
    for (size_t i = 0; i < nodes.size(); ++i) {
        const brelo::networkNode& n = nodes[i];
        std::string inputs;
        for (size_t k = 0; k < n.inputs.size(); ++k) inputs += (k ? ", " : "") + quoted(n.inputs[k]);
        std::string attributes;
        for (size_t k = 0; k < n.attributes.size(); ++k) {
            const brelo::nodeAttribute& a = n.attributes[k];
            // The std::string conversion is needed because + cannot join two character pointers.
            attributes += std::string(k ? ", " : "") + "{\"name\": " + quoted(a.name) + ", \"type\": \"" + typeOf(a) +
                          "\", \"value\": " + valueOf(a) + "}";
        }
        std::printf("    {\"name\": %s, \"op\": \"%s\", \"inputs\": [%s], \"attributes\": [%s]}%s\n",
                    quoted(n.name).c_str(), brelo::kindName(n.kind), inputs.c_str(), attributes.c_str(),
                    i + 1 < nodes.size() ? "," : "");
    }
    std::printf("  ]\n}\n");
    // Output is buffered, so a full disk may show only at the flush; the error flag covers writes
    // that failed earlier.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
