// The fixed columns of an Epi Info descriptor line and the wrapping of its records, shared by the
// reader and the writer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr::epi {

constexpr size_t kNameColumn = 0;    // the name in columns 0-11 (the writer puts a blank first)
constexpr size_t kNameWidth = 12;
constexpr size_t kTypeColumn = 32;   // the type code in columns 32-35
constexpr size_t kWidthColumn = 36;  // the field width in columns 36-39
constexpr size_t kNumberWidth = 4;
constexpr size_t kLabelColumn = 45;  // the prompt, read to the end of the line
constexpr int32_t kLineChars = 78;   // record bytes per line, before the "!" and CR LF
constexpr int32_t kFieldWidthMax = 32767;
// Every number of a descriptor has four columns: widths and field numbers beyond them would move
// the columns that follow.
constexpr int32_t kDescriptorNumberMax = 9999;

}  // namespace kr::epi
