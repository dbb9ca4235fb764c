/*
 * Turns CSV text into records in one forward pass over a view of the content. ReadCsv builds a
 * Reader for a single ReadAll, which skips blank lines and calls ReadRecord at other line starts;
 * that picks the quoted or the plain field reader by the field's first byte. The methods share one
 * position, line number and field count. A syntax error or a broken limit throws CsvError, so no
 * partial result is returned.
 */
#include "util/csv_reader.h"

namespace kelvora::server::csv {
namespace {

class Reader {
  public:
    Reader(std::string_view content, const CsvLimits& limits) : in_(content), limits_(limits) {
        // substr clamps to the content's length, so content shorter than three bytes just compares
        // unequal.
        if (in_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    }

    std::vector<CsvRecord> ReadAll() {
        std::vector<CsvRecord> records;
        while (pos_ < in_.size()) {
            if (AtLineEnd()) {  // a blank line
                SkipLineEnd();
                continue;
            }
            // Tested once a further record is known to follow, so exactly maxRecords records pass,
            // with or without blank lines after them.
            if (records.size() >= limits_.maxRecords) Fail("more than " + std::to_string(limits_.maxRecords) + " records");
            records.push_back(ReadRecord());
        }
        return records;
    }

  private:
    [[noreturn]] void Fail(const std::string& what) const {
        throw CsvError("line " + std::to_string(line_) + ": " + what);
    }

    // Needs pos_ inside the content. A CR without an LF after it is ordinary field data.
    bool AtLineEnd() const {
        return in_[pos_] == '\n' || (in_[pos_] == '\r' && pos_ + 1 < in_.size() && in_[pos_ + 1] == '\n');
    }
    void SkipLineEnd() {
        pos_ += in_[pos_] == '\r' ? 2 : 1;
        ++line_;
    }

    // A doubled quote or a CRLF inside quotes counts as the one byte it is stored as.
    void Append(std::string& field, char c) {
        if (field.size() >= limits_.maxFieldBytes) {
            Fail("a field is longer than " + std::to_string(limits_.maxFieldBytes) + " bytes");
        }
        field += c;
    }

    CsvRecord ReadRecord() {
        CsvRecord record;
        for (;;) {
            if (record.size() >= limits_.maxFieldsPerRecord) {
                Fail("more than " + std::to_string(limits_.maxFieldsPerRecord) + " fields in a record");
            }
            if (++fields_ > limits_.maxFields) Fail("more than " + std::to_string(limits_.maxFields) + " fields");
            // After a final comma the position may be at the end; ReadPlain then returns an empty
            // field, so "a," gives "a" and "".
            record.push_back(pos_ < in_.size() && in_[pos_] == '"' ? ReadQuoted() : ReadPlain());
            // After a field: a separator, the end of the record, or the end of the content.
            if (pos_ >= in_.size()) return record;
            if (in_[pos_] == ',') {
                ++pos_;
                continue;
            }
            SkipLineEnd();  // the field readers stop only at "," or a line end
            return record;
        }
    }

    std::string ReadPlain() {
        std::string field;
        while (pos_ < in_.size() && in_[pos_] != ',' && !AtLineEnd()) {
            if (in_[pos_] == '"') Fail("a quote inside an unquoted field");
            Append(field, in_[pos_++]);
        }
        return field;
    }

    std::string ReadQuoted() {
        const size_t startLine = line_;
        std::string field;
        ++pos_;  // the opening quote
        for (;;) {
            if (pos_ >= in_.size()) {
                // By now line_ has run on to the end of the content; the error should name the
                // line where the field opened.
                line_ = startLine;
                Fail("a quoted field is not closed");
            }
            char c = in_[pos_];
            if (c == '"') {
                // A doubled quote is data and a single one closes the field: "a""b" in the input
                // reads as a"b.
                if (pos_ + 1 < in_.size() && in_[pos_ + 1] == '"') {
                    Append(field, '"');
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                break;
            }
            if (AtLineEnd()) {
                Append(field, '\n');
                SkipLineEnd();
                continue;
            }
            Append(field, c);
            ++pos_;
        }
        if (pos_ < in_.size() && in_[pos_] != ',' && !AtLineEnd()) Fail("text after the closing quote of a field");
        return field;
    }

    std::string_view in_;
    // Held by reference: the caller's limits, a defaulted temporary included, last until ReadCsv
    // returns.
    const CsvLimits& limits_;
    size_t pos_ = 0;
    size_t line_ = 1;
    size_t fields_ = 0;
};

}  // namespace

std::vector<CsvRecord> ReadCsv(std::string_view content, const CsvLimits& limits) {
    return Reader(content, limits).ReadAll();
}

}  // namespace kelvora::server::csv
