// brelo-classify's output formats: its own lines, CSV and JSON lines.
#pragma once

#include <string>
#include <vector>

#include "image_classification.h"

namespace classify {

enum class outputFormat { text, csv, jsonl };

// text, csv or jsonl; false for any other word.
bool parseFormat(const std::string& word, outputFormat& format);

// What standard output starts with: CSV's header row ("path,p0,p1,p2,top",
// and ",label" with labels), nothing for the others.
std::string outputHeader(outputFormat format, bool labels);

// What standard output gets for one image, line feed included: its line, row
// or object for a result; for a failure, its object in JSON lines and
// nothing otherwise (its "Error:" line goes to standard error in every format).
std::string outputRecord(outputFormat format, const imageResult& result, const std::vector<std::string>& labels);

// A CSV field: as it is, or in double quotes (doubled inside) when it holds
// a comma, a double quote, a carriage return or a line feed (RFC 4180).
std::string csvField(const std::string& text);

// A JSON string, quotes included: \" \\ \b \f \n \r \t, \u00XX for the other
// control characters, UTF-8 as it is, and U+FFFD for each byte that is no
// part of well-formed UTF-8, so that every line is valid JSON.
std::string jsonString(const std::string& text);

}  // namespace classify
