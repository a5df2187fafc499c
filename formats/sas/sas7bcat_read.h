// Reading SAS format catalogs (.sas7bcat) of the seven little-endian platform classes, for the
// import of SAS user formats as value labels.
//
// sascat_read_catalog loads the whole file and parses it in six stages (loading, header, XLCH
// table, XLSR records, entry assembly, entry splitting); the queries then work on memory alone:
// find a format by a variable's format name, count and fetch its items under a selector, decode
// its numbers. Every routine answers a numeric code (0 success) and raises no error of its own;
// the importer turns the codes into sentences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kr {

struct Environment;
struct Variable;

// Result codes. The Part-given ones keep their numbers; the 6xx codes refuse hostile fields that
// point outside the file, a page or an entry.
enum SasCatalogCode : int32_t {
    kCatOk = 0,
    kCatChainTooLong = 2,       // an entry's chain has more blocks than the file has pages
    kCatEntryTooLong = 5,       // an entry's assembled length (or all entries' together) exceeds the file size
    kCatEmptyItem = 6,          // a range or label item of length 0
    kCatNoPath = 9,
    kCatCannotOpen = 10,
    kCatEmptyFile = 11,
    kCatShortRead = 12,
    kCatFirstBlock = 13,        // an entry's first block at position 0 or beyond the file
    kCatNextBlock = 14,         // a next block beyond the file
    kCatNoEntries = 16,         // sascat_close of a catalog without entries
    kCatNoItems = 17,
    kCatOtherKind = 19,         // an entry of another kind than 1, 3, 11, 20, 30
    kCatNotNumericOrChar = 20,  // kinds 3, 20, 30; a plain name matching a character entry
    kCatNoSeveralLabels = 21,   // a several-labels range with fewer than 1 label
    kCatSeveralNotAllowed = 22,  // a several-labels range without the option
    kCatCharItemKind = 23,      // a character range item of another kind than 3, 4, 10, 11
    kCatBadIndex = 25,
    kCatCapacity = 26,
    kCatSlotInUse = 27,
    kCatNotFound = 28,
    kCatUnknownHost = 29,
    kCatByte32 = 30,
    kCatByte35 = 31,
    kCatByte36 = 32,
    kCatByte37 = 33,
    kCatBytes39 = 34,
    kCatBigEndian = 35,
    kCatLevel = 368,            // directory level 2 or more
    kCatLabelEncoding = 369,
    kCatNoMemoryFile = 377,
    kCatNoMemory = 378,         // XLCH, XLSR and splitting stages
    kCatNoMemoryChain = 379,    // assembly: narrow and Windows 64-bit layouts
    kCatNoMemoryBlock = 380,
    kCatNoMemoryArray = 381,
    kCatNoMemoryChainWide = 382,  // assembly: wide layout
    kCatNoMemoryBlockWide = 383,
    kCatNoMemoryArrayWide = 384,
    kCatNoMemoryCatalog = 385,
    kCatFileTooLarge = 601,       // more than 256 MiB
    kCatHeaderLength = 602,       // below the header fields read, or beyond the file
    kCatPageSize = 603,           // a page size of 0
    kCatDirectoryItems = 604,     // item base + count x stride outside the directory page; no pages
    kCatIndexOffset = 605,        // an index offset outside page 1
    kCatDirectoryPage = 606,      // a directory page number outside the file
    kCatDirectoryTwice = 607,     // a directory page met twice
    kCatLocation = 608,           // a location record outside its page
    kCatBlock = 609,              // a block header outside its page
    kCatPayload = 610,            // a block payload outside its page
    kCatItemBounds = 611,         // an item running past the assembled entry
    kCatLabelNumber = 612,        // a label number beyond the label items
    kCatLabelCount = 613,         // several-label numbers beyond their item
    kCatOtherNumber = 614,        // the OTHER label number beyond the label items
};

// Where an item's text or range sits inside an entry.
struct CatalogSpan {
    uint32_t offset = 0;
    uint32_t size = 0;
};

struct CatalogDirectoryItem {
    char type[9] = {};   // 8 characters, blank-padded
    char name[33] = {};  // 32 characters, zero-padded
    uint32_t xlsr_page = 0;
    uint16_t xlsr_offset = 0;
    uint8_t name_length = 0;  // at most 32
    int32_t variable_count = 0;  // variables that took the entry
    Variable *last_variable = nullptr;
};

struct CatalogLocation {
    uint32_t data_page = 0;
    uint32_t data_offset = 0;
    double first_time = 0;
    double second_time = 0;
    uint16_t description_length = 0;
    std::vector<unsigned char> description;  // 16-bit length (as stored) then the text; empty when none
};

// The fields of an entry's header item.
struct CatalogEntryHeader {
    bool read = false;  // the payload holds the kind (and, for kinds 1 and 11, every field below)
    uint16_t kind = 0;
    double created = 0;
    uint16_t widths[4] = {};
    uint32_t range_count = 0;
    uint32_t label_count = 0;
    double fuzz = 0;
    uint32_t other = 0;  // 1-based label number of the OTHER range, 0 none
    uint16_t option_a = 0;
    uint32_t option_b = 0;
};

struct CatalogEntry {
    CatalogDirectoryItem item;
    CatalogLocation location;
    // The first block's header followed by the payloads of the chain (the header's payload-length
    // field holding the assembled length, cut to 16 bits).
    std::vector<unsigned char> data;
    CatalogEntryHeader header;
    bool split = false;
    std::vector<CatalogSpan> ranges;  // range items, whole
    bool has_other = false;           // an OTHER slot follows the range items
    std::vector<CatalogSpan> labels;  // label items from their 16-bit label length on
    uint32_t item_count_slot = 0;     // the reader's scratch count: range slots, then each count
    bool placeholder = false;         // the never-offered first entry of a catalog without directory
    bool located = false;             // the first block was found by the page walk, not a location record
};

struct SasCatalog {
    std::vector<unsigned char> bytes;  // the whole file
    Environment *env = nullptr;
    uint8_t class_index = 0;   // 1-10, 0 when the class code is none of the table's
    uint8_t value_width = 4;   // 4, or 8 when header byte 32 is 0x33
    uint8_t release_shift = 0;
    int32_t swap = 0;
    int32_t header_shift = 0;  // 4 for WINDOWS_64 and LINUX 64
    int32_t entry_shift = 0;   // 8 for those two
    bool wide = false;
    bool other_writer = false;  // header bytes 35, 36, 39-40 of another writer (sas7bcat_layout.h)
    uint32_t header_length = 0;
    uint32_t page_size = 0;
    uint32_t page_count = 0;  // file size / page size
    char release[9] = {};
    char host[9] = {};
    // The directory items in reading order, the SYSRESR item first; it is never offered.
    std::vector<CatalogEntry> entries;
};

// Called with each stage's status text and 0.
using SasCatalogStatus = void (*)(const char *text, int32_t zero);

// Loads and parses the catalog at path into *slot, which must be empty (27). Once the file is
// loaded the catalog is in the slot whatever a later stage answers; sascat_close releases it.
int32_t sascat_read_catalog(Environment *env, const char *path, std::unique_ptr<SasCatalog> *slot,
                            SasCatalogStatus status);
// The same over bytes in memory (copied), from the header check on.
int32_t sascat_read_catalog_bytes(Environment *env, const unsigned char *bytes, size_t size,
                                  std::unique_ptr<SasCatalog> *slot, SasCatalogStatus status);

// The number of entries offered: every directory item but the first.
int32_t sascat_entry_count(const SasCatalog *catalog);
// Frees the catalog and empties the slot: 0, or 16 when it had no entries.
int32_t sascat_close(std::unique_ptr<SasCatalog> *slot);

// ---- Queries ------------------------------------------------------------------------------

struct CatalogItemRecord {
    const unsigned char *start = nullptr;
    int32_t start_length = 0;
    const unsigned char *end = nullptr;
    int32_t end_length = 0;
    const unsigned char *label = nullptr;  // 16-bit length in host order, then the text (UTF-8)
    uint8_t flags = 0;                     // range flags; 0x20 on the OTHER range
    uint8_t kind_bit = 0;                  // 1 numeric, 4 character
    const char *entry_name = nullptr;      // the 32-character field
    uint16_t name_length = 0;
};

struct CatalogEntryInfo {
    uint16_t assembled_length = 0;
    double created = 0;
    const unsigned char *description = nullptr;  // 16-bit length then text; null when none
    const char *entry_name = nullptr;
    uint16_t name_length = 0;
    uint8_t options = 0;  // 1 several labels allowed, 2 option A bit 0x100, 4 option A bit 0x1
    double fuzz = 0;
    uint16_t widths[4] = {};
    uint8_t kind_bit = 0;
};

// Selector bits: an item is left out when its range flags ANDed with the selector equal exactly
// one of 0x1, 0x2, 0x4, 0x8, 0x10; the OTHER range is left out by 0x20.
constexpr uint8_t kSelectAll = 0;
constexpr uint8_t kSelectOneToOne = 0x3F;

// Finds a FORMAT or FORMATC entry by a variable's format name ("$" first for character formats):
// 0 with *index (1 or more) and *info filled, 28 when absent, 20 when the name is that of an
// entry that is not a numeric format. On 0 the variable (may be null) takes the entry's
// value-label set name, its sharing order and the link from the entry's previous variable.
int32_t sascat_find_format(Environment *env, SasCatalog *catalog, const char *name, CatalogEntryInfo *info,
                           int32_t *index, Variable *variable);
// Counts an entry's items under the selector into *count (stored in the entry's item count slot
// when above 0 and no code arose).
int32_t sascat_count_items(SasCatalog *catalog, int32_t index, uint8_t selector, int32_t *count);
// Fetches the items under the selector into records, never more than capacity of them; every
// record not filled is left cleared.
int32_t sascat_read_items(SasCatalog *catalog, int32_t index, uint8_t selector, int32_t capacity,
                          CatalogItemRecord *records);
// The value of a sortable number read as a big-endian double.
double sascat_decode_number(double stored);
// The same from the 8 stored bytes.
double sascat_decode_bytes(const unsigned char *bytes);
// The kind bit of an entry kind: 1 -> 1, 3 -> 2, 11 -> 4, 20 -> 8, 30 -> 16, 0 and 31 -> 0, else 255.
uint8_t sascat_kind_bit(uint16_t kind);

}  // namespace kr
