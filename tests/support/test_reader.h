// A reader of a small text format for the core's own tests: it lets the input exports run end to
// end before any real format module exists. Registered for chosen format ids through the
// registry's test hook, and unregistered when the registration goes.
//
// The format, line by line:
//   [name]     starts a member (optional; without any, the file is one dataset)
//   a b c      the first line of a dataset: the names of its numeric variables
//   1 2.5 -3   one record per line, one number per variable
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "core/module_state.h"
#include "formats/registry.h"

namespace kr::test {

struct TestReaderState : ModuleState {
    struct Member {
        std::string name;
        int64_t offset = 0;  // where its names line starts
    };
    std::vector<Member> members;
    bool listed = false;
    size_t current = 0;
    std::vector<double> last_record;  // the values of the record read last
    int records_read = 0;
};

// The reader's routines for a format id: members, dictionary, records and close; the flags are
// those of the id's row in the table.
FormatOps test_reader_ops(int id);

// The state of the environment's input, or null.
TestReaderState *test_reader_state(Environment *env);

// Holds FormatOps for ids and points the registry at them while it lives.
class ReaderRegistration {
  public:
    ReaderRegistration(std::initializer_list<int> ids);  // the test reader for these ids
    ReaderRegistration(int id, const FormatOps &ops);     // any ops for one id
    ~ReaderRegistration();
    ReaderRegistration(const ReaderRegistration &) = delete;
    ReaderRegistration &operator=(const ReaderRegistration &) = delete;

    FormatOps &ops(int id);  // the ops in force for id (change them before opening)

  private:
    std::vector<std::pair<int, FormatOps *>> rows_;
};

}  // namespace kr::test
