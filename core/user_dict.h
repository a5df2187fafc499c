// Datasets built by the caller: a dictionary declared variable by variable and records filled
// value by value, written to any writable format without an input file; and the columns of a
// fixed-format text input described by the caller in place of a layout file.
//
// Exports (korrapin.h): KR_InitUserDict, KR_InitUserDictEx, KR_AddUserVar, the KR_SetVar*
// setters, KR_WriteRecord and KR_DefineAsciiVar.
//
// A caller-built dictionary runs in transfer mode 2: the record layout places every variable,
// selected or not, and the write step counts records_read and applies the row filter itself,
// since no reader does.
#pragma once

#include <cstdint>

namespace kr {

// The most variables a caller-built dictionary may declare.
constexpr int32_t kUserDictMaxVariables = 1 << 18;

// Storage types of the caller's type classes, or 0 for a class that is refused: the caller-built
// dictionary keeps numbers as doubles, the fixed-column definition as floats (it reads text with
// decimals) and has no time or datetime columns.
uint16_t user_var_type_of_class(int type_class);
uint16_t ascii_var_type_of_class(int type_class);

}  // namespace kr
