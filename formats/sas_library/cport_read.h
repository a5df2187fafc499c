// Reading SAS CPORT libraries (format 49, input only): the container (the coded byte stream, the
// library header, the member scan and directory), its datasets as inputs, and, in
// cport_catalog.h, its format catalogs.
//
// Routines answer the module's error codes (0 success) unless said otherwise; the datasets'
// dictionary and record routines follow the reader contracts of formats/registry.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr {

struct Environment;

// Member kinds of the directory operations.
constexpr int32_t kCportDatasets = 1;
constexpr int32_t kCportCatalogs = 2;
constexpr int32_t kCportBoth = 3;

// Opens the library behind the environment's input file and lists its members: 0, or the code
// that ended the open (library-header codes 48, 79 and 80 also leave their sentence).
int32_t cport_open_input(Environment *env);
// Fills buffer with the next n decoded bytes (zeroed first): 0 or a stream code.
int32_t cport_decompress(Environment *env, uint8_t *buffer, size_t n);
// Reads the next control record into the reader's state: 0 or a code.
int32_t cport_read_control(Environment *env);
// The raw position of the next undecoded byte: 0, or 72 when it cannot be had.
int32_t cport_position(Environment *env, int64_t *out);

int32_t cport_member_count(Environment *env, int32_t kind);
int32_t cport_set_first_member(Environment *env, int32_t index, int32_t kind);
// Selects the member of that name (compared byte for byte): 0, -1 not found or another kind, 73
// without a directory, 78 without a name.
int32_t cport_set_member(Environment *env, const char *name, int32_t kind);
// The name (at most 32 bytes) into buffer, which holds at least 33 bytes: 0, -1 outside the
// directory or another kind, 73 without a directory.
int32_t cport_get_member_name(Environment *env, int32_t kind, int32_t index, char *buffer);
int32_t cport_restore_position(Environment *env);
int32_t cport_close_input(Environment *env);

// The selected dataset as an input: its dictionary (0, -1 with the message set) and its
// observations (0, -1 at the end, -2 on an error with the message set).
int32_t cport_read_dict(Environment *env);
int32_t cport_read_record(Environment *env);
// The missing code of a numeric field of length bytes whose value converted to the native double
// is value: 0 for a value, 1 ".", 2-27 ".A"-".Z", 29 "._".
uint8_t cport_missing_code(Environment *env, double value, uint32_t length);

// The rows of the registry and KR_SetDictOption: the pre-open, the member operations of datasets
// by the core's signatures, and the catalog operations of codes 5 to 8.
int32_t cport_pre_open(Environment *env);
int32_t cport_listed_count(Environment *env);  // datasets and catalogs
int32_t cport_dataset_count(Environment *env);
int32_t cport_dataset_name(Environment *env, int32_t index, char *buffer);
int32_t cport_set_dataset(Environment *env, const char *name);
int32_t cport_set_first_dataset(Environment *env);
// Codes 5 (count), 6 (select the first), 7 (name of catalog number into text, at least 33 bytes)
// and 8 (select by name) for the CPORT input; 0 for other inputs.
int32_t cport_catalog_option(Environment *env, int32_t code, int32_t number, char *text);

}  // namespace kr
