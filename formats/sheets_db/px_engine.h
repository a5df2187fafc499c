// The Paradox table engine (.db): loads a table whole and hands out its records, and creates a
// table, collecting records into blocks that it writes with the header through the output file.
// Every operation returns an engine code (px_layout.h); the engine sends no message, except the
// one fatal error when a table would need more blocks than its header can count.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/sheets_db/px_layout.h"

namespace kr {

struct Environment;

struct PdxField {
    uint8_t type = 0;
    uint16_t size = 0;  // declared size; 10 for 0x0D and 17 for BCD when read
    char name[px::kNameMax + 1] = {};
    uint32_t offset = 0;  // in the record
};

struct PdxTableInfo {
    uint32_t record_size = 0;
    uint32_t header_size = 0;
    uint32_t file_type = 0;
    uint32_t block_kb = 0;
    uint32_t records = 0;
    uint32_t fields = 0;
    uint32_t version = 0;
    uint32_t code_page = 0;  // the DOS or Windows code page of the texts; 0 when the header has none
    bool password = false;
};

// One table, in its reading or its writing form.
struct ParadoxTable {
    bool writing = false;
    std::vector<PdxField> fields;
    std::vector<unsigned char> record;

    // Reading form.
    std::vector<unsigned char> image;
    PdxTableInfo info;
    uint32_t handed = 0;        // records handed out
    size_t block_at = 0;        // start of the current block in the image
    uint32_t block_left = 0;    // records of the current block still to hand out
    size_t position = 0;        // next record in the image
    bool started = false;

    // Writing form.
    uint32_t allocated = 0;     // field descriptors made room for
    bool has_autoincrement = false;
    uint32_t record_size = 0;
    uint32_t header_size = 0;
    std::vector<unsigned char> header;  // the header as written
    size_t table_name_at = 0;
    size_t table_name_room = 0;
    uint32_t block_records = 0;
    uint32_t block_index = 0;   // blocks written so far
    uint32_t block_size = 0;
    std::vector<unsigned char> block;
};

using PdxSlot = std::unique_ptr<ParadoxTable>;

// Reading.
int pdx_table_open(Environment *env, PdxSlot &slot);
// The same over an image already in memory (tests, and the open above).
int pdx_table_load(std::vector<unsigned char> image, PdxSlot &slot);
int pdx_table_info(const ParadoxTable *t, PdxTableInfo *info);
int pdx_field_info(const ParadoxTable *t, uint32_t index, PdxField *field);
// 0 and the record, 63 after the last, 12 when a block or record lies outside the image.
int pdx_record_next(ParadoxTable *t, const unsigned char **record);
int pdx_table_rewind(ParadoxTable *t);
int pdx_table_close(PdxSlot &slot);

bool pdx_field_present(uint8_t type, const unsigned char *bytes, uint32_t size);
double pdx_get_short(const unsigned char *p);
double pdx_get_long(const unsigned char *p);
double pdx_get_number(const unsigned char *p);
int pdx_get_logical(const unsigned char *p);
void pdx_get_date(const unsigned char *p, int32_t *month, int32_t *day, int32_t *year);
void pdx_get_time(const unsigned char *p, int32_t *hour, int32_t *minute, int32_t *second, int32_t *ms);
void pdx_get_timestamp(const unsigned char *p, int32_t *month, int32_t *day, int32_t *year, int32_t *hour,
                       int32_t *minute, int32_t *second, int32_t *ms);
// NaN for a field whose decimal count is above 32.
double pdx_get_bcd(const unsigned char *p);
// Day number (0001-01-01 = 1) to month 1-12, day, year.
void pdx_day_to_date(int64_t day, int32_t *month, int32_t *day_of_month, int32_t *year);
// 0 for an invalid date, else its day number.
int32_t pdx_date_to_day(int32_t month, int32_t day, int32_t year);

// Writing.
int pdx_table_new(PdxSlot &slot);
int pdx_fields_alloc(ParadoxTable *t, uint32_t n);
int pdx_field_add(ParadoxTable *t, uint32_t number, uint8_t type, const char *name, uint32_t size);
int pdx_header_create(Environment *env, ParadoxTable *t, uint32_t version, uint32_t block_kb, uint32_t code_page,
                      uint8_t sort_order, const char *sort_name, uint32_t first_autoincrement);
int pdx_record_clear(ParadoxTable *t);
int pdx_set_alpha(ParadoxTable *t, uint32_t number, const char *text, size_t length);
int pdx_set_short(ParadoxTable *t, uint32_t number, int16_t value);
int pdx_set_long(ParadoxTable *t, uint32_t number, int32_t value);
int pdx_set_number(ParadoxTable *t, uint32_t number, double value);
int pdx_set_date(ParadoxTable *t, uint32_t number, int32_t month, int32_t day, int32_t year);
int pdx_set_time(ParadoxTable *t, uint32_t number, int32_t hour, int32_t minute, int32_t second, int32_t ms);
int pdx_set_timestamp(ParadoxTable *t, uint32_t number, int32_t month, int32_t day, int32_t year, int32_t hour,
                      int32_t minute, int32_t second, int32_t ms);
int pdx_record_append(Environment *env, ParadoxTable *t);
int pdx_table_finish(Environment *env, ParadoxTable *t, const char *table_path);
int pdx_table_release(PdxSlot &slot);

}  // namespace kr
