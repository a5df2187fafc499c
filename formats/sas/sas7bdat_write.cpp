// The SAS 7-9 dataset writer.
//
// A dataset is a 1024-byte header followed by pages of one size. Every page starts with a page
// header (signature, free bytes, page type, block and subheader counts) and an array of subheader
// pointers growing upwards; subheaders are placed downwards from the page end, rows upwards from
// the end of the pointer array (on a page that also holds subheaders, from the next multiple of
// 8). The dictionary is written at open: page 1 reserves the row size, column size and subheader
// counts subheaders, then come the column texts (names, labels and format names, each at a
// multiple of 4, referred to by text-subheader index, offset and length), the column names, the
// column attributes (offset, width and type of each column in the row) and one format-and-label
// subheader per column, on as many pages as they need. Rows follow on the last of these pages when
// they fit, else on pages of their own. The header and the three reserved subheaders are written
// last, when the row count and the page count are known.
//
// Numbers are the leading w bytes of the IEEE double (w of 3, 4, 6 or 8) in the platform's byte
// order; missing values are FF FF M followed by zeros, M the byte of ".", ".A"-".Z" or "._".
#include "formats/sas/sas7bdat_write.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/name_conversion.h"
#include "core/option_slots.h"
#include "core/transcode_dictionary.h"
#include "formats/sas/sas7bdat_write_layout.h"
#include "formats/sas/sas_formats.h"
#include "formats/sas/sas_output_format.h"
#include "formats/sas/sas_settings.h"
#include "korrapin.h"
#include "platform/byte_order.h"
#include "platform/file_object.h"
#include "platform/string_util.h"
#include "platform/transcoder.h"

namespace kr {

using namespace sas7w;

namespace {

// Module error codes.
constexpr int32_t kErrContext = 1;
constexpr int32_t kErrBuffer = 2;
constexpr int32_t kErrNoStyle = 9;
constexpr int32_t kErrNoFile = 10;
constexpr int32_t kErrPageTooBig = 19;
constexpr int32_t kErrNoVariables = 20;
constexpr int32_t kErrFixedBlock = 13;
constexpr int32_t kErrTextOffset = 17;
constexpr int32_t kErrPointerCount = 40;
constexpr int32_t kErrNames = 90;
constexpr int32_t kErrTooManyVariables = 94;
constexpr int32_t kErrRowPlace = 89;
// sas7_write_page returns the code its caller hands in, so the code follows the stage of the work.
// The stages overlap: kErrPageWriteRow also serves the column attribute subheaders, and
// kErrPageWriteFormat the last page and the header at close.
constexpr int32_t kErrPageWriteText = 108;
constexpr int32_t kErrPageWriteFormat = 109;
constexpr int32_t kErrPageWriteName = 110;
constexpr int32_t kErrPageWriteRow = 111;

// Limits in bytes, not characters. cut_length applies them, so a UTF-8 text may end up to three
// bytes short of its limit.
constexpr uint32_t kLongestVariableLabel = 300;
constexpr uint32_t kLongestDatasetLabel = 256;
constexpr size_t kLongestDatasetName = 62;

// Place of one text in the column text subheaders: the zero-based number of the text block, the
// byte offset counted from the end of that block's signature, and the length without padding. All
// zeros stand for no text.
struct TextRef {
    uint16_t index = 0, offset = 0, length = 0;
};

// One selected variable: where it lies in the record and in the row, and what the dictionary
// subheaders say of it.
struct Column {
    Variable *variable = nullptr;
    // The width is settled first. The offset follows in a second step of lay_out_columns, because
    // it depends on the widths of all columns placed before this one.
    uint32_t row_offset = 0, width = 0;
    bool string = false;
    std::string format;  // upper case; empty: none
    // These may be set although format is empty: a fixed width and decimals can be stored without
    // a format name.
    uint16_t format_width = 0, format_decimals = 0;
    TextRef name, label, format_ref;
};

// Where the subheaders of one kind begin and end: page and one-based position.
struct Span {
    // Pages count from 1, so page 0 marks a span that has not been noted yet.
    uint32_t first_page = 0, first_position = 0, last_page = 0, last_position = 0;
    void note(uint32_t page, uint32_t position) {
        if (first_page == 0) {
            first_page = page;
            first_position = position;
        }
        // Overwritten on every call, so calls must come in the order in which the subheaders are
        // placed.
        last_page = page;
        last_position = position;
    }
};

// State of one open output dataset, owned by the environment's output_state from sas7_open_output
// until the close or the first error. One page is held in memory at a time; the ones before it are
// already in the file.
struct Sas7Writer : ModuleState {
    int32_t style = 0;
    // Both point into constant tables and are not owned: st selects the platform's header bytes, z
    // the structure sizes of the 32-bit or 64-bit layout.
    const SasStyle *st = nullptr;
    const Sizes *z = nullptr;
    int32_t swap = 0;
    bool wide = false, release9 = false;
    bool utf8 = false;  // texts cut to their column before a UTF-8 character they would split
    // 0 for a plain dataset, 1 for a dataset with extended attributes counted, 2 for output format
    // 75. It selects the page signature base and several marks in the header and the row size
    // subheader.
    int32_t mode = 0;
    uint32_t attribute_count = 0;
    uint32_t base = kPageBasePlain;
    std::string name;
    std::vector<unsigned char> label;  // the stored dataset label (its stored size)

    std::vector<Column> columns;       // variable-list order
    std::vector<uint32_t> row_order;   // columns in row order: numbers, then strings
    // largest_text is the greatest stored size among the label and the padded names, labels and
    // formats. TextPacker uses it to start a block only where any single text will fit.
    uint32_t row_length = 0, page_size = 0, rows_per_page = 0, largest_text = 0;

    std::vector<unsigned char> page;
    // next is the first byte after the pointer array (plus alignment padding on a mix page) and
    // free the bytes available from there. Rows reduce free but leave next alone, since a row's
    // place is next plus its number on the page times the row length.
    uint32_t page_number = 0, free = 0, next = 0;
    // blocks counts pointers and rows together, subheaders the pointers alone.
    uint16_t type = kPageNew, blocks = 0, subheaders = 0;
    bool written = false;

    uint32_t rows_on_page = 0;
    int64_t rows_written = 0;
    // first_row_page stays 0 until a row arrives. The other two describe that page and go into the
    // row size subheader at close.
    uint32_t first_row_page = 0, rows_on_first = 0, subheaders_on_first = 0;
    uint32_t last_row_page_rows = 0;  // the 292 field: rows (or blocks) of the last page with rows
    uint32_t mix_pad = 0;

    Span texts, names, attributes;
    uint32_t text_blocks = 0;
    // Place of the first format-and-label subheader, then how many of them share its page and how
    // many lie on later pages.
    uint32_t format_page = 0, format_position = 0, format_first_run = 0, format_next_run = 0;
    uint32_t open_page = 0, open_subheaders = 0;
    // Byte offsets inside page 1 of the three reserved subheaders, kept so that sas7_close_output
    // can fill them after reading that page back.
    uint32_t row_size_at = 0, column_size_at = 0, counts_at = 0;
};

FileObject *out(Environment *env) { return env->transfer.output_file; }

// A missing file counts as failed. The error bits are tested as well as the byte counts, so an
// error recorded in the file object by an earlier write is noticed too.
bool output_failed(Environment *env) {
    const FileObject *f = out(env);
    return f == nullptr || (f->error_bits & (kFileErrorWrite | kFileErrorPutc)) != 0;
}

// Next multiple of 4: 5 gives 8, 8 stays 8, 0 stays 0.
uint32_t round4(uint32_t n) { return (n + 3u) & ~3u; }

// ---- Numbers in file order ------------------------------------------------------------------

void put16(const Sas7Writer &s, unsigned char *p, uint32_t v) { put_i16(static_cast<int16_t>(v), p, s.swap); }
void put32(const Sas7Writer &s, unsigned char *p, uint32_t v) { put_u32(v, p, s.swap); }
// Offsets, lengths and counts take 8 bytes in the 64-bit styles and 4 in the others.
void put_word(const Sas7Writer &s, unsigned char *p, uint64_t v) {
    if (s.wide)
        put_i64(static_cast<int64_t>(v), p, s.swap);
    else
        put_u32(static_cast<uint32_t>(v), p, s.swap);
}

// A subheader signature: 4 bytes, or 8 in the 64-bit styles with four 0xFF bytes on the high side.
unsigned char *sas7_put_signature(uint32_t value, unsigned char *cursor, const Sas7Writer &s) {
    if (!s.wide) {
        put32(s, cursor, value);
        return cursor + 4;
    }
    // Going through int32_t extends the sign, which yields the 0xFF bytes for a signature with its
    // top bit set. A direct widening of the unsigned value would leave zeros there.
    put_i64(static_cast<int64_t>(static_cast<int32_t>(value)), cursor, s.swap);
    return cursor + 8;
}

// The row size and column size signatures are positive: in the 64-bit styles the four bytes after
// them are zero (readers refuse FF FF FF FF there).
unsigned char *put_plain_signature(uint32_t value, unsigned char *cursor, const Sas7Writer &s) {
    std::memcpy(cursor, &value, 4);  // four equal bytes: the order does not matter
    if (s.wide) std::memset(cursor + 4, 0, 4);
    return cursor + s.z->signature;
}

// ---- Cutting texts on character boundaries --------------------------------------------------

bool output_is_utf8(const Environment *env) { return (option_number(env, kOptSasOutputEncoding) & 0xFF) == 20; }

// The longest prefix of at most limit bytes that ends on a character boundary.
uint32_t cut_length(const Environment *env, const char *text, uint32_t length, uint32_t limit) {
    if (length <= limit) return length;
    // text[n] is the first byte cut off. While it is a UTF-8 continuation byte the cut moves back
    // to the start of its character. With limit 300 and a three-byte character at bytes 299 to
    // 301, text[300] continues it, text[299] starts it, and the result is 299. Reading text[limit]
    // is within bounds because length is greater here.
    uint32_t n = limit;
    if (output_is_utf8(env))
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

// ---- Page machinery -------------------------------------------------------------------------

void update_page_header(Sas7Writer &s) {
    // Copies the counters from the state into the page buffer. sas7_count_row changes them without
    // this copy, so sas7_write_page repeats it just before the page goes out.
    unsigned char *p = s.page.data();
    put32(s, p + s.z->off_free, s.free);
    put16(s, p + s.z->off_type, s.type);
    put16(s, p + s.z->off_blocks, s.blocks);
    put16(s, p + s.z->off_subheaders, s.subheaders);
}

// Clears the buffer, so the previous page must have been written before. The zero fill matters:
// gaps, padding and the unused fields of the reserved subheaders rely on it.
void sas7_start_page(Sas7Writer &s, uint32_t number) {
    s.page.assign(s.page_size, 0);
    s.page_number = number;
    s.type = kPageNew;
    s.free = s.page_size - s.z->page_header;
    s.next = s.z->page_header;
    s.blocks = 0;
    s.subheaders = 0;
    s.written = false;
    s.rows_on_page = 0;
    // The page signature is the base combined with the page number by exclusive or. The header
    // stores the same base.
    put32(s, s.page.data(), s.base ^ number);
    update_page_header(s);
}

// Writes the page at the current file position, which open_output sets just behind the header, so
// pages must be written in number order. A page already written is skipped, and a short write or a
// file error gives the caller's failure code.
int32_t sas7_write_page(Environment *env, Sas7Writer &s, int32_t failure) {
    if (s.written) return 0;
    update_page_header(s);
    FileObject *f = out(env);
    if (f == nullptr || fobj_write(f, s.page.data(), static_cast<int32_t>(s.page_size)) != static_cast<int32_t>(s.page_size) ||
        output_failed(env))
        return failure;
    s.written = true;
    return 0;
}

// Appends a pointer to a block of length bytes at offset (0: the high end of the free area).
int32_t sas7_add_pointer(Sas7Writer &s, uint32_t offset, uint32_t length, uint32_t kind, uint32_t *out_offset) {
    // The pointer array and the blocks grow towards each other, so both are charged against the
    // same free count.
    const uint32_t P = s.z->pointer;
    if (s.free < P + length) return kErrFixedBlock;
    // A filler may go two pointers past the limit of ordinary ones, so a page whose pointer array
    // is full can still be closed.
    if (s.subheaders + 1u >= kMostSubheaders + (kind == kKindFiller ? 2u : 0u)) return kErrPointerCount;
    if (s.type == kPageData) s.type = kPageMix;
    if (s.type == kPageNew) s.type = kPageMeta;
    // next plus free is the low edge of the blocks placed so far. Suppose next is 100, free 900,
    // the block 200 and a pointer 12 bytes: the block goes to 800, next becomes 112 and free 688,
    // and the two again add up to 800.
    if (offset == 0) offset = s.next + s.free - length;
    unsigned char *p = s.page.data() + s.z->page_header + size_t{s.subheaders} * P;
    put_word(s, p, offset);
    put_word(s, p + s.z->word, length);
    // The kind is stored low byte first on every platform, unlike the two words before it.
    put_u32_le(kind, p + 2 * s.z->word);
    ++s.blocks;
    ++s.subheaders;
    s.free -= P + length;
    // Recomputed from the pointer count, which drops any padding added to next. That is why
    // open_output adds the row padding after the last pointer of the page.
    s.next = s.z->page_header + uint32_t{s.subheaders} * P;
    if (out_offset != nullptr) *out_offset = offset;
    update_page_header(s);
    return 0;
}

// Accounts one row on the page: a page of subheaders becomes a mix page, a new one a data page.
void sas7_count_row(Sas7Writer &s) {
    // Changes the counters but not the row bytes, which the caller has already placed. It must run
    // after the row's address was taken.
    ++s.blocks;
    if (s.type == kPageMeta) s.type = kPageMix;
    if (s.type == kPageNew) s.type = kPageData;
    // The fields are unsigned: without the test a free count below the row length would wrap to a
    // huge value.
    if (s.free >= s.row_length) s.free -= s.row_length;
}

// Room for a block of length bytes, its pointer and one further pointer.
bool block_fits(const Sas7Writer &s, uint32_t length) {
    // The further pointer is the one that closes the page: the filler of turn_page or the empty
    // pointer before the rows in open_output. Blocks are placed only after this test, so closing
    // does not run out of space.
    return s.free >= length + 2 * s.z->pointer && s.subheaders + 2u < kMostSubheaders;
}

// Places a built block at the high end of the free area with its pointer.
int32_t sas7_place_block(Sas7Writer &s, const std::vector<unsigned char> &block, uint32_t kind, uint32_t *at = nullptr) {
    uint32_t offset = 0;
    // The pointer comes first because sas7_add_pointer checks the space and works out the offset.
    // On an error nothing has been copied.
    if (int32_t rc = sas7_add_pointer(s, 0, static_cast<uint32_t>(block.size()), kind, &offset); rc != 0) return rc;
    std::memcpy(s.page.data() + offset, block.data(), block.size());
    if (at != nullptr) *at = offset;
    return 0;
}

// Closes the page with a filler over its free bytes, writes it and starts the next one.
int32_t turn_page(Environment *env, Sas7Writer &s, int32_t failure) {
    // The filler covers what is left after its own pointer: with 100 bytes free and a 12-byte
    // pointer it is 88 bytes long and free becomes 0. With less than a pointer left, the page goes
    // out without one.
    if (s.free >= s.z->pointer)
        if (int32_t rc = sas7_add_pointer(s, 0, s.free - s.z->pointer, kKindFiller, nullptr); rc != 0) return rc;
    if (int32_t rc = sas7_write_page(env, s, failure); rc != 0) return rc;
    sas7_start_page(s, s.page_number + 1);
    return 0;
}

// ---- Layout ---------------------------------------------------------------------------------

uint32_t numeric_width(uint16_t type) {
    // A shortened double loses fraction bits at the low end. 3 bytes keep 12 of them, so whole
    // numbers up to 8,192 stay exact; 4 bytes keep 20, exact up to 2,097,152; 6 bytes keep 36,
    // exact up to 2 to the power 37. Other types keep the full 8 bytes.
    switch (type) {
        case kTypeByte: return 3;
        case kTypeInt: return 4;
        case kTypeLong: return 6;
        default: return 8;
    }
}

// True when text is an abbreviation of keyword in any case: "def" matches "default", "defaults"
// does not. An empty text matches every keyword, so callers test for that first.
bool keyword_prefix(const char *text, const char *keyword) {
    const size_t n = std::strlen(text);
    return n <= std::strlen(keyword) && strncasecmp(text, keyword, n) == 0;
}

void store_label(Sas7Writer &s, const Environment *env, const char *text, size_t length, bool cut) {
    // The stored size is the padded text plus 4 zero bytes: 14 bytes of text take 16 + 4 = 20.
    // Texts of up to 256 bytes go this way, giving at most 260.
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(length, 0xFFFF));
    uint32_t stored = round4(n) + 4;
    // From 257 bytes on, the text is cut to at most 256 and stored in exactly 256 bytes, without
    // the 4 extra ones.
    if (cut && round4(n) > kLongestDatasetLabel) {
        n = cut_length(env, text, n, kLongestDatasetLabel);
        stored = kLongestDatasetLabel;
    }
    s.label.assign(stored, 0);
    std::memcpy(s.label.data(), text, n);
}

// Picks the label by priority: the user's option, then the input file's label, then a generated
// text. An empty option or an abbreviation of "default" passes on to the next source. The
// generated text uses s.name, so choose_name must have run.
void choose_label(Environment *env, Sas7Writer &s) {
    const TransferState &t = env->transfer;
    const char *option = option_text(env, kOptWriteFileLabel);
    const char *file_label = t.file_label;
    auto from_text = [&](const char *text) {
        const size_t n = std::strlen(text);
        // The same test as in store_label, so the warning appears exactly when the text is cut.
        if (round4(static_cast<uint32_t>(std::min<size_t>(n, 0xFFFF))) > kLongestDatasetLabel)
            send_message(env, kMsgWarnings, "%sThe SAS dataset description was truncated from %d  to %d characters.",
                         "Warning:", static_cast<int>(n), static_cast<int>(kLongestDatasetLabel));
        store_label(s, env, text, n, true);
    };
    if (option != nullptr && option[0] != '\0' && !keyword_prefix(option, "default")) {
        if (keyword_prefix(option, "none")) {
            send_message(env, kMsgInfo, "%sThe SAS dataset description will be ignored.", "Info:\t");
            // An empty label takes no bytes in the first text block, and its size is stored as 0.
            s.label.clear();
            return;
        }
        send_message(env, kMsgInfo, "%sUser defined SAS dataset description [%s] will be used.", "Info:\t", option);
        from_text(option);
        return;
    }
    if (file_label != nullptr && file_label[0] != '\0') {
        send_message(env, kMsgInfo, "%sThe input file label will be used as SAS dataset description.", "Info:\t");
        from_text(file_label);
        return;
    }
    std::string text;
    if (caller_kind(env) == 0) {
        // Stored directly, without the 4 extra bytes of store_label: 14 characters and 2 zeros.
        s.label.assign(16, 0);
        std::memcpy(s.label.data(), "Written by SAS", 14);
        return;
    }
    text = s.name + " dataset written by Korrapin Ver. " + KR_GetDLLVersion();
    store_label(s, env, text.data(), text.size(), true);
}

void choose_name(Environment *env, Sas7Writer &s) {
    char base[kPathMax] = {};
    path_base_name(env->transfer.output_path, base, sizeof base);
    s.name = base;
    // The cut keeps whole characters. The name keeps its case here; build_header converts it to
    // upper case when it is stored.
    if (s.name.size() > kLongestDatasetName) {
        send_message(env, kMsgWarnings, "%sSAS internal file name cannot be longer than 62 characters.", "Warning:");
        s.name.resize(cut_length(env, s.name.data(), static_cast<uint32_t>(s.name.size()), kLongestDatasetName));
    }
}

// Counts the attributes of the selected variables and of the dataset and reports each one. The
// total decides between mode 0 and mode 1 in open_output; with the option off it stays 0.
void count_attributes(Environment *env, Sas7Writer &s) {
    const TransferState &t = env->transfer;
    if (!option_flag(env, kOptWriteSasAttr)) return;
    if (t.variable_attribute_count > 0) {
        for (const Variable *v = t.variables; v != nullptr; v = v->next) {
            if (!v->selected) continue;
            for (const LabelNode *a = v->extended_attributes; a != nullptr; a = a->next) {
                ++s.attribute_count;
                send_message(env, kMsgInfo, "%sStoring extended attribute (%s) for variable [%s] as extended attribute",
                             "Info:\t", a->label != nullptr ? a->label : "", v->name);
            }
        }
    }
    for (const LabelNode *a = t.dataset_attributes; a != nullptr; a = a->next) {
        ++s.attribute_count;
        send_message(env, kMsgInfo, "%sStoring extended attribute (%s) as global extended attribute", "Info:\t",
                     a->label != nullptr ? a->label : "");
    }
}

// Makes one Column per selected variable, in list order, then assigns row offsets in a second loop
// once the widths are known. Width and format are decided here, so the writing functions only copy
// them.
int32_t lay_out_columns(Environment *env, Sas7Writer &s) {
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        Column c;
        c.variable = v;
        c.string = v->type == kTypeString;
        if (c.string) {
            // The requested output width wins over the print width, and a negative print width
            // counts as 0.
            uint32_t width = v->output_width != 0 ? v->output_width : static_cast<uint32_t>(std::max(v->print_width, 0));
            if (width > kWidestString) {
                send_message(env, kMsgWarnings, "%sThe width of the variable %s was cut to %d bytes, the widest string SAS stores.",
                             "Warning:", v->name, static_cast<int>(kWidestString));
                width = kWidestString;
            }
            // At least one byte, so a string without any width still has a place in the row. The
            // result also goes back into the variable.
            c.width = std::max<uint32_t>(width, 1);
            v->output_width = c.width;
        } else {
            c.width = numeric_width(v->type);
        }
        char format[kSasFormatNameBuffer] = {};
        // A value no real decimals count uses, because 0 decimals is a valid answer. If it is
        // still there after the call, the format was not taken from the input.
        uint16_t own_decimals = UINT16_MAX;  // set when the format is the input's own
        // A width of 0 means that no format was assigned.
        const uint16_t width = sas_assign_output_format(env, v, format, sizeof format, &own_decimals);
        if (width != 0) {
            c.format = format;
            for (char &ch : c.format) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            // Date and time types take the assigned width at once. For plain numbers and strings
            // it depends on the cases below, and a string whose format is not the input's own
            // keeps width 0.
            if (v->type >= kTypeDate) c.format_width = width;
            if (own_decimals != UINT16_MAX) {
                c.format_width = width;
                c.format_decimals = own_decimals;
            } else if (!c.string) {
                // The fixed-format option replaces the assigned width by the variable's print
                // width, for dates too, since this comes after the line that set theirs.
                if (option_flag(env, kOptUseSasFixedFormat)) {
                    c.format_width = static_cast<uint16_t>(std::clamp(v->print_width, 0, 0xFFFF));
                    c.format_decimals = v->decimals == kDecimalsNone ? 0 : v->decimals;
                } else if (v->type < kTypeDate) {
                    c.format_width = width;
                    // 0 and the no-decimals mark leave the stored decimals at 0.
                    if (v->user_format_decimals != 0 && v->user_format_decimals != kDecimalsNone)
                        c.format_decimals = v->user_format_decimals;
                }
            }
        } else if (!c.string && option_flag(env, kOptUseSasFixedFormat)) {
            // No format name here, but the option still stores width and decimals. The format's
            // text reference stays all zeros.
            c.format_width = static_cast<uint16_t>(std::clamp(v->print_width, 0, 0xFFFF));
            c.format_decimals = v->decimals == kDecimalsNone ? 0 : v->decimals;
        }
        s.columns.push_back(std::move(c));
    }
    if (s.columns.empty()) return kErrNoVariables;
    if (!s.release9 && s.columns.size() > kMostVariablesRelease8) return kErrTooManyVariables;
    uint64_t offset = 0;
    // Numbers take the first pass, strings the second, each in list order. A string of 5 bytes
    // followed by numbers of 8 and 3 bytes gives offsets 11, 0 and 8 and a row length of 16.
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t i = 0; i < s.columns.size(); ++i) {
            Column &c = s.columns[i];
            if (c.string != (pass == 1)) continue;
            c.row_offset = static_cast<uint32_t>(offset);
            offset += c.width;
            s.row_order.push_back(i);
        }
    }
    if (offset == 0) return kErrNoVariables;
    // Keeps the row length within a signed 32-bit size, with some room for rounding.
    if (offset > 0x7FFFFFF0u) return kErrBuffer;
    s.row_length = static_cast<uint32_t>(offset);
    return 0;
}

// Chooses a page size and the greatest number of rows per page from the row length alone. The
// 32-bit or 64-bit layout must be known before, as the page header size enters.
int32_t size_pages(Sas7Writer &s) {
    const uint64_t L = s.row_length, H = s.z->page_header;
    // Aims at 30 rows for short rows and at about 16 KB for longer ones, with one row at the
    // least. A row of 1,000 bytes gives 16 rows or 16,000 bytes, rounded up to 16,384; a row of
    // 100 bytes gives 3,000, rounded to 3,072 and raised to 4,096.
    const uint64_t k = L < 512 ? 30 : (L < 16384 ? 16384 / L : 1);
    uint64_t P = k * L;
    // A page must hold its header and one whole row, since rows do not continue on the next page.
    if (P < H + L) P = H + L;
    P = (P + 7) / 8 * 8;
    P = (P + 511) / 512 * 512;
    if (P < 4096) P = 4096;
    if (!s.release9 && P >= kPageLimitRelease8) return kErrPageTooBig;
    if (P > 0x7FFFFE00u) return kErrBuffer;
    s.page_size = static_cast<uint32_t>(P);
    // Each row costs its bytes plus one flag bit, so 8 rows take 8 * L + 1 bytes. With A = 4,000
    // and L = 100, G is 801: four groups of 8 rows leave 796 bytes, and after one flag byte 7 more
    // rows fit, 39 in all. They need 3,905 bytes; 40 rows would need 4,005.
    const uint64_t A = P - H, G = 8 * L + 1;
    const uint64_t rest = A % G;
    const uint64_t rows = 8 * (A / G) + (rest >= 1 ? (rest - 1) / L : 0);
    // The row size subheader stores this count in 16 bits, hence the upper bound.
    s.rows_per_page = static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(rows, 1), 0xFFFF));
    return 0;
}

// ---- Dictionary subheaders ------------------------------------------------------------------

// Column texts: the dataset label, then each column's name, label and format name, packed into
// text subheaders of at most 32,752 bytes. Each ends with T free bytes, and the 16-bit field after
// its signature is its length less 4 and twice the signature.
struct TextPacker {
    Environment *env;
    Sas7Writer &s;
    // The block is built outside the page because its length, and so its place at the page end, is
    // known only when it is finished.
    std::vector<unsigned char> block;
    // capacity is the longest the open block may become, closing bytes included; used is where the
    // next text goes.
    uint32_t capacity = 0, used = 0;
    bool open = false;

    int32_t start() {
        const Sizes &z = *s.z;
        const bool first = s.text_blocks == 0;
        const uint32_t head = first ? z.first_text_head : z.text_head;
        // Asking for the largest text in advance guarantees that a text moved to a new block fits
        // there, so add needs no second attempt.
        const uint32_t least = head + (first ? static_cast<uint32_t>(s.label.size()) : 0) + z.closing + s.largest_text;
        while (!block_fits(s, least))
            if (int32_t rc = turn_page(env, s, kErrPageWriteText); rc != 0) return rc;
        // Takes the rest of the page up to the longest subheader, less two pointers: the block's
        // own and the one that closes the page.
        capacity = std::min(kLongestSubheader, s.free - 2 * z.pointer);
        block.assign(capacity, 0);
        sas7_put_signature(kSigColumnText, block.data(), s);
        used = head;
        if (first && !s.label.empty()) {
            std::memcpy(block.data() + used, s.label.data(), s.label.size());
            used += static_cast<uint32_t>(s.label.size());
        }
        open = true;
        return 0;
    }

    int32_t finish() {
        const Sizes &z = *s.z;
        const uint32_t length = used + z.closing;
        // Cuts the block to its used part; the closing bytes are still zero from the assign in
        // start.
        block.resize(length);
        put16(s, block.data() + z.signature, length - 4 - 2 * z.signature);
        uint32_t at = 0;
        if (int32_t rc = sas7_place_block(s, block, kKindColumn, &at); rc != 0) return rc;
        // After placing, the subheader count equals the one-based position of the block just
        // added.
        s.texts.note(s.page_number, s.subheaders);
        // Raised only when a block is finished, so while a block is open text_blocks is its
        // zero-based index. add stores that value in the references.
        ++s.text_blocks;
        open = false;
        return 0;
    }

    int32_t add(const char *text, uint32_t length, TextRef *ref) {
        // Leaves the reference at zeros, which says that there is no text.
        if (length == 0) return 0;
        if (!open)
            if (int32_t rc = start(); rc != 0) return rc;
        // The closing bytes are included in the test because finish still has to append them.
        if (used + round4(length) + s.z->closing > capacity) {
            if (int32_t rc = finish(); rc != 0) return rc;
            if (int32_t rc = start(); rc != 0) return rc;
        }
        // The offset starts after the signature and must fit 16 bits. With a 4-byte signature, a
        // 5-byte name at position 40 gets offset 36 and length 5, and the next text starts at 48.
        if (used - s.z->signature > 0xFFFF) return kErrTextOffset;
        std::memcpy(block.data() + used, text, length);
        *ref = {static_cast<uint16_t>(s.text_blocks), static_cast<uint16_t>(used - s.z->signature),
                static_cast<uint16_t>(length)};
        used += round4(length);
        return 0;
    }
};

int32_t write_column_texts(Environment *env, Sas7Writer &s) {
    TextPacker packer{env, s, {}, 0, 0, false};
    // Started before the first column so that the dataset label has its place in the first block.
    if (int32_t rc = packer.start(); rc != 0) return rc;
    for (Column &c : s.columns) {
        const Variable *v = c.variable;
        // A stored length of 0 means not known, and the name is measured up to its field size.
        const uint32_t name_length = v->name_length != 0 ? v->name_length : static_cast<uint32_t>(strnlen(v->name, kVarNameMax));
        if (int32_t rc = packer.add(v->name, name_length, &c.name); rc != 0) return rc;
        if (v->label != nullptr && v->label[0] != '\0') {
            const uint32_t n = v->label_length != 0 ? v->label_length : static_cast<uint32_t>(std::strlen(v->label));
            if (int32_t rc = packer.add(v->label, cut_length(env, v->label, n, kLongestVariableLabel), &c.label); rc != 0)
                return rc;
        }
        if (!c.format.empty())
            if (int32_t rc = packer.add(c.format.data(), static_cast<uint32_t>(c.format.size()), &c.format_ref); rc != 0)
                return rc;
    }
    return packer.finish();
}

// Column names and column attributes: subheaders of entries, as many as fit on each page.
template <class Entry>
int32_t write_entry_subheaders(Environment *env, Sas7Writer &s, uint32_t signature, uint32_t entry_size, Span &span,
                               int32_t failure, Entry entry) {
    // The length of the frame is the signature, 8 bytes that begin with the 16-bit length field,
    // and the closing bytes. Entries lie between those 8 bytes and the closing ones.
    const Sizes &z = *s.z;
    const uint32_t frame = z.signature + 8 + z.closing;
    size_t done = 0;
    while (done < s.columns.size()) {
        while (!block_fits(s, frame + entry_size))
            if (int32_t rc = turn_page(env, s, failure); rc != 0) return rc;
        const uint32_t room = std::min(kLongestSubheader, s.free - 2 * z.pointer) - frame;
        // At least 1, since block_fits has just confirmed space for one entry, so the loop
        // advances each time. With room for 100 bytes and entries of 8 bytes, 12 columns go into
        // this block and the others into the next.
        const size_t k = std::min<size_t>(s.columns.size() - done, room / entry_size);
        std::vector<unsigned char> block(frame + k * entry_size, 0);
        sas7_put_signature(signature, block.data(), s);
        put16(s, block.data() + z.signature, static_cast<uint32_t>(block.size()) - 4 - 2 * z.signature);
        for (size_t i = 0; i < k; ++i) entry(s.columns[done + i], block.data() + z.signature + 8 + i * entry_size);
        if (int32_t rc = sas7_place_block(s, block, kKindColumn); rc != 0) return rc;
        span.note(s.page_number, s.subheaders);
        done += k;
    }
    return 0;
}

// Uses the references that write_column_texts put into the columns, so it must come after it.
int32_t write_format_labels(Environment *env, Sas7Writer &s) {
    const Sizes &z = *s.z;
    const bool w = s.wide;
    for (const Column &c : s.columns) {
        while (!block_fits(s, z.format_label))
            if (int32_t rc = turn_page(env, s, kErrPageWriteFormat); rc != 0) return rc;
        std::vector<unsigned char> block(z.format_label, 0);
        unsigned char *b = block.data();
        sas7_put_signature(kSigFormatLabel, b, s);
        put16(s, b + (w ? 24 : 12), c.format_width);
        put16(s, b + (w ? 26 : 14), c.format_decimals);
        const TextRef refs[2] = {c.format_ref, c.label};
        for (int r = 0; r < 2; ++r) {
            unsigned char *p = b + (w ? 46 : 34) + r * 6;
            put16(s, p, refs[r].index);
            put16(s, p + 2, refs[r].offset);
            put16(s, p + 4, refs[r].length);
        }
        if (int32_t rc = sas7_place_block(s, block, kKindFixed); rc != 0) return rc;
        // If 6 of 10 subheaders fit on the first page, the runs become 6 and 4.
        if (s.format_page == 0) {
            s.format_page = s.page_number;
            s.format_position = s.subheaders;
        }
        if (s.page_number == s.format_page) ++s.format_first_run;
    }
    // Readers compare the two runs with the column count: the second holds all the rest.
    s.format_next_run = static_cast<uint32_t>(s.columns.size()) - s.format_first_run;
    return 0;
}

// ---- Fixed subheaders, filled in at close -----------------------------------------------------

void fill_row_size(const Sas7Writer &s, unsigned char *b) {
    // Writes into the area of page 1 reserved at open, which is still zero; fields not set here
    // stay zero. The paired offsets are for the 64-bit and the 32-bit layout.
    const Sizes &z = *s.z;
    const uint32_t W = z.word;
    const bool w = s.wide;
    put_plain_signature(kSigRowSize, b, s);
    const bool attributes = s.mode != 0;
    const uint64_t words[15] = {205,
                                attributes ? 0 : s.columns.size() + 8,
                                0,
                                143377,
                                s.row_length,
                                static_cast<uint64_t>(s.rows_written),
                                0,
                                0,
                                s.format_first_run,
                                s.format_next_run,
                                0,
                                0,
                                s.page_size,
                                0,
                                s.rows_on_first};
    // Value i goes to word i + 1, behind the signature. The 15 values end at byte 64 with 4-byte
    // words and at byte 128 with 8-byte words, where the 0xFF bytes begin.
    for (int i = 0; i < 15; ++i) put_word(s, b + W * (i + 1), words[i]);
    std::memset(b + (w ? 128 : 64), 0xFF, w ? 16 : 8);
    put32(s, b + (w ? 440 : 220), kPageBasePlain ^ 1u);
    put_word(s, b + (w ? 512 : 264), 1);
    put16(s, b + (w ? 520 : 268), 2);
    put_word(s, b + (w ? 528 : 272), s.open_page);
    put16(s, b + (w ? 536 : 276), s.open_subheaders);
    // Place of the first row: its page and the position after that page's pointers, so 5 pointers
    // give position 6. Both are 0 when no such page was recorded.
    put_word(s, b + (w ? 544 : 280), s.first_row_page);
    put16(s, b + (w ? 552 : 284), s.first_row_page != 0 ? s.subheaders_on_first + 1 : 0);
    put_word(s, b + (w ? 560 : 288), s.page_number);
    // On a mix page this counts pointers and rows together, on a data page the rows alone;
    // sas7_write_record has made that choice.
    put16(s, b + (w ? 568 : 292), s.rows_written > 0 ? s.last_row_page_rows : s.subheaders + 1u);
    put_word(s, b + (w ? 576 : 296), s.format_page);
    put16(s, b + (w ? 584 : 300), s.format_position);
    const uint32_t label_refs[6] = {4, 0, 12, static_cast<uint32_t>(s.label.size()), 0, 20};
    for (int i = 0; i < 6; ++i) put16(s, b + (w ? 676 : 348) + 2 * i, label_refs[i]);
    const uint32_t creator_refs[6] = {0, 12, 8, 0, 28, 4};
    for (int i = 0; i < 6; ++i) put16(s, b + (w ? 696 : 368) + 2 * i, creator_refs[i]);
    put16(s, b + (w ? 744 : 416), 4);
    put16(s, b + (w ? 746 : 418), 1);
    put16(s, b + (w ? 748 : 420), s.text_blocks);
    put16(s, b + (w ? 766 : 438), s.rows_per_page);
    if (attributes) put32(s, b + (w ? 776 : 448), static_cast<uint32_t>(s.rows_written));
    // The low byte of 466 and the byte after it: 1 plus the padding before the rows of the page
    // that also holds subheaders.
    put_u16_le(static_cast<uint16_t>(256 + (s.mix_pad << 8)), b + (w ? 794 : 466));
    if (s.mode == 1) put_u16_le(512, b + (w ? 796 : 468));
    if (s.mode == 2) put_u16_le(256, b + (w ? 796 : 468));
}

void fill_column_size(const Sas7Writer &s, unsigned char *b) {
    put_plain_signature(kSigColumnSize, b, s);
    // The number of columns is the one value stored here.
    put_word(s, b + s.z->word, s.columns.size());
}

void fill_counts(const Sas7Writer &s, unsigned char *b) {
    const Sizes &z = *s.z;
    const uint32_t W = z.word;
    sas7_put_signature(kSigCounts, b, s);
    // Describes where the subheaders of each kind lie: a short head, then entries of equal size
    // with a signature followed by the first page and position and the last page and position.
    put_word(s, b + W, 48);
    put_word(s, b + 2 * W, s.st->counts_word);
    put16(s, b + 3 * W, 7);
    put_u16_le(1804, b + (s.wide ? 112 : 56));
    unsigned char *e = b + z.counts_head;
    const std::pair<uint32_t, const Span *> full[3] = {
        {kSigColumnAttributes, &s.attributes}, {kSigColumnText, &s.texts}, {kSigColumnName, &s.names}};
    for (const auto &[signature, span] : full) {
        sas7_put_signature(signature, e, s);
        // The four values fill words 1 to 4 of the entry: each 16-bit position has a whole word to
        // itself, so the last page is at word 3 in both layouts.
        put_word(s, e + W, span->first_page);
        put16(s, e + 2 * W, span->first_position);
        put_word(s, e + 2 * W + (s.wide ? 8 : 4), span->last_page);
        put16(s, e + 3 * W + (s.wide ? 8 : 4), span->last_position);
        e += z.counts_entry;
    }
    // This entry and those after it carry a signature alone; their pages and positions stay zero.
    sas7_put_signature(kSigColumnList, e, s);
    e += z.counts_entry;
    for (uint32_t signature : kSigCountsOnly) {
        sas7_put_signature(signature, e, s);
        e += z.counts_entry;
    }
}

// ---- Header ---------------------------------------------------------------------------------

void build_header(const Sas7Writer &s, Environment *env, unsigned char *h) {
    // Runs at close because it stores the page count. s.page_number must be the last page that was
    // written.
    std::memset(h, 0, kHeaderSize);
    std::memcpy(h, kMagic, sizeof kMagic);
    if (s.mode == 2) h[15] = 0x6F;
    const SasStyle &st = *s.st;
    h[32] = st.byte32;
    h[33] = 0x22;
    h[35] = st.byte35;
    h[36] = st.byte36;
    h[37] = st.big_endian ? 0x00 : 0x01;
    h[38] = 0x02;
    std::memcpy(h + 39, st.bytes39, 2);
    const uint8_t code_page = static_cast<uint8_t>(option_number(env, kOptSasOutputEncoding) & 0xFF);
    if (!s.release9) h[46] = code_page;
    std::memcpy(h + 50, st.bytes50, 2);
    // Repeats bytes 28 to 40 at 52 to 64, so the style bytes up to 40 must be set before this
    // line.
    std::memmove(h + 52, h + 28, 13);
    std::memcpy(h + 65, st.bytes65, 4);
    h[70] = code_page;
    std::memcpy(h + 72, st.bytes72, 4);
    std::memcpy(h + 84, "SAS FILE", 8);
    // The name field is padded with blanks, not zeros.
    std::memset(h + 92, ' ', 64);
    for (size_t i = 0; i < s.name.size() && i < 64; ++i)
        h[92 + i] = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(s.name[i])));
    std::memcpy(h + 156, s.mode == 2 ? "EXTATTR " : "DATA    ", 8);
    // Two shifts for the fields after the name. a1 is the style's padding before the dates; a2 is
    // 4 in the 64-bit styles because the page count at 204 takes 8 bytes there instead of 4, which
    // moves everything behind it.
    const uint32_t a1 = st.pad, a2 = s.wide ? 4 : 0;
    unsigned char now[8];
    sas_datetime_now(now);
    const double created = get_f64_le(now);
    put_f64(created, h + 164 + a1, s.swap);
    put_f64(created, h + 172 + a1, s.swap);
    put_f64(7200.0, h + 180 + a1, s.swap);
    put_f64(7200.0, h + 188 + a1, s.swap);
    put32(s, h + 196 + a1, kHeaderSize);
    put32(s, h + 200 + a1, s.page_size);
    put_word(s, h + 204 + a1, s.page_number);
    const char *release = !s.release9 ? "8.0000M0" : (s.mode != 0 ? "9.4000M0" : "9.0000M0");
    std::memcpy(h + 216 + a1 + a2, release, 8);
    std::memcpy(h + 224 + a1 + a2, "WIN", 3);
    std::memcpy(h + 256 + a1 + a2, "WIN", 3);
    // The stamp is the low 4 bytes of the creation time as a little-endian double. It follows once
    // plainly and three times combined with the mask, low byte first on every platform.
    const uint32_t stamp = get_u32_le(now);
    put_u32_le(stamp, h + 288 + a1 + a2);
    for (int i = 0; i < 3; ++i) put_u32_le(stamp ^ kStampMask, h + 292 + a1 + a2 + 4 * i);
    put32(s, h + 320 + a1 + a2, s.base);
}

// ---- Open -----------------------------------------------------------------------------------

int32_t open_output(Environment *env, Sas7Writer &s) {
    TransferState &t = env->transfer;
    const int32_t id = t.output_format_id;
    if (out(env) == nullptr) return kErrNoFile;
    NameRuleSet rules;
    // Format 75 uses the name rules of format 62. Names are made legal before anything is measured
    // or stored, so the sizes below match the final names.
    if (name_rules_for_output(env, id == 75 ? 62 : id, &rules) == kNamesLegalize &&
        make_output_field_names(env, rules.max_length, rules.case_mode, nullptr, rules.first, rules.other, rules.last,
                                rules.alphabet, 0, kNamesModeLegalize, rules.ascii_only) != 0)
        return kErrNames;

    count_attributes(env, s);
    // Needs the count from count_attributes. Format 75 takes precedence over the attribute count.
    s.mode = id == 75 ? 2 : (s.attribute_count > 0 ? 1 : 0);
    s.base = s.mode == 2 ? kPageBaseAttributes : kPageBasePlain;

    const int32_t style = g_sas_output_style;
    // The style indexes the table from 1 to 9, so this check must come before the lookup.
    if (style < 1 || style > 9) return kErrNoStyle;
    s.style = style;
    s.st = &kStyles[style - 1];
    s.wide = s.st->wide;
    s.z = &kSizes[s.wide ? 1 : 0];
    s.swap = s.st->big_endian ? 1 : 0;
    s.release9 = id == 62 || id == 75;
    // Release 8 has no room for the attributes' marks.
    if (!s.release9 && s.mode == 1) s.mode = 0;

    choose_name(env, s);
    choose_label(env, s);
    s.largest_text = static_cast<uint32_t>(s.label.size());
    if (int32_t rc = lay_out_columns(env, s); rc != 0) return rc;
    for (const Column &c : s.columns) {
        const uint32_t label = c.variable->label != nullptr ? std::min<uint32_t>(c.variable->label_length != 0 ? c.variable->label_length
                                                                                                      : static_cast<uint32_t>(std::strlen(c.variable->label)),
                                                                                 kLongestVariableLabel)
                                                             : 0;
        // Labels count with their limit of 300 bytes because write_column_texts cuts them there.
        s.largest_text = std::max({s.largest_text, round4(label), round4(static_cast<uint32_t>(c.format.size())),
                                   round4(static_cast<uint32_t>(strnlen(c.variable->name, kVarNameMax)))});
    }
    if (int32_t rc = size_pages(s); rc != 0) return rc;
    sas7_start_page(s, 1);
    // Leaves space for the header, which is written at close; the first page then lands directly
    // behind it.
    if (fobj_seek64(out(env), kHeaderSize, SEEK_SET) != kHeaderSize) return kErrPageWriteText;

    const Sizes &z = *s.z;
    // Reserved first, so they are the first three pointers of page 1 and take its highest bytes.
    // Only the offsets are kept for now.
    for (auto [length, at] : {std::pair{z.row_size, &s.row_size_at}, std::pair{z.column_size, &s.column_size_at},
                              std::pair{z.counts, &s.counts_at}})
        if (int32_t rc = sas7_add_pointer(s, 0, length, kKindFixed, at); rc != 0) return rc;

    // The texts must come before the names and the format-and-label subheaders, because packing
    // them fills the references those store.
    if (int32_t rc = write_column_texts(env, s); rc != 0) return rc;
    if (int32_t rc = write_entry_subheaders(env, s, kSigColumnName, z.name_entry, s.names, kErrPageWriteName,
                                            [&s](const Column &c, unsigned char *e) {
                                                put16(s, e, c.name.index);
                                                put16(s, e + 2, c.name.offset);
                                                put16(s, e + 4, c.name.length);
                                            });
        rc != 0)
        return rc;
    if (int32_t rc = write_entry_subheaders(env, s, kSigColumnAttributes, z.attribute_entry, s.attributes,
                                            kErrPageWriteRow, [&s](const Column &c, unsigned char *e) {
                                                // The entry is the offset in the row, the width in 4
                                                // bytes and a type byte: 1 for a number, 2 for a
                                                // string.
                                                put_word(s, e, c.row_offset);
                                                put32(s, e + s.z->word, c.width);
                                                e[s.z->word + 4] = 0x00;
                                                e[s.z->word + 5] = 0x04;
                                                e[s.z->word + 6] = c.string ? 2 : 1;
                                            });
        rc != 0)
        return rc;
    if (int32_t rc = write_format_labels(env, s); rc != 0) return rc;

    // Taken before the closing pointer is added, so the count covers the dictionary's own pointers
    // on this page.
    s.open_page = s.page_number;
    s.open_subheaders = s.subheaders;
    // The rows of a page that also holds subheaders start at the next multiple of 8 after the
    // pointer array, which grows by the closing pointer.
    const uint32_t rows_at = s.next + z.pointer;
    // If the rows would start at 1,204, the remainder is 4 and the padding 4, which moves them to
    // 1,208. An aligned start gives 0.
    const uint32_t pad = (8 - rows_at % 8) % 8;
    // At least one row must fit behind the closing pointer and the padding; otherwise the rows
    // begin on a new page.
    if (s.free >= z.pointer + pad + s.row_length) {
        if (int32_t rc = sas7_add_pointer(s, 0, 0, kKindFiller, nullptr); rc != 0) return rc;
        // Stored at close as one byte holding 1 plus the padding: for 4 the value is 256 + 1,024 =
        // 1,280, written as the bytes 00 05.
        s.mix_pad = pad;
        // From here on next is the address of the first row, and no further pointer may be added
        // to this page.
        s.next += pad;
        s.free -= pad;
        update_page_header(s);
    } else {
        if (int32_t rc = turn_page(env, s, kErrPageWriteName); rc != 0) return rc;
    }
    return 0;
}

// Dates, times and datetimes in SAS units (days and seconds from 1960), into a local: the record
// buffer keeps the library's own values for whoever reads the record after us.
double sas7_date_to_sas(double value, const Variable *v) {
    // Values of other types pass through unchanged.
    if (v->type < kTypeDate || v->type > kTypeDateTime) return value;
    value = sas_date_from_internal(value, v);
    // Seconds made from fractions of a day lie a few ulps off their whole value (23:59:59 came
    // out as 23:59:58.99999): they are kept to the millisecond.
    if (v->type != kTypeDate && std::isfinite(value)) value = std::nearbyint(value * 1e3) / 1e3;
    return value;
}

void sas7_put_number(const Sas7Writer &s, const Column &c, unsigned char *destination, const unsigned char *source) {
    const Variable *v = c.variable;
    uint64_t bits;
    // missing_now belongs to the current record, so it must be set before each sas7_write_record
    // call.
    const unsigned code = v->missing_now;
    double value = 0.0;
    bool missing = code != kMissingNone && code < 30;
    if (!missing) {
        std::memcpy(&value, source, 8);
        value = sas7_date_to_sas(value, v);
        // A value that is not a number, in the record or after the date conversion, is stored as
        // the plain missing value ".".
        if (std::isnan(value)) missing = true;
    }
    if (missing) {
        const uint8_t dot = s.st->windows ? kMissingDotWindows : kMissingDotOther;
        const uint8_t a = s.st->windows ? kMissingAWindows : kMissingAOther;
        uint8_t m = dot;
        // The letter bytes count downwards: code 2 (.A) gives a, code 3 (.B) gives a - 1, and so
        // on.
        if (code >= 2 && code <= 28) m = static_cast<uint8_t>(a + 2 - code);
        if (code == 29) m = s.st->windows ? kMissingUnderscoreWindows : kMissingUnderscoreOther;
        bits = (uint64_t{0xFFFF} << 48) | (uint64_t{m} << 40);
    } else {
        std::memcpy(&bits, &value, 8);
    }
    unsigned char full[8];
    // After this the bytes are in file order, which decides where the significant ones lie: first
    // in big-endian order, last in little-endian. The value 1.0 in 3 bytes is 3F F0 00 in the
    // first case and 00 F0 3F in the second.
    put_i64(static_cast<int64_t>(bits), full, s.swap);
    if (s.swap)
        std::memcpy(destination, full, c.width);
    else
        std::memcpy(destination, full + 8 - c.width, c.width);
}

void sas7_put_text(const Column &c, unsigned char *destination, const unsigned char *source, uint32_t room,
                   bool utf8) {
    size_t n = 0;
    const char *text = reinterpret_cast<const char *>(source);
    // Reads no further than the source field and no further than the column is wide.
    const uint32_t field = std::min(room, c.width);
    // A missing value or a null source leaves n at 0, so the column is filled with blanks.
    if (c.variable->missing_now == kMissingNone && source != nullptr) n = strnlen(text, field);
    // A text longer than its column is cut there, in UTF-8 before a character it would split.
    if (utf8 && n == field && field < room)
        n = static_cast<size_t>(utf8_cut_length(text, static_cast<int32_t>(strnlen(text, size_t{field} + 1)),
                                                static_cast<int32_t>(field), true));
    if (n > 0) std::memcpy(destination, source, n);
    // Strings are padded with blanks: "abc" in a column of 8 bytes gets 5 of them.
    std::memset(destination + n, ' ', c.width - n);
}

// Null when no writer is open, which includes the time after a failed open or write, as both
// release the state.
Sas7Writer *writer_state(Environment *env) { return state_as<Sas7Writer>(env->transfer.output_state); }

// Releases the writer's state and every buffer it holds.
void sas7_free_context(Environment *env) { env->transfer.output_state.reset(); }

int32_t fail_open(Environment *env, int32_t code) {
    // The state is released first, so a later close finds none and returns 0, and a later write
    // returns -1.
    sas7_free_context(env);
    report_module_error(env, kModuleErrorOutput, code, kModuleErrorDictionary, 0);
    return -1;
}

}  // namespace

// Returns 0 and a block from malloc that the caller must release with free, or kErrBuffer. One
// byte is allocated for size 0, so a null result means failure and not an empty request.
int32_t sas7_alloc_filled(Environment *, void **out, size_t size, unsigned char fill) {
    *out = std::malloc(size > 0 ? size : 1);
    if (*out == nullptr) return kErrBuffer;
    std::memset(*out, fill, size);
    return 0;
}

unsigned char *sas_datetime_now(unsigned char out[8]) {
    // Whole seconds as a double, low byte first on every platform; build_header takes both the
    // creation time and its stamp from these bytes.
    put_f64_le(static_cast<double>(std::time(nullptr)) + kEpochShift, out);
    return out;
}

int32_t sas7_open_output(Environment *env) {
    Sas7Writer *s = nullptr;
    // Allocation failures are turned into error codes here. The two try blocks differ in the code:
    // the first covers the state itself, the second the buffers made while opening.
    try {
        s = &make_state<Sas7Writer>(env->transfer.output_state);
        s->utf8 = enc_output_is_utf8(env->transfer.output_encoders[0]);
    } catch (const std::bad_alloc &) {
        return fail_open(env, kErrContext);
    }
    int32_t rc;
    try {
        rc = open_output(env, *s);
    } catch (const std::bad_alloc &) {
        rc = kErrBuffer;
    }
    return rc == 0 ? 0 : fail_open(env, rc);
}

int32_t sas7_write_record(Environment *env) {
    Sas7Writer *sp = writer_state(env);
    const unsigned char *record = env->transfer.record_buffer;
    // Returns -1 without a message, for instance when an earlier error has already released the
    // state.
    if (sp == nullptr || record == nullptr) return -1;
    Sas7Writer &s = *sp;
    // Both limits count: the bytes left and the rows per page, which leaves space for one flag bit
    // per row.
    bool fits = s.free >= s.row_length && s.rows_on_page < s.rows_per_page;
    // A page with subheaders keeps room for the flag bytes of its rows.
    if (fits && s.subheaders > 0)
        fits = s.free - s.row_length > s.rows_on_first / 8 + 1;
    if (!fits) {
        // The page is about to leave memory, so its pointer count is saved now for the row size
        // subheader.
        if (s.page_number == s.first_row_page) s.subheaders_on_first = s.subheaders;
        // Rows are final once written, so the page goes out as it is. On an error the state is
        // released and further calls return -1.
        if (sas7_write_page(env, s, kErrPageWriteRow) != 0) {
            sas7_free_context(env);
            report_module_error(env, kModuleErrorOutput, kErrPageWriteRow, kModuleErrorData, 0);
            return -1;
        }
        sas7_start_page(s, s.page_number + 1);
    }
    if (s.first_row_page == 0) {
        s.first_row_page = s.page_number;
        s.subheaders_on_first = s.subheaders;
    }
    if (s.page_number == s.first_row_page) ++s.rows_on_first;
    // next stays fixed while rows are added. With next at 40, rows of 100 bytes and 3 rows
    // present, this one starts at 340.
    unsigned char *row = s.page.data() + s.next + size_t{s.rows_on_page} * s.row_length;
    if (row + s.row_length > s.page.data() + s.page_size) {
        sas7_free_context(env);
        report_module_error(env, kModuleErrorOutput, kErrRowPlace, kModuleErrorData, 0);
        return -1;
    }
    // Runs in variable order; row_offset puts every value in its place, so the order of the loop
    // does not matter.
    for (const Column &c : s.columns) {
        const Variable *v = c.variable;
        if (c.string)
            sas7_put_text(c, row + c.row_offset, record + v->offset, v->storage_width, s.utf8);
        else
            sas7_put_number(s, c, row + c.row_offset, record + v->offset);
    }
    sas7_count_row(s);
    ++s.rows_on_page;
    ++s.rows_written;
    // A mix page with 5 pointers and 7 rows gives 12, a data page with 7 rows gives 7.
    s.last_row_page_rows = s.type == kPageMix ? s.blocks : s.rows_on_page;
    return 0;
}

// Writes the last page, then the header, then page 1 again with its reserved subheaders filled.
// Each step runs only if those before it succeeded. It returns the error code itself, where open
// and write return -1, and 0 when no writer is open.
int32_t sas7_close_output(Environment *env) {
    Sas7Writer *sp = writer_state(env);
    if (sp == nullptr) return 0;
    Sas7Writer &s = *sp;
    FileObject *f = out(env);
    int32_t rc = 0;
    // A page started after the dictionary that never received a row is not written.
    const bool empty_page = s.type == kPageNew && s.page_number > 1;
    if (empty_page) {
        // The page count must not include a page that is not in the file.
        --s.page_number;
    } else {
        if (s.page_number == 1 || s.page_number == s.first_row_page) {
            // Without rows, page 1 is recorded as the first row page, with its pointer count.
            if (s.first_row_page == 0) s.first_row_page = s.page_number;
            s.subheaders_on_first = s.subheaders;
        }
        rc = sas7_write_page(env, s, kErrPageWriteFormat);
    }
    std::vector<unsigned char> header(kHeaderSize);
    if (rc == 0) {
        build_header(s, env, header.data());
        // The header ends where page 1 begins, so after this write the file stands at the page
        // read next. The flush separates the write from that read.
        if (fobj_seek64(f, 0, SEEK_SET) != 0 || fobj_write(f, header.data(), kHeaderSize) != static_cast<int32_t>(kHeaderSize) ||
            fobj_flush(f) != 0 || output_failed(env))
            rc = kErrPageWriteFormat;
    }
    if (rc == 0) {
        // Reuses the page buffer, which is possible because the last page has already been
        // written. Page 1 is read back since later pages may have replaced it in memory; the file
        // must therefore allow reading as well as writing.
        s.page.assign(s.page_size, 0);
        if (fobj_read(f, s.page.data(), static_cast<int32_t>(s.page_size)) != static_cast<int32_t>(s.page_size))
            rc = kErrPageWriteText;
    }
    if (rc == 0) {
        fill_row_size(s, s.page.data() + s.row_size_at);
        fill_column_size(s, s.page.data() + s.column_size_at);
        fill_counts(s, s.page.data() + s.counts_at);
        // The read moved the position past page 1, so it is set back before the page is written
        // over itself.
        if (fobj_seek64(f, kHeaderSize, SEEK_SET) != kHeaderSize ||
            fobj_write(f, s.page.data(), static_cast<int32_t>(s.page_size)) != static_cast<int32_t>(s.page_size) ||
            fobj_flush(f) != 0 || output_failed(env))
            rc = kErrPageWriteText;
    }
    // Released on success and on failure alike, so a second close returns 0.
    sas7_free_context(env);
    if (rc != 0) report_module_error(env, kModuleErrorOutput, rc, kModuleErrorData, 0);
    return rc;
}

}  // namespace kr
