// The input of the Parquet writer's fuzz targets: the first bytes choose the writer's options, a
// dictionary (types, widths, names, labels) and up to 39 records, which are written into a memory
// file through the writer's own entry points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "core/record_layout.h"
#include "formats/columnar_markup/parquet_write.h"
#include "fuzz/fuzz_bytes.h"
#include "korrapin.h"
#include "platform/file_object.h"

namespace fuzz_parquet {

struct Bytes : kr::fuzz::ByteReader {
    double number() {
        double d = 0;
        if (left() >= 8) {
            std::memcpy(&d, data + at, 8);
            at += 8;
        }
        return d;
    }
    std::string text(size_t limit) { return copy(byte() % (limit + 1), 'x'); }
};

// What one write gave: the results of the layout, the opening, each record and the close, in the
// order taken, and the file's bytes after a close that succeeded.
struct Written {
    std::vector<int32_t> codes;
    std::vector<unsigned char> bytes;
    bool operator==(const Written &) const = default;
};

inline void set_slot(kr::Environment *env, int code, int32_t value) {
    env->option_slots[kr::option_slot_index(code)] = value;
}

// Writes the input's records in the environment of handle, whose transfer it leaves released.
inline Written write(int handle, const uint8_t *data, size_t size) {
    Written out;
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    Bytes in{{data, size}};
    kr::mem_general_arena_create(env);
    t.output_format_id = 90;
    std::strcpy(t.output_path, "fuzz.parquet");
    set_slot(env, kr::kOptParquetCompression, in.byte() % 4);
    set_slot(env, kr::kOptParquetTimeType, in.byte() % 4);
    set_slot(env, kr::kOptParquetRowGroupRecords, in.byte() % 12);
    set_slot(env, kr::kOptParquetRowGroupSize, 1 + in.byte() % 8);

    const int columns = 1 + in.byte() % 12;
    kr::var_list_alloc(env, columns);
    for (kr::Variable *v = t.variables; v != nullptr; v = v->next) {
        v->type = static_cast<uint16_t>(1 + in.byte() % 10);  // 10: a type no writer knows
        if (v->type > kr::kTypeLast) v->type = kr::kTypeDouble;
        v->type_class = kr::var_type_class_of(v->type);
        v->selected = in.byte() % 8 != 0 ? 1 : 0;
        v->print_width = in.byte() % 24;
        const std::string name = in.text(40);
        kr::var_set_name(env, v, name.empty() ? "v" : name.c_str());
        const std::string label = in.text(60);
        if (!label.empty()) {
            v->label = kr::mem_strdup(env, label.c_str());
            v->label_length = static_cast<uint32_t>(label.size());
        }
    }
    bool any = false;
    for (kr::Variable *v = t.variables; v != nullptr; v = v->next) any = any || v->selected;
    if (!any) t.variables->selected = 1;

    std::vector<unsigned char> record;
    const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
    out.codes.push_back(laid);
    if (laid > 0) {
        record.assign(static_cast<size_t>(laid) + 8, 0);
        t.record_buffer = record.data();
        t.output_file = kr::fobj_open_memory_file(env);
        int32_t rc = t.output_file != nullptr ? kr::guarded(env, -1, [&] { return kr::parquet_open_output(env); }) : -1;
        out.codes.push_back(rc);
        const int records = in.byte() % 40;
        for (int r = 0; r < records && rc == 0; ++r) {
            for (kr::Variable *v = t.variables; v != nullptr; v = v->next) {
                if (!v->selected) continue;
                const uint8_t kind = in.byte();
                v->missing_now = kind % 5 == 0 ? static_cast<uint16_t>(1 + kind % 29) : 0;
                unsigned char *slot = t.record_buffer + v->offset;
                if (v->type == kr::kTypeString) {
                    const std::string s = in.text(v->storage_width > 0 ? v->storage_width - 1 : 0);
                    std::memcpy(slot, s.data(), s.size());
                    slot[s.size()] = '\0';
                } else {
                    const double d = kind % 3 == 0 ? in.number() : static_cast<double>(static_cast<int8_t>(in.byte()));
                    std::memcpy(slot, &d, 8);
                }
            }
            rc = kr::guarded(env, -1, [&] { return kr::parquet_write_record(env); });
            out.codes.push_back(rc);
        }
        if (rc == 0) {
            rc = kr::guarded(env, -1, [&] { return kr::parquet_close_output(env); });
            out.codes.push_back(rc);
            kr::FileObject *f = t.output_file;
            const int64_t length = rc == 0 ? kr::fobj_tell64(f) : 0;
            out.bytes.resize(static_cast<size_t>(length > 0 ? length : 0));
            if (length > 0 && (kr::fobj_seek64(f, 0, SEEK_SET) != 0 ||
                               kr::fobj_read(f, out.bytes.data(), static_cast<int32_t>(length)) != length)) {
                out.bytes.clear();
                out.codes.push_back(-2000);  // the memory file did not give its bytes back
            }
        }
    }
    t.output_state.reset();
    kr::release_transfer(env);
    return out;
}

}  // namespace fuzz_parquet
