// Writing SAS format catalogs (.sas7bcat) beside SAS dataset outputs: every value-label set of the
// dictionary as a user-defined format (FORMATC for string variables, FORMAT for the others), in
// the Windows 32-bit or Windows 64-bit layout, so that SAS shows the dataset's value labels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kr {

struct Environment;
struct ValueLabel;

// Codes of the writer: 0, a positive code when memory ran out, a negative one otherwise.
enum SasCatalogWriteCode : int32_t {
    kCatWriteNoMemory = 2,
    kCatWriteCreate = -206,     // the catalog file cannot be created
    kCatWriteHeader = -207,     // the header was not written
    kCatWritePage = -208,       // a page was not written
    kCatWriteTooMany = -301,    // 7840 or more formats, or more directory pages than the index holds
    kCatWriteStyle = -402,      // the SAS output style is neither Windows 32-bit nor 64-bit
    kCatWriteLongValue = -403,  // a string value longer than 16 bytes
    kCatWriteLongLabel = -404,  // a label that does not fit one block
};

// One format to write: the labels (values already sorted as the catalog wants them), its name
// with "$" for a character format, and the description (at most 40 characters, may be empty).
struct CatalogFormatEntry {
    std::vector<const ValueLabel *> labels;
    bool string = false;
    std::string name;
    std::string description;
};

// The catalog of the environment's value-label sets at path, written whole or not at all: 0, or a
// code with its message sent and copied into the environment's message buffer.
int32_t sascat_write_catalog(Environment *env, const char *path);

// The bytes of a catalog of the given entries (sorted here: character formats first, each group
// by name): 0 with *file filled, or a code with its message sent. Every label text is taken as it
// stands (already in the output encoding).
int32_t sascat_encode_catalog(Environment *env, std::vector<CatalogFormatEntry> entries, bool windows64,
                              const std::string &member, uint32_t page_key, std::string *file);

}  // namespace kr
