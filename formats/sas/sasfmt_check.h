// Checks of SAS format names that callers give for a variable: is the name a SAS date, time or
// datetime format, or one of the numeric formats, and what width or class goes with it.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

constexpr int kSasFormatUnknown = -293;  // the name is not a format of the kind asked
constexpr int kSasFormatNoKind = -292;   // it is, but without a width (dates) or a class

// A date, time or datetime format name. The width is the one written after the name ("DATE9"
// gives 9, and the name is cut to "DATE") or, without one, the format's default width. 0 and
// the width in *width_out (when not null); kSasFormatUnknown for a name that is no such format;
// kSasFormatNoKind when the format has neither a written nor a default width. name is rewritten
// in place only when a width was cut off; env is not used.
int sasfmt_check_date_format(Environment *env, char *name, int32_t *width_out);

// A numeric format name, compared whole and without case (no width part): 0 and its class in
// *class_out (when not null), kSasFormatUnknown when the name is not in the table. env is not used.
int sasfmt_check_numeric_format(Environment *env, const char *name, int32_t *class_out);

}  // namespace kr
