// Text input and output held in memory: an environment whose input file object reads a caller's
// bytes and whose output file is a memory file, with helpers to scan a dictionary, read records
// and take the written bytes back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/text/delimited.h"
#include "korrapin.h"
#include "platform/encoder.h"
#include "platform/file_object.h"

namespace kr::test {

struct TextEnv : testing::Test {
    int handle = -1;
    Environment *env = nullptr;
    std::string bytes;  // the input, kept alive for the memory-buffer file object
    std::vector<std::string> messages;

    static int record_message(int, const char *text, int, int64_t user) {
        reinterpret_cast<TextEnv *>(user)->messages.push_back(text);
        return 0;
    }
    // flags: KR_OpenEnvironmentEx flags (0 keeps the block defaults; 3 applies the option table).
    virtual int open_flags() const { return 0; }
    void SetUp() override {
        handle = KR_OpenEnvironmentEx(open_flags());
        ASSERT_GE(handle, 0);
        env = env_lookup(handle);
        env->info_function = record_message;
        env->info_user_data = reinterpret_cast<int64_t>(this);
        env->info_enable = 1;
        env->info_categories[2] = 0xFFFFFFFFu;
        // The encoding error policy as the option table's defaults set it: without a budget no
        // character beyond ASCII would convert.
        env->option_slots[kSlotEncErrors] = 1;
        env->option_slots[kSlotEncSubChar] = '_';
        env->option_slots[kSlotEncErrorLimit] = 100;
    }
    void TearDown() override { KR_CloseEnvironment(handle); }

    // Makes text the input of a fresh transfer (format 18 unless told).
    void input(const std::string &text, int format_id = 18) {
        close_input();
        bytes = text;
        TransferState &t = env->transfer;
        ASSERT_EQ(mem_general_arena_create(env), 0);
        t.input_file = fobj_open_memory(env, bytes.data(), static_cast<int64_t>(bytes.size()), "input.csv");
        std::strcpy(t.input_path, "input.csv");
        t.input_format_id = format_id;
        t.input_open = 1;
    }
    // Reads the dictionary as format 18 does: 0, or the scan's failure.
    int scan() { return delim_read_dict(env); }
    // Selects every variable and lays out the record buffer.
    void lay_out() {
        for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) v->selected = 1;
        int32_t size = 0;
        int rc = guarded(env, -1, [&] {
            size = lay_out_record(env);
            return 0;
        });
        ASSERT_EQ(rc, 0) << env->transfer.message;
        env->transfer.record_buffer = static_cast<unsigned char *>(mem_alloc(env, static_cast<uint32_t>(size + 8), 1, 0));
    }
    void close_input() {
        if (env->transfer.input_file != nullptr) delim_close_input(env);
        release_transfer(env);
    }

    Variable *var(int i) { return var_at(env, i); }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) out.emplace_back(v->name, v->name_length);
        return out;
    }
    std::vector<int> types() {
        std::vector<int> out;
        for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) out.push_back(v->type);
        return out;
    }
    std::vector<int> widths() {
        std::vector<int> out;
        for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) out.push_back(v->print_width);
        return out;
    }
    double number(int i) {
        double d;
        std::memcpy(&d, env->transfer.record_buffer + var(i)->offset, sizeof d);
        return d;
    }
    std::string text(int i) { return reinterpret_cast<const char *>(env->transfer.record_buffer + var(i)->offset); }
    int missing(int i) { return var(i)->missing_now; }

    // Output into a memory file of the environment; written() gives the bytes back.
    void output(int format_id = 18) {
        TransferState &t = env->transfer;
        t.output_file = fobj_open_memory_file(env);
        ASSERT_NE(t.output_file, nullptr);
        t.output_format_id = format_id;
        delim_open_output(env);
    }
    // Writes one record through the writer and counts it as the core does.
    int write() {
        int rc = txt_write_delimited_record(env);
        if (rc >= 0) ++env->transfer.records_written;
        return rc;
    }
    std::string written() {
        FileObject *f = env->transfer.output_file;
        fobj_flush(f);
        int64_t size = fobj_tell64(f);
        std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
        fobj_seek64(f, 0, SEEK_SET);
        if (size > 0) fobj_read(f, out.data(), static_cast<int32_t>(size));
        fobj_seek64(f, size, SEEK_SET);
        return out;
    }
};

}  // namespace kr::test
