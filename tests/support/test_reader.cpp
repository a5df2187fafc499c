/*
 * Reads a line-based text dataset through the core's file object and hooks its routines into the
 * format registry for chosen ids. pre_open scans the input for members and rewinds, set_member
 * picks one, read_dict seeks to it and builds the variable list, and read_record then parses one
 * line per call into the record buffer. They share a TestReaderState kept in the environment's
 * transfer, which close drops. ReaderRegistration owns the FormatOps copies that the registry
 * points at.
 */
#include "tests/support/test_reader.h"

#include <charconv>
#include <cstring>
#include <memory>

#include "core/dictionary.h"
#include "core/environment.h"
#include "platform/file_object.h"

namespace kr::test {

namespace {

// The next line of the input without its line end; false at the end of the file.
bool read_line(FileObject *f, std::string &line) {
    line.clear();
    int c = fobj_getc(f);
    // A last line without a line end still counts, since false is returned only when no byte at
    // all is left.
    if (c < 0) return false;
    while (c >= 0 && c != '\n') {
        if (c != '\r') line += static_cast<char>(c);
        c = fobj_getc(f);
    }
    return true;
}

std::vector<std::string> words(const std::string &line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

bool is_member_line(const std::string &line) { return !line.empty() && line[0] == '['; }

// Creates the state on first use, so read_dict also works when pre_open never ran;
// test_reader_state only looks and may return null. The cast relies on input_state holding nothing
// but a TestReaderState.
TestReaderState &state(Environment *env) {
    auto &slot = env->transfer.input_state;
    if (slot == nullptr) slot = std::make_unique<TestReaderState>();
    return *static_cast<TestReaderState *>(slot.get());
}

int32_t pre_open(Environment *env) {
    FileObject *f = env->transfer.input_file;
    if (f == nullptr) return 12;
    TestReaderState &s = state(env);
    s.members.clear();
    std::string line;
    for (;;) {
        if (!read_line(f, line)) break;
        if (is_member_line(line)) {
            // For "[ab]" close is 3 and substr(1, 2) gives "ab"; without a closing bracket the
            // rest of the line is the name. The offset is taken after the header line has been
            // read, so it points at the names line.
            size_t close = line.find(']');
            s.members.push_back({line.substr(1, close == std::string::npos ? std::string::npos : close - 1),
                                 fobj_tell64(f)});
        }
    }
    s.listed = true;
    s.current = 0;
    return fobj_seek64(f, 0, SEEK_SET) < 0 ? 13 : 0;
}

int32_t member_count(Environment *env) {
    TestReaderState *s = test_reader_state(env);
    return s != nullptr && s->listed ? static_cast<int32_t>(s->members.size()) : -1;
}

int32_t member_name(Environment *env, int32_t index, char *buffer) {
    TestReaderState *s = test_reader_state(env);
    if (s == nullptr || !s->listed) return -1;
    if (index < 0 || static_cast<size_t>(index) >= s->members.size()) return 53;
    // Cut to leave room for the terminator, so buffer must have room for kMemberNameSize bytes.
    std::string name = s->members[static_cast<size_t>(index)].name.substr(0, kMemberNameSize - 1);
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return 0;
}

// Only records the choice; the seek happens in read_dict. Among equal names the first wins.
int32_t set_member(Environment *env, const char *name) {
    TestReaderState *s = test_reader_state(env);
    if (s == nullptr || !s->listed) return -1;
    for (size_t i = 0; i < s->members.size(); ++i) {
        if (s->members[i].name == name) {
            s->current = i;
            return 0;
        }
    }
    return -1;
}

int32_t set_first_member(Environment *env) {
    TestReaderState *s = test_reader_state(env);
    if (s == nullptr || s->members.empty()) return -1;
    s->current = 0;
    return 0;
}

int32_t read_dict(Environment *env) {
    TransferState &t = env->transfer;
    FileObject *f = t.input_file;
    if (f == nullptr) return -1;
    TestReaderState &s = state(env);
    if (s.listed && s.current < s.members.size() && fobj_seek64(f, s.members[s.current].offset, SEEK_SET) < 0)
        return -1;
    std::string line;
    if (!read_line(f, line) || is_member_line(line)) return -3;
    int64_t data_start = fobj_tell64(f);

    var_list_truncate(env, 0);
    Variable *last = nullptr;
    for (const std::string &w : words(line)) {
        Variable *v = var_list_append(env, last);
        var_set_name(env, v, w.c_str());
        v->type = kTypeDouble;
        v->print_width = 8;
        v->decimals = kDecimalsNone;
        v->selected = 1;
        last = v;
    }
    // Counting reads ahead to the next member line or the end of the file, so the final seek to
    // data_start is what lets read_record begin at the first record.
    int32_t cases = 0;
    while (read_line(f, line) && !is_member_line(line)) ++cases;
    t.input_case_count = cases;
    s.last_record.clear();
    s.records_read = 0;
    return fobj_seek64(f, data_start, SEEK_SET) < 0 ? -1 : 0;
}

int32_t read_record(Environment *env) {
    TransferState &t = env->transfer;
    TestReaderState &s = state(env);
    std::string line;
    if (t.input_file == nullptr || !read_line(t.input_file, line) || is_member_line(line)) return -1;
    s.last_record.clear();
    Variable *v = t.variables;
    for (const std::string &w : words(line)) {
        double value = 0;
        auto r = std::from_chars(w.data(), w.data() + w.size(), value);
        // from_chars stops at the first character it can't use, so "1.5x" leaves r.ptr short of
        // the end and gives -2; values parsed before it stay in last_record.
        if (r.ec != std::errc{} || r.ptr != w.data() + w.size()) return -2;
        s.last_record.push_back(value);
        // Values past the last variable still reach last_record but not the buffer.
        if (v != nullptr) {
            if (t.record_buffer != nullptr) std::memcpy(t.record_buffer + v->offset, &value, sizeof value);
            v = v->next;
        }
    }
    ++s.records_read;
    return 0;
}

int32_t close(Environment *env) {
    env->transfer.input_state.reset();
    return 0;
}

}  // namespace

TestReaderState *test_reader_state(Environment *env) {
    return static_cast<TestReaderState *>(env->transfer.input_state.get());
}

FormatOps test_reader_ops(int id) {
    FormatOps ops = format_ops(id);
    ReaderOps &r = ops.reader;
    if (ops.has(kFormatHasMembers)) {
        r.pre_open = pre_open;
        r.pre_open_count = member_count;
        r.member_count = member_count;
        r.member_name = member_name;
        r.set_member = set_member;
        r.set_first_member = set_first_member;
    }
    r.read_dict = read_dict;
    r.read_record = read_record;
    r.close = close;
    // The module's own position routines would meet the test reader's state.
    r.save_position = nullptr;
    r.restore_position = nullptr;
    return ops;
}

ReaderRegistration::ReaderRegistration(std::initializer_list<int> ids) {
    for (int id : ids) {
        // Each FormatOps lives on the heap, so the address given to the registry holds while rows_
        // grows.
        auto *ops = new FormatOps(test_reader_ops(id));
        rows_.emplace_back(id, ops);
        format_ops_override_for_testing(id, ops);
    }
}

ReaderRegistration::ReaderRegistration(int id, const FormatOps &ops) {
    auto *copy = new FormatOps(ops);
    rows_.emplace_back(id, copy);
    format_ops_override_for_testing(id, copy);
}

ReaderRegistration::~ReaderRegistration() {
    for (auto &[id, ops] : rows_) {
        // The override is cleared before the object it points at is deleted.
        format_ops_override_for_testing(id, nullptr);
        delete ops;
    }
}

FormatOps &ReaderRegistration::ops(int id) {
    for (auto &[row_id, ops] : rows_)
        if (row_id == id) return *ops;
    return *rows_.front().second;
}

}  // namespace kr::test
