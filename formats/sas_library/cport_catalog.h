// The format catalogs of a CPORT library: the selected catalog member is opened and its format
// entries indexed by name (case aside; character formats under "$" and their name); one format's
// ranges and labels are read on request. The user-format import calls, on the environment that
// opened the library: cport_open_catalog, per format cport_find_entry, cport_seek_stream with the
// entry's data position and cport_read_format, and at the end cport_release_catalog.
//
// A catalog entry in the file: a 240-byte object header ("OBJECT CONTROL ", the entry name, the
// type "FORMAT" with "C" after it for character formats), a format header ("SPAN CONTROL 3"; 240
// bytes in the long layout, 160 in the short one) with the numbers of ranges and labels, one
// 160-byte range record per range ("SPAN CONTROL 4"), one label record per label ("SPAN CONTROL 5",
// 84 bytes and the text, padded so that the record ends 4 bytes short of a multiple of 80), and
// 80 more bytes.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;
struct Variable;

struct CportCatalogEntry {
    int64_t data_position = 0;  // raw position of the format header
    char name[136] = {};        // "$" first for character formats
    int32_t ranges = 0;
    int32_t labels = 0;
    int32_t character = 0;  // 1 for "FORMATC" entries
    // For the user-format import: the last variable that took the format and how many did.
    Variable *last_user = nullptr;
    int32_t users = 0;
};

struct CportRange {
    // Numeric formats: the numbers; character formats: the texts (NUL-terminated, at most 67
    // bytes), transcoded into the working encoding.
    double start_number = 0, end_number = 0;
    char start_text[68] = {}, end_text[68] = {};
    int32_t label_number = 0;  // the range's label in the label list, from 0
    int32_t kind = 0;          // 1 numeric, 10 one character value, 11 a character range
    uint16_t flags = 0;        // the low four bits mark LOW, HIGH, OTHER and the like
};

struct CportLabel {
    char text[1024] = {};  // at most 255 bytes used, trailing blanks cut
    uint16_t number = 0;
    uint16_t length = 0;
};

// Reads the selected catalog's header and entries: 0 or a code (76 without a selected catalog).
int32_t cport_open_catalog(Environment *env);
// 0 and the entry of that name (case aside), 28 when it is not in the index, 3 without a catalog.
int32_t cport_find_entry(Environment *env, const char *name, CportCatalogEntry **out);
// The next decoded byte becomes the one at the raw position.
void cport_seek_stream(Environment *env, int64_t position);
// Fills ranges (entry->ranges records) and labels (entry->labels records) and the count of special
// ranges: 0 or a code.
int32_t cport_read_format(Environment *env, const CportCatalogEntry *entry, CportRange *ranges, CportLabel *labels,
                          int32_t *special);
int32_t cport_release_catalog(Environment *env);

// During the library scan: steps over one entry; *skipped is set for a format without ranges.
int32_t cport_skip_catalog_object(Environment *env, int32_t *skipped);
// Reads (mode 1, into label when not null) or skips (other modes) one label record.
int32_t cport_read_span5(Environment *env, CportLabel *label, int32_t mode);

}  // namespace kr
