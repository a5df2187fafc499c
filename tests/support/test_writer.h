// A writer of a small text format for the core's own tests: it lets the output and transfer
// exports run end to end before any real format module exists. Registered for chosen format ids
// through the registry's test hook, and unregistered when the registration goes.
//
// The format: a first line with the names of the selected variables, then one line per record
// with the values separated by commas (numbers in their shortest form, strings as they are,
// missing values as "."), and a last line "end <count>" written when the files close.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/module_state.h"
#include "formats/registry.h"

namespace kr::test {

// Failures a test can ask of the writer.
struct TestWriterScript {
    int32_t open_result = 0;       // the open routine's result
    int32_t fail_record = 0;       // 1-based record whose write answers write_failure (0 none)
    int32_t write_failure = -5;
    int32_t fatal_record = 0;      // 1-based record whose write raises a fatal error (0 none)
    int32_t close_result = 0;      // the close routine's result
    bool close_fatal = false;      // the close routine raises a fatal error
};

struct TestWriterState : ModuleState {
    int32_t records = 0;
    bool closed = false;
};

// The script every test writer follows; reset by each registration.
TestWriterScript &test_writer_script();
// Counts of the writer routines called since the registration.
struct TestWriterCalls {
    int opens = 0;
    int writes = 0;
    int closes = 0;
};
const TestWriterCalls &test_writer_calls();

// The writer's routines for a format id, on the flags of the id's row in the table (an id without
// a row becomes a writable one with file mode "wb").
WriterOps test_writer_ops(int id);

// Holds FormatOps for ids and points the registry at them while it lives: the table's row with the
// test writer in its writer slots.
class WriterRegistration {
  public:
    WriterRegistration(std::initializer_list<int> ids);
    ~WriterRegistration();
    WriterRegistration(const WriterRegistration &) = delete;
    WriterRegistration &operator=(const WriterRegistration &) = delete;

    FormatOps &ops(int id);  // the ops in force for id (change them before opening)

  private:
    std::vector<std::pair<int, FormatOps *>> rows_;
};

}  // namespace kr::test
