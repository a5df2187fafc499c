// An environment that reads a Stata dataset from memory through the reader's routines, as the
// core's input opening and fetch step call them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/spss_stata/dta_read.h"
#include "platform/file_object.h"
#include "support/dta_builder.h"
#include "support/message_capture.h"

namespace kr::test {

struct DtaReaderTest : MessageEnv {
    std::string bytes;
    std::vector<unsigned char> record;

    // Reads the dictionary; the dictionary routine's result, or -99 after a fatal error.
    int open(const std::string &file) {
        bytes = file;
        TransferState &t = env->transfer;
        t.input_file = fobj_open_memory(env, bytes.data(), static_cast<int64_t>(bytes.size()), "test.dta");
        t.input_format_id = 14;
        std::strcpy(t.input_path, "test.dta");
        mem_general_arena_create(env);
        const int r = guarded(env, -99, [&] { return dta_read_dict(env); });
        if (r >= 0) lay_out();
        return r;
    }
    int open(const DtaBuilder &b) { return open(b.build()); }
    // A fresh environment for the next file of a test.
    void reset() {
        TearDown();
        messages.clear();
        record.clear();
        SetUp();
    }

    void lay_out() {
        for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) v->selected = 1;
        const int32_t size = lay_out_record(env);
        record.assign(static_cast<size_t>(size) + 8, 0);
        env->transfer.record_buffer = record.data();
    }
    int next() {
        std::fill(record.begin(), record.end(), 0);
        return guarded(env, -99, [&] { return dta_read_record(env); });
    }
    Variable *var(int index) { return var_at(env, index); }
    double number(int index) {
        double d = 0;
        std::memcpy(&d, record.data() + var(index)->offset, 8);
        return d;
    }
    int code(int index) { return var(index)->missing_now; }
    std::string text(int index) { return reinterpret_cast<const char *>(record.data() + var(index)->offset); }
    std::string message() const { return env->transfer.message != nullptr ? env->transfer.message : ""; }
};

}  // namespace kr::test
