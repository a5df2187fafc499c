// What the text readers and writers keep in the transfer group of the environment: the text
// stream of the delimited readers, the line buffer of the line reader, the field array of the
// indexed reader, the text settings a dictionary scan changed (they go back when the files
// close), and the line the delimited writer builds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kr {

struct TextInputStream;
struct DelimAhead;

struct TextStreamCloser {
    void operator()(TextInputStream *stream) const;
};
using TextStreamPtr = std::unique_ptr<TextInputStream, TextStreamCloser>;

struct DelimAheadCloser {
    void operator()(DelimAhead *ahead) const;
};
using DelimAheadPtr = std::unique_ptr<DelimAhead, DelimAheadCloser>;

struct DelimBehind;
struct DelimBehindCloser {
    void operator()(DelimBehind *behind) const;
};
using DelimBehindPtr = std::unique_ptr<DelimBehind, DelimBehindCloser>;

struct TextIoState {
    TextStreamPtr stream;  // the delimited readers' line source

    // The line reader: the line in UTF-8 (line width of the text settings + 1 bytes) and the raw
    // bytes it was made of.
    std::vector<char> line;
    std::vector<unsigned char> raw;
    bool line_encoder_ready = false;
    int32_t line_may_grow = 0;
    // The character the input encoding gives the byte 0x5C (a backslash in most encodings, a yen
    // sign in some Japanese ones); 0 when the encoding cannot say (UTF-16, stateful encodings).
    int32_t backslash_code_point = 0;

    // Fixed-column records of several lines (schema and program inputs): the lines each record
    // takes, set by the reader that built the dictionary (0: the highest record line + 1).
    int32_t lines_per_case = 0;

    // The delimited scan and the record readers.
    int32_t scan_reached_end = 0;
    int32_t reading_started = 0;
    int64_t line_counter = 0;
    int64_t lines_taken = 0;       // lines of the file the indexed reader's records took
    int32_t first_row_given = 1;   // the first row before the scan moved the start, for the last row
    std::vector<char> work;        // the current line, split in place
    bool line_substituted = false;  // the stream replaced bytes in the current line
    std::vector<char *> fields;    // the indexed reader's fields of the current line

    // Text settings as they were before a scan detected or changed them.
    bool settings_saved = false;
    char saved_input_delimiter = 0;
    int32_t saved_names_line = 0;
    int32_t saved_first_row = 0;
    char scan_input_delimiter = 0;  // ... and as the scan left them
    int32_t scan_names_line = 0;
    int32_t scan_first_row = 0;

    // The indexed reader checks the byte-order mark once per input.
    bool bom_checked = false;

    // The record readers: a non-zero byte per variable (by position in the list) whose texts were
    // cut and reported; empty until the first cut.
    std::vector<uint8_t> cut_reported;

    // Lines of the stream read ahead of the record handed out, with what worker threads made of
    // them (formats/text/delim_parallel.h); the delimited reader takes its lines from here first.
    // Null when nothing is read ahead.
    DelimAheadPtr ahead;
    // The bytes the workers take of a seekable file at a time to split its lines (0: the
    // default); tests make it small, so that small files cross many blocks.
    size_t split_block_bytes = 0;

    // The delimited writer: the line being built (its room is kept from record to record) and
    // whether the names line went out.
    std::string out_line;
    bool names_written = false;
    // A non-zero byte per variable (by position in the list) whose dates had no text and were
    // reported; empty until the first.
    std::vector<uint8_t> dates_reported;
    // A worker formatted the line of the record with this records_read number already (null when
    // none): the writer sends it as it stands.
    const char *prepared_line = nullptr;
    uint32_t prepared_length = 0;
    double prepared_record = 0;
    // The records handed to the writer and formatted behind it by worker threads, while a reader
    // of the caller's thread reads on (formats/text/delim_parallel.h); null when none.
    DelimBehindPtr behind;
};

}  // namespace kr
