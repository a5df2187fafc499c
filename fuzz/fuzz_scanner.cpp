// The program readers' statement scanner and tokenizer over arbitrary program text. The first
// byte chooses the statement table (SAS with ';', SPSS with '.'), the blank-line mode and the
// character sets; the scanner spools the rest, then every occurrence is fetched and taken apart
// token by token, as the statement parsers do. Whatever the bytes, the scan must end with a
// result, never a crash, a hang or a read outside the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "formats/text/programs/statement_scanner.h"
#include "formats/text/programs/syntax_tokenizer.h"
#include "korrapin.h"
#include "platform/file_object.h"
#include "platform/memfile.h"

namespace {

struct TokenSets {
    const char *skip;
    const char *terminators;
};
constexpr TokenSets kSets[] = {{" ", " $"}, {" ", " ="}, {" =", " ()"}, {"", "/"}, {" ,", ""}, {"", ""}};
constexpr int32_t kRules[] = {4, 1, 2, 8, 0, 3};

// Walks a text token by token as a parser does, checking that every answer stays inside it.
void walk(kr::Environment *env, const char *text, int32_t length, uint8_t control, bool joined) {
    const TokenSets &sets = kSets[control % 6];
    const int32_t rule = kRules[(control / 6) % 6];
    std::vector<char> token(static_cast<size_t>(length) + 2);
    int32_t position = 0;
    for (int guard = 0; guard <= length + 1 && position < length; ++guard) {
        int32_t n = -1, next = -1, prefix = -1, terminator = -1;
        const int32_t capacity = (control & 0x80) ? 8 : static_cast<int32_t>(token.size());
        if (joined)
            kr::read_joined_string_token(env, text + position, length - position, sets.skip, sets.terminators,
                                         token.data(), capacity, &n, &next, &prefix, &terminator, rule);
        else
            kr::syntax_next_token(env, text + position, length - position, sets.skip, sets.terminators, token.data(),
                                  capacity, &n, &next, &prefix, &terminator, rule);
        if (n < 0 || n >= capacity || next < 0 || next > length - position + 1 || token[static_cast<size_t>(n)] != 0)
            __builtin_trap();
        if (next == 0) break;
        kr::is_numeric_token(token.data(), n);
        position += next;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    static int handle = KR_OpenEnvironment();
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    const uint8_t control = data[0];
    const char *program = reinterpret_cast<const char *>(data + 1);
    const int32_t length = static_cast<int32_t>(size - 1);

    // The tokenizer straight over the bytes (a NUL inside ends the text).
    walk(env, program, length, control, (control & 0x40) != 0);

    const bool sas = (control & 1) != 0;
    kr::SasProgramStatementTable sas_table;
    kr::SpssProgramStatementTable spss_table;
    kr::ProgramStatementTable &table = sas ? static_cast<kr::ProgramStatementTable &>(sas_table) : spss_table;
    kr::MemoryFileStore store;
    kr::memfile_store_init(kr::kStatementStoreBlock, sas ? 2000 : 500, 0, &store);

    t.input_file = kr::fobj_open_memory(env, data + 1, length, "fuzz.sas");
    t.input_format_id = sas ? 40 : 39;
    std::strcpy(t.input_path, "fuzz.sas");
    kr::mem_general_arena_create(env);
    struct Calls {
        int count = 0;
    } calls;
    auto callback = [](kr::Environment *, void *state, int32_t) -> int32_t {
        return ++static_cast<Calls *>(state)->count > 1000 ? 1 : 0;
    };
    const int32_t rc = kr::guarded(env, -99, [&] {
        return kr::ProgramStatementScanner(env, &calls, table.data(), static_cast<int32_t>(table.size()),
                                           sas ? ';' : '.', callback, (control & 2) ? 1 : 0, &store);
    });
    if (rc != -99) {
        std::vector<char> text;
        for (kr::ProgramStatementRecord &r : table) {
            for (uint32_t n = 1; n <= r.occurrence_count + 1; ++n) {
                int32_t got = 0;
                if (kr::FetchProgramStatement(env, text, static_cast<int32_t>(r.statement_index), table.data(),
                                              static_cast<int32_t>(n), &got, &store) != 0)
                    continue;
                if (got < 0 || static_cast<size_t>(got) >= text.size() || text[static_cast<size_t>(got)] != 0)
                    __builtin_trap();
                walk(env, text.data(), got, static_cast<uint8_t>(control + n), n % 2 == 0);
            }
        }
    }
    kr::reset_program_statements(table.data(), static_cast<int32_t>(table.size()), &store);
    kr::memfile_store_shutdown(&store);
    kr::release_transfer(env);
    return 0;
}
