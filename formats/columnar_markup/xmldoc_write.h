// Writing XML Document files (output format 59) in the layout `xml-output-type` names: the own
// layout with its XML Schema beside it (name.xsd), or an Oracle, SAS or SQL Server row set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kr {

struct Environment;

// Writes the schema (own layout) and the document up to its first record: 0, or -1 with the
// module's error sentence; nothing of the output is kept then.
int32_t xmldoc_open_output(Environment *env);
// One record element: 0, or -2 with the module's error sentence.
int32_t xmldoc_write_record(Environment *env);
// Ends the document: 0, or the failing result (the output is then marked incomplete).
int32_t xmldoc_close_output(Environment *env);

// The name an element of the output takes for a variable name: every character an XML Name
// cannot hold becomes '_', a name that cannot start as it does gets a leading '_', at most 255
// bytes. Exposed for tests.
std::string xmldoc_legal_name(std::string_view name);

}  // namespace kr
