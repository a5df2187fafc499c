// gretl data files: the document is walked with the XML library's text reader over the input's
// file object (inflated on the fly when it starts with the gzip signature). Elements are found
// by name and anything unknown is passed over whole, so documents of newer gretl releases still
// read; every value is kept in memory, in cells that grow as observations arrive. The dating of a
// time series or a panel, which gretl keeps in the root's attributes only, becomes variables in
// front: "obs" (the date of each observation, or gretl's label of it when the frequency has no
// calendar), or "unit" and "period".
#include "formats/econometric/gdt_read.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/transcode_dictionary.h"
#include "formats/econometric/gdt_layout.h"
#include "formats/text/text_parse.h"
#include "platform/dates.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/library_binding.h"

namespace kr {
namespace {

using namespace gdt;

// Module codes of the dictionary sentence.
constexpr int32_t kErrOpen = 101;
constexpr int32_t kErrStructure = 110;  // a read error, or a document without the parts it needs
constexpr int32_t kErrNoReader = 201;
constexpr int32_t kErrEncoder = 301;
constexpr int32_t kErrUnknownType = 302;
constexpr int32_t kErrLibrary = 307;
constexpr int32_t kErrAttribute = -1;
// Names keep at most this many bytes.
constexpr size_t kNameKept = 254;
// A string-valued series becomes a string variable at most this wide.
constexpr size_t kTextWidthMax = 32767;

// The text reader's node types used here.
constexpr int kNodeElement = 1;
constexpr int kNodeText = 3;
constexpr int kNodeCData = 4;
constexpr int kNodeEndElement = 15;
// Parse options: no network access, no error printing (XML_PARSE_NONET, NOERROR, NOWARNING).
// Entities are not substituted and the DTD is never loaded.
constexpr int kParseOptions = (1 << 11) | (1 << 5) | (1 << 6);

using ReadFn = int (*)(void *, char *, int);
using CloseFn = int (*)(void *);
using ReaderForIoFn = void *(*)(ReadFn, CloseFn, void *, const char *, const char *, int);
using ReaderFn = int (*)(void *);
using ReaderTextFn = const unsigned char *(*)(void *);
using AttributeFn = unsigned char *(*)(void *, const unsigned char *);
using FreeReaderFn = void (*)(void *);

template <typename F>
F xml_entry(int slot) {
    return reinterpret_cast<F>(g_xml_binding.entries[slot]);
}

// The input's bytes as the XML library reads them: plain, or inflated (concatenated gzip members
// included).
struct Source {
    FileObject *file = nullptr;
    z_stream z{};
    bool started = false;
    bool gzip = false;
    bool inflating = false;
    bool input_done = false;
    bool failed = false;
    bool finished = false;  // the last gzip member ended
    int64_t left = -1;      // bytes of the input not yet read, when its length is known
    size_t pending = 0;  // plain input: bytes of `in` not yet handed out
    size_t pending_at = 0;
    unsigned char in[1 << 16];

    ~Source() {
        if (inflating) inflateEnd(&z);
    }

    size_t refill() {
        if (input_done || file == nullptr) return 0;
        // Reads stop at the known end, so that the file object reports no short read.
        int64_t want = static_cast<int64_t>(sizeof in);
        if (left >= 0) want = std::min(want, left);
        if (want == 0) {
            input_done = true;
            return 0;
        }
        const int32_t n = fobj_read(file, in, static_cast<int32_t>(want));
        if (left >= 0 && n > 0) left -= n;
        if (n <= 0) {
            input_done = true;
            return 0;
        }
        return static_cast<size_t>(n);
    }

    int read(char *out, int length) {
        if (failed || length <= 0) return failed ? -1 : 0;
        if (!started) {
            started = true;
            pending = refill();
            gzip = pending >= 2 && in[0] == 0x1f && in[1] == 0x8b;
            if (gzip) {
                if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return fail();
                inflating = true;
                z.next_in = in;
                z.avail_in = static_cast<uInt>(pending);
                pending = 0;
            }
        }
        if (!gzip) {
            if (pending == 0) {
                pending = refill();
                pending_at = 0;
                if (pending == 0) return 0;
            }
            const size_t n = std::min(pending, static_cast<size_t>(length));
            std::memcpy(out, in + pending_at, n);
            pending -= n;
            pending_at += n;
            return static_cast<int>(n);
        }
        if (finished) return 0;
        z.next_out = reinterpret_cast<Bytef *>(out);
        z.avail_out = static_cast<uInt>(length);
        while (z.avail_out == static_cast<uInt>(length)) {
            if (z.avail_in == 0) {
                const size_t n = refill();
                if (n == 0) {
                    // The end of the input is only sound at the end of a member.
                    return z.total_in == 0 ? 0 : fail();
                }
                z.next_in = in;
                z.avail_in = static_cast<uInt>(n);
            }
            const int r = inflate(&z, Z_NO_FLUSH);
            if (r == Z_STREAM_END) {
                const int produced = length - static_cast<int>(z.avail_out);
                // Another member may follow; trailing bytes that are not one end the stream.
                if (z.avail_in == 0) {
                    const size_t n = refill();
                    z.next_in = in;
                    z.avail_in = static_cast<uInt>(n);
                }
                if (z.avail_in >= 2 && z.next_in[0] == 0x1f && z.next_in[1] == 0x8b) {
                    inflateReset(&z);
                    z.total_in = 0;
                } else {
                    input_done = true;
                    finished = true;
                    z.avail_in = 0;
                    if (produced == 0) return 0;
                }
                if (produced > 0) return produced;
                continue;
            }
            if (r != Z_OK && !(r == Z_BUF_ERROR && z.avail_in == 0)) return fail();
        }
        return length - static_cast<int>(z.avail_out);
    }

    int fail() {
        failed = true;
        return -1;
    }
};

int source_read(void *context, char *buffer, int length) { return static_cast<Source *>(context)->read(buffer, length); }
int source_close(void *) { return 0; }

// One variable's values: a double and a missing flag per observation.
struct Column {
    std::string name;
    std::string label;
    std::vector<double> values;
    std::vector<uint8_t> missing;
    std::vector<std::string> strings;  // a string table: the texts of the codes 1..n
};

// The variables put in front of the series, in this order.
enum class Lead : uint8_t {
    kMarker,  // "obs" from the markers: their texts, or their dates
    kDate,    // "obs": the calendar date of the observation
    kLabel,   // "obs": gretl's label of an undated observation
    kUnit,    // panels: the unit, from 1
    kPeriod,  // panels: the period, from 1
};

// How an undated observation is labelled: major:minor (the minor part counting 1..per_major with
// minor_digits digits), or a plain number when there is no minor part.
struct UndatedLabels {
    int64_t major = 1;
    int64_t step = 1;   // between plain numbers: 10 for decades whose start is no four-digit year
    int64_t minor = 0;  // 0-based; unused without a minor part
    int64_t per_major = 1;
    int minor_digits = 0;
    char separator = 0;  // 0: a plain number
};

struct GdtReaderState : ModuleState {
    std::vector<Column> columns;
    bool row_labels = false;
    bool labels_are_dates = false;
    std::vector<Lead> leads;
    std::vector<double> dates;  // per observation; NaN past the calendar's end
    UndatedLabels undated;
    size_t panel_block = 1;     // observations per unit (or, stacked cross-sections, per period)
    bool units_in_blocks = true;
    std::vector<std::array<char, kMarkerBytes + 1>> markers;
    std::vector<double> marker_dates;
    std::vector<Variable *> vars;  // in list order; "obs" first when row labels are on
    size_t observations = 0;
    size_t current = 0;
};

// The text reader and the place in the document.
class Walker {
public:
    Walker(void *reader) : reader_(reader) {}
    ~Walker() {
        if (reader_ != nullptr) xml_entry<FreeReaderFn>(kXml_xmlFreeTextReader)(reader_);
    }
    Walker(const Walker &) = delete;
    Walker &operator=(const Walker &) = delete;

    // The next node; false at the end of the document or on a read error.
    bool next() { return xml_entry<ReaderFn>(kXml_xmlTextReaderRead)(reader_) == 1; }
    int type() const { return xml_entry<ReaderFn>(kXml_xmlTextReaderNodeType)(reader_); }
    int depth() const { return xml_entry<ReaderFn>(kXml_xmlTextReaderDepth)(reader_); }
    bool empty() const { return xml_entry<ReaderFn>(kXml_xmlTextReaderIsEmptyElement)(reader_) == 1; }
    int attribute_count() const { return xml_entry<ReaderFn>(kXml_xmlTextReaderAttributeCount)(reader_); }
    std::string_view name() const { return text_of(xml_entry<ReaderTextFn>(kXml_xmlTextReaderConstName)(reader_)); }
    std::string_view value() const { return text_of(xml_entry<ReaderTextFn>(kXml_xmlTextReaderConstValue)(reader_)); }
    std::string_view encoding() const {
        return text_of(xml_entry<ReaderTextFn>(kXml_xmlTextReaderConstEncoding)(reader_));
    }
    bool is(std::string_view element) const { return type() == kNodeElement && name() == element; }

    // An attribute's value; false when the element lacks it.
    bool attribute(const char *name, std::string &out) const {
        unsigned char *v = xml_entry<AttributeFn>(kXml_xmlTextReaderGetAttribute)(
            reader_, reinterpret_cast<const unsigned char *>(name));
        if (v == nullptr) return false;
        out.assign(reinterpret_cast<const char *>(v));
        if (g_xml_binding.mem_free != nullptr) g_xml_binding.mem_free(v);
        return true;
    }

    // Passes over the current element's content: false when the document ends inside it.
    bool skip() {
        if (type() != kNodeElement || empty()) return true;
        const int d = depth();
        while (next())
            if (type() == kNodeEndElement && depth() == d) return true;
        return false;
    }

    // The text directly inside the current element (nested elements passed over whole).
    bool text(std::string &out) {
        out.clear();
        if (empty()) return true;
        const int d = depth();
        while (next()) {
            const int t = type();
            if (t == kNodeEndElement && depth() == d) return true;
            if ((t == kNodeText || t == kNodeCData) && depth() == d + 1) out += value();
            else if (t == kNodeElement && !skip()) return false;
        }
        return false;
    }

private:
    static std::string_view text_of(const unsigned char *p) {
        return p == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char *>(p));
    }
    void *reader_;
};

struct Failure {
    int32_t code;
};

[[noreturn]] void fail(int32_t code) { throw Failure{code}; }

void trim_right(std::string &s) {
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A count attribute: decimal digits only.
bool parse_count(const std::string &text, size_t &out) {
    size_t b = 0, e = text.size();
    while (b < e && is_blank(text[b])) ++b;
    while (e > b && is_blank(text[e - 1])) --e;
    if (b == e) return false;
    const auto r = std::from_chars(text.data() + b, text.data() + e, out);
    return r.ec == std::errc() && r.ptr == text.data() + e;
}

// Fails unless every attribute of the element is among the known ones it holds.
void allow_only(const Walker &w, std::initializer_list<const char *> known) {
    int present = 0;
    std::string ignored;
    for (const char *k : known) present += w.attribute(k, ignored) ? 1 : 0;
    if (w.attribute_count() > present) fail(kErrAttribute);
}

// A number as gretl writes it ("%.17g", "." for the decimal point), or "NA": true with *value,
// false for a missing value (anything that is not a number is missing).
bool parse_value(std::string_view field, double *value) {
    const char *b = field.data(), *e = b + field.size();
    if (b != e && *b == '+') ++b;
    const auto r = std::from_chars(b, e, *value);
    return r.ec == std::errc() && r.ptr == e && b != e;
}

struct Document {
    int type = kCrossSection;
    std::string frequency, startobs;
    std::vector<Column> columns;
    bool variables_seen = false;
    bool observations_seen = false;
    bool row_labels = false;
    std::vector<std::array<char, kMarkerBytes + 1>> markers;
    std::vector<double> marker_dates;
    bool all_dates = true;
    bool any_label = false;
    size_t observations = 0;
    bool warned_short = false;
    bool warned_long = false;
};

void read_variables(Walker &w, Document &d) {
    if (d.variables_seen) fail(kErrStructure);
    d.variables_seen = true;
    allow_only(w, {"count"});
    std::string text;
    size_t declared = 0;
    if (!w.attribute("count", text) || !parse_count(text, declared)) fail(kErrStructure);
    if (!w.empty()) {
        const int depth = w.depth();
        for (;;) {
            if (!w.next()) fail(kErrStructure);
            if (w.type() == kNodeEndElement && w.depth() == depth) break;
            if (w.type() != kNodeElement) continue;
            if (w.name() == "variable") {
                if (d.columns.size() >= declared) fail(kErrStructure);
                Column c;
                w.attribute("name", c.name);
                trim_right(c.name);
                if (c.name.size() > kNameKept) c.name.resize(kNameKept);
                w.attribute("label", c.label);
                trim_right(c.label);
                d.columns.push_back(std::move(c));
            }
            if (!w.skip()) fail(kErrStructure);
        }
    }
    if (d.columns.size() != declared) fail(kErrStructure);
}

void store_values(Environment *env, Document &d, std::string_view text) {
    size_t at = 0;
    for (Column &c : d.columns) {
        while (at < text.size() && is_blank(text[at])) ++at;
        size_t end = at;
        while (end < text.size() && !is_blank(text[end])) ++end;
        double value = 0;
        bool present = false;
        if (end > at) {
            present = parse_value(text.substr(at, end - at), &value);
        } else if (!d.warned_short) {
            d.warned_short = true;
            send_message(env, kMsgWarnings,
                         "%sObservation %d of the gretl file holds fewer values than there are variables; the "
                         "absent values are missing.",
                         "Warning:", static_cast<int>(std::min<size_t>(d.observations + 1, INT32_MAX)));
        }
        c.values.push_back(present ? value : 0.0);
        c.missing.push_back(present ? 0 : 1);
        at = end;
    }
    while (at < text.size() && is_blank(text[at])) ++at;
    if (at < text.size() && !d.warned_long) {
        d.warned_long = true;
        send_message(env, kMsgWarnings,
                     "%sObservation %d of the gretl file holds more values than there are variables; the extra "
                     "values are ignored.",
                     "Warning:", static_cast<int>(std::min<size_t>(d.observations + 1, INT32_MAX)));
    }
}

void read_observations(Environment *env, Walker &w, Document &d) {
    if (!d.variables_seen || d.observations_seen) fail(kErrStructure);
    d.observations_seen = true;
    std::string text;
    size_t declared = 0;
    if (!w.attribute("count", text) || !parse_count(text, declared)) fail(kErrStructure);
    d.row_labels = w.attribute("labels", text) && text != "false";
    if (!w.empty()) {
        const int depth = w.depth();
        std::string label;
        for (;;) {
            if (!w.next()) fail(kErrStructure);
            if (w.type() == kNodeEndElement && w.depth() == depth) break;
            if (w.type() != kNodeElement) continue;
            if (w.name() != "obs") {
                if (!w.skip()) fail(kErrStructure);
                continue;
            }
            if (d.observations >= declared) fail(kErrStructure);
            allow_only(w, {"label"});
            const bool labelled = w.attribute("label", label);
            if (!w.text(text)) fail(kErrStructure);
            if (d.row_labels) {
                if (!labelled) label.clear();
                trim_right(label);
                auto &marker = d.markers.emplace_back();
                txt_copy_bounded(marker.data(), label.c_str(), static_cast<int32_t>(marker.size()));
                double date = 0;
                if (!label.empty()) {
                    d.any_label = true;
                    // Markers are often names with a digit ("a1", "US1"): only dates of a
                    // date's shape make the variable a date.
                    int32_t kind = kTypeDate;
                    if (d.all_dates && txt_guess_date(env, &date, label.c_str(), &kind, nullptr) != 0)
                        d.all_dates = false;
                }
                d.marker_dates.push_back(date);
            }
            store_values(env, d, text);
            ++d.observations;
        }
    }
    if (d.observations != declared) fail(kErrStructure);
}

// <valstrings owner="d" count="2">"male" "female" </valstrings>: gretl keeps every text column as
// such a string-valued series, the codes 1..n in the observations standing for these texts.
void read_string_tables(Walker &w, Document &d) {
    if (w.empty()) return;
    const int depth = w.depth();
    std::string owner, text;
    for (;;) {
        if (!w.next()) fail(kErrStructure);
        if (w.type() == kNodeEndElement && w.depth() == depth) return;
        if (w.type() != kNodeElement) continue;
        if (w.name() != "valstrings") {
            if (!w.skip()) fail(kErrStructure);
            continue;
        }
        const bool named = w.attribute("owner", owner);
        if (!w.text(text)) fail(kErrStructure);
        if (!named) continue;
        for (Column &c : d.columns) {
            if (c.name != owner || !c.strings.empty()) continue;
            for (size_t at = text.find('"'); at != std::string::npos && c.strings.size() < UINT16_MAX;) {
                const size_t end = text.find('"', at + 1);
                if (end == std::string::npos) break;
                c.strings.push_back(text.substr(at + 1, end - at - 1));
                at = text.find('"', end + 1);
            }
            break;
        }
    }
}

void read_document(Environment *env, Walker &w, Document &d) {
    // The root comes first; the document type, comments and instructions before it are passed.
    for (;;) {
        if (!w.next()) fail(kErrStructure);
        if (w.type() == kNodeElement) break;
    }
    if (w.name() != "gretldata") fail(kErrStructure);
    std::string type;
    w.attribute("type", type);
    const auto known = std::find(std::begin(kDatasetTypes), std::end(kDatasetTypes), std::string_view(type));
    if (known == std::end(kDatasetTypes)) fail(kErrUnknownType);
    d.type = static_cast<int>(known - std::begin(kDatasetTypes));
    w.attribute("frequency", d.frequency);
    w.attribute("startobs", d.startobs);
    if (w.empty()) fail(kErrStructure);
    for (;;) {
        if (!w.next()) fail(kErrStructure);
        if (w.type() == kNodeEndElement && w.depth() == 0) break;
        if (w.type() != kNodeElement) continue;
        if (w.is("variables")) {
            read_variables(w, d);
        } else if (w.is("observations")) {
            read_observations(env, w, d);
        } else if (w.is("string-tables")) {
            read_string_tables(w, d);
        } else if (!w.skip()) {
            fail(kErrStructure);
        }
    }
    if (!d.variables_seen || !d.observations_seen) fail(kErrStructure);
}

// ---- The dating of time series and panels --------------------------------------------------

// An integer that is the whole text.
bool parse_integer(std::string_view text, int64_t &out) {
    const char *b = text.data(), *e = b + text.size();
    const auto r = std::from_chars(b, e, out);
    return b != e && r.ec == std::errc() && r.ptr == e;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// The periods of the frequency attribute ("4", "special:7"); 0 when it names none.
int64_t frequency_periods(std::string_view text, bool *special) {
    text = trimmed(text);
    constexpr std::string_view kSpecial = "special:";
    *special = text.substr(0, kSpecial.size()) == kSpecial;
    if (*special) text.remove_prefix(kSpecial.size());
    int64_t periods = 0;
    // gretl's frequencies are small; a larger one is taken as no frequency.
    if (!parse_integer(text, periods) || periods < 1 || periods > 1000000) return 0;
    return periods;
}

// A year of four digits.
bool parse_year(std::string_view text, int32_t *year) {
    int64_t y = 0;
    if (text.size() != 4 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        !parse_integer(text, y) || y < 1000)
        return false;
    *year = static_cast<int32_t>(y);
    return true;
}

// "2020-01-02" (gretl's daily and weekly start; older releases wrote "2020/01/02").
bool parse_day(std::string_view text, DayNumber *day) {
    if (text.size() != 10 || (text[4] != '-' && text[4] != '/') || text[7] != text[4]) return false;
    int32_t year = 0;
    int64_t month = 0, mday = 0;
    if (!parse_year(text.substr(0, 4), &year) || !parse_integer(text.substr(5, 2), month) ||
        !parse_integer(text.substr(8, 2), mday) || month < 1 || month > 12 || mday < 1 ||
        mday > date_month_length(year, static_cast<int32_t>(month - 1)))
        return false;
    DateParts p;
    p.year = year;
    p.month = static_cast<int32_t>(month - 1);
    p.day = static_cast<int32_t>(mday);
    *day = date_parts_to_day(p);
    return *day >= kFirstDayNumber;
}

// The date of every observation of a time series whose frequency has a calendar: false when it
// has none or the start is not one of its dates.
bool calendar_dates(std::string_view start, int64_t periods, size_t observations, std::vector<double> &dates) {
    start = trimmed(start);
    DayNumber day = 0;
    int32_t step_years = 0, step_months = 0, skip = 0;  // skip: 1 Sundays, 2 Saturdays and Sundays
    bool weekly = false;
    int32_t year = 0;
    DateParts p;
    switch (periods) {
        case 1:
        case 10:
            if (!parse_year(start, &year)) return false;
            p.year = year;
            p.day = 1;
            day = date_parts_to_day(p);
            step_years = static_cast<int32_t>(periods);
            break;
        case 4:
        case 12: {
            const size_t colon = start.find_first_of(":.");
            int64_t minor = 0;
            if (colon == std::string_view::npos || !parse_year(start.substr(0, colon), &year) ||
                !parse_integer(start.substr(colon + 1), minor) || minor < 1 || minor > periods)
                return false;
            step_months = static_cast<int32_t>(12 / periods);
            p.year = year;
            p.month = static_cast<int32_t>(minor - 1) * step_months;
            p.day = 1;
            day = date_parts_to_day(p);
            break;
        }
        case 5:
        case 6:
        case 7:
        case 52:
            if (!parse_day(start, &day)) return false;
            weekly = periods == 52;
            skip = periods == 5 ? 2 : periods == 6 ? 1 : 0;
            break;
        default: return false;
    }
    if (day < kFirstDayNumber) return false;
    dates.reserve(observations);
    for (size_t k = 0; k < observations; ++k) {
        const bool valid = day >= kFirstDayNumber && day <= kLastDayNumber;
        dates.push_back(valid ? static_cast<double>(day - kEpochDayNumber)
                              : std::numeric_limits<double>::quiet_NaN());
        if (!valid) continue;  // past the calendar's end every later date is too
        if (step_years != 0 || step_months != 0) {
            day = date_add_to_day(day, step_years, step_months, 0, 0);
        } else {
            day += weekly ? 7 : 1;
            // Day numbers count 0001-01-01 (a Monday) as 1: the weekday is the number mod 7, 0 Sunday.
            while (day <= kLastDayNumber && ((skip >= 1 && day % 7 == 0) || (skip == 2 && day % 7 == 6))) ++day;
        }
        if (day < kFirstDayNumber) day = kLastDayNumber + 1;
    }
    return true;
}

UndatedLabels undated_labels(std::string_view start, int64_t periods, bool decades) {
    start = trimmed(start);
    UndatedLabels u;
    u.per_major = std::max<int64_t>(periods, 1);
    constexpr int64_t kLimit = 1000000000000000;  // labels stay far from the 64-bit edge
    const size_t colon = start.find_first_of(":.");
    int64_t major = 1, minor = 0;
    if (colon == std::string_view::npos) {
        if (parse_integer(start, major) && major > -kLimit && major < kLimit) u.major = major;
        if (decades) u.step = 10;
        return u;
    }
    if (parse_integer(start.substr(0, colon), major) && parse_integer(start.substr(colon + 1), minor) &&
        major > -kLimit && major < kLimit && minor >= 1 && minor <= u.per_major) {
        u.major = major;
        u.minor = minor - 1;
        u.separator = start[colon];
        for (int64_t n = u.per_major; n > 0; n /= 10) ++u.minor_digits;
    }
    return u;
}

// gretl's label of observation k of an undated series, into out (at least 64 bytes): its length.
size_t undated_label(const UndatedLabels &u, size_t k, char *out) {
    int64_t major = u.major, minor = 0;
    const int64_t step = static_cast<int64_t>(std::min<size_t>(k, INT32_MAX));
    if (u.separator == 0) {
        major += step * u.step;
    } else {
        const int64_t at = u.minor + step;
        major += at / u.per_major;
        minor = at % u.per_major + 1;
    }
    char *end = std::to_chars(out, out + 24, major).ptr;
    if (u.separator != 0) {
        *end++ = u.separator;
        char digits[24];
        const char *d = std::to_chars(digits, digits + sizeof digits, minor).ptr;
        for (int pad = u.minor_digits - static_cast<int>(d - digits); pad > 0; --pad) *end++ = '0';
        end = std::copy(static_cast<const char *>(digits), d, end);
    }
    *end = '\0';
    return static_cast<size_t>(end - out);
}

// The name for a variable put in front: base, or base_1, base_2... when a series holds it.
std::string free_name(const std::vector<Column> &columns, const std::string &base) {
    const auto taken = [&](const std::string &name) {
        return std::any_of(columns.begin(), columns.end(), [&](const Column &c) {
            return c.name.size() == name.size() &&
                   std::equal(c.name.begin(), c.name.end(), name.begin(), [](char a, char b) {
                       return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                   });
        });
    };
    std::string name = base;
    for (size_t n = 1; taken(name); ++n) name = base + "_" + std::to_string(n);
    return name;
}

// gretl keeps the days of a daily series with gaps as its markers ("2020-01-02"): when every
// marker is such a day, the markers are the series' dates.
void markers_as_days(Document &d) {
    std::vector<double> dates;
    dates.reserve(d.markers.size());
    bool any = false;
    for (const auto &marker : d.markers) {
        DayNumber day = 0;
        const std::string_view text(marker.data());
        if (text.empty()) {
            dates.push_back(0);
            continue;
        }
        if (!parse_day(text, &day)) return;
        any = true;
        dates.push_back(static_cast<double>(day - kEpochDayNumber));
    }
    if (!any) return;
    d.marker_dates = std::move(dates);
    d.any_label = d.all_dates = true;
}

// Decides what goes in front of the series: the markers, the dates or labels of a time series,
// the unit and period of a panel.
void plan_leads(Environment *env, GdtReaderState &s, Document &d) {
    if (d.row_labels) s.leads.push_back(Lead::kMarker);
    bool special = d.type == kSpecialTimeSeries;
    bool special_frequency = false;
    const int64_t periods = frequency_periods(d.frequency, &special_frequency);
    special = special || special_frequency;
    if (d.type == kTimeSeries || d.type == kSpecialTimeSeries) {
        if (d.row_labels) {
            // The markers are gretl's own labels of the observations.
            if (!(d.any_label && d.all_dates)) markers_as_days(d);
            return;
        }
        if (!special && periods > 0 && calendar_dates(d.startobs, periods, d.observations, s.dates)) {
            s.leads.push_back(Lead::kDate);
        } else {
            s.dates.clear();
            s.undated = undated_labels(d.startobs, periods, !special && periods == 10);
            s.leads.push_back(Lead::kLabel);
        }
    } else if (d.type == kStackedTimeSeries || d.type == kStackedCrossSection) {
        s.panel_block = static_cast<size_t>(std::max<int64_t>(periods, 1));
        s.units_in_blocks = d.type == kStackedTimeSeries;
        if (d.observations % s.panel_block != 0)
            send_message(env, kMsgWarnings,
                         "%sThe %d observations of the gretl panel do not fill blocks of %d: the last block is "
                         "short.",
                         "Warning:", static_cast<int>(std::min<size_t>(d.observations, INT32_MAX)),
                         static_cast<int>(s.panel_block));
        s.leads.push_back(Lead::kUnit);
        s.leads.push_back(Lead::kPeriod);
    }
}

void build_variables(Environment *env, GdtReaderState &s, Document &d) {
    s.observations = d.observations;
    plan_leads(env, s, d);
    const size_t count = d.columns.size() + s.leads.size();
    if (count > static_cast<size_t>(INT32_MAX)) fail(kErrStructure);
    var_list_alloc(env, static_cast<int32_t>(count));
    int64_t index = 0;
    for (const Lead lead : s.leads) {
        Variable *v = var_at(env, index++);
        const std::string name =
            free_name(d.columns, lead == Lead::kUnit ? "unit" : lead == Lead::kPeriod ? "period" : "obs");
        var_set_name(env, v, name.c_str(), name.size());
        v->selected = 1;
        v->type = kTypeDouble;
        v->input_width = v->print_width = 8;
        switch (lead) {
            case Lead::kMarker: {
                const bool dates = d.any_label && d.all_dates;
                v->type = dates ? kTypeDate : kTypeString;
                v->input_width = dates ? 8 : 16;
                v->print_width = dates ? 8 : 16;
                s.labels_are_dates = dates;
                break;
            }
            case Lead::kDate:
                v->type = kTypeDate;
                v->print_width = 10;
                break;
            case Lead::kLabel: {
                char text[64];
                size_t width = 1;
                if (d.observations > 0)
                    width = std::max({width, undated_label(s.undated, 0, text),
                                      undated_label(s.undated, d.observations - 1, text)});
                v->type = kTypeString;
                v->input_width = v->print_width = static_cast<int32_t>(width);
                break;
            }
            case Lead::kUnit:
            case Lead::kPeriod:
                v->decimals = 0;
                break;
        }
        s.vars.push_back(v);
    }
    for (Column &c : d.columns) {
        Variable *v = var_at(env, index++);
        var_set_name(env, v, c.name.c_str(), c.name.size());
        if (!c.label.empty()) enc_set_var_label(env, v, c.label.c_str(), static_cast<int32_t>(c.label.size()));
        v->selected = 1;
        v->type = kTypeDouble;
        v->input_width = 8;
        v->print_width = 8;
        if (!c.strings.empty()) {
            // The texts gretl shows, in a string variable as wide as the longest.
            size_t width = 1;
            for (const std::string &text : c.strings) width = std::max(width, text.size());
            v->type = kTypeString;
            v->input_width = v->print_width = static_cast<int32_t>(std::min(width, kTextWidthMax));
        }
        s.vars.push_back(v);
    }
    // The frequency travels as an attribute of the dataset, for outputs that keep one.
    if (d.type != kCrossSection && d.type != kPanelVars && !trimmed(d.frequency).empty()) {
        const std::string frequency(trimmed(d.frequency));
        attr_add_text(env, &env->transfer.dataset_attributes, "frequency", frequency.c_str(), kAttrDatasetKind);
    }
    if (!s.leads.empty() && s.leads.front() != Lead::kMarker)
        send_message(env, kMsgInfo, "%sThe gretl %s dataset (frequency %s) is dated by the variable%s [%s]%s%s%s", "Info:\t",
                     kDatasetTypes[d.type], d.frequency.c_str(), s.leads.size() > 1 ? "s" : "", s.vars[0]->name,
                     s.leads.size() > 1 ? " and [" : "", s.leads.size() > 1 ? s.vars[1]->name : "",
                     s.leads.size() > 1 ? "]" : "");
    s.columns = std::move(d.columns);
    s.markers = std::move(d.markers);
    s.marker_dates = std::move(d.marker_dates);
    s.row_labels = d.row_labels;
    env->transfer.input_case_count = static_cast<int32_t>(std::min<size_t>(d.observations, INT32_MAX));
}

int32_t read_dict(Environment *env, GdtReaderState &s) {
    TransferState &t = env->transfer;
    if (t.input_file == nullptr) return kErrOpen;
    if (xml_load_library(env) != 0) return kErrLibrary;
    auto source = std::make_unique<Source>();
    source->file = t.input_file;
    const int64_t length = fobj_length64(t.input_file), position = fobj_tell64(t.input_file);
    if (length >= 0 && position >= 0 && position <= length) source->left = length - position;
    void *reader = xml_entry<ReaderForIoFn>(kXml_xmlReaderForIO)(source_read, source_close, source.get(),
                                                                 "gretldata.xml", nullptr, kParseOptions);
    if (reader == nullptr) return kErrNoReader;
    Document d;
    {
        Walker w(reader);
        read_document(env, w, d);
    }
    if (source->failed) return kErrStructure;
    // The library hands every text out in UTF-8, whatever the document declares.
    t.file_input_encoding = mem_strdup(env, "UTF-8");
    if (enc_open_input(env, ENC_FROM_MODULE) != 0) return kErrEncoder;
    build_variables(env, s, d);
    return 0;
}

}  // namespace

int32_t gdt_read_dict(Environment *env) {
    TransferState &t = env->transfer;
    auto &s = make_state<GdtReaderState>(t.input_state);
    int32_t code = 0;
    try {
        code = read_dict(env, s);
    } catch (const Failure &f) {
        code = f.code;
    }
    if (code != 0) {
        t.input_state.reset();
        report_module_error(env, kModuleErrorInput, code, kModuleErrorDictionary, 0);
        return -1;
    }
    t.read_record = gdt_read_record;
    return 1;
}

int32_t gdt_read_record(Environment *env) {
    TransferState &t = env->transfer;
    auto *s = state_as<GdtReaderState>(t.input_state);
    if (s == nullptr) {
        report_module_error(env, kModuleErrorInput, 411, kModuleErrorData, 0);
        return -2;
    }
    if (s->current >= s->observations) {
        s->current = 0;
        return -1;
    }
    const size_t r = s->current++;
    unsigned char *record = t.record_buffer;
    static constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
    const size_t leads = s->leads.size();
    for (size_t i = 0; i < s->vars.size(); ++i) {
        Variable *v = s->vars[i];
        v->missing_now = kMissingNone;
        if (!v->selected || record == nullptr) continue;
        double value = 0;
        bool missing = false;
        if (i < leads) {
            switch (s->leads[i]) {
                case Lead::kMarker:
                    if (!s->labels_are_dates) {
                        const uint32_t room = record_string_room(env, v);
                        if (room > 0)
                            txt_copy_bounded(reinterpret_cast<char *>(record + v->offset), s->markers[r].data(),
                                             static_cast<int32_t>(std::min<uint32_t>(room, kMarkerBytes + 1)));
                        continue;
                    }
                    missing = s->markers[r][0] == '\0';
                    value = s->marker_dates[r];
                    break;
                case Lead::kDate:
                    value = s->dates[r];
                    missing = std::isnan(value);
                    break;
                case Lead::kLabel: {
                    char text[64];
                    const size_t length = undated_label(s->undated, r, text);
                    const uint32_t room = record_string_room(env, v);
                    if (room > 0)
                        txt_copy_bounded(reinterpret_cast<char *>(record + v->offset), text,
                                         static_cast<int32_t>(std::min<size_t>(room, length + 1)));
                    continue;
                }
                case Lead::kUnit:
                case Lead::kPeriod: {
                    const bool unit = s->leads[i] == Lead::kUnit;
                    const size_t block = r / s->panel_block + 1, within = r % s->panel_block + 1;
                    value = static_cast<double>(unit == s->units_in_blocks ? block : within);
                    break;
                }
            }
        } else {
            const Column &c = s->columns[i - leads];
            missing = c.missing[r] != 0;
            value = c.values[r];
            if (!c.strings.empty()) {
                // A code of the string table gives its text; NA is a missing text (empty), and so is
                // a code without one.
                const bool coded = !missing && value >= 1 && value <= static_cast<double>(c.strings.size()) &&
                                   value == std::floor(value);
                if (!coded) v->missing_now = kMissingSystem;
                const uint32_t room = record_string_room(env, v);
                if (room == 0) continue;
                char *out = reinterpret_cast<char *>(record + v->offset);
                out[0] = '\0';
                if (coded) {
                    const std::string &text = c.strings[static_cast<size_t>(value) - 1];
                    txt_copy_bounded(out, text.c_str(),
                                     static_cast<int32_t>(std::min<size_t>(room, std::min(text.size(), kTextWidthMax) + 1)));
                }
                continue;
            }
        }
        if (missing) {
            v->missing_now = kMissingSystem;
            value = kNoValue;
        }
        std::memcpy(record + v->offset, &value, sizeof value);
    }
    return 0;
}

int32_t gdt_close_input(Environment *env) {
    env->transfer.input_state.reset();
    return 0;
}

}  // namespace kr
