// Dictionaries of R objects: data frames (tibbles, data tables), factors, matrices and plain
// vectors become variables whose values the record reader takes from the parsed nodes.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;
struct RDataReaderContext;
struct RDataObjectTable;

// Column source codes.
constexpr int32_t kRSourceVector = 1111;
constexpr int32_t kRSourceFactorText = 2222;
constexpr int32_t kRSourceFactorCodes = 3333;
constexpr int32_t kRSourceMatrix = 6666;
constexpr int32_t kRSourcePosixlt = 7777;
constexpr int32_t kRSourceListScalars = 8888;  // a list column of single values

// Value kinds (Variable::native_type): how the record reader turns an element into a value.
constexpr uint16_t kRValueText = 1;
constexpr uint16_t kRValueByte = 2;
constexpr uint16_t kRValueInteger = 4;
constexpr uint16_t kRValueDouble = 6;
constexpr uint16_t kRValueDays1970 = 7;     // R's Date
constexpr uint16_t kRValueSeconds1970 = 9;  // R's POSIXct
constexpr uint16_t kRValueDays1960 = 10;     // Stata's %td
constexpr uint16_t kRValueMillis1960 = 11;   // Stata's %tc
constexpr uint16_t kRValueInteger64 = 12;   // bit64's integer64: the double's bits are the integer

// Builds the variables of the entry into the environment and the context's column sources and
// record count: 0 or a module code.
int32_t rda_build_dictionary(Environment *env, RDataReaderContext &c, const RDataObjectTable &entry);

}  // namespace kr
