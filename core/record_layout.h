// The record buffer's layout: where every laid-out variable's value lies in the one buffer that
// carries the current record from the reader to the writer.
//
// Numbers, dates and times are 8-byte doubles at offsets that are multiples of 8 (16 bytes with
// complex data, real part first; 32 bytes whenever the input is a worksheet). A string starts
// where the previous value ended, without alignment: it first takes its print width plus one,
// rounded up to even, and then its storage width of 4 bytes per kept character (the output
// encoder's reserve per character), so that the record's strings can be transcoded in place into
// an encoding of up to 4 bytes per character.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// The largest record the layout accepts; a larger one is a fatal error.
constexpr int64_t kRecordSizeLimit = INT32_MAX - 7;

// Lays the record out: offsets, storage, character and output widths of every laid-out variable
// (every selected one, or every one in a caller-built dictionary), the counts, the text width and
// the variable-label mark of the environment. Returns the record size in bytes, a multiple of 8;
// the caller allocates record_buffer of that size. Fatal for a type code above 9 and for a record
// that would pass kRecordSizeLimit.
int32_t lay_out_record(Environment *env);

// Recounts laid_out_count, numeric_count and string_count for writers that store dates and
// times as text: dates, times and datetimes count as strings. Fatal for a selected variable of
// type 0.
void count_selected_by_kind(Environment *env);

}  // namespace kr
