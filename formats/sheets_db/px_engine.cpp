// The Paradox table engine (see px_engine.h and px_layout.h).
#include "formats/sheets_db/px_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "core/environment.h"
#include "core/errors.h"
#include "core/transfer.h"
#include "platform/file_object.h"

namespace kr {

using namespace px;

namespace {

// Numbers in the table header and block headers are little-endian, while field values inside
// records are big-endian, so u16, u32, put16 and put32 serve the headers and the be and flipped
// helpers serve the records. Mixing the two families swaps the bytes without any error.
uint16_t u16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const unsigned char *p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
void put16(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char *p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// Big-endian value of the first n bytes. The result is 32 bits wide, so n may be at most 4;
// eight-byte values go through be_double.
uint32_t be(const unsigned char *p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}
// Flips the top bit of the first byte and reads big-endian, as a signed value.
int32_t get_flipped(const unsigned char *p, int n) {
    const uint32_t raw = be(p, n) ^ (0x80u << (8 * (n - 1)));
    // A two-byte value has to pass through int16_t to get its sign: bytes 7F FF flip to FFFF,
    // which is -1 as int16_t but would be 65535 if widened directly. Bytes 80 05 give 5.
    return n == 2 ? static_cast<int16_t>(raw) : static_cast<int32_t>(raw);
}
// Inverse of get_flipped. The flip makes zero 80 00 rather than 00 00, which leaves the all-zero
// pattern free to mean an absent value (see pdx_field_present).
void put_flipped(unsigned char *p, uint32_t v, int n) {
    v ^= 0x80u << (8 * (n - 1));
    for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}
// Assembles the bits arithmetically and copies them into the double, so the result does not depend
// on the machine's own byte order.
double be_double(const unsigned char *p) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | p[i];
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}
void put_be_double(unsigned char *p, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    for (int i = 7; i >= 0; --i, bits >>= 8) p[i] = static_cast<unsigned char>(bits);
}

// Days up to the end of each month, with a leading 0: row 1 is for leap years. Month m covers days
// c[m - 1] + 1 to c[m] of its year, so 1 March is day 31 + 28 + 1 = 60 in a common year and 61 in
// a leap year.
constexpr int32_t kCumulative[2][13] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                                        {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};
bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// Days in the Gregorian years 1 to y - 1. Year 1 gives 0 and year 5 gives 4 * 365 + 1 = 1461, so
// the day numbers used here start with 1 for 1 January of year 1.
int64_t days_before_year(int64_t y) {
    const int64_t p = y - 1;
    return 365 * p + p / 4 - p / 100 + p / 400;
}

const double kMsPerDay = 86400000.0;

// The bytes a field of a fixed-width type occupies; 0 for alpha, BCD and the memo kinds.
uint32_t fixed_size(uint8_t type) {
    switch (type) {
        case kLogical: return 1;
        case kShort: return 2;
        case kDate:
        case kLong:
        case kTime:
        case kAutoincrement: return 4;
        case kCurrency:
        case kNumber:
        case kTimestamp: return 8;
        default: return 0;
    }
}

}  // namespace

// --- Reading ------------------------------------------------------------------------------------

int pdx_table_open(Environment *env, PdxSlot &slot) {
    FileObject *in = env->transfer.input_file;
    if (in == nullptr) return kShortRead;
    if (fobj_seek64(in, 0, SEEK_END) < 0) return kShortRead;
    const int64_t size = fobj_tell64(in);
    if (size <= 0) return kEmptyFile;
    if (size > INT32_MAX || fobj_seek64(in, 0, SEEK_SET) != 0) return kShortRead;  // the position: 0
    std::vector<unsigned char> image(static_cast<size_t>(size));
    if (fobj_read(in, image.data(), static_cast<int32_t>(size)) != static_cast<int32_t>(size)) return kShortRead;
    return pdx_table_load(std::move(image), slot);
}

// Takes over the whole file image, checks the header and works out each field's offset in the
// record. The table is built aside and moved into the slot only at the end, so a failed load
// leaves the slot as it was; a successful one replaces whatever it held.
int pdx_table_load(std::vector<unsigned char> image, PdxSlot &slot) {
    if (image.empty()) return kEmptyFile;
    auto t = std::make_unique<ParadoxTable>();
    const unsigned char *h = image.data();
    const size_t size = image.size();
    // The fixed header positions are read below without further checks, and this test covers them.
    if (size < kFieldAreaNew) return kShortRead;
    PdxTableInfo &info = t->info;
    info.record_size = u16(h + kRecordSizeAt);
    info.header_size = u16(h + kHeaderSizeAt);
    info.file_type = h[kFileTypeAt];
    info.block_kb = h[kBlockKbAt];
    info.records = u32(h + kRecordsAt);
    info.fields = u16(h + kFieldCountAt);
    info.version = h[kVersionAt];
    // Headers of Paradox 4 and later (file version 5 on) name the code page of their texts.
    if (info.version >= 5) info.code_page = u16(h + kCodePageAt);
    info.password = h[kPassword1At] != 0 || u32(h + kPassword2At) != 0 || u32(h + kPassword3At) != 0;
    if (info.file_type != 0 && info.file_type != 2) return kBadFileType;
    // A damaged header never leads outside the image or to a division by zero.
    if (info.record_size == 0 || info.block_kb == 0 || info.fields > kFieldMax) return kFieldOutside;
    // The stated header size may exceed the file, so the field list and the names are bounded by
    // whichever ends first.
    const size_t header_end = std::min<size_t>(info.header_size, size);
    size_t at = info.version >= 5 ? kFieldAreaNew : kFieldAreaOld;
    const size_t n = info.fields;
    if (at + 2 * n > header_end) return kFieldOutside;
    t->fields.resize(n);
    uint32_t offset = 0;
    for (size_t i = 0; i < n; ++i) {
        PdxField &f = t->fields[i];
        f.type = h[at + 2 * i];
        f.size = h[at + 2 * i + 1];
        // The size byte of these two types does not give the width used in the record, so it is
        // replaced before the offsets are summed; otherwise each later field would be read from
        // the wrong place.
        if (f.type == kBinaryMemo) f.size = 10;
        if (f.type == kBcd) f.size = kBcdSize;
        // The decoders read the whole width of a fixed-width type: a shorter field is damage.
        if (f.size < fixed_size(f.type)) return kFieldOutside;
        f.offset = offset;
        offset += f.size;
        // Checked after each addition, so every accepted field lies wholly inside the record and
        // the decoders can work on the record buffer without a length.
        if (offset > info.record_size) return kFieldOutside;
    }
    // Steps over the type and size pairs, four bytes per field, four more bytes and the table
    // name, whose room depends on the version. With 3 fields that is 6 + 12 + 4 = 22 bytes plus
    // the name area. pdx_header_create lays out the same sequence, so the two must change
    // together.
    at += 2 * n + 4 * n + 4 + (info.version >= 12 ? kNameAreaNew : kNameAreaOld);
    for (size_t i = 0; i < n; ++i) {
        if (at >= header_end) return kFieldOutside;
        // The field names follow one another, each ended by a zero byte. The search stops at the
        // header's end, so an unterminated last name is refused instead of running into the
        // blocks.
        const void *nul = std::memchr(h + at, 0, header_end - at);
        if (nul == nullptr) return kFieldOutside;
        const size_t length = static_cast<size_t>(static_cast<const unsigned char *>(nul) - (h + at));
        // A longer name is cut to kNameMax, but the step to the next name uses the full length, so
        // the names after it stay aligned.
        std::memcpy(t->fields[i].name, h + at, std::min<size_t>(length, kNameMax));
        at += length + 1;
    }
    t->record.assign(info.record_size, 0);
    t->image = std::move(image);
    slot = std::move(t);
    return kOk;
}

// Answers only for a table that was loaded; one being written reports kNoTable, since its info is
// never filled in here.
int pdx_table_info(const ParadoxTable *t, PdxTableInfo *info) {
    if (t == nullptr || t->writing) return kNoTable;
    *info = t->info;
    return kOk;
}

// The index counts from 0, unlike the field numbers of the writing functions, which count from 1.
int pdx_field_info(const ParadoxTable *t, uint32_t index, PdxField *field) {
    if (t == nullptr || index >= t->fields.size()) return kNotInLayout;
    *field = t->fields[index];
    return kOk;
}

namespace {

// Enters the block at `at`: 0, or 12 when its header lies outside the image or its count is more
// than the block or the image holds.
int enter_block(ParadoxTable *t, size_t at) {
    const size_t size = t->image.size();
    const PdxTableInfo &info = t->info;
    if (at > size || size - at < kBlockHeader) return kShortRead;
    // The block states the byte offset of its last record, not a count: with 20-byte records, 40
    // means three records at 0, 20 and 40, hence the division plus one. A single record gives 0,
    // so an empty block needs a negative number and the value must be read as signed.
    const int16_t bytes = static_cast<int16_t>(u16(t->image.data() + at + 4));
    // An empty block states -(record size); anything below means no record either.
    const int64_t count = bytes < 0 ? 0 : bytes / static_cast<int64_t>(info.record_size) + 1;
    const uint64_t block = uint64_t{info.block_kb} * 1024;
    const uint64_t need = kBlockHeader + static_cast<uint64_t>(count) * info.record_size;
    // Both limits are needed: the count must fit a block of the stated size, and the last block of
    // a file may be shorter than that size. The table's position changes only after this test, so
    // a refused block leaves it untouched.
    if (need > block || need > size - at) return kShortRead;
    t->block_at = at;
    t->block_left = static_cast<uint32_t>(count);
    t->position = at + kBlockHeader;
    return kOk;
}

}  // namespace

// Copies the next record into the table's own buffer and hands out a pointer to it. The pointer's
// contents last until the next call, which overwrites them, and the pointer itself until the table
// is closed.
int pdx_record_next(ParadoxTable *t, const unsigned char **record) {
    if (t == nullptr || t->writing) return kNoTable;
    // The header's record count decides the end. It is tested before any block is entered, so a
    // table with no records needs no block at all.
    if (t->handed >= t->info.records) return kNoMoreRecords;
    if (!t->started) {
        const int rc = enter_block(t, t->info.header_size);
        if (rc != kOk) return rc;
        t->started = true;
    }
    const size_t block = size_t{t->info.block_kb} * 1024;
    // A loop and not a single step, because empty blocks may stand between filled ones. It ends at
    // the latest when the next block would lie outside the image; a table whose header promises
    // more records than its blocks hold then gives kShortRead, not kNoMoreRecords.
    while (t->block_left == 0) {
        // Blocks lie one after another; each step moves a whole block forward.
        const int rc = enter_block(t, t->block_at + block);
        if (rc != kOk) return rc;
    }
    std::memcpy(t->record.data(), t->image.data() + t->position, t->info.record_size);
    t->position += t->info.record_size;
    --t->block_left;
    ++t->handed;
    *record = t->record.data();
    return kOk;
}

// Resets only the counters; the image stays in memory, and the next pdx_record_next enters the
// first block again because started is false.
int pdx_table_rewind(ParadoxTable *t) {
    if (t == nullptr || t->writing) return kNoTable;
    t->started = false;
    t->handed = 0;
    t->block_left = 0;
    return kOk;
}

int pdx_table_close(PdxSlot &slot) {
    if (slot == nullptr) return kNoTable;
    slot.reset();
    return kOk;
}

// Tells a stored value from an absent one, which is all zero bytes. A stored zero is not absent:
// the long 0 is 80 00 00 00. Callers should ask this before decoding, since the pdx_get functions
// for numbers and dates turn the zero pattern into an ordinary-looking value.
bool pdx_field_present(uint8_t type, const unsigned char *p, uint32_t size) {
    auto any = [p](uint32_t n) {
        for (uint32_t i = 0; i < n; ++i)
            if (p[i] != 0) return true;
        return false;
    };
    switch (type) {
        // Text counts as absent as soon as its first byte is zero, so an empty string and a
        // missing one cannot be told apart.
        case kAlpha: return size > 0 && p[0] != 0;
        case kDate:
        case kLong:
        case kTime:
        case kAutoincrement: return any(4);
        case kShort: return any(2);
        case kCurrency:
        case kNumber:
        case kTimestamp: return any(8);
        case kLogical: return p[0] != 0;
        case kBcd: return any(kBcdSize);
        default: return true;
    }
}

double pdx_get_short(const unsigned char *p) { return get_flipped(p, 2); }
double pdx_get_long(const unsigned char *p) { return get_flipped(p, 4); }

// Undoes the encoding of pdx_set_number. A set top bit marks a non-negative value and is cleared;
// otherwise every bit was inverted and is inverted back. Bytes BF F0 and six zeros become 3F F0,
// which is 1.0.
double pdx_get_number(const unsigned char *p) {
    unsigned char b[8];
    std::memcpy(b, p, 8);
    if ((b[0] & 0x80) != 0) {
        b[0] &= 0x7F;
    } else {
        for (unsigned char &c : b) c = static_cast<unsigned char>(~c);
    }
    return be_double(b);
}

// Returns 0 for false, 1 for true, 2 for a blank field and 3 for any other byte, so the result
// must not be used as a plain truth value.
int pdx_get_logical(const unsigned char *p) {
    switch (p[0]) {
        case 0x80: return 0;
        case 0x81: return 1;
        case 0x00: return 2;
        default: return 3;
    }
}

// Turns a day number, 1 being 1 January of year 1, into a date. It estimates the year from the
// 146,097 days in 400 Gregorian years, then corrects the estimate by one year either way, since
// leap days are not spread evenly.
void pdx_day_to_date(int64_t d, int32_t *month, int32_t *day, int32_t *year) {
    int64_t y = (400 * d + 146097) / 146097;
    int64_t r = d - days_before_year(y);
    if (r <= 0) {
        // The estimate lies one year ahead.
        --y;
        // Day 1461 shows the case: the estimate is year 5, whose preceding years already hold 1461
        // days, so r is 0. Going back to year 4 gives r = 1461 - 1095 = 366, which is 31 December
        // of a leap year.
        r = d - days_before_year(y);
    }
    const int32_t (&cum)[13] = kCumulative[leap(y) ? 1 : 0];
    // The estimate can also fall one year short. Day 110668 is estimated as year 303 with r = 366,
    // past that year's 365 days, so it becomes day 1 of year 304.
    if (r > cum[12]) {
        r -= cum[12];
        ++y;
    }
    // The table row is picked again because the step above may have moved from a common year to a
    // leap year.
    const int32_t (&c)[13] = kCumulative[leap(y) ? 1 : 0];
    int m = 1;
    while (m < 12 && c[m] < r) ++m;
    *month = m;
    *day = static_cast<int32_t>(r - c[m - 1]);
    *year = static_cast<int32_t>(y);
}

// Inverse of pdx_day_to_date for years 1 to 9999. An impossible date such as 29 February 1900
// gives 0, which no valid date can produce, and the setters turn that into kBadDate.
int32_t pdx_date_to_day(int32_t month, int32_t day, int32_t year) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return 0;
    const int32_t (&c)[13] = kCumulative[leap(year) ? 1 : 0];
    if (day > c[month] - c[month - 1]) return 0;
    return static_cast<int32_t>(days_before_year(year) + c[month - 1] + day);
}

void pdx_get_date(const unsigned char *p, int32_t *month, int32_t *day, int32_t *year) {
    pdx_day_to_date(get_flipped(p, 4), month, day, year);
}

void pdx_get_time(const unsigned char *p, int32_t *hour, int32_t *minute, int32_t *second, int32_t *ms) {
    // The value is milliseconds since midnight: 3723004 splits into 1 hour, 2 minutes, 3 seconds
    // and 4 ms.
    const int64_t v = get_flipped(p, 4);
    *ms = static_cast<int32_t>(v % 1000);
    *second = static_cast<int32_t>(v / 1000 % 60);
    *minute = static_cast<int32_t>(v / 60000 % 60);
    *hour = static_cast<int32_t>(v / 3600000);
}

void pdx_get_timestamp(const unsigned char *p, int32_t *month, int32_t *day, int32_t *year, int32_t *hour,
                       int32_t *minute, int32_t *second, int32_t *ms) {
    unsigned char b[8];
    std::memcpy(b, p, 8);
    // A timestamp is a count of milliseconds that is not negative, so only the top bit has to be
    // removed; the inverted form of pdx_get_number is not handled here.
    b[0] &= 0x7F;
    double t = be_double(b);
    // Casting a double that is infinite, NaN or too large to int64_t is undefined, so such values
    // are replaced by 0 before the conversions below.
    if (!std::isfinite(t) || t < 0 || t > 1e18) t = 0;
    const double in_day = std::fmod(t, kMsPerDay);
    const int64_t days = static_cast<int64_t>((t - in_day) / kMsPerDay);
    pdx_day_to_date(days, month, day, year);
    const int64_t v = static_cast<int64_t>(in_day);
    *ms = static_cast<int32_t>(v % 1000);
    *second = static_cast<int32_t>(v / 1000 % 60);
    *minute = static_cast<int32_t>(v / 60000 % 60);
    *hour = static_cast<int32_t>(v / 3600000);
}

// Decodes 32 decimal digits packed two to a byte after a leading byte that holds the sign and the
// number of decimals. The result is a double, so long values lose digits beyond its precision.
double pdx_get_bcd(const unsigned char *p) {
    const bool negative = (p[0] & 0x80) == 0;
    const int scale = p[0] & 0x3F;
    // There are only 32 digits, so a larger scale cannot be valid; NaN reports it, and the caller
    // has to test for that.
    if (scale > 32) return std::nan("");
    double integer = 0, fraction = 0, unit = 0.1;
    for (int i = 0; i < 32; ++i) {
        int digit = (i % 2 == 0 ? p[1 + i / 2] >> 4 : p[1 + i / 2]) & 0x0F;
        // Negative values store each digit as its complement to 15, so a stored 12 is the digit 3.
        if (negative) digit = 15 - digit;
        // The last scale digits are decimals. With scale 2, digits ending in 1 2 3 4 5 build 123
        // as the integer part and 0.4 + 0.05 as the fraction.
        if (i < 32 - scale) {
            integer = integer * 10 + digit;
        } else {
            fraction += digit * unit;
            unit /= 10;
        }
    }
    const double v = integer + fraction;
    return negative ? -v : v;
}

// --- Writing ------------------------------------------------------------------------------------

int pdx_table_new(PdxSlot &slot) {
    if (slot != nullptr) return kSlotInUse;
    slot = std::make_unique<ParadoxTable>();
    slot->writing = true;
    return kOk;
}

int pdx_fields_alloc(ParadoxTable *t, uint32_t n) {
    if (t == nullptr) return kNoTable;
    if (n == 0 || n > kFieldMax) return kBadFieldCount;
    t->fields.assign(n, PdxField{});
    t->allocated = n;
    return kOk;
}

// Describes one field, numbered from 1. The size argument matters only for alpha; the other types
// have a fixed width that replaces it.
int pdx_field_add(ParadoxTable *t, uint32_t number, uint8_t type, const char *name, uint32_t size) {
    if (t == nullptr) return kNoTable;
    if (number == 0) return kFieldZero;
    if (number > t->allocated) return kFieldBeyond;
    if (is_blob(type) || type == kBcd) return kTypeRefused;
    if (std::strlen(name) > static_cast<size_t>(kNameMax)) return kNameTooLong;
    if (type == kAutoincrement && t->has_autoincrement) return kSecondAutoincrement;
    switch (type) {
        case kAlpha:
            if (size == 0 || size > 255) return kBadAlphaSize;
            break;
        case kShort: size = 2; break;
        case kLogical: size = 1; break;
        case kDate:
        case kLong:
        case kTime:
        case kAutoincrement: size = 4; break;
        case kCurrency:
        case kNumber:
        case kTimestamp: size = 8; break;
        default: return kTypeRefused;
    }
    if (t->record_size + size > kRecordSizeMax) return kRecordTooLarge;
    // Set only once every check has passed, so a refused field does not block a later
    // autoincrement field.
    if (type == kAutoincrement) t->has_autoincrement = true;
    PdxField &f = t->fields[number - 1];
    f.type = type;
    f.size = static_cast<uint16_t>(size);
    std::strcpy(f.name, name);
    // Offsets follow the order of the calls, while the header lists fields by number and readers
    // add up the sizes in that order. Fields must therefore be added in ascending order, each
    // once.
    f.offset = t->record_size;
    t->record_size += size;
    return kOk;
}

namespace {

// Writes at an absolute position and flushes; a short write counts as failure. It leaves the file
// position after the written bytes, so every caller states its own position.
int write_at(FileObject *out, int64_t at, const unsigned char *data, size_t n) {
    if (fobj_seek64(out, at, SEEK_SET) != at) return -1;
    if (fobj_write(out, data, static_cast<int32_t>(n)) != static_cast<int32_t>(n)) return -1;
    return fobj_flush(out) == 0 ? 0 : -1;
}

uint32_t creation_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    const uint32_t time = static_cast<uint32_t>(tm.tm_sec | tm.tm_min << 5 | tm.tm_hour << 11);
    const uint32_t date = static_cast<uint32_t>(tm.tm_mday | tm.tm_mon << 5 | (tm.tm_year - 60) << 9);
    return (time << 16) | (date & 0xFFFF);
}

}  // namespace

int pdx_header_create(Environment *env, ParadoxTable *t, uint32_t version, uint32_t block_kb, uint32_t code_page,
                      uint8_t sort_order, const char *sort_name, uint32_t first_autoincrement) {
    if (t == nullptr || !t->writing || t->fields.empty()) return kNoTable;
    for (const PdxField &f : t->fields)
        if (f.type == 0) return kNoTable;  // a field never added
    // Tested against the version as requested, before the versions are merged below: 5 to 9 become
    // 9, 10 and 11 become 11, and anything lower is refused.
    if (version < 10 && block_kb > 4) return kBlocksTooLarge;
    if (version >= 5 && version <= 9) version = 9;
    if (version == 10 || version == 11) version = 11;
    if (version < 9) return kVersionTooOld;
    if (block_kb == 0 || block_kb > 32) return kNoBlock;
    FileObject *out = env->transfer.output_file;
    if (out == nullptr) return kNoOutput;

    std::vector<unsigned char> h(kWorkArea, 0);
    const size_t n = t->fields.size();
    size_t at = kFieldAreaNew;
    for (const PdxField &f : t->fields) {
        h[at++] = f.type;
        h[at++] = static_cast<unsigned char>(f.size);
    }
    // Only the room is skipped: these bytes stay zero, and so does the table name, whose place is
    // remembered until pdx_table_finish fills it in.
    at += 4 * n + 4;
    t->table_name_at = at;
    t->table_name_room = version >= 12 ? kNameAreaNew : kNameAreaOld;
    at += t->table_name_room;
    for (const PdxField &f : t->fields) {
        const size_t len = std::strlen(f.name);
        std::memcpy(h.data() + at, f.name, len);
        // The buffer starts zeroed, so stepping one byte past the copied name leaves its
        // terminator.
        at += len + 1;
    }
    const size_t numbers_at = at;
    for (size_t i = 0; i < n; ++i, at += 2) put16(h.data() + at, static_cast<uint32_t>(i + 1));
    const size_t sort_at = at;
    const size_t sort_len = std::min<size_t>(std::strlen(sort_name), kWorkArea - at - 1);
    std::memcpy(h.data() + at, sort_name, sort_len);
    at += sort_len + 1;
    const size_t used = at;
    // The header takes the smallest of four sizes that holds the used bytes: 2049 bytes used give
    // 4096. The data blocks start right after it, so this size also fixes the position of each
    // block.
    const uint32_t header_size = used <= 2048 ? 2048 : used <= 4096 ? 4096 : used <= 8192 ? 8192 : 10240;

    put16(h.data() + kRecordSizeAt, t->record_size);
    put16(h.data() + kHeaderSizeAt, header_size);
    h[kFileTypeAt] = 2;
    h[kBlockKbAt] = static_cast<unsigned char>(block_kb);
    h[kVersionMarkAt] = version >= 12 ? 3 : 0x42;
    put16(h.data() + kFieldCountAt, static_cast<uint32_t>(n));
    const unsigned char pw[4] = {0x00, 0xFF, 0x00, 0xFF};
    std::memcpy(h.data() + kPassword1At, pw, 4);
    h[kSortOrderAt] = sort_order;
    h[kMarkD4At] = 0xD4;
    h[kMarkD4At + 1] = 0xD3;
    h[kVersionAt] = static_cast<unsigned char>(version);
    h[kMark1FAt] = 0x1F;
    h[kMark1FAt + 1] = 0x0F;
    put32(h.data() + kAutoincrementAt, first_autoincrement);
    put16(h.data() + kUsedLengthAt, static_cast<uint32_t>(used));
    h[kMark20At] = 0x20;
    const unsigned char mark = version >= 12 ? 0x0C : version >= 10 ? 0x0B : 0x09;
    const unsigned char vb[4] = {mark, 0x01, mark, 0x01};
    std::memcpy(h.data() + kVersionBytesAt, vb, 4);
    put32(h.data() + kStampAt, creation_stamp());
    put16(h.data() + kFieldsPlusOneAt, static_cast<uint32_t>(n + 1));
    put16(h.data() + kNumberListAt, static_cast<uint32_t>(numbers_at - kAreaBase));
    put16(h.data() + kCodePageAt, code_page);
    h[kMark0101At] = 1;
    h[kMark0101At + 1] = 1;
    put16(h.data() + kSortNameAt, static_cast<uint32_t>(sort_at - kAreaBase));

    h.resize(header_size);
    // The header goes out with a record count of 0; flush_block raises it with each block. The
    // table's own state is set only after this write succeeds, and pdx_record_append refuses to
    // work until then because the record buffer is empty.
    if (write_at(out, 0, h.data(), h.size()) != 0) return kCreateShort;
    t->header = std::move(h);
    t->header_size = header_size;
    t->record.assign(t->record_size, 0);
    t->block_size = block_kb * 1024;
    t->block.assign(t->block_size, 0);
    t->block_records = 0;
    t->block_index = 0;
    return kOk;
}

// Zero bytes mean absent, so clearing before each record makes every field that is not set
// afterwards read as missing. Without it the previous record's values would be written again.
int pdx_record_clear(ParadoxTable *t) {
    if (t == nullptr || t->record.empty()) return kNoTable;
    std::fill(t->record.begin(), t->record.end(), 0);
    return kOk;
}

namespace {

// The field's bytes in the record buffer, or null (the code in rc).
unsigned char *field_at(ParadoxTable *t, uint32_t number, uint8_t type, int *rc) {
    if (t == nullptr || t->record.empty()) {
        *rc = kNoTable;
        return nullptr;
    }
    if (number == 0 || number > t->fields.size()) {
        *rc = kNotInLayout;
        return nullptr;
    }
    const PdxField &f = t->fields[number - 1];
    if (f.offset + f.size > t->record_size) {
        *rc = kOffsetBeyond;
        return nullptr;
    }
    (void)type;
    *rc = kOk;
    // Only the field number and its extent are tested. The caller has to choose the setter that
    // suits the field's type, because the setter decides how many bytes are written.
    return t->record.data() + f.offset;
}

}  // namespace

int pdx_set_alpha(ParadoxTable *t, uint32_t number, const char *text, size_t length) {
    int rc;
    unsigned char *p = field_at(t, number, kAlpha, &rc);
    if (p == nullptr) return rc;
    const uint32_t size = t->fields[number - 1].size;
    if (length > size) return kTextTooLong;
    // The rest of the field is zeroed, so a shorter text leaves nothing of an earlier one. A text
    // that fills the field has no terminator, and readers must go by the field size.
    std::memset(p, 0, size);
    std::memcpy(p, text, length);
    return kOk;
}

int pdx_set_short(ParadoxTable *t, uint32_t number, int16_t value) {
    int rc;
    unsigned char *p = field_at(t, number, kShort, &rc);
    if (p != nullptr) put_flipped(p, static_cast<uint16_t>(value), 2);
    return rc;
}

int pdx_set_long(ParadoxTable *t, uint32_t number, int32_t value) {
    int rc;
    unsigned char *p = field_at(t, number, kLong, &rc);
    if (p != nullptr) put_flipped(p, static_cast<uint32_t>(value), 4);
    return rc;
}

// Stores the double so that the bytes compare in numeric order: non-negative values get their top
// bit set, negative ones have every bit inverted. 1.0 becomes BF F0 00 and so on, -1.0 becomes 40
// 0F FF and so on.
int pdx_set_number(ParadoxTable *t, uint32_t number, double value) {
    int rc;
    unsigned char *p = field_at(t, number, kNumber, &rc);
    if (p == nullptr) return rc;
    put_be_double(p, value);
    // signbit and not a comparison with 0, so that -0.0 is inverted too and pdx_get_number returns
    // it unchanged.
    if (std::signbit(value)) {
        for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(~p[i]);
    } else {
        p[0] |= 0x80;
    }
    return kOk;
}

int pdx_set_date(ParadoxTable *t, uint32_t number, int32_t month, int32_t day, int32_t year) {
    int rc;
    unsigned char *p = field_at(t, number, kDate, &rc);
    if (p == nullptr) return rc;
    const int32_t d = pdx_date_to_day(month, day, year);
    // The field keeps what it held before, so after pdx_record_clear a refused date is stored as
    // absent.
    if (d == 0) return kBadDate;
    put_flipped(p, static_cast<uint32_t>(d), 4);
    return kOk;
}

int pdx_set_time(ParadoxTable *t, uint32_t number, int32_t hour, int32_t minute, int32_t second, int32_t ms) {
    int rc;
    unsigned char *p = field_at(t, number, kTime, &rc);
    if (p == nullptr) return rc;
    const int64_t v = (int64_t{hour} * 3600 + minute * 60 + second) * 1000 + ms;
    put_flipped(p, static_cast<uint32_t>(v), 4);
    return kOk;
}

int pdx_set_timestamp(ParadoxTable *t, uint32_t number, int32_t month, int32_t day, int32_t year, int32_t hour,
                      int32_t minute, int32_t second, int32_t ms) {
    int rc;
    unsigned char *p = field_at(t, number, kTimestamp, &rc);
    if (p == nullptr) return rc;
    const int32_t d = pdx_date_to_day(month, day, year);
    if (d == 0) return kBadDate;
    // The sum is formed in 64 bits because the seconds alone exceed 32 bits for present-day dates.
    // Even for year 9999 the milliseconds stay below 2 to the power 53, so the double holds them
    // exactly.
    const double v = static_cast<double>((int64_t{d} * 86400 + int64_t{hour} * 3600 + minute * 60 + second) * 1000 + ms);
    put_be_double(p, v);
    p[0] |= 0x80;
    return kOk;
}

namespace {

// Writes the current block and the header that counts it; last marks the table's final block.
int flush_block(Environment *env, ParadoxTable *t, bool last) {
    FileObject *out = env->transfer.output_file;
    if (out == nullptr) return kNoOutput;
    // Blocks have one size and lie back to back, so block index 2 with a 2048-byte header and
    // 4096-byte blocks starts at 2048 + 8192 = 10240.
    const int64_t at = int64_t{t->header_size} + int64_t{t->block_index} * t->block_size;
    if (at < t->header_size || at == 0) return kPositionInHeader;
    unsigned char *h = t->header.data();
    // The totals live in the header image kept in memory, and the whole header is written again
    // with each block. Flushing the same block twice would count its records twice.
    put32(h + kRecordsAt, u32(h + kRecordsAt) + t->block_records);
    for (int field : {kBlocksA, kBlocksB, kBlocksC, kBlocksD}) put16(h + field, u16(h + field) + 1u);
    put16(h + kBlockWrittenAt, 1);
    if (write_at(out, 0, h, t->header.size()) != 0) return kHeaderShort;
    unsigned char *b = t->block.data();
    // Block numbers count from 1 while block_index counts from 0: the first block has 2 as its
    // successor and 0 as its predecessor. A successor of 0 marks the last block.
    put16(b, last ? 0 : t->block_index + 2);
    put16(b + 2, t->block_index);
    // Stores the offset of the last record, the form enter_block reads: three records of 20 bytes
    // give 40.
    put16(b + 4, static_cast<uint16_t>(static_cast<int16_t>((int32_t(t->block_records) - 1) * int32_t(t->record_size))));
    if (write_at(out, at, b, t->block_size) != 0) return kBlockShort;
    return kOk;
}

}  // namespace

int pdx_record_append(Environment *env, ParadoxTable *t) {
    if (t == nullptr || t->record.empty()) return kNoTable;
    if (t->block.empty() || t->block_size == 0) return kNoBlock;
    // A full block is written only when another record arrives, so the block left for
    // pdx_table_finish is never empty once a record was added, and it can be marked as last. With
    // 100-byte records a 4096-byte block holds 40; the 41st would need 4100 bytes and starts a new
    // block.
    if ((uint64_t{t->block_records} + 1) * t->record_size + kBlockHeader > t->block_size) {
        if (t->block_index >= kBlockMax) {
            mark_output_incomplete(env);
            raise_fatal_error(env,
                              "Korrapin failed to write the output PARADOX file because the input file contains too "
                              "many records.",
                              nullptr);
        }
        const int rc = flush_block(env, t, false);
        if (rc != kOk) return rc;
        // The unused tail of a block is written too, so the old records are wiped to keep them out
        // of a partly filled block.
        std::fill(t->block.begin(), t->block.end(), 0);
        t->block_records = 0;
        ++t->block_index;
    }
    std::memcpy(t->block.data() + kBlockHeader + size_t{t->block_records} * t->record_size, t->record.data(),
                t->record_size);
    ++t->block_records;
    return kOk;
}

int pdx_table_finish(Environment *env, ParadoxTable *t, const char *table_path) {
    if (t == nullptr || t->header.empty()) return kNoTable;
    // A table without records gets no block, and its header keeps a count of 0. The block counters
    // are not reset here, so this function is meant to run once per table.
    if (t->block_records > 0) {
        const int rc = flush_block(env, t, true);
        if (rc != kOk) return rc;
    }
    const char *slash = std::strrchr(table_path, '/');
    const char *name = slash != nullptr ? slash + 1 : table_path;
    // One byte of the room is kept for the terminator; a longer name is cut. For
    // "/tmp/out/sales.db" the stored name is "sales.db", extension included.
    const size_t len = std::min<size_t>(std::strlen(name), t->table_name_room - 1);
    unsigned char *area = t->header.data() + t->table_name_at;
    std::memset(area, 0, t->table_name_room);
    std::memcpy(area, name, len);
    FileObject *out = env->transfer.output_file;
    if (out == nullptr) return kNoOutput;
    if (write_at(out, static_cast<int64_t>(t->table_name_at), area, t->table_name_room) != 0) return kTableNameShort;
    // The name was written inside the header, so the position is moved back to the end of the file
    // for whatever uses the output next.
    fobj_seek64(out, 0, SEEK_END);
    return kOk;
}

// Frees the table without writing anything: a block still in memory is lost unless
// pdx_table_finish ran first.
int pdx_table_release(PdxSlot &slot) {
    if (slot == nullptr) return '+';
    slot.reset();
    return kOk;
}

}  // namespace kr
