// An output file object for writer tests that fails at its n-th write: that write stores nothing,
// answers 0 and sets the write bit, as a full disk would; every other write lands in memory. It
// stands in for the file object an output opening made, so that a writer's handling of a failed
// write can be tried at every write it makes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_object.h"

namespace kr::test {

struct FailingOutput {
    int32_t fail_at = 0;  // 1-based write that fails (0: none)
    int32_t writes = 0;   // writes asked for so far
    std::string bytes;    // what the successful writes stored
};

// A new object over *state (which must outlive it); fobj_close frees it.
FileObject *open_failing_output(FailingOutput *state, const char *name);

// Puts a failing object in place of the environment's output file object (closing that one),
// as if the output had been opened on it.
void replace_output_file(Environment *env, FailingOutput *state);

}  // namespace kr::test
