// Database sources reached through driver libraries loaded at run time. Each side of an
// environment (input, output) has one driver block holding the connection parameters, the
// lists the driver filled and, once loaded, the driver's entry points.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/environment.h"

namespace kr {

constexpr int kDbParameterCount = 13;
constexpr int kDbPasswordIndex = 2;
constexpr int kDbEncodingIndex = 8;
constexpr int kDbCharModeIndex = 9;
constexpr int kDbSchemaIndex = 11;

struct DbSource {
    std::string name;
    std::string description;
};

struct DbTable {
    std::string name;
    uint8_t type = 0;
    std::string qualified_name;
};

struct DbDriverBlock {
    // Owned parameter texts: 0 server, 1 user, 2 password, 3 data source or database,
    // 4 connection string, 5 table or sheet, 6 SQL query, 7 Access data source, 8 session
    // encoding, 9 character mode, 10 SQL to execute, 11 schema, 12 reserved.
    char *parameters[kDbParameterCount] = {};
    int32_t wide_characters = 0;  // 1 when the character mode is "wide"
    const char *session_encoding = nullptr;
    std::vector<DbSource> sources;
    std::vector<DbTable> tables;
    int32_t current_table = -1;
    void *library = nullptr;  // the loaded driver library
};

// Releases one driver block (side 1 input, 0 output); null does nothing. Secret parameters are
// wiped before their memory is returned.
void db_free_driver_block(Environment *env, DbDriverBlock *block, int side);
// Sets parameter index of a side (any odd value the input, 2 the output), creating the block on
// demand; the old text is freed first. 0, or -1 for a bad side or index, an unsupported
// encoding or a failed copy.
int db_set_parameter(Environment *env, int side, int index, const char *text);
// The stored text, or null (empty_if_missing 0) or "" (1) when missing.
const char *db_get_parameter(Environment *env, int side, int index, int empty_if_missing);
// Loads the ODBC driver library into the side's block and has it list its data sources: the
// count, or -1 for another format id or when the library cannot be loaded.
int db_read_sources(Environment *env, int format_id, int side);
// Data source n of the side's list into the buffers (each of kDbSourceTextSize bytes, emptied
// first): 0, or -1 without such a source.
int db_get_source(Environment *env, int n, char *name, char *description, int side);
// The qualified name of the input block's table with that name (case-insensitive), or null.
const char *db_qualified_table_name(Environment *env, const char *name);

constexpr int kDbSourceTextSize = KR_DB_SOURCE_TEXT_SIZE;

}  // namespace kr
