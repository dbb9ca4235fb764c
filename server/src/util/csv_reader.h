#pragma once
// Comma-separated files as RFC 4180 writes them: "," between fields, records ended by CRLF or LF,
// fields optionally in double quotes (a quote inside written twice; commas and line breaks
// allowed inside). Quoting is strict: a quote may only open a field or, doubled, stand inside a
// quoted one. A UTF-8 byte order mark at the start is dropped, blank lines are not records, and
// records may have any number of fields. Line breaks inside a quoted field read as "\n".
// The content comes from outside, so rows, fields and field sizes are capped.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora::server::csv {

struct CsvLimits {
    size_t maxRecords = 100000;
    size_t maxFieldsPerRecord = 16384;
    size_t maxFieldBytes = 32767;
    size_t maxFields = 1000000;  // over all records
};

// A file that is not well-formed CSV or breaks a limit. The text names the line.
class CsvError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using CsvRecord = std::vector<std::string>;

// Every record of the content; throws CsvError.
std::vector<CsvRecord> ReadCsv(std::string_view content, const CsvLimits& limits = {});

}  // namespace kelvora::server::csv
