// The text line reader: the next line of the input file, transcoded to UTF-8, in the
// environment's line buffer. It serves the readers that work line by line on their own (fixed
// columns, the indexed record reader, Epi Info, the program readers' statement scanner, Triple-S);
// the delimited readers read through the text input stream instead.
//
// Line ends are CR, LF and CR LF; NUL bytes are dropped and trailing blanks removed (a line of
// blanks keeps one).
#pragma once

#include <cstdint>
#include <vector>

#include "core/environment.h"
#include "formats/text/text_io_state.h"

namespace kr {

// 1 with the line in the environment's line buffer (*line, NUL-terminated, *length bytes), -1 at
// the end of the file. Opens the line encoder on first use; transcoding failures are fatal.
int txt_read_line(Environment *env, char **line, int32_t *length);
// The same for the lines of delimited records: a line end inside a quoted field (quotes as the
// field splitter reads them, with the input delimiter and quote of the text settings) belongs to
// the field, replaced by the ascii-nl-subst character, and the record takes the next line too. A
// quote that took a line end and never closes is fatal. Counts the lines taken in
// TextIoState::lines_taken.
int txt_read_record_line(Environment *env, char **line, int32_t *length);
// One line of raw bytes from the input file object into buffer, which grows as needed: 1 with
// *length, -1 at the end of the file.
int txt_read_raw_line(Environment *env, std::vector<unsigned char> &buffer, int32_t *length);
// The same, but line ends between two quote characters (say '"') stay inside the line as their
// bytes, so a comma-separated record whose quoted field spans lines comes back whole.
int txt_read_raw_quoted_line(Environment *env, std::vector<unsigned char> &buffer, int32_t *length, int32_t quote);
// One record of fixed length without line ends (the length of option code 12, or the line width)
// into buffer, which holds the line width: blank-filled, neither terminated nor transcoded. 1 with
// *length, -1 at the end of the file, -3 when the record does not fit the line width.
int txt_read_record_bytes(Environment *env, char *buffer, int32_t *length);
// Detects the byte-order mark of the input file and leaves the file after it. With a stream slot
// the new stream replaces the slot's stream (keeping its start position); without one the probe
// is closed. 0, or the detection's non-zero code (reported).
int txt_check_data_bom(Environment *env, TextStreamPtr *stream);

}  // namespace kr
