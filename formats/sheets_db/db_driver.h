// Database sources reached through driver libraries loaded at run time. Each side of an
// environment (input, output) has one driver block holding the connection parameters, the
// lists the driver filled and, once loaded, the driver's entry points. The block is the engine's
// own object: a library sees only the KR_DriverContext inside it (include/korrapin_driver.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/environment.h"
#include "korrapin_driver.h"

namespace kr {

constexpr int kDbParameterCount = 13;
constexpr int kDbPasswordIndex = 2;
constexpr int kDbConnectionStringIndex = 4;
constexpr int kDbTableIndex = 5;
constexpr int kDbEncodingIndex = 8;
constexpr int kDbCharModeIndex = 9;
constexpr int kDbSchemaIndex = 11;
// The kind word of a source whose table names are compared with their case.
constexpr int32_t kDbKindCaseSensitive = 3;

struct DbSource {
    std::string name;
    std::string description;
};

struct DbTable {
    std::string name;
    uint8_t type = 0;
    std::string qualified_name;
};

// The entries of a driver library, looked up by name when it is loaded.
struct DbDriverFunctions {
    KR_DriverEntry open_db = nullptr;
    KR_DriverEntry read_dict = nullptr;
    KR_DriverEntry rd_data = nullptr;
    KR_DriverEntry closer = nullptr;
    KR_DriverEntry wdict = nullptr;
    KR_DriverEntry wcase = nullptr;
    KR_DriverEntry closew = nullptr;
    KR_DriverSourcesEntry get_data_sources = nullptr;
    KR_DriverCommandEntry do_something = nullptr;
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
    int32_t loaded_kind = 0;  // driver kind 1-6 of the loaded library, 0 none
    void *library = nullptr;  // the loaded driver library
    DbDriverFunctions functions;
    KR_DriverContext context = {};
    int32_t kind_word = 0;  // set by the library; kDbKindCaseSensitive: names keep their case
    void *connection = nullptr;  // released through do_something(1) when the block goes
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
// Loads the library of a driver kind (1-6) into the block of a side (bit 1 input, else 2
// output): 0, or -1 with "Cannot load library: %s:" in the message.
int db_load_driver(Environment *env, int kind, int side);
// Loads the ODBC driver library into the side's block and has it list its data sources: the
// count, or -1 for another format id or when the library cannot be loaded.
int db_read_sources(Environment *env, int format_id, int side);
// Data source n of the side's list into the buffers (each of kDbSourceTextSize bytes, emptied
// first): 0, or -1 without such a source.
int db_get_source(Environment *env, int n, char *name, char *description, int side);
// The qualified name of the input block's table with that name (case-insensitive), or null.
const char *db_qualified_table_name(Environment *env, const char *name);

// Tables as members of a database input.
int32_t db_member_count(Environment *env);
int32_t db_member_name(Environment *env, int32_t index, char *buffer);
int32_t db_set_member(Environment *env, const char *name);
int32_t db_set_first_member(Environment *env);

// The reader side of a database input: open, dictionary, records, close.
int32_t db_open_input(Environment *env);
int32_t db_read_dict(Environment *env);
int32_t db_read_record(Environment *env);
int32_t db_close_input(Environment *env);
// Back to the first row (the position saved before an optimisation pass): 0, or -1.
int32_t db_restore_position(Environment *env);

// The writer side: 0 after the table was created; -5 when the library cannot be loaded; a
// refused table is a fatal error with the driver's message.
int32_t db_open_output(Environment *env, int format_id);
int32_t db_write_record(Environment *env);
// The driver's end of writing, committing the rows, or rolling them back when failed is set:
// 0, or below 0 after the driver's message went to the callback.
int32_t db_close_output(Environment *env, bool failed);
// Dataset information items 126 (the DBMS name) and 127 (its version) from the input's
// driver: 0, or -8 without an input block or when the driver has no answer.
int32_t db_dataset_info(Environment *env, int item, int *number, void *text);

// The folder driver libraries are loaded from: set by KR_SetDriverFolder, else the directory of
// the library itself. Empty when neither is known.
std::string db_driver_folder();
// Sets the process-wide folder (an absolute path; null or "" restores the library's own
// directory): 0, or -1 for a relative or too long path.
int db_set_driver_folder(const char *folder);

constexpr int kDbSourceTextSize = KR_DB_SOURCE_TEXT_SIZE;

}  // namespace kr
