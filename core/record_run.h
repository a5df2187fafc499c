// Runs of records handed from a reader to a writer in one step, within a whole transfer.
//
// A writer that keeps its values in columns can prepare them on the reader's worker threads: it
// gives the transfer a RunEncoder, which the workers call for each batch of records they parse,
// and the column bytes land in the batch's RunPiece. The caller's thread then hands the reader's
// consecutive records that nothing else looks at (no message, filter, names line or blank row
// among them) to the writer as a RecordRun, and the writer takes as many as it can in one step:
// it stops before the first record that needs an ordered decision of its own (a new row group, a
// warning, a failure), which then goes the usual way, record by record. The output is the one
// the records give one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kr {

// One batch's records in the writer's column form: per column the encoded values back to back,
// and per column and record the end of that record's bytes and its level (1 a value, 0 a null);
// per record its share of the writer's running size and whether it must go one at a time.
struct RunPiece {
    std::vector<std::vector<unsigned char>> values;  // by column
    std::vector<uint32_t> ends;                      // column-major: ends[column * count + record]
    std::vector<uint8_t> levels;                     // column-major, as ends
    std::vector<uint32_t> widths;                    // by record
    std::vector<uint8_t> single;                     // by record: 1 when it goes record by record
    size_t count = 0;
    bool ok = false;  // the encoder filled it for the batch's records
};

// Made by the writer, used read-only by the worker threads while the transfer runs.
class RunEncoder {
public:
    virtual ~RunEncoder() = default;
    // The records of a batch, parsed[i] telling which were parsed (the others go one at a time):
    // images of record_size bytes, missing codes of variable_count entries each, by variable
    // number. Fills piece (ok stays false when it could not).
    virtual void encode(const unsigned char *images, size_t record_size, const uint16_t *missing,
                        size_t variable_count, const uint8_t *parsed, size_t count, RunPiece &piece) const = 0;
};

// Records from..from+count-1 of a batch's piece, consecutive in the input.
struct RecordRun {
    const RunPiece *piece = nullptr;
    size_t from = 0;
    size_t count = 0;
};

}  // namespace kr
