/*
 * Connects a transfer to a database through a driver library that is loaded at run time, one
 * driver block for the input side and one for the output side. The format id selects the library,
 * db_load_driver fills the block's function table, and the open, read, write and close functions
 * pass control to it. The library works back on the environment through the kServices callbacks:
 * it adds sources, tables and variables and moves values in and out of the record buffer.
 * Parameters are kept in the block, so they can be set before a library is loaded, and those used
 * for opening must be set by then. Error text travels through transfer.driver_message, which
 * several calls clear first so that leftover text is not taken for a new error.
 */
#include "formats/sheets_db/db_driver.h"

#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/option_slots.h"
#include "core/transcode_dictionary.h"
#include "core/utilities.h"
#include "platform/encoder.h"
#include "platform/encoding_names.h"
#include "platform/file_object.h"
#include "platform/file_system.h"

namespace kr {

namespace {

// The libraries by driver kind: the name messages use, and the file loaded from the driver
// folder. Kinds 2-6 have no library on this system; they fail to load like a missing file.
struct DriverLibrary {
    const char *name;
    const char *file;
};
// Indexed by kind - 1, so the order of the entries must match the numbers driver_kind_of returns.
constexpr DriverLibrary kLibraries[] = {
    {"KRODBC64", "libkrodbc64.so"},     {"KRDBD32.DLL", "libkrdbd32.so"}, {"KRDBORA.DLL", "libkrdbora.so"},
    {"KRDBSQLS.DLL", "libkrdbsqls.so"}, {"KRDB2.DLL", "libkrdb2.so"},     {"KRDBSYB.DLL", "libkrdbsyb.so"},
};
constexpr DriverLibrary kSybaseCtLibrary = {"KRDBSYBCT.DLL", "libkrdbsybct.so"};

std::mutex g_folder_mutex;
std::string g_folder;  // set by KR_SetDriverFolder; empty: the library's own directory

constexpr size_t kDriverMessageSize = sizeof(TransferState::driver_message);

// Any odd side means the input, so 1 and 3 reach the same block; 2 is the output, and other even
// values have no slot.
DbDriverBlock **block_slot(Environment *env, int side) {
    if (side & 1) return &env->input_driver;
    if (side == 2) return &env->output_driver;
    return nullptr;
}

void wipe_and_free(char *text) {
    if (text == nullptr) return;
    // Volatile stores so that the wipe is not dropped as a dead store before free.
    volatile char *p = text;
    while (*p != '\0') *p++ = '\0';
    std::free(text);
}

Environment *env_of(void *environment) { return static_cast<Environment *>(environment); }
Variable *var_of(void *ref) { return static_cast<Variable *>(ref); }

void put_driver_message(Environment *env, const char *text) {
    char *out = env->transfer.driver_message;
    if (text == nullptr) {
        out[0] = '\0';
        return;
    }
    // One byte stays free for the terminator. A text that fits exactly is not shortened, because
    // the byte tested below is then its own terminator and not a continuation byte.
    size_t n = strnlen(text, kDriverMessageSize - 1);
    // Never end inside a UTF-8 sequence.
    if (n == kDriverMessageSize - 1)
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

template <class... Args>
void driver_messagef(Environment *env, FormatFor<Args...> format, Args... args) {
    format_message(env->transfer.driver_message, kDriverMessageSize, format, args...);
}

bool is_odbc_id(int id) { return id == 23 || id == 24 || id == 58; }
bool is_access_id(int id) { return id == 23 || id == 58; }
bool is_server_id(int id) { return id >= 42 && id <= 45; }

// Maps a format id to a driver kind, 0 when no driver serves it. The server ids 42 to 45 become
// kinds 3 to 6, so 43 gives 4 and takes the fourth library of the table.
int driver_kind_of(int id) {
    if (is_odbc_id(id)) return 1;
    if (id >= 25 && id <= 28) return 2;
    if (is_server_id(id)) return id - 39;
    return 0;
}

// ---- Services handed to the libraries ----------------------------------------------------------

const char *svc_parameter(void *e, int side, int index) { return db_get_parameter(env_of(e), side, index, 0); }

void svc_options(void *e, KR_DriverOptions *out) {
    const Environment *env = env_of(e);
    if (out == nullptr) return;
    const char *log_file = option_text(env, kOptDbLogFile);
    // The library receives a pointer, either to the option's own text or to this literal, and does
    // not own it.
    out->log_file = log_file != nullptr ? log_file : "krdb.log";
    out->log_level = option_number(env, kOptDbLogLevel);
    out->table_append = option_flag(env, kOptDbTableAppend) ? 1 : 0;
    out->buffer_size = option_number(env, kOptDbBufferSize);
    out->execute_only = option_flag(env, kOptDbExecuteOnly) ? 1 : 0;
    out->varchar_over_char = option_flag(env, kOptOdbcVarcharOverChar) ? 1 : 0;
    out->null_strings = option_flag(env, kOptOdbcNullStrings) ? 1 : 0;
    out->use_datetime = option_flag(env, kOptOdbcUseDatetime) ? 1 : 0;
    out->date_rows_to_read = option_number(env, kOptOdbcDateRowsToRead);
    out->max_string_length = opt_max_string_length(env);
}

void svc_set_message(void *e, const char *text) { put_driver_message(env_of(e), text); }

// Unlike ensure_block this never creates a block; the callbacks report failure or do nothing when
// the side has none.
DbDriverBlock *side_block(void *e, int side) {
    DbDriverBlock **slot = block_slot(env_of(e), side);
    return slot != nullptr ? *slot : nullptr;
}

int svc_add_source(void *e, int side, const char *name, const char *description) {
    DbDriverBlock *b = side_block(e, side);
    if (b == nullptr || name == nullptr) return -1;
    try {
        b->sources.push_back({name, description != nullptr ? description : ""});
    } catch (...) {
        // The caller is a separately built library behind a plain function table, so a failed
        // allocation is turned into a result code instead of an exception crossing that boundary.
        return -1;
    }
    return 0;
}

int svc_add_table(void *e, int side, const char *name, const char *qualified_name, int type) {
    DbDriverBlock *b = side_block(e, side);
    if (b == nullptr || name == nullptr) return -1;
    try {
        b->tables.push_back({name, static_cast<uint8_t>(type), qualified_name != nullptr ? qualified_name : name});
    } catch (...) {
        return -1;
    }
    // The first table added becomes the current one until db_set_member or db_open_input changes
    // it.
    if (b->current_table < 0) b->current_table = 0;
    return 0;
}

// db_set_member reads this word to decide whether table names are compared with or without regard
// to case.
void svc_set_kind_word(void *e, int side, int32_t kind) {
    if (DbDriverBlock *b = side_block(e, side)) b->kind_word = kind;
}

// The handle is opaque here. It is only stored, and handed back to the library's do_something when
// the block is freed.
void svc_set_connection(void *e, int side, void *connection) {
    if (DbDriverBlock *b = side_block(e, side)) b->connection = connection;
}

const char *svc_current_table(void *e) {
    const DbDriverBlock *b = env_of(e)->input_driver;
    if (b == nullptr || b->current_table < 0 || static_cast<size_t>(b->current_table) >= b->tables.size())
        return nullptr;
    // Points into the table list, so it holds only until that list is changed or cleared.
    return b->tables[static_cast<size_t>(b->current_table)].name.c_str();
}

const char *svc_path(void *e, int side) {
    const TransferState &t = env_of(e)->transfer;
    return side == KR_DRIVER_OUTPUT ? t.output_path : t.input_path;
}

// Appends a variable to the input's list and returns it through in->ref. The library passes that
// reference back with each value, so it identifies the variable for the rest of the transfer.
int svc_add_variable(void *e, KR_DriverVariable *in) {
    Environment *env = env_of(e);
    if (in == nullptr || in->name == nullptr || in->type < KR_DRV_STRING || in->type > KR_DRV_DATETIME) return -1;
    TransferState &t = env->transfer;
    Variable *v = nullptr;
    const int rc = guarded(env, -1, [&] {
        Variable *last = t.variables;
        while (last != nullptr && last->next != nullptr) last = last->next;
        v = var_list_append(env, last);
        ++t.variable_count;
        var_set_name(env, v, in->name);
        v->type = static_cast<uint16_t>(in->type);
        v->selected = 1;
        if (in->type == KR_DRV_STRING) {
            const int32_t cap = opt_max_string_length(env) > 0 ? opt_max_string_length(env) : 255;
            // The width is held between 1 and the cap: with a cap of 255, a column of 400 gets
            // 255, and input_width below becomes 255 * 2 + 2 = 512 bytes.
            const int32_t width = in->width < 1 ? 1 : in->width > cap ? cap : in->width;
            v->print_width = width;
            v->decimals = 0;
            // The wide text the library delivers: two bytes a unit and the terminator.
            v->input_width = static_cast<uint32_t>(width) * 2u + 2u;
        } else {
            // Widths outside 1 to 63 fall back to 17, and decimals outside 0 to 254 to the mark
            // for none.
            v->print_width = in->width > 0 && in->width < 64 ? in->width : 17;
            v->decimals = in->decimals >= 0 && in->decimals < 255 ? static_cast<uint8_t>(in->decimals) : kDecimalsNone;
            // Non-string values arrive as an eight-byte double, which svc_set_number copies into
            // the record.
            v->input_width = 8;
        }
        return 0;
    });
    if (rc != 0 || v == nullptr) return -1;
    in->ref = v;
    return 0;
}

void svc_set_case_count(void *e, int32_t count) { env_of(e)->transfer.input_case_count = count; }

// The selected variables of the output, in order.
int svc_variable_count(void *e) {
    int n = 0;
    for (const Variable *v = env_of(e)->transfer.variables; v != nullptr; v = v->next)
        if (v->selected) ++n;
    return n;
}

// The index counts selected variables only, in step with svc_variable_count: with A and C selected
// and B not, index 1 gives C. Each call walks the list from its start.
int svc_variable_at(void *e, int index, KR_DriverVariable *out) {
    if (out == nullptr || index < 0) return -1;
    int n = 0;
    for (Variable *v = env_of(e)->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        if (n++ != index) continue;
        out->name = v->name;
        out->type = v->type == kTypeUndefined ? KR_DRV_DOUBLE : v->type;
        // An output width that has been set takes precedence over the print width, and the library
        // is never given a width below 1.
        const int32_t width = v->output_width != 0 ? static_cast<int32_t>(v->output_width) : v->print_width;
        out->width = width > 0 ? width : 1;
        out->decimals = v->decimals;
        out->ref = v;
        return 0;
    }
    return -1;
}

const char *svc_output_table(void *e) {
    Environment *env = env_of(e);
    const char *table = db_get_parameter(env, 2, kDbTableIndex, 0);
    return table;
}

// Stores a value in the variable's slot of the current record and clears its missing mark. Nothing
// happens for an unselected variable or before the record buffer exists.
void svc_set_number(void *e, void *ref, double value) {
    Environment *env = env_of(e);
    Variable *v = var_of(ref);
    if (v == nullptr || !v->selected || env->transfer.record_buffer == nullptr) return;
    // A byte copy does not depend on the offset being aligned for a double.
    std::memcpy(env->transfer.record_buffer + v->offset, &value, sizeof value);
    v->missing_now = kMissingNone;
}

void svc_set_missing(void *e, void *ref) {
    Environment *env = env_of(e);
    Variable *v = var_of(ref);
    if (v == nullptr || !v->selected || env->transfer.record_buffer == nullptr) return;
    v->missing_now = kMissingSystem;
    // A string slot also gets a two-byte terminator, so the preceding record's text does not
    // remain readable in it. For other types missing_now alone carries the state.
    if (v->type == kTypeString && record_string_room(env, v) >= 2) {
        unsigned char *slot = env->transfer.record_buffer + v->offset;
        slot[0] = slot[1] = 0;
    }
}

// Takes UTF-16LE text with its length in bytes, cuts it to the slot and terminates it.
// string_length is kept in bytes and leaves the terminator out.
void svc_set_text(void *e, void *ref, const void *text, size_t bytes) {
    Environment *env = env_of(e);
    Variable *v = var_of(ref);
    if (v == nullptr || !v->selected || v->type != kTypeString || env->transfer.record_buffer == nullptr) return;
    const uint32_t room = record_string_room(env, v);
    // The subtraction below is unsigned, so a smaller room would wrap round to a huge limit.
    if (room < 2) return;
    unsigned char *slot = env->transfer.record_buffer + v->offset;
    // Whole UTF-16 units that leave room for the two-byte terminator, never half a surrogate pair.
    size_t n = bytes < room - 2 ? bytes : room - 2;
    n &= ~size_t{1};
    const auto *src = static_cast<const unsigned char *>(text);
    // Only a cut text needs the test. With room for 10 bytes and a text of 12, n is 8; if bytes 6
    // and 7 hold a high surrogate, its partner was cut off and n drops to 6.
    if (n >= 2 && n < bytes) {
        const unsigned unit = src[n - 2] | static_cast<unsigned>(src[n - 1]) << 8;
        if (unit >= 0xD800 && unit <= 0xDBFF) n -= 2;
    }
    if (n > 0) std::memcpy(slot, src, n);
    slot[n] = slot[n + 1] = 0;
    v->string_length = static_cast<uint32_t>(n);
    v->missing_now = kMissingNone;
}

// Returns 0 with a value and 1 for NULL. The value may already have been written when the time
// check below turns it into NULL, so the result code decides.
int svc_get_number(void *e, void *ref, double *value) {
    Environment *env = env_of(e);
    const Variable *v = var_of(ref);
    if (v == nullptr || env->transfer.record_buffer == nullptr || v->missing_now != 0) return 1;
    std::memcpy(value, env->transfer.record_buffer + v->offset, sizeof *value);
    // A database TIME holds a time of day: a duration beyond it goes as NULL.
    if (v->type == kTypeTime && !output_time_of_day(env, const_cast<Variable *>(v), *value, "database TIME")) return 1;
    return 0;
}

// Hands out a pointer into the record buffer, not a copy, so the library has to use the text
// before the buffer is filled for the next record.
int svc_get_text(void *e, void *ref, const void **text, size_t *bytes) {
    Environment *env = env_of(e);
    const Variable *v = var_of(ref);
    if (v == nullptr || env->transfer.record_buffer == nullptr || v->missing_now != 0) return 1;
    *text = env->transfer.record_buffer + v->offset;
    *bytes = v->string_length;
    return 0;
}

// The entries are matched to the structure's fields by position. svc_current_table and
// svc_output_table have the same signature, so exchanging them would compile and give the library
// the wrong table.
const KR_DriverServices kServices = {
    sizeof(KR_DriverServices),
    KR_AllocMemory,
    KR_FreeMemory,
    KR_PoolAlloc,
    KR_NewVariable,
    KR_OpenEncoderEx,
    KR_TranscodeEx,
    KR_CloseEncoderEx,
    svc_parameter,
    svc_options,
    svc_set_message,
    svc_add_source,
    svc_add_table,
    svc_set_kind_word,
    svc_set_connection,
    svc_current_table,
    svc_path,
    svc_add_variable,
    svc_set_case_count,
    svc_variable_count,
    svc_variable_at,
    svc_output_table,
    svc_set_number,
    svc_set_text,
    svc_set_missing,
    svc_get_number,
    svc_get_text,
};

// Returns the side's block, creating it on first use. The context is filled only then; the library
// receives its address, which stays the same because the block is allocated on its own and not
// moved.
DbDriverBlock *ensure_block(Environment *env, int side) {
    DbDriverBlock **slot = block_slot(env, side);
    if (slot == nullptr) return nullptr;
    if (*slot == nullptr) {
        *slot = new (std::nothrow) DbDriverBlock();
        if (*slot == nullptr) return nullptr;
        KR_DriverContext &c = (*slot)->context;
        c.abi_version = KR_DRIVER_ABI_VERSION;
        c.side = (side & 1) ? KR_DRIVER_INPUT : KR_DRIVER_OUTPUT;
        c.services = &kServices;
        c.environment = env;
    }
    return *slot;
}

void unload(DbDriverBlock &b) {
    if (b.library != nullptr) dlclose(b.library);
    b.library = nullptr;
    // The pointers belong to the library just closed, so they are cleared with it; callers test
    // them for null before using an optional one.
    b.functions = {};
    b.loaded_kind = 0;
}

// Gives null for a name the library does not export, which is how optional functions are
// recognised later.
template <class F>
F entry(void *library, const char *name) {
    return reinterpret_cast<F>(dlsym(library, name));
}

}  // namespace

// Returns the folder set by the caller, else the folder of the module that contains this function,
// else an empty string. The result is a copy, so nobody reads g_folder after the lock is released.
std::string db_driver_folder() {
    {
        std::lock_guard<std::mutex> lock(g_folder_mutex);
        if (!g_folder.empty()) return g_folder;
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&db_driver_folder), &info) == 0 || info.dli_fname == nullptr) return {};
    // Links are resolved first, so the drivers are looked for beside the real file and not beside
    // a link to it.
    char *resolved = realpath(info.dli_fname, nullptr);
    if (resolved == nullptr) return {};
    std::string path(resolved);
    std::free(resolved);
    const size_t slash = path.rfind('/');
    // "/a/b/x.so" gives "/a/b". For "/x.so" the slash is at position 0 and is itself kept, since
    // an empty result would mean that no folder is known.
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

// Null or an empty text returns to the default folder. A refused folder gives -1 and leaves the
// earlier setting as it was.
int db_set_driver_folder(const char *folder) {
    std::lock_guard<std::mutex> lock(g_folder_mutex);
    if (folder == nullptr || folder[0] == '\0') {
        g_folder.clear();
        return 0;
    }
    // Only an absolute folder: a relative one would depend on the working directory.
    if (folder[0] != '/' || std::strlen(folder) >= static_cast<size_t>(kPathMax)) return -1;
    // Trailing slashes are then removed, so "/a/b//" is kept as "/a/b", while the root "/" stays
    // whole.
    g_folder = folder;
    while (g_folder.size() > 1 && g_folder.back() == '/') g_folder.pop_back();
    return 0;
}

// Makes the library for a kind ready in the side's block: 0 when it is loaded, else -1 with the
// reason in transfer.message where the load itself failed. The block exists afterwards in either
// case if memory allowed, so a caller must go by the result and not by the block.
int db_load_driver(Environment *env, int kind, int side) {
    DbDriverBlock *b = ensure_block(env, (side & 1) ? 1 : 2);
    if (b == nullptr) return -1;
    if (b->loaded_kind == kind && b->library != nullptr) return 0;
    // Tested before unload, so an impossible kind, such as the 0 of an id without a driver, does
    // not cost the block its present library.
    if (kind < 1 || kind > 6) return -1;
    unload(*b);
    DriverLibrary lib = kLibraries[kind - 1];
    if (kind == 6 && option_number(env, kOptSybaseLibrary) != 0) lib = kSybaseCtLibrary;

    const std::string folder = db_driver_folder();
    void *library = nullptr;
    if (!folder.empty()) {
        const std::string path = folder + "/" + lib.file;
        // RTLD_NOW makes an unresolved function fail here and not in the middle of a transfer.
        // RTLD_LOCAL keeps equal names such as open_db in different drivers apart, and
        // RTLD_NODELETE leaves the code mapped after dlclose.
        library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (library == nullptr) {
            // dlerror has to be read before the next dl call, which would replace or clear its
            // text.
            const char *why = dlerror();
            send_diagnostic(env, "%s%s", "LIB: ", why != nullptr ? why : path.c_str());
        }
    }
    KR_DriverEntry open_db = library != nullptr ? entry<KR_DriverEntry>(library, "open_db") : nullptr;
    // open_db is the one function a driver must have; a library without it is treated like one
    // that could not be loaded.
    if (open_db == nullptr) {
        if (library != nullptr) dlclose(library);
        TransferState &t = env->transfer;
        format_message(t.message_buffer, sizeof t.message_buffer, "Cannot load library: %s:", lib.name);
        t.message = t.message_buffer;
        return -1;
    }
    // The block is filled only after open_db was found, so a failed attempt leaves it unloaded and
    // the next call tries again.
    b->library = library;
    b->loaded_kind = kind;
    DbDriverFunctions &f = b->functions;
    f.open_db = open_db;
    f.read_dict = entry<KR_DriverEntry>(library, "read_dict");
    f.rd_data = entry<KR_DriverEntry>(library, "rd_data");
    f.closer = entry<KR_DriverEntry>(library, "closer");
    f.wdict = entry<KR_DriverEntry>(library, "wdict");
    f.wcase = entry<KR_DriverEntry>(library, "wcase");
    f.closew = entry<KR_DriverEntry>(library, "closew");
    f.get_data_sources = entry<KR_DriverSourcesEntry>(library, "get_data_sources");
    // For kind 2 the pointer stays null, so db_restore_position and db_dataset_info report failure
    // for that driver.
    if (kind != 2) f.do_something = entry<KR_DriverCommandEntry>(library, "do_something");
    return 0;
}

void db_free_driver_block(Environment *, DbDriverBlock *block, int) {
    if (block == nullptr) return;
    block->sources.clear();
    block->tables.clear();
    for (char *&p : block->parameters) {
        wipe_and_free(p);
        p = nullptr;
    }
    // Must come before unload: the handle is given back through a function of the library, and
    // unload clears that pointer.
    if (block->connection != nullptr && block->functions.do_something != nullptr) {
        block->functions.do_something(&block->context, 1, block->connection, 0);
        block->connection = nullptr;
    }
    unload(*block);
    delete block;
}

// Replaces one parameter of a side and returns 0, or -1 when it was refused. Null or an empty text
// removes it. The block is created if needed, so parameters can be set before a driver is loaded.
int db_set_parameter(Environment *env, int side, int index, const char *text) {
    if (block_slot(env, side) == nullptr || index < 0 || index >= kDbParameterCount) return -1;
    DbDriverBlock *block = ensure_block(env, side);
    if (block == nullptr) return -1;
    DbDriverBlock &b = *block;
    // The old value goes before the new one is checked, so a refused encoding leaves the parameter
    // unset and not at its former value.
    wipe_and_free(b.parameters[index]);
    b.parameters[index] = nullptr;
    if (text == nullptr || *text == '\0') return 0;

    if (index == kDbEncodingIndex) {
        send_diagnostic(env, "%s%s%s", "LIB: ", "User requests DB SESSION ENCODING to be set to ", text);
        const char *known = nullptr;
        // The lookup only tests whether the encoding is known; what is stored at the end is the
        // caller's own spelling.
        if (guarded(env, -1, [&] {
                known = enc_canonical_name(text);
                return 0;
            }) != 0) {
            known = nullptr;
        }
        if (known == nullptr) {
            send_message(env, kMsgErrors, "%s%s\"%s\"%s", "Error:\t", "Requested database encoding ", text,
                         " is not supported, switching to Unicode mode");
            return -1;
        }
        // Success with nothing stored: db_open_output then finds no session encoding and keeps its
        // UTF-16LE default.
        if (strcasecmp(text, "UTF-16LE") == 0) {
            send_diagnostic(env, "%s%s%s%s", "LIB: ", "DB SESSION ENCODING ", text,
                            " will  not be set since it is a standard one.");
            return 0;
        }
    } else if (index == kDbCharModeIndex) {
        b.wide_characters = strcasecmp(text, "wide") == 0 ? 1 : 0;
    } else if (index == kDbSchemaIndex) {
        send_message(env, kMsgInfo, "%s%s[%s]", "Info:\t", "The current schema will be set to ", text);
    }
    // Allocated with strdup because wipe_and_free releases it with free.
    b.parameters[index] = strdup(text);
    return b.parameters[index] != nullptr ? 0 : -1;
}

// The text belongs to the block and lasts until the same parameter is set again or the block is
// freed. With empty_if_missing set, a missing block, a bad index and an unset parameter all give
// an empty string.
const char *db_get_parameter(Environment *env, int side, int index, int empty_if_missing) {
    DbDriverBlock **slot = block_slot(env, side);
    const char *text = nullptr;
    if (slot != nullptr && *slot != nullptr && index >= 0 && index < kDbParameterCount) text = (*slot)->parameters[index];
    if (text == nullptr && empty_if_missing) return "";
    return text;
}

int db_read_sources(Environment *env, int format_id, int side) {
    if (format_id != 24 || (side != 1 && side != 2)) return -1;
    if (db_load_driver(env, 1, side) != 0) return -1;
    DbDriverBlock *b = *block_slot(env, side);
    if (b->functions.get_data_sources == nullptr) return -1;
    // The library adds its entries through svc_add_source, so without this a second call would
    // list the sources twice.
    b->sources.clear();
    env->transfer.driver_message[0] = '\0';
    return b->functions.get_data_sources(&b->context, side);
}

int db_get_source(Environment *env, int n, char *name, char *description, int side) {
    // Both texts are emptied before the checks, so they are valid strings even when -1 is
    // returned. A buffer that is given must hold kDbSourceTextSize bytes.
    if (name != nullptr) name[0] = '\0';
    if (description != nullptr) description[0] = '\0';
    DbDriverBlock *b = side == 2 ? env->output_driver : env->input_driver;
    if (b == nullptr || n < 0 || static_cast<size_t>(n) >= b->sources.size()) return -1;
    const DbSource &s = b->sources[static_cast<size_t>(n)];
    auto copy = [](char *out, const std::string &text) {
        if (out == nullptr) return;
        size_t len = text.size() < kDbSourceTextSize - 1 ? text.size() : kDbSourceTextSize - 1;
        while (len > 0 && len < text.size() && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) --len;
        std::memcpy(out, text.data(), len);
        out[len] = '\0';
    };
    copy(name, s.name);
    copy(description, s.description);
    return 0;
}

const char *db_qualified_table_name(Environment *env, const char *name) {
    DbDriverBlock *b = env->input_driver;
    if (b == nullptr || name == nullptr) return nullptr;
    for (const DbTable &t : b->tables)
        if (strcasecmp(t.name.c_str(), name) == 0) return t.qualified_name.c_str();
    return nullptr;
}

// ---- Tables as members ------------------------------------------------------------------------

int32_t db_member_count(Environment *env) {
    const DbDriverBlock *b = env->input_driver;
    // No driver block gives -1, while a source that is known to have no tables gives 0.
    return b != nullptr ? static_cast<int32_t>(b->tables.size()) : -1;
}

int32_t db_member_name(Environment *env, int32_t index, char *buffer) {
    const DbDriverBlock *b = env->input_driver;
    if (buffer == nullptr) return -1;
    if (b == nullptr || b->tables.empty()) {
        buffer[0] = '\0';
        return -1;
    }
    if (index < 0 || static_cast<size_t>(index) >= b->tables.size()) return -1;
    // The member buffer holds kMemberNameSize bytes (formats/registry.h); the core cuts it again.
    const std::string &name = b->tables[static_cast<size_t>(index)].name;
    // Takes at most 128 bytes and a terminator. If a two-byte character starts at byte 127 of a
    // longer name, byte 128 is its second half, so n steps back to 127.
    size_t n = name.size() < 128 ? name.size() : 128;
    while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
    return 0;
}

// Makes the named table current. The comparison follows the kind word the library reported, and
// the first match wins.
int32_t db_set_member(Environment *env, const char *name) {
    DbDriverBlock *b = env->input_driver;
    if (b == nullptr || b->tables.empty() || name == nullptr) return -1;
    const bool with_case = b->kind_word == kDbKindCaseSensitive;
    for (size_t i = 0; i < b->tables.size(); ++i) {
        const char *table = b->tables[i].name.c_str();
        if (with_case ? std::strcmp(table, name) == 0 : strcasecmp(table, name) == 0) {
            b->current_table = static_cast<int32_t>(i);
            return 0;
        }
    }
    // A name without a match selects the first table and still returns -1, so a caller that must
    // not read another table has to check the result.
    b->current_table = 0;
    return -1;
}

int32_t db_set_first_member(Environment *env) {
    DbDriverBlock *b = env->input_driver;
    if (b == nullptr || b->current_table < 0 || b->tables.empty()) return -1;
    b->current_table = 0;
    return 0;
}

// ---- Reading ----------------------------------------------------------------------------------

int32_t db_open_input(Environment *env) {
    TransferState &t = env->transfer;
    const int id = t.input_format_id;
    const int kind = driver_kind_of(id);
    if (kind == 0) return -1;
    if (db_load_driver(env, kind, 1) != 0) {
        // The loader leaves its text in message_buffer, whereas failures of this function are
        // reported through driver_message.
        put_driver_message(env, t.message_buffer);
        return -1;
    }
    DbDriverBlock &b = *env->input_driver;
    b.context.format_id = id;
    // The library lists the tables again through svc_add_table. With current_table at -1, the
    // first one it adds becomes current.
    b.tables.clear();
    b.current_table = -1;
    b.kind_word = 0;

    if (is_odbc_id(id)) {
        if (is_access_id(id) && access_utf8(t.input_path, F_OK) != 0) {
            driver_messagef(env, "Cannot open Access File: %s", static_cast<const char *>(t.input_path));
            return -1;
        }
        // An ODBC source named as the input path, when no parameter names it.
        if (id == 24 && b.parameters[3] == nullptr && t.input_path[0] != '\0')
            db_set_parameter(env, 1, 3, t.input_path);
        // Record strings arrive in wide characters.
        t.file_input_encoding = mem_strdup(env, "UTF-16LE");
        if (KR_OpenEncoderEx(env, 1, ENC_FROM_MODULE | ENC_KEEP_INPUT_NAMES, 0, nullptr, nullptr) != 0) return -1;
        // Cleared just before the call, so an empty buffer afterwards shows that the library gave
        // no reason and a general text is needed.
        t.driver_message[0] = '\0';
        // For the ODBC ids 0 already counts as a failure; for the other drivers below only
        // negative results do.
        if (b.functions.open_db(&b.context) < 1) {
            if (t.driver_message[0] == '\0') {
                if (is_access_id(id))
                    driver_messagef(env, "Cannot open Access File: %s", static_cast<const char *>(t.input_path));
                else
                    driver_messagef(env, "Cannot open ODBC datasource: %s", db_get_parameter(env, 1, 3, 1));
            }
            return -1;
        }
    } else {
        fobj_close(t.input_file);
        t.input_file = nullptr;
        t.driver_message[0] = '\0';
        if (b.functions.open_db(&b.context) < 0) {
            put_driver_message(env, "Error connecting to Database source");
            return -1;
        }
    }

    // A named table must exist: reading another one instead would report success for the wrong
    // data. A query (parameter 6) needs no table.
    const char *table = b.parameters[kDbTableIndex];
    if (table != nullptr && b.parameters[6] == nullptr) {
        if (db_set_member(env, table) != 0) {
            // The source is open by now, so the library has to close it before the failure is
            // returned.
            if (b.functions.closer != nullptr) b.functions.closer(&b.context);
            driver_messagef(env, "The table %s was not found in the data source.", table);
            return -1;
        }
    } else {
        // The result is ignored on purpose: a query may come with an empty table list, and
        // current_table then stays at -1.
        db_set_first_member(env);
    }
    return 0;
}

int32_t db_read_dict(Environment *env) {
    DbDriverBlock *b = env->input_driver;
    if (b == nullptr || b->functions.read_dict == nullptr) return -1;
    return b->functions.read_dict(&b->context);
}

int32_t db_read_record(Environment *env) {
    DbDriverBlock *b = env->input_driver;
    // A missing reader gives -2, which differs from the -1 of the other functions here; any other
    // result is the library's own.
    if (b == nullptr || b->functions.rd_data == nullptr) return -2;
    const int32_t rc = b->functions.rd_data(&b->context);
    TransferState &t = env->transfer;
    // Points at the buffer instead of copying it, and does so for whatever text is there, whether
    // or not this record failed.
    if (t.driver_message[0] != '\0') t.message = t.driver_message;
    return rc;
}

int32_t db_close_input(Environment *env) {
    DbDriverBlock *b = env->input_driver;
    const int id = env->transfer.input_format_id;
    // The ids 25 to 28 have no closer call here. The library and the block stay loaded, to be
    // reused or released by db_free_driver_block.
    if (b != nullptr && (is_odbc_id(id) || is_server_id(id)) && b->functions.closer != nullptr)
        b->functions.closer(&b->context);
    return 0;
}

int32_t db_restore_position(Environment *env) {
    DbDriverBlock *b = env->input_driver;
    if (b == nullptr || b->functions.do_something == nullptr) return -1;
    TransferState &t = env->transfer;
    t.driver_message[0] = '\0';
    const int rc = b->functions.do_something(&b->context, 3, nullptr, 0);
    // The library's text is copied only on failure, so a successful call leaves message_buffer as
    // it was.
    if (rc != 0 && t.driver_message[0] != '\0') copy_text_bounded(t.message_buffer, t.driver_message, sizeof t.message_buffer);
    return rc != 0 ? -1 : 0;
}

int32_t db_dataset_info(Environment *env, int item, int *number, void *text) {
    DbDriverBlock *b = env->input_driver;
    if (b == nullptr || b->functions.do_something == nullptr || text == nullptr) return -8;
    // Item 126 is sent as command 2 and every other item as command 127. Failures of any kind
    // reach the caller as -8.
    const int command = item == 126 ? 2 : 127;
    const int rc = b->functions.do_something(&b->context, command, text, number != nullptr ? *number : 0);
    return rc != 0 ? -8 : 0;
}

// ---- Writing ----------------------------------------------------------------------------------

int32_t db_open_output(Environment *env, int format_id) {
    TransferState &t = env->transfer;
    // A driver that cannot be loaded is reported by a result code, while the later failures in
    // this function raise a fatal error.
    if (db_load_driver(env, driver_kind_of(format_id), 2) != 0) return KR_ERR_DRIVER_LOAD;
    DbDriverBlock &b = *env->output_driver;
    b.context.format_id = format_id;
    if (format_id == 24 && b.parameters[3] == nullptr && t.output_path[0] != '\0')
        db_set_parameter(env, 2, 3, t.output_path);
    // The output encoder: the session encoding the caller named for the output, else UTF-16LE.
    if (b.parameters[kDbEncodingIndex] != nullptr) t.forced_output_encoding = b.parameters[kDbEncodingIndex];
    if (KR_OpenEncoderEx(env, 2, ENC_FROM_MODULE, 0, nullptr, nullptr) != 0)
        raise_fatal_error(env, "The output encoder could not be opened for the database output.", "");
    t.driver_message[0] = '\0';
    // Record strings reach the driver as the output encoder leaves them: UTF-16LE unless a
    // session encoding was named.
    const Encoder *out = enc_slot(env, kOutputArea, 0);
    // Tells the library how to read record strings: 1 only when the encoder has a converter and
    // its target is UTF-16.
    b.context.wide_text = out != nullptr && (out->flags & ENC_UTF16_TARGET) != 0 && out->has_converter() ? 1 : 0;
    b.context.failed = 0;
    const int32_t rc = b.functions.wdict != nullptr ? b.functions.wdict(&b.context) : -1;
    // Any result other than 0 is a failure here, positive ones included.
    if (rc != 0) {
        if (t.driver_message[0] == '\0') put_driver_message(env, "The output table could not be created.");
        raise_fatal_error(env, t.driver_message, "");
    }
    // Set only once the table has been created; db_close_output does nothing without this bit.
    t.output_kind |= 1;
    return 0;
}

int32_t db_write_record(Environment *env) {
    DbDriverBlock *b = env->output_driver;
    if (b == nullptr || b->functions.wcase == nullptr) return -1;
    const int32_t rc = b->functions.wcase(&b->context);
    TransferState &t = env->transfer;
    if (t.driver_message[0] != '\0') t.message = t.driver_message;
    return rc;
}

int32_t db_close_output(Environment *env, bool failed) {
    TransferState &t = env->transfer;
    DbDriverBlock *b = env->output_driver;
    if (b == nullptr || (t.output_kind & 1) == 0) return 0;
    // Cleared before the library is called, so a second close returns at the test above and closew
    // runs once for each opened output.
    t.output_kind &= ~1;
    t.driver_message[0] = '\0';
    // closew takes no argument besides the context, so this field is how the library learns that
    // the transfer failed.
    b->context.failed = failed ? 1 : 0;
    int32_t rc = b->functions.closew != nullptr ? b->functions.closew(&b->context) : 0;
    // Positive results count as success; only negative ones reach the caller, with a message if
    // the library left one.
    if (rc > 0) rc = 0;
    if (rc < 0 && t.driver_message[0] != '\0') send_message(env, 1u, "%s", static_cast<const char *>(t.driver_message));
    return rc;
}

}  // namespace kr
