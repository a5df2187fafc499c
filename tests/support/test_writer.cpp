/*
 * Writes the selected variables as comma-separated text and lets a test script failures at open,
 * at a given record or at close. test_open makes the per-output state and writes the names,
 * test_write adds a line per record, and test_close ends the file with the record count. The
 * script and the call counts are process-wide, and constructing a WriterRegistration resets both,
 * so a test sets the script after registering.
 */
#include "support/test_writer.h"

#include <charconv>
#include <cstring>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "platform/file_object.h"

namespace kr::test {

namespace {

TestWriterScript g_script;
TestWriterCalls g_calls;

void put(FileObject *f, const char *text, size_t n) { fobj_write(f, text, static_cast<int32_t>(n)); }
void put(FileObject *f, const char *text) { put(f, text, std::strlen(text)); }

int32_t test_open(Environment *env) {
    ++g_calls.opens;
    make_state<TestWriterState>(env->transfer.output_state);
    FileObject *f = env->transfer.output_file;
    if (f == nullptr) return -1;
    bool first = true;
    for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        if (!first) put(f, ",");
        put(f, v->name);
        first = false;
    }
    put(f, "\n");
    // A scripted failure is returned after the names line has been written.
    return g_script.open_result;
}

int32_t test_write(Environment *env) {
    ++g_calls.writes;
    auto *state = state_as<TestWriterState>(env->transfer.output_state);
    FileObject *f = env->transfer.output_file;
    // Goes up before the script is consulted, so a record refused with write_failure writes no
    // text yet is counted in the last line: three writes with fail_record 2 close with "end 3".
    const int32_t n = ++state->records;
    if (n == g_script.fatal_record) raise_fatal_error(env, "Error:\tThe test writer stopped.", "");
    if (n == g_script.fail_record) return g_script.write_failure;
    bool first = true;
    for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        if (!first) put(f, ",");
        first = false;
        const unsigned char *value = env->transfer.record_buffer + v->offset;
        // Tested ahead of the type, so a missing string is written as "." too.
        if (v->missing_now != 0) {
            put(f, ".");
        } else if (v->type == kTypeString) {
            // A string that fills its storage has no terminator and is written at storage_width;
            // with width 8, "abc" and a null byte give 3.
            const void *end = std::memchr(value, '\0', v->storage_width);
            put(f, reinterpret_cast<const char *>(value),
                end != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(end) - value) : v->storage_width);
        } else {
            double d;
            std::memcpy(&d, value, sizeof d);
            char text[32];
            auto r = std::to_chars(text, text + sizeof text, d);
            put(f, text, static_cast<size_t>(r.ptr - text));
        }
    }
    put(f, "\n");
    // put ignores what fobj_write returns, so a failed write is picked up here from the file's
    // error bits, once per record.
    return (f->error_bits & (kFileErrorWrite | kFileErrorPutc)) != 0 ? -1 : 0;
}

int32_t test_close(Environment *env) {
    ++g_calls.closes;
    // Comes before the end line, whereas close_result is returned after that line is written.
    if (g_script.close_fatal) raise_fatal_error(env, "Error:\tThe test writer could not finish.", "");
    auto *state = state_as<TestWriterState>(env->transfer.output_state);
    if (state == nullptr || env->transfer.output_file == nullptr) return -1;
    char line[32];
    auto r = std::to_chars(line, line + sizeof line, state->records);
    put(env->transfer.output_file, "end ");
    put(env->transfer.output_file, line, static_cast<size_t>(r.ptr - line));
    put(env->transfer.output_file, "\n");
    state->closed = true;
    return g_script.close_result;
}

}  // namespace

TestWriterScript &test_writer_script() { return g_script; }
const TestWriterCalls &test_writer_calls() { return g_calls; }

WriterOps test_writer_ops(int id) {
    WriterOps w = format_ops(id).writer;
    if (!w.writable) {
        w.writable = true;
        w.file_mode = "wb";
    }
    w.open = test_open;
    w.write_record = test_write;
    w.close = test_close;
    // The real writer's threaded and run hooks work on its own state, which the test writer lacks.
    w.parallel_begin = nullptr;
    w.parallel_flush = nullptr;
    w.parallel_end = nullptr;
    w.run_encoder = nullptr;
    w.write_run = nullptr;
    return w;
}

WriterRegistration::WriterRegistration(std::initializer_list<int> ids) {
    g_script = TestWriterScript{};
    g_calls = TestWriterCalls{};
    for (int id : ids) {
        // Copies the whole row, so the reader side stays as format_ops gave it and only the writer
        // is replaced.
        auto *ops = new FormatOps(format_ops(id));
        ops->writer = test_writer_ops(id);
        rows_.emplace_back(id, ops);
        format_ops_override_for_testing(id, ops);
    }
}

WriterRegistration::~WriterRegistration() {
    for (auto &[id, ops] : rows_) {
        format_ops_override_for_testing(id, nullptr);
        delete ops;
    }
}

FormatOps &WriterRegistration::ops(int id) {
    for (auto &[row, ops] : rows_)
        if (row == id) return *ops;
    return *rows_.front().second;
}

}  // namespace kr::test
