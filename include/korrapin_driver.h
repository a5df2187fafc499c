/* Korrapin database driver libraries: the interface between the engine and a driver library
 * (libkrodbc64.so for ODBC data sources and Access files).
 *
 * The engine loads a driver library by absolute path, from the directory that holds
 * libkorrapin.so or from the folder given to KR_SetDriverFolder, and looks up the nine entries
 * below by name. A library never links libkorrapin: everything it needs of the engine comes
 * through the KR_DriverServices table that every call carries in its KR_DriverContext.
 *
 * Each direction of an environment (input, output) has its own context. The library keeps its
 * per-direction state (connection, statements, bound buffers) behind context->driver_data; the
 * engine never looks at it.
 *
 * Texts are UTF-8 and NUL-terminated unless said otherwise. Record strings are UTF-16LE both
 * ways: the engine's input encoder converts what the library delivers, and its output encoder
 * converts what the library receives, so the library passes the bytes of the wide-character
 * ODBC calls on as they are. */
#ifndef KORRAPIN_DRIVER_H
#define KORRAPIN_DRIVER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this interface; a library refuses a context of another version. */
#define KR_DRIVER_ABI_VERSION 1u

/* Sides of a context. */
#define KR_DRIVER_INPUT 1
#define KR_DRIVER_OUTPUT 2

/* Variable types (the engine's type codes). Every numeric type is an 8-byte double in the record;
 * dates count days from 1899-12-30, times fractions of a day, date-times both. */
#define KR_DRV_STRING 1
#define KR_DRV_BYTE 2
#define KR_DRV_INT 3
#define KR_DRV_LONG 4
#define KR_DRV_FLOAT 5
#define KR_DRV_DOUBLE 6
#define KR_DRV_DATE 7
#define KR_DRV_TIME 8
#define KR_DRV_DATETIME 9

/* A column of the dictionary. For input the library fills name, type, width and decimals and the
 * engine answers ref; for output the engine fills everything. width: strings, their characters;
 * numbers, the print width. decimals: 255 when none are stated. */
typedef struct KR_DriverVariable {
    const char *name;
    int type;
    int32_t width;
    int32_t decimals;
    void *ref; /* the engine's variable: passed back to the record services */
} KR_DriverVariable;

/* The options the database drivers read. */
typedef struct KR_DriverOptions {
    const char *log_file;       /* db-log-file */
    int32_t log_level;          /* db-log-level: 0 none, 1 errors, 2 calls */
    int32_t table_append;       /* db-table-append */
    int32_t buffer_size;        /* db-buffer-size: rows per fetch, 0 the driver's choice */
    int32_t execute_only;       /* db-execute-only */
    int32_t varchar_over_char;  /* odbc-varchar-over-char */
    int32_t null_strings;       /* odbc-null-strings */
    int32_t use_datetime;       /* odbc-use-datetime */
    int32_t date_rows_to_read;  /* odbc-date-rows-to-read */
    int32_t max_string_length;  /* max-string-length */
} KR_DriverOptions;

typedef struct KR_DriverServices {
    uint32_t size; /* sizeof(KR_DriverServices) of the engine that filled it */

    /* The engine's callbacks. Memory from alloc_memory is released with free_memory; memory from
     * pool_alloc lives until the files are closed. */
    void *(*alloc_memory)(size_t count, size_t size);
    void (*free_memory)(void *memory);
    void *(*pool_alloc)(void *environment, uint32_t size, int zero_fill, int32_t tag);
    void *(*new_variable)(void *environment, void *previous);
    int (*open_encoder)(void *environment, int direction, uint32_t flags, int index, const char *from_name,
                        const char *to_name);
    int (*transcode)(void *environment, void *encoder, const char *input, int length, void *output, int allocate,
                     int max_output, int trim, int growth, const char *error_prefix, int variable_number,
                     int record_number, uint32_t *error_counter);
    int (*close_encoder)(void *environment, int direction, int index);

    /* Parameter index (0-11) of a side, or null when unset. Parameters 2 (password) and 4
     * (connection string) are secrets: a library uses them to connect and shows them nowhere. */
    const char *(*parameter)(void *environment, int side, int index);
    void (*options)(void *environment, KR_DriverOptions *out);
    /* The driver message (cut to fit its 1,024 bytes); null or "" empties it. */
    void (*set_message)(void *environment, const char *text);

    /* Lists of a side: data sources, tables (type 1 table, 2 view, 3 query), the kind word
     * (3: table names are compared with their case) and the connection released at close
     * through do_something(1, connection, 0). 0, or -1 when out of memory. */
    int (*add_source)(void *environment, int side, const char *name, const char *description);
    int (*add_table)(void *environment, int side, const char *name, const char *qualified_name, int type);
    void (*set_kind_word)(void *environment, int side, int32_t kind);
    void (*set_connection)(void *environment, int side, void *connection);
    /* The name of the input's current table, or null. */
    const char *(*current_table)(void *environment);
    /* The path given to the open of a side (the Access file of an input). */
    const char *(*path)(void *environment, int side);

    /* Input dictionary: appends a variable (ref filled); 0, or -1. Sets the case count estimate. */
    int (*add_variable)(void *environment, KR_DriverVariable *variable);
    void (*set_case_count)(void *environment, int32_t count);
    /* Output dictionary: the selected variables in order. */
    int (*variable_count)(void *environment);
    int (*variable_at)(void *environment, int index, KR_DriverVariable *out);
    /* The name the output table takes (parameter 5 of the output), or null when none is named. */
    const char *(*output_table)(void *environment);

    /* The current record. The input setters store a value and clear the missing mark; text is
     * UTF-16LE, cut at a character boundary to the room of the variable. */
    void (*set_number)(void *environment, void *ref, double value);
    void (*set_text)(void *environment, void *ref, const void *text, size_t bytes);
    void (*set_missing)(void *environment, void *ref);
    /* The output getters: 0 with the value, 1 when it is missing. Text: UTF-16LE bytes. */
    int (*get_number)(void *environment, void *ref, double *value);
    int (*get_text)(void *environment, void *ref, const void **text, size_t *bytes);
} KR_DriverServices;

typedef struct KR_DriverContext {
    uint32_t abi_version; /* KR_DRIVER_ABI_VERSION */
    int32_t side;         /* KR_DRIVER_INPUT or KR_DRIVER_OUTPUT */
    const KR_DriverServices *services;
    void *environment; /* the engine's environment, passed back to every service */
    void *driver_data; /* the library's own state for this side */
    int32_t failed;    /* set before closew when the transfer failed: the rows are rolled back */
    int32_t wide_text; /* output: record strings are UTF-16LE (1) or in the session encoding (0) */
    int32_t format_id; /* the side's format id: 24 ODBC source, 23 and 58 Access files, ... */
} KR_DriverContext;

/* The entries a driver library exports, by these names. Results as the engine reads them:
 *   open_db           connects with the input parameters and lists the tables: 1 or more on success
 *   read_dict         the dictionary of the current table (or of the SQL of parameter 6): above 0
 *   rd_data           the next record: 0, -1 at the end, below -1 on error
 *   closer            ends reading
 *   wdict             creates the output table: 0 on success, else the driver message says why
 *   wcase             writes the current record as a row: 0 or above on success
 *   closew            ends writing (commits): below 0 on failure, with the driver message
 *   get_data_sources  fills the side's data-source list: the count
 *   do_something      command 1 releases the connection given as argument (and everything the
 *                     library holds for the context); commands 2 and 127 write the DBMS name
 *                     and its version into argument, a text buffer of KR_DRIVER_INFO_TEXT_SIZE
 *                     bytes (number: the caller's number); command 3 starts the input's rows
 *                     again from the first (the saved position of a transfer): 0 on success */
#define KR_DRIVER_INFO_TEXT_SIZE 256
typedef int (*KR_DriverEntry)(KR_DriverContext *context);
typedef int (*KR_DriverSourcesEntry)(KR_DriverContext *context, int side);
typedef int (*KR_DriverCommandEntry)(KR_DriverContext *context, int command, void *argument, int number);

#ifdef __cplusplus
}
#endif

#endif
