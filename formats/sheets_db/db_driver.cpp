#include "formats/sheets_db/db_driver.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/errors.h"
#include "core/messages.h"
#include "platform/encoding_names.h"

namespace kr {

namespace {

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

}  // namespace

void db_free_driver_block(Environment *, DbDriverBlock *block, int) {
    if (block == nullptr) return;
    for (char *&p : block->parameters) {
        wipe_and_free(p);
        p = nullptr;
    }
    delete block;
}

int db_set_parameter(Environment *env, int side, int index, const char *text) {
    DbDriverBlock **slot = block_slot(env, side);
    if (slot == nullptr || index < 0 || index >= kDbParameterCount) return -1;
    if (*slot == nullptr) {
        *slot = new (std::nothrow) DbDriverBlock();
        if (*slot == nullptr) return -1;
    }
    DbDriverBlock &b = **slot;
    wipe_and_free(b.parameters[index]);
    b.parameters[index] = nullptr;
    if (text == nullptr || *text == '\0') return 0;

    if (index == kDbEncodingIndex) {
        send_diagnostic(env, "%s%s%s", "LIB: ", "User requests DB SESSION ENCODING to be set to ", text);
        const char *known = nullptr;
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
    b.parameters[index] = strdup(text);
    return b.parameters[index] != nullptr ? 0 : -1;
}

const char *db_get_parameter(Environment *env, int side, int index, int empty_if_missing) {
    DbDriverBlock **slot = block_slot(env, side);
    const char *text = nullptr;
    if (slot != nullptr && *slot != nullptr && index >= 0 && index < kDbParameterCount) text = (*slot)->parameters[index];
    if (text == nullptr && empty_if_missing) return "";
    return text;
}

// No driver library of the family is available to load on this system yet, so no data-source
// list can be made.
int db_read_sources(Environment *, int, int) { return -1; }

int db_get_source(Environment *env, int n, char *name, char *description, int side) {
    if (name != nullptr) name[0] = '\0';
    if (description != nullptr) description[0] = '\0';
    DbDriverBlock *b = side == 2 ? env->output_driver : env->input_driver;
    if (b == nullptr || n < 0 || static_cast<size_t>(n) >= b->sources.size()) return -1;
    const DbSource &s = b->sources[static_cast<size_t>(n)];
    auto copy = [](char *out, const std::string &text) {
        if (out == nullptr) return;
        size_t len = text.size() < kDbSourceTextSize - 1 ? text.size() : kDbSourceTextSize - 1;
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

}  // namespace kr
