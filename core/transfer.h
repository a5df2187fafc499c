// The record loop: fetching records from the reader and handing them to the writer.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// The core fetch routine installed in every environment: the next accepted record, 0 for a
// record, -1 at the end, below -1 on failure.
int32_t FetchRecord(Environment *env);

}  // namespace kr
