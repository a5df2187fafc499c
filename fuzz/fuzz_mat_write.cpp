// The MAT writers over random dictionaries and records: the bytes choose the output (the Level 5
// dataset of id 56, or the Level 4 matrix of id 29), dates as numbers or texts, up to 8
// variables of every type with names and texts in several scripts (and now and then bytes that
// are no UTF-8), NaN, infinities, far dates, and 0 to 1,000 records. The file goes to a memory
// file. A Level 5 file must nest exactly (every byte count the sum of what it holds) and open in
// our reader, whose dictionary and records are then read; a Level 4 file must read back with
// every value as written (dates, times and datetimes as MATLAB day numbers). Never a crash, a
// hang or a write outside a buffer.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "core/record_layout.h"
#include "formats/matlab_r/mat_container.h"
#include "formats/matlab_r/mat_layout.h"
#include "formats/matlab_r/mat_read.h"
#include "formats/matlab_r/mat_write.h"
#include "formats/matlab_r/mat_write_layout.h"
#include "formats/registry.h"
#include "fuzz/fuzz_bytes.h"
#include "korrapin.h"
#include "platform/file_object.h"

namespace {

// Draws texts of several scripts from the fuzz bytes; all draws share one position, so their order
// decides what each byte means.
struct Input : kr::fuzz::ByteReader {
    std::string text(size_t most) {
        static const char *const kPieces[] = {"a",    "Z",           " ",           "9",           "\xC3\xA9",
                                              "\xCE\xA9", "\xD0\x96",   "\xE4\xB8\xAD", "\xE0\xA4\x95", "\xF0\x9F\x98\x80",
                                              "\x80", "\xED\xA0\x80", "\xC3"};
        const size_t n = byte() % (most + 1);
        std::string s;
        for (size_t k = 0; k < n && at < size; ++k) {
            const uint8_t pick = byte();
            // Bytes that are no UTF-8 only now and then.
            const char *piece = kPieces[pick % 13 >= 10 && pick < 250 ? pick % 10 : pick % 13];
            // The limit is in bytes and a piece goes in whole or not at all: with 39 of 40 bytes
            // used, a two-byte letter ends the text. The record loop relies on this, since it
            // copies the text into a slot for print_width bytes and a closing NUL.
            if (s.size() + std::strlen(piece) > most) break;
            s += piece;
        }
        return s;
    }
};

[[noreturn]] void fail_at(int line) {
    std::fprintf(stderr, "fuzz_mat_write: check at line %d failed\n", line);
    std::abort();
}
// A macro, so that __LINE__ names the failing check and not a line inside fail_at.
#define fail() fail_at(__LINE__)

// Every miMATRIX element from pos nests exactly: its subelements end where it ends, and the
// subsystem data's bytes are themselves elements after their 8-byte prefix.
void check_nesting(const kr::mat::View &v, size_t pos, size_t limit, int depth) {
    // The nesting comes from the file's own bytes, so the limit keeps the recursion bounded
    // whatever they say; depth 16 still passes.
    if (depth > 16) fail();
    kr::mat::Tag tag;
    if (!kr::mat::read_tag(v, pos, limit, tag) || tag.type != kr::mat::miMATRIX) fail();
    if (tag.count == 0) return;
    size_t p = tag.data;
    kr::mat::Tag sub;
    int index = 0;
    uint32_t array_class = 0;
    while (p < tag.end()) {
        if (!kr::mat::read_tag(v, p, tag.end(), sub)) fail();
        // The first subelement of a miMATRIX holds the array flags, with the class in the lowest
        // byte: flags word 0x0209 gives class 9. The class must be known before the data comes,
        // since only a uint8 array is searched for subsystem data.
        if (index == 0) array_class = v.u32(sub.data) & 0xFF;
        if (sub.type == kr::mat::miMATRIX) {
            check_nesting(v, p, tag.end(), depth + 1);
        } else if (array_class == kr::mat::mxUINT8 && sub.type == kr::mat::miUINT8 && sub.count >= 16 &&
                   std::memcmp(v.data + sub.data, "\x00\x01IM", 4) == 0) {
            for (size_t q = sub.data + 8; q < sub.end();) {
                kr::mat::Tag inner;
                if (!kr::mat::read_tag(v, q, sub.end(), inner)) fail();
                check_nesting(v, q, sub.end(), depth + 1);
                q = inner.next;
            }
        }
        p = sub.next;
        ++index;
    }
    // The subelements must fill the element to the byte, and the next element must begin on a
    // multiple of 8: an end at 284 needs next at 288, an end at 288 needs no padding.
    if (p != tag.end() || tag.next != tag.end() + (tag.end() % 8 ? 8 - tag.end() % 8 : 0)) fail();
}

// The value is kept as raw bits so that infinities and the sign of zero are compared exactly. For
// strings only missing is set, as the Level 4 matrix has no text columns.
struct Written {
    bool missing;
    uint64_t bits;
};

}  // namespace

// Writes a file in one environment, copies it out of the memory file and opens the copy in the
// other. A writer that refuses a dictionary or record ends the run quietly; a finished file that
// does not read back as required ends in fail().
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    static const int writer_handle = KR_OpenEnvironmentEx(0);
    static const int reader_handle = KR_OpenEnvironmentEx(0);
    // A fixed clock lets the same input give the same file on each run.
    kr::mat5_set_clock_for_testing(0);
    Input in{{data, size}};
    kr::Environment *env = kr::env_lookup(writer_handle);
    kr::TransferState &t = env->transfer;
    const uint8_t control = in.byte();
    const int id = (control & 1) ? 29 : 56;
    KR_SetOption(writer_handle, kr::kOptMatlabDatetimeAsString, (control & 2) ? 1 : 0, nullptr);
    t.complex_data = id == 29 && (control & 4) ? 1 : 0;

    kr::mem_general_arena_create(env);
    const int n = 1 + in.byte() % 8;
    kr::var_list_alloc(env, n);
    int index = 0;
    int numbers = 0;
    for (kr::Variable *v = t.variables; v != nullptr; v = v->next, ++index) {
        v->type = static_cast<uint16_t>(1 + in.byte() % 9);
        v->type_class = kr::var_type_class_of(v->type);
        v->print_width = v->type == kr::kTypeString ? 1 + in.byte() % 40 : 8;
        v->selected = 1;
        numbers += v->type != kr::kTypeString;
        // At most eight variables make the index one digit, so the names differ in their second
        // character whatever text follows.
        kr::var_set_name(env, v, ("v" + std::to_string(index) + in.text(8)).c_str());
    }
    t.output_format_id = id;
    std::strcpy(t.output_path, "fuzz.mat");
    const int high = in.byte();
    // Ten bits, 0 to 1023, are folded to 0 to 1000: bytes 255 and 255 give 1023 % 1001 = 22 rows.
    const int rows = (high << 2 | in.byte() >> 6) % 1001;
    std::vector<std::vector<Written>> written;

    t.output_file = kr::fobj_open_memory_file(env);
    const int32_t opened = kr::guarded(env, -99, [&] {
        const int32_t laid = kr::lay_out_record(env);
        t.record_buffer = static_cast<unsigned char *>(kr::mem_alloc(env, static_cast<uint64_t>(laid) + 16, 1, -1));
        return id == 29 ? kr::mat_open_output_v4(env) : kr::mat_open_output_7(env);
    });
    bool complete = opened == 0 && t.output_file != nullptr;
    if (id == 29 && numbers == 0 && opened == 0) fail();  // only strings: the open must stop
    for (int r = 0; complete && r < rows; ++r) {
        std::vector<Written> &row = written.emplace_back();
        for (kr::Variable *v = t.variables; v != nullptr; v = v->next) {
            // One byte decides two things: 230 and above mark the value missing, and for numbers
            // code % 6 picks the kind. Code 235 is missing, yet still puts a quarter-step number
            // (235 % 6 = 1) in the slot, so the writer must go by the flag.
            const uint8_t code = in.byte();
            Written &w = row.emplace_back();
            w.missing = code >= 230;
            v->missing_now = w.missing ? 1 : 0;
            unsigned char *slot = t.record_buffer + v->offset;
            if (v->type == kr::kTypeString) {
                const std::string s = in.text(static_cast<size_t>(v->print_width));
                std::memcpy(slot, s.data(), s.size());
                slot[s.size()] = 0;
                continue;
            }
            double d;
            switch (code % 6) {
                case 0: d = static_cast<int8_t>(in.byte()); break;
                case 1: d = static_cast<int16_t>(in.byte() << 8 | in.byte()) * 0.25; break;
                case 2: d = (code & 8) ? INFINITY : -INFINITY; break;
                case 3: d = std::nan(""); break;
                case 4: d = static_cast<int8_t>(in.byte()) * 1e7 + 0.5; break;  // far dates
                default: {
                    uint64_t bits = 0;
                    for (int k = 0; k < 8; ++k) bits |= static_cast<uint64_t>(in.byte()) << (8 * k);
                    std::memcpy(&d, &bits, 8);
                }
            }
            std::memcpy(slot, &d, 8);
            std::memcpy(&w.bits, &d, 8);
            if (t.complex_data) std::memcpy(slot + 8, &d, 8);
        }
        const int32_t rc = kr::guarded(env, -99, [&] { return id == 29 ? kr::mat_write_record_v4(env) : kr::mat_write_record_7(env); });
        if (rc != 0) complete = false;
    }
    if (complete) {
        const int32_t rc = kr::guarded(env, -99, [&] { return id == 29 ? kr::mat_close_output_v4(env) : kr::mat_close_output_7(env); });
        if (rc != 0) complete = false;
    }
    std::vector<uint8_t> file;
    if (complete) {
        kr::FileObject *f = t.output_file;
        if (kr::fobj_seek(f, 0, 0) != 0) fail();
        uint8_t buffer[65536];
        for (int32_t got; (got = kr::fobj_read(f, buffer, sizeof buffer)) > 0;) file.insert(file.end(), buffer, buffer + got);
    }
    // The types are copied now because the comparison needs them after release_transfer has given
    // up the variable list.
    std::vector<uint16_t> types;
    for (kr::Variable *v = t.variables; v != nullptr; v = v->next) types.push_back(v->type);
    kr::release_transfer(env);
    if (!complete) return 0;

    // Read back.
    kr::Environment *renv = kr::env_lookup(reader_handle);
    kr::TransferState &rt = renv->transfer;
    if (id == 56) {
        const kr::mat::View view{file.data(), file.size(), 0};
        // Two top-level elements are checked, one at 128 right after the header and one at 280, so
        // the file must be long enough for the second one's 8-byte tag.
        if (file.size() < 280 + 8 || std::memcmp(file.data(), "MATLAB 5.0 MAT-file,", 20) != 0) fail();
        check_nesting(view, 128, file.size(), 0);
        check_nesting(view, 280, file.size(), 0);
    }
    rt.input_file = kr::fobj_open_memory(renv, file.data(), static_cast<int64_t>(file.size()), "fuzz.mat");
    rt.input_format_id = 29;
    std::strcpy(rt.input_path, "fuzz.mat");
    kr::mem_general_arena_create(renv);
    if (kr::guarded(renv, -99, [&] { return kr::mat_open_input(renv); }) != 0) fail();
    if (kr::mat_member_count(renv) < 1) fail();
    char name[kr::kMemberNameSize];
    if (kr::mat_get_member_name(renv, 0, name) != 0) fail();
    if (id == 56 && std::strcmp(name, "kr_dataset") != 0) fail();
    kr::mat_set_member(renv, name);
    // A Level 4 file without rows skips the dictionary and so the comparison. With rows its
    // dictionary must be readable; for Level 5 a failed dictionary is tolerated.
    const int32_t dict = rows == 0 && id == 29 ? -1 : kr::guarded(renv, -99, [&] { return kr::mat_read_dict(renv); });
    std::vector<unsigned char> record;
    if (id == 29 && rows > 0 && dict != 0) fail();
    if (dict == 0) {
        const int32_t laid = kr::guarded(renv, -1, [&] { return kr::lay_out_record(renv); });
        if (laid < 0) fail();
        record.assign(static_cast<size_t>(laid) + 16, 0);
        rt.record_buffer = record.data();
        // Runs one read past the last record. With 3 rows of Level 4, reads 0 to 2 must succeed
        // and read 3 must not: a 0 there means a record too many.
        for (int r = 0; r <= rows; ++r) {
            const int32_t rc = kr::guarded(renv, -99, [&] { return rt.read_record(renv); });
            rt.records_read += 1;
            if (rc != 0) {
                if (id == 29 && r < rows) fail();
                break;
            }
            if (id != 29) continue;
            if (r == rows) fail();
            // The Level 4 matrix: the numeric columns in order, each value as written.
            size_t c = 0;
            // c steps over the string columns that the matrix leaves out. With types string,
            // double, string, date the reader's two variables match columns 1 and 3; a third
            // variable would find no column and fail.
            for (kr::Variable *v = rt.variables; v != nullptr; v = v->next) {
                while (c < types.size() && types[c] == kr::kTypeString) ++c;
                if (c >= types.size()) fail();
                const uint16_t type = types[c];
                const Written &w = written[static_cast<size_t>(r)][c++];
                // Our reader takes every NaN for missing.
                double value;
                std::memcpy(&value, &w.bits, 8);
                const bool missing = w.missing || std::isnan(value);
                if ((v->missing_now != 0) != missing) fail();
                double got;
                std::memcpy(&got, record.data() + v->offset, 8);
                const bool dated = type == kr::kTypeDate || type == kr::kTypeTime || type == kr::kTypeDateTime;
                const double want = dated ? kr::mat5::date_number(value) : value;
                // Compared bit by bit, so -0.0 does not pass for 0.0; a missing value is judged by
                // its flag alone.
                if (!missing && std::memcmp(&got, &want, 8) != 0) fail();
            }
        }
        // record is freed at the end of the run while the environment stays, so the pointer must
        // not remain.
        rt.record_buffer = nullptr;
    }
    kr::mat_close_input(renv);
    kr::release_transfer(renv);
    return 0;
}
