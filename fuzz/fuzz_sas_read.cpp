// The SAS program input over arbitrary bytes. The bytes up to the first NUL are the program,
// the rest the data it reads. The data live in an anonymous in-memory file that a FILENAME
// statement put in front of the program names, so nothing is written to disk. Whatever the bytes, the
// reader must end with a result, never a crash, a hang or a read outside its buffers.
#include <sys/mman.h>
#include <unistd.h>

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
#include "core/record_layout.h"
#include "formats/text/programs/sas_read.h"
#include "korrapin.h"
#include "platform/file_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int handle = KR_OpenEnvironment();
    static int memory_file = memfd_create("fuzz-sas-data", 0);
    if (memory_file < 0) return 0;
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;

    const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    const size_t program_size = nul != nullptr ? static_cast<size_t>(nul - data) : size;
    const uint8_t *body = nul != nullptr ? nul + 1 : data + size;
    const size_t body_size = static_cast<size_t>(data + size - body);
    if (ftruncate(memory_file, 0) != 0) return 0;
    if (body_size > 0 && pwrite(memory_file, body, body_size, 0) != static_cast<ssize_t>(body_size)) return 0;

    std::string program = "FILENAME fuzz '/proc/self/fd/" + std::to_string(memory_file) + "' ;\n";
    program.append(reinterpret_cast<const char *>(data), program_size);

    kr::mem_general_arena_create(env);
    t.input_file = kr::fobj_open_memory(env, program.data(), static_cast<int64_t>(program.size()), "fuzz.sas");
    std::strcpy(t.input_path, "fuzz.sas");
    t.input_format_id = 40;
    t.input_open = 1;
    std::vector<unsigned char> record;
    if (kr::guarded(env, -99, [&] { return kr::sasprog_read_dict(env); }) == 0) {
        for (kr::Variable *v = t.variables; v != nullptr; v = v->next) v->selected = 1;
        const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
        if (laid >= 0 && laid < (1 << 24)) {
            record.assign(static_cast<size_t>(laid) + 8, 0);
            t.record_buffer = record.data();
            for (int n = 0; n < 10000; ++n) {
                if (kr::guarded(env, -99, [&] { return kr::sasprog_read_record(env); }) != 0) break;
                t.records_read += 1;
                if (n == 2) kr::sasprog_restore_position(env);
            }
        }
    }
    kr::sasprog_close(env);
    if (t.input_file != nullptr) kr::fobj_close(t.input_file);
    t.input_file = nullptr;
    t.record_buffer = nullptr;
    kr::release_transfer(env);
    return 0;
}
