// R objects to variables, and the record reader that takes their values from the nodes.
//
// A data frame is a generic vector of columns with "names" and "row.names"; a factor an integer
// vector of level numbers with "levels"; a matrix a vector with "dim" (and maybe "dimnames"),
// stored column after column. Dates are R's Date (days since 1970-01-01) and POSIXct (seconds
// since 1970-01-01 UTC), whatever their storage.
#include "formats/matlab_r/rda_dict.h"

#include <algorithm>
#include <bit>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>
#include <strings.h>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/option_slots.h"
#include "core/transcode_dictionary.h"
#include "core/value_labels.h"
#include "formats/matlab_r/rda_read.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

namespace code {
constexpr int32_t kNoNames = 32;
constexpr int32_t kBadColumnName = 35;
constexpr int32_t kMissingColumn = 42;
constexpr int32_t kColumnType = 43;
constexpr int32_t kFactorLevel = 49;
constexpr int32_t kComplex = 70;
constexpr int32_t kNoVariables = 78;
constexpr int32_t kList = 90;
constexpr int32_t kMatrixShape = 71;
constexpr int32_t kPosixltShort = 92;
constexpr int32_t kPosixltNames = 94;
}  // namespace code

constexpr int32_t kMaxWidth = 32767;
constexpr double kDaysTo1970 = 25569.0;  // DateValue of 1970-01-01
constexpr double kDaysTo1960 = 21916.0;  // DateValue of 1960-01-01 (Stata's day 0)

const RNode *vector_of(const RNode *entry) {
    // A workspace cell carries its object in the car; a single object is itself.
    if (entry != nullptr && entry->type == rtype::kPairList) return entry->car;
    return entry;
}

bool has_class(const RNode *node, const char *name) {
    const RNode *cls = rda_attribute_value(node, "class");
    if (cls == nullptr || cls->type != rtype::kString) return false;
    char scratch[64];
    for (int64_t k = 0; k < cls->length; ++k) {
        const RElement e = rda_vector_element(cls, k, scratch);
        if (e.present && !e.missing && std::strcmp(e.text, name) == 0) return true;
    }
    return false;
}

// The first text of a string attribute, or null.
const char *first_text(const RNode *value) {
    if (value == nullptr || value->type != rtype::kString || value->compact != RCompact::none) return nullptr;
    char scratch[64];
    const RElement e = rda_vector_element(value, 0, scratch);
    return e.present && !e.missing ? e.text : nullptr;
}

int32_t string_width(const RNode *vector, char *scratch) {
    int32_t width = 1;
    const int64_t n = rda_vector_length(vector);
    for (int64_t i = 0; i < n; ++i) {
        const RElement e = rda_vector_element(vector, i, scratch);
        if (e.present) width = std::max(width, std::min(e.text_length, kMaxWidth));
    }
    return width;
}

void name_variable(Environment *env, Variable *v, const char *name) {
    // R allows names of any length; the variable keeps whole characters up to its limit.
    const size_t length = std::strlen(name) <= kVarNameMax ? std::strlen(name)
                                                            : static_cast<size_t>(utf8_fit_bytes(name, kVarNameMax));
    var_set_name(env, v, name, length);
}

Variable *new_variable(Environment *env, Variable *&last, const char *name) {
    Variable *v = var_list_append(env, last);
    last = v;
    v->selected = 1;
    v->decimals = kDecimalsNone;
    name_variable(env, v, name);
    return v;
}

void set_label(Environment *env, Variable *v, const RNode *value) {
    if (const char *text = first_text(value)) enc_set_var_label(env, v, text, static_cast<int32_t>(std::strlen(text)));
}

// haven's tagged NA (read_dta's and read_sas's .a to .z): R's NA with a letter in the byte above
// its low word. The missing code of the letter, or 0 for any other value.
uint8_t tagged_na_code(double x) {
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    const auto tag = static_cast<unsigned char>(bits >> 32);
    if (!std::isnan(x) || (bits & 0xFFFFFFFFu) != 1954 || tag < 'a' || tag > 'z') return 0;
    return static_cast<uint8_t>(kMissingLetterA + (tag - 'a'));
}

// Value labels: numbers (or texts for a string variable) with their label texts.
void set_value_labels(Environment *env, Variable *v, const RNode *values, const RNode *texts, char *scratch) {
    const int64_t n = std::min<int64_t>(rda_vector_length(values), UINT16_MAX);
    if (n <= 0 || rda_vector_length(texts) < n) return;
    if (values != texts) {
        // A set whose values do not fit the variable, or that holds a missing value or a missing
        // label, gives none, and says so.
        const bool numbers = values->type == rtype::kInteger || values->type == rtype::kDouble ||
                             values->type == rtype::kLogical;
        const char *dropped = nullptr;
        if ((v->type == kTypeString) == numbers)
            dropped = v->type == kTypeString ? "The current version of KR does not support missing character value values "
                                               "therefore all value labels assigned to variable "
                                             : "The current version of KR does not support missing numeric value values "
                                               "therefore all value labels assigned to variable ";
        for (int64_t i = 0; i < n && dropped == nullptr; ++i) {
            const RElement label = rda_vector_element(texts, i, scratch);
            if (!label.present || label.missing || label.text == nullptr || label.text[0] == '\0')
                dropped = "The current version of KR does not support missing value labels therefore all value labels "
                          "assigned to variable ";
            else if (const RElement value = rda_vector_element(values, i, scratch);
                     value.missing && (v->type == kTypeString || tagged_na_code(value.number) == 0))
                dropped = v->type == kTypeString ? "The current version of KR does not support missing character value "
                                                   "values therefore all value labels assigned to variable "
                                                 : "The current version of KR does not support missing numeric value "
                                                   "values therefore all value labels assigned to variable ";
        }
        if (dropped != nullptr) {
            send_message(env, kMsgWarnings, "%s%s'%s'%s", "Warning:", dropped, v->name, " will be ignored.");
            return;
        }
    }
    auto *labels = static_cast<ValueLabel *>(mem_alloc(env, sizeof(ValueLabel) * static_cast<size_t>(n), 1, 2346));
    int32_t k = 0;
    for (int64_t i = 0; i < n; ++i) {
        const RElement label = rda_vector_element(texts, i, scratch);
        if (!label.present || label.text == nullptr || (values == texts && label.text[0] == '\0')) continue;
        ValueLabel &l = labels[k];
        l.label = mem_strdup(env, label.text);
        l.label_length = static_cast<int32_t>(std::strlen(l.label));
        if (v->type == kTypeString) {
            const RElement value = rda_vector_element(values, i, scratch);
            if (!value.present || value.missing) continue;
            l.value_text = mem_strdup(env, value.text);
            l.value_length = static_cast<int32_t>(std::strlen(l.value_text));
        } else if (values == texts) {
            l.value = static_cast<double>(i + 1);  // factor levels: 1 = the first level
        } else {
            const RElement value = rda_vector_element(values, i, scratch);
            if (!value.present) continue;
            // A tagged NA's label is the label of its missing code.
            l.missing_code = value.missing ? tagged_na_code(value.number) : 0;
            if (value.missing && l.missing_code == 0) continue;
            l.value = value.missing ? 0 : value.number;
        }
        ++k;
    }
    if (k == 0) return;
    // The labels of missing codes go behind the ordinary ones.
    const int32_t ordinary = static_cast<int32_t>(
        std::stable_partition(labels, labels + k, [](const ValueLabel &l) { return l.missing_code == 0; }) - labels);
    v->labels = labels;
    v->label_count = static_cast<uint16_t>(ordinary);
    v->missing_label_count = static_cast<uint32_t>(k - ordinary);
    v->label_set_name = intern_name(env, v->name);
    env->transfer.value_labels_present = 1;
}

// The user-missing values of haven's labelled_spss columns: "na_range", two numbers (an infinite
// end is LO or HI), takes the first two slots; "na_values" fill the slots left, as SPSS holds at
// most a range and one value, or three values. Values beyond that are dropped with a warning.
void haven_missing_values(Environment *env, RDataReaderContext &c, Variable *v, const RNode *column) {
    int slot = 0;
    bool dropped = false;
    if (const RNode *range = rda_attribute_value(column, "na_range"); range != nullptr) {
        const RElement low = rda_vector_element(range, 0, c.scratch);
        const RElement high = rda_vector_element(range, 1, c.scratch);
        const bool usable = rda_vector_length(range) == 2 && low.present && high.present && !low.missing &&
                            !high.missing && !std::isnan(low.number) && !std::isnan(high.number) &&
                            low.number <= high.number && !(std::isinf(low.number) && std::isinf(high.number));
        if (!usable) {
            dropped = true;
        } else if (std::isinf(low.number) || std::isinf(high.number)) {
            v->missing_kind[0] = std::isinf(low.number) ? kMissingAtOrBelow : kMissingAtOrAbove;
            v->missing_value[0] = std::isinf(low.number) ? high.number : low.number;
            slot = 1;
        } else {
            v->missing_kind[0] = v->missing_kind[1] = kMissingRangeLow;
            v->missing_value[0] = low.number;
            v->missing_value[1] = high.number;
            slot = 2;
        }
    }
    if (const RNode *values = rda_attribute_value(column, "na_values"); values != nullptr) {
        // After a range (open or closed) SPSS keeps one value.
        const int last = slot == 0 ? kMissingSlots : slot + 1;
        for (int64_t i = 0; i < rda_vector_length(values); ++i) {
            const RElement e = rda_vector_element(values, i, c.scratch);
            if (!e.present || e.missing || std::isnan(e.number)) continue;
            if (slot >= last) {
                dropped = true;
                break;
            }
            v->missing_kind[slot] = kMissingDiscrete;
            v->missing_value[slot] = e.number;
            ++slot;
        }
    }
    if (dropped)
        send_message(env, kMsgWarnings, "%s%s%s%s", "Warning:", "Variable [", v->name,
                     "] has more user-missing values than SPSS holds (three values, or a range and one value): the "
                     "first are kept");
}

// haven's value labels: the "labels" attribute, a named vector of the column's type, wherever it
// stands among the column's attributes.
void haven_labels(Environment *env, RDataReaderContext &c, Variable *v, const RNode *column) {
    const RNode *labels = rda_attribute_value(column, "labels");
    const RNode *names = rda_attribute_value(labels, "names");
    if (labels != nullptr && names != nullptr) set_value_labels(env, v, labels, names, c.scratch);
    if (v->type != kTypeString && has_class(column, "haven_labelled_spss")) haven_missing_values(env, c, v, column);
}

struct StataLabelSets {
    const RNode *names;  // "val.labels": the set name of each column, "" for none
    const RNode *table;  // "label.table": a list of named number vectors, named by set
};

// Labels from one set of the label table: a named number vector (names = label texts).
void labels_from_set(Environment *env, RDataReaderContext &c, Variable *v, const RNode *values, const char *set_name) {
    const RNode *texts = rda_attribute_value(values, "names");
    if (values == nullptr || texts == nullptr || v->type == kTypeString) return;
    set_value_labels(env, v, values, texts, c.scratch);
    if (v->label_count > 0 && set_name != nullptr && set_name[0] != '\0') v->label_set_name = intern_name(env, set_name);
}

// The set of data column `column`: by its name in "val.labels" (readstata13 names its elements;
// foreign's table is named too), or by position when the label table has no names (foreign).
// 0, or 420 when a positional table does not match the columns.
int32_t stata_value_labels(Environment *env, RDataReaderContext &c, Variable *v, const StataLabelSets &sets,
                           int64_t column, int64_t columns) {
    const RElement set = rda_vector_element(sets.names, column, c.scratch);
    const std::string set_name = set.present && !set.missing ? set.text : "";
    const RNode *table_names = rda_attribute_value(sets.table, "names");
    if (table_names == nullptr) {
        if (static_cast<int64_t>(sets.table->items.size()) != columns) return 420;
        labels_from_set(env, c, v, sets.table->items[static_cast<size_t>(column)], set_name.c_str());
        return 0;
    }
    if (set_name.empty()) return 0;
    for (int64_t k = 0; k < rda_vector_length(table_names); ++k) {
        const RElement name = rda_vector_element(table_names, k, c.scratch);
        if (!name.present || name.missing || strcasecmp(name.text, set_name.c_str()) != 0) continue;
        if (static_cast<size_t>(k) < sets.table->items.size())
            labels_from_set(env, c, v, sets.table->items[static_cast<size_t>(k)], set_name.c_str());
        return 0;
    }
    return 0;
}

// The zone a POSIXct column names: UTC, GMT, Etc zones, "" and none keep UTC; another name
// gives the zone of the database, or one warning and UTC when there is none.
const RTimeZone *zone_of(Environment *env, RDataReaderContext &c, const char *name) {
    if (name == nullptr || RTimeZone::is_universal(name)) return nullptr;
    for (const auto &z : c.zones)
        if (z.first == name) return z.second.get();
    c.zones.emplace_back(name, RTimeZone::load(name));
    if (c.zones.back().second == nullptr)
        send_message(env, kMsgWarnings, "%s%s%s%s", "Warning:", "The time zone \"", name,
                     "\" is not in the system's zone database, its times are read as UTC");
    return c.zones.back().second.get();
}

// A POSIXlt list: its components sec, min, hour, mday, mon and year make one datetime.
int32_t describe_posixlt(Environment *env, RDataReaderContext &c, Variable *v, const RNode *column,
                         RColumnSource &source) {
    if (column->items.size() < 6) {
        send_message(env, kMsgErrors, "%s%s%s%s(\"%s\") - the named list contains less than 6 vectors. The following "
                     "vectors are expected: 'sec', 'min', 'hour', 'mday', 'mon', 'year'.",
                     "Error:\t", "Variable [", v->name, "], POSIXlt DATE/TIME type, ", "POSIXlt");
        return code::kPosixltShort;
    }
    const RNode *names = rda_attribute_value(column, "names");
    if (names == nullptr || names->type != rtype::kString) return code::kPosixltNames;
    static const char *const kComponents[6] = {"sec", "min", "hour", "mday", "mon", "year"};
    std::array<int32_t, 6> index{-1, -1, -1, -1, -1, -1};
    for (int64_t k = 0; k < names->length && k < static_cast<int64_t>(column->items.size()); ++k) {
        const RElement name = rda_vector_element(names, k, c.scratch);
        if (!name.present || name.missing) continue;
        for (int j = 0; j < 6; ++j)
            if (index[static_cast<size_t>(j)] < 0 && std::strcmp(name.text, kComponents[j]) == 0)
                index[static_cast<size_t>(j)] = static_cast<int32_t>(k);
    }
    for (int32_t i : index) {
        if (i < 0) return code::kPosixltNames;
        const RNode *part = column->items[static_cast<size_t>(i)];
        if (part == nullptr || (part->type != rtype::kInteger && part->type != rtype::kDouble))
            return code::kPosixltNames;
    }
    v->type = kTypeDateTime;
    v->native_type = kRValueSeconds1970;
    v->print_width = 20;
    source.code = kRSourcePosixlt;
    source.components = static_cast<int32_t>(c.posixlt_components.size());
    c.posixlt_components.push_back(index);
    return 0;
}

// A list column (tibble's list-columns, d$l <- list(...)): when every element is NULL or a single
// plain value and they are all numbers or all texts, the column reads as those values (NULL and
// empty elements missing), as jsonlite and tidyr leave such columns; any other list (longer or
// classed elements, a mix of numbers and texts, a data frame packed into a column) gives no
// variable and a warning naming it, as a complex column does, and the other columns are read.
int32_t describe_list_column(Environment *env, RDataReaderContext &c, Variable *v, const RNode *column, bool &drop,
                             RColumnSource &source) {
    bool numbers = false, texts = false, doubles = false, other = has_class(column, "data.frame");
    int32_t width = 1;
    for (const RNode *item : column->items) {
        if (other) break;
        if (item == nullptr) continue;
        const bool plain = item->attributes == nullptr && item->length <= 1;
        switch (plain ? item->type : -1) {
            case rtype::kLogical:
            case rtype::kInteger: numbers = true; break;
            case rtype::kDouble: numbers = doubles = true; break;
            case rtype::kString:
                texts = true;
                width = std::max(width, string_width(item, c.scratch));
                break;
            default: other = true; break;
        }
    }
    if (other || numbers == texts) {
        send_message(env, kMsgWarnings, "%s%s%s%s", "Warning:", "Variable [", v->name,
                     "] is a list whose elements are not single numbers or texts: it is left out");
        drop = true;
        return 0;
    }
    source.code = kRSourceListScalars;
    if (texts) {
        v->type = kTypeString;
        v->native_type = kRValueText;
        v->print_width = width;
    } else {
        v->type = doubles ? kTypeDouble : kTypeLong;
        v->native_type = doubles ? kRValueDouble : kRValueInteger;
        v->print_width = doubles ? 12 : 10;
    }
    return 0;
}

// Type, width and value kind of a column by its storage and classes; drop is set for a column
// that gives no variable (complex).
int32_t describe_column(Environment *env, RDataReaderContext &c, Variable *v, const RNode *column, bool &drop,
                        RColumnSource &source) {
    drop = false;
    source = {column, kRSourceVector};
    switch (column->type) {
        case rtype::kInteger:
        case rtype::kLogical:
            v->type = kTypeLong;
            v->native_type = kRValueInteger;
            v->print_width = 10;
            break;
        case rtype::kDouble:
            v->type = kTypeDouble;
            v->native_type = kRValueDouble;
            v->print_width = 12;
            break;
        case rtype::kString:
            v->type = kTypeString;
            v->native_type = kRValueText;
            v->print_width = string_width(column, c.scratch);
            if (has_class(column, "haven_labelled") || has_class(column, "labelled")) haven_labels(env, c, v, column);
            return 0;
        case rtype::kRaw:
            v->type = kTypeByte;
            v->native_type = kRValueByte;
            v->print_width = 3;
            return 0;
        case rtype::kComplex:
            send_message(env, kMsgWarnings, "%s%s[%s] %s", "Warning:", "Variable ", v->name,
                         "has unsupported COMPLEX type ");
            drop = true;
            return 0;
        case rtype::kList:
            if (has_class(column, "POSIXlt")) return describe_posixlt(env, c, v, column, source);
            return describe_list_column(env, c, v, column, drop, source);
        default:
            return code::kColumnType;
    }
    // Stata display formats (Hmisc's import): the first one that starts with '%' decides.
    if (const RNode *format = rda_attribute_value(column, "format"); format != nullptr && format->type == rtype::kString) {
        for (int64_t k = format->length - 1; k >= 0; --k) {
            const RElement f = rda_vector_element(format, k, c.scratch);
            if (!f.present || f.missing) continue;
            if (f.text[0] != '%') continue;
            if (std::strncmp(f.text, "%td", 3) == 0) {
                v->type = kTypeDate;
                v->native_type = kRValueDays1960;
                v->print_width = 8;
            } else if (std::strncmp(f.text, "%tc", 3) == 0) {
                v->type = f.text[3] == 'h' || f.text[3] == 'H' ? kTypeTime : kTypeDateTime;
                v->native_type = kRValueMillis1960;
                v->print_width = 8;
            }
        }
    }
    if (has_class(column, "factor")) {
        const RNode *levels = rda_attribute_value(column, "levels");
        // As haven writes factors to SPSS: ordered ones ordinal, the others nominal.
        v->measure = has_class(column, "ordered") ? kMeasureOrdinal : kMeasureNominal;
        if (option_flag(env, kOptFactorAsString)) {
            v->type = kTypeString;
            v->native_type = kRValueText;
            v->print_width = levels != nullptr ? string_width(levels, c.scratch) : 1;
            source.code = kRSourceFactorText;
            source.levels = levels;
        } else {
            source.code = kRSourceFactorCodes;
            set_value_labels(env, v, levels, levels, c.scratch);
        }
    } else if (has_class(column, "Date")) {
        v->type = kTypeDate;
        v->native_type = kRValueDays1970;
        if (rda_attribute_value(column, "labels") != nullptr)
            send_message(env, kMsgWarnings, "%s%s'%s'%s", "Warning:", "Value labels of the date variable ", v->name,
                         " are not read.");
    } else if (column->type == rtype::kDouble && has_class(column, "integer64")) {
        // bit64 keeps each 64-bit integer in a double's bits (NA the smallest integer); they
        // arrive as doubles, rounded beyond 2^53.
        v->native_type = kRValueInteger64;
        v->print_width = 20;
        for (int64_t i = 0; i < rda_vector_length(column); ++i) {
            const int64_t n = std::bit_cast<int64_t>(rda_vector_element(column, i, c.scratch).number);
            const double d = static_cast<double>(n);
            const bool exact = d < 0x1p63 && static_cast<int64_t>(d) == n;  // 2^63 is no int64
            if (n != INT64_MIN && !exact) {
                send_message(env, kMsgWarnings, "%s%s%s%s", "Warning:", "Variable [", v->name,
                             "] holds 64-bit integers that are rounded to the nearest double");
                break;
            }
        }
    } else if (has_class(column, "POSIXct")) {
        v->type = kTypeDateTime;
        v->native_type = kRValueSeconds1970;
        source.zone = zone_of(env, c, first_text(rda_attribute_value(column, "tzone")));
    } else if (has_class(column, "haven_labelled") || has_class(column, "labelled")) {
        haven_labels(env, c, v, column);
    } else if (has_class(column, "difftime") && (column->type == rtype::kDouble || column->type == rtype::kInteger)) {
        // A difftime counts its "units"; durations arrive as seconds, as hms keeps them.
        const char *units = first_text(rda_attribute_value(column, "units"));
        static constexpr std::pair<std::string_view, double> kUnits[] = {
            {"secs", 1}, {"mins", 60}, {"hours", 3600}, {"days", 86400}, {"weeks", 604800}};
        for (const auto &[name, seconds] : kUnits)
            if (units != nullptr && name == units) source.seconds_per_unit = seconds;
        if (source.seconds_per_unit != 1) v->type = kTypeDouble;
    }
    return 0;
}

int32_t build_data_frame(Environment *env, RDataReaderContext &c, const RDataObjectTable &entry) {
    const RNode *frame = vector_of(entry.object);
    const RNode *names = rda_attribute_value(entry.object, "names");
    if (frame == nullptr || names == nullptr || names->type != rtype::kString) return code::kNoNames;
    const int64_t n = names->length;
    Variable *last = nullptr;

    if (const char *label = first_text(rda_attribute_value(entry.object, "datalabel")))
        env->transfer.file_label = mem_strdup(env, label);
    const RNode *var_labels = rda_attribute_value(entry.object, "var.labels");
    if (var_labels == nullptr) var_labels = rda_attribute_value(entry.object, "variable.labels");

    // Stata's value labels as foreign and readstata13 keep them: the set name of each column
    // by position in "val.labels", the sets by name in "label.table".
    StataLabelSets sets{rda_attribute_value(entry.object, "val.labels"), rda_attribute_value(entry.object, "label.table")};
    const StataLabelSets *value_label_sets = nullptr;
    if (sets.names != nullptr && sets.table != nullptr && sets.names->type == rtype::kString &&
        sets.table->type == rtype::kList)
        value_label_sets = &sets;
    if (value_label_sets != nullptr)
        send_message(env, kMsgInfo, "%s%s", "Info:\t",
                     rda_attribute_value(sets.names, "names") != nullptr
                         ? "Assuming that value labels were written by readstata13 package."
                         : "Assuming that value labels were written by foreign package.");
    else if (sets.names != nullptr)
        send_message(env, kMsgWarnings, "%s%s%s%s%s%s", "Warning:",
                     "Value labels will be ignored because only one (or none) of the following attributes [",
                     "val.labels", ",", "label.table", "] were found");

    // Row names: R's compact c(NA, -n) gives generated numbers; texts give a string variable.
    const RNode *row_names = rda_attribute_value(entry.object, "row.names");
    const bool first_is_rownames =
        n > 0 && rda_vector_element(names, 0, c.scratch).present &&
        strcasecmp(rda_vector_element(names, 0, c.scratch).text, "rownames") == 0;
    bool count_known = false;
    if (row_names != nullptr && !first_is_rownames) {
        Variable *v = new_variable(env, last, "rownames");
        c.leading_row_names = 1;
        if (row_names->type == rtype::kInteger) {
            v->type = kTypeLong;
            v->native_type = kRValueInteger;
            v->print_width = 12;
            const RElement first = rda_vector_element(row_names, 0, c.scratch);
            if (row_names->length == 2 && first.present && first.missing) {
                c.generated_row_numbers = 1;
                const RElement second = rda_vector_element(row_names, 1, c.scratch);
                if (second.present && !second.missing) {
                    c.record_count = static_cast<uint32_t>(std::llabs(static_cast<long long>(second.integer)));
                    count_known = true;
                }
            }
        } else if (row_names->type == rtype::kString) {
            v->type = kTypeString;
            v->native_type = kRValueText;
            v->print_width = string_width(row_names, c.scratch);
        } else {
            return 81;
        }
        if (!count_known) {
            c.record_count = static_cast<uint32_t>(std::min<int64_t>(row_names->length, INT32_MAX));
            count_known = true;
        }
        c.columns.push_back({row_names, kRSourceVector});
    }

    int32_t kept = 0;
    for (int64_t i = 0; i < n; ++i) {
        const RElement name = rda_vector_element(names, i, c.scratch);
        if (!name.present || name.text == nullptr || name.text[0] == '\0') return code::kBadColumnName;
        if (static_cast<size_t>(i) >= frame->items.size() || frame->items[static_cast<size_t>(i)] == nullptr)
            return code::kMissingColumn;
        const RNode *column = frame->items[static_cast<size_t>(i)];
        send_message(env, kMsgInfo, "%s%s%s%s", "Info:\t", "Start parsing variable [", name.text, "]");
        Variable *before = last;
        Variable *v = new_variable(env, last, name.text);
        bool drop = false;
        RColumnSource source;
        if (const int32_t r = describe_column(env, c, v, column, drop, source); r != 0) return r;
        if (drop) {
            var_list_truncate(env, static_cast<int32_t>(c.columns.size()));
            last = before;
            continue;
        }
        // A matrix column (df$m <- matrix(...)) gives a variable per matrix column, named as R's
        // write.csv names them: "m.1", "m.2", ... or "m." and the column's name; a matrix of one
        // column keeps the plain name.
        int64_t matrix_rows = -1, matrix_columns = 1;
        if (const RNode *dim = rda_attribute_value(column, "dim");
            dim != nullptr && rda_vector_length(dim) == 2 && source.code == kRSourceVector) {
            const RElement d0 = rda_vector_element(dim, 0, c.scratch), d1 = rda_vector_element(dim, 1, c.scratch);
            // Every matrix column holds an element of the file at least: no more variables than that.
            if (d0.present && d1.present && !d0.missing && !d1.missing && d0.integer >= 1 && d1.integer >= 1 &&
                int64_t{d0.integer} * d1.integer <= column->length) {
                matrix_rows = d0.integer;
                matrix_columns = d1.integer;
            }
        }
        if (!count_known) {
            int64_t rows = matrix_rows >= 0 ? matrix_rows : column->length;
            if (source.code == kRSourcePosixlt)
                rows = rda_vector_length(column->items[static_cast<size_t>(c.posixlt_components[static_cast<size_t>(source.components)][0])]);
            c.record_count = static_cast<uint32_t>(std::min<int64_t>(rows, INT32_MAX));
            count_known = true;
        }
        if (v->label_count == 0 && value_label_sets != nullptr)
            if (const int32_t r = stata_value_labels(env, c, v, *value_label_sets, i, n); r != 0) return r;
        if (var_labels != nullptr && var_labels->type == rtype::kString) {
            const RElement l = rda_vector_element(var_labels, i, c.scratch);
            if (l.present && !l.missing) enc_set_var_label(env, v, l.text, l.text_length);
        } else {
            set_label(env, v, rda_attribute_value(column, "label"));
        }
        c.columns.push_back(source);
        ++kept;
        if (matrix_rows >= 0 && matrix_columns > 1) {
            const RNode *dimnames = rda_attribute_value(column, "dimnames");
            const RNode *column_names =
                dimnames != nullptr && dimnames->type == rtype::kList && dimnames->items.size() == 2
                    ? dimnames->items[1]
                    : nullptr;
            if (column_names != nullptr && column_names->type != rtype::kString) column_names = nullptr;
            const std::string base = std::string(name.text) + ".";
            for (int64_t j = 0; j < matrix_columns; ++j) {
                const RElement cn = rda_vector_element(column_names, j, c.scratch);
                const std::string made = base + (column_names != nullptr && cn.present && !cn.missing && cn.text != nullptr
                                                     ? std::string(cn.text)
                                                     : std::to_string(j + 1));
                Variable *w = v;
                if (j > 0) {
                    w = new_variable(env, last, made.c_str());
                    w->type = v->type;
                    w->native_type = v->native_type;
                    w->print_width = v->print_width;
                    w->decimals = v->decimals;
                    if (v->label != nullptr) {
                        w->label = mem_strdup(env, v->label);
                        w->label_length = v->label_length;
                    }
                    RColumnSource next = source;
                    next.first = matrix_rows * j;
                    c.columns.push_back(next);
                } else {
                    name_variable(env, w, made.c_str());
                }
            }
        }
    }
    if (kept == 0) {
        send_message(env, kMsgWarnings, "%s%s", "Warning:", "No variables available for transfer were found");
        return code::kNoVariables;
    }
    return 0;
}

// A matrix: one variable per column (named by the column names, else col_0, col_1 ...), with a
// leading "rownames" variable when the dimnames hold row names.
int32_t build_matrix(Environment *env, RDataReaderContext &c, const RDataObjectTable &entry, const RNode *object) {
    const RNode *dim = rda_attribute_value(entry.object, "dim");
    if (dim == nullptr) return code::kNoNames;
    if (object->type == rtype::kChar || object->type == rtype::kRaw) return code::kColumnType;
    if (object->type == rtype::kList) return code::kList;
    const RElement rows = rda_vector_element(dim, 0, c.scratch);
    // An array of more dimensions gives a column per position of the later ones, as R's
    // as.data.frame makes them (the first dimension runs fastest: rows, then columns).
    int64_t columns = 1;
    bool shaped = dim->type == rtype::kInteger && rows.present && !rows.missing && rows.integer >= 1;
    for (int64_t k = 1; shaped && k < rda_vector_length(dim); ++k) {
        const RElement d = rda_vector_element(dim, k, c.scratch);
        shaped = d.present && !d.missing && d.integer >= 1;
        // Indexes are computed in 64 bits: rows x columns must lie within the data.
        if (shaped) columns *= d.integer;
        if (shaped && rows.integer * columns > object->length) return code::kMatrixShape;
    }
    if (!shaped) {
        send_message(env, kMsgWarnings, "%s%s", "Warning:", "No variables available for transfer were found");
        return code::kNoVariables;
    }
    const RNode *dimnames = rda_attribute_value(entry.object, "dimnames");
    // Names of the rows (and of the columns of a matrix); a one-dimensional array (a table())
    // has names of its rows only.
    const bool named = dimnames != nullptr && dimnames->type == rtype::kList &&
                       static_cast<int64_t>(dimnames->items.size()) == rda_vector_length(dim) &&
                       rda_vector_length(dim) <= 2;
    const RNode *rownames = named ? dimnames->items[0] : nullptr;
    const RNode *colnames = named && dimnames->items.size() == 2 ? dimnames->items[1] : nullptr;
    if (colnames != nullptr && colnames->type != rtype::kString) colnames = nullptr;
    Variable *last = nullptr;
    if (rownames != nullptr && rownames->type == rtype::kString) {
        Variable *v = new_variable(env, last, "rownames");
        v->type = kTypeString;
        v->native_type = kRValueText;
        v->print_width = string_width(rownames, c.scratch);
        c.columns.push_back({rownames, kRSourceVector});
        c.leading_row_names = 1;
    }
    int32_t kept = 0;
    for (int32_t k = 0; k < columns; ++k) {
        char generated[32];
        std::snprintf(generated, sizeof generated, "col_%d", k);
        const RElement cn = rda_vector_element(colnames, k, c.scratch);
        Variable *before = last;
        Variable *v = new_variable(env, last, cn.present && !cn.missing ? cn.text : generated);
        bool drop = false;
        RColumnSource source;
        if (const int32_t r = describe_column(env, c, v, object, drop, source); r != 0) return r;
        if (drop) {
            var_list_truncate(env, static_cast<int32_t>(c.columns.size()));
            last = before;
            continue;
        }
        RColumnSource column{object, kRSourceMatrix};
        column.rows = rows.integer;
        column.levels = source.levels;
        c.columns.push_back(column);
        ++kept;
    }
    if (kept == 0) {
        send_message(env, kMsgWarnings, "%s%s", "Warning:", "No variables available for transfer were found");
        return code::kNoVariables;
    }
    c.record_count = static_cast<uint32_t>(rows.integer);
    return 0;
}

// A factor or a plain vector: one variable (named after the workspace object, col_0 in a
// single-object file), and for a vector with names a second one holding them. A label is the
// variable's label, or with names the file label.
int32_t build_vector(Environment *env, RDataReaderContext &c, const RDataObjectTable &entry) {
    const RNode *object = vector_of(entry.object);
    if (object == nullptr) return code::kNoVariables;
    if (entry.kind == rkind::kMatrix) return build_matrix(env, c, entry, object);
    if (object->type == rtype::kComplex) return code::kComplex;
    if (object->type == rtype::kList) return code::kList;
    const RNode *names = entry.kind == rkind::kVector ? rda_attribute_value(entry.object, "names") : nullptr;
    if (names != nullptr && names->type != rtype::kString) names = nullptr;
    const char *label = first_text(rda_attribute_value(entry.object, "label"));

    Variable *last = nullptr;
    const bool named_object = !c.single_object && names == nullptr && !entry.name.empty();
    Variable *v = new_variable(env, last, named_object ? entry.name.c_str() : "col_0");
    bool drop = false;
    RColumnSource source;
    if (const int32_t r = describe_column(env, c, v, object, drop, source); r != 0) return r;
    if (object->type == rtype::kRaw) v->type = kTypeInt;
    c.columns.push_back(source);
    if (names != nullptr) {
        Variable *n = new_variable(env, last, "col_1");
        n->type = kTypeString;
        n->native_type = kRValueText;
        n->print_width = string_width(names, c.scratch);
        c.columns.push_back({names, kRSourceVector});
        if (label != nullptr) env->transfer.file_label = mem_strdup(env, label);
    } else if (label != nullptr) {
        enc_set_var_label(env, v, label, static_cast<int32_t>(std::strlen(label)));
    }
    if (v->label_count == 0 && v->type != kTypeString && entry.kind == rkind::kVector) haven_labels(env, c, v, object);
    c.record_count = static_cast<uint32_t>(std::min<int64_t>(object->length, INT32_MAX));
    return 0;
}

// Days since 1899-12-30 with the time of day as a fraction; before that day the fraction keeps
// counting forward from midnight (-1.25 is 1899-12-29 06:00).
double date_value_from_days(double days) {
    const double day = std::floor(days);
    const double fraction = days - day;
    return day >= 0 || fraction == 0 ? days : day - fraction;
}

// Element r of a POSIXlt column as seconds since 1970-01-01 of its wall clock; the seconds are
// truncated, as R's own conversions of POSIXlt do.
RElement posixlt_element(RDataReaderContext &c, const RColumnSource &source, int64_t r) {
    RElement out;
    const std::array<int32_t, 6> &index = c.posixlt_components[static_cast<size_t>(source.components)];
    double part[6];
    for (size_t j = 0; j < 6; ++j) {
        const RElement e = rda_vector_element(source.node->items[static_cast<size_t>(index[j])], r, c.scratch);
        if (!e.present) return out;
        out.present = true;
        if (e.missing || !std::isfinite(e.number)) {
            out.missing = true;
            return out;
        }
        part[j] = e.number;
    }
    if (std::fabs(part[5]) > 1e6 || std::fabs(part[4]) > 1e6 || std::fabs(part[3]) > 1e8) {
        out.missing = true;
        return out;
    }
    // Days from 1970-01-01 to the civil date, months out of 0..11 carried into the year.
    int64_t year = static_cast<int64_t>(part[5]) + 1900;
    int64_t month = static_cast<int64_t>(part[4]);
    year += month >= 0 ? month / 12 : -((11 - month) / 12);
    month = ((month % 12) + 12) % 12 + 1;
    const int64_t y = year - (month <= 2);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
    const int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468 +
                         static_cast<int64_t>(part[3]) - 1;
    // The seconds keep their fraction, as a POSIXct's do.
    out.number = static_cast<double>(days) * 86400.0 + std::trunc(part[2]) * 3600 + std::trunc(part[1]) * 60 +
                 part[0];
    return out;
}

}  // namespace

int32_t rda_build_dictionary(Environment *env, RDataReaderContext &c, const RDataObjectTable &entry) {
    // Each dictionary replaces the variables of an earlier one.
    var_list_truncate(env, 0);
    switch (entry.kind) {
        case rkind::kDataFrame:
        case rkind::kDataTable:
            return build_data_frame(env, c, entry);
        case rkind::kFactor:
        case rkind::kMatrix:
        case rkind::kVector:
            return build_vector(env, c, entry);
        default:
            return rcode::kBadKind;
    }
}

namespace {

// Whether a value matches the user-missing values the user-miss setting applies (all of them,
// the first slot or range, or none).
bool user_missing(const Environment *env, const Variable *v, double value) {
    const int32_t mode = opt_user_missing(env);
    if (mode == kUserMissNone) return false;
    if (mode == kUserMissAll) return var_is_user_missing(v, value) != 0;
    Variable first = *v;
    const int kept = v->missing_kind[0] == kMissingRangeLow ? 2 : 1;
    for (int i = kept; i < kMissingSlots; ++i) first.missing_kind[i] = kMissingUnused;
    return var_is_user_missing(&first, value) != 0;
}

}  // namespace

int32_t rda_read_record(Environment *env) {
    TransferState &t = env->transfer;
    auto *c = dynamic_cast<RDataReaderContext *>(t.input_state.get());
    if (c == nullptr) {
        report_module_error(env, kModuleErrorInput, rcode::kNoContext, kModuleErrorData, 1);
        return -2;
    }
    const uint32_t r = c->record_count;
    if (t.input_case_count >= 0 && r >= static_cast<uint32_t>(t.input_case_count)) {
        ++c->record_count;
        return -1;
    }
    ++c->record_count;
    unsigned char *record = t.record_buffer;
    size_t k = 0;
    int32_t failure = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next, ++k) {
        if (!v->selected || record == nullptr || k >= c->columns.size()) continue;
        unsigned char *slot = record + v->offset;
        v->missing_now = kMissingNone;
        const RColumnSource &source = c->columns[k];
        RElement e;
        if (k == 0 && c->leading_row_names != 0 && c->generated_row_numbers != 0) {
            const double value = static_cast<double>(r) + 1;
            std::memcpy(slot, &value, sizeof value);
            continue;
        }
        int64_t index = r + source.first;
        if (source.code == kRSourceMatrix)
            index = source.rows * static_cast<int64_t>(k - static_cast<size_t>(c->leading_row_names)) + r;
        if (source.code == kRSourcePosixlt) {
            e = posixlt_element(*c, source, r);
        } else if (source.code == kRSourceListScalars) {
            // Element r of the list: its single value; NULL or an empty vector is missing.
            const std::vector<RNode *> &items = source.node->items;
            if (index >= 0 && static_cast<size_t>(index) < items.size()) {
                e = rda_vector_element(items[static_cast<size_t>(index)], 0, c->scratch);
                e.missing = e.missing || !e.present;
                e.present = true;
            }
        } else {
            e = rda_vector_element(source.node, index, c->scratch);
        }
        if (source.code == kRSourceFactorText && e.present && !e.missing) {
            const RNode *levels = source.levels;
            if (e.integer < 1 || e.integer > rda_vector_length(levels)) {
                failure = code::kFactorLevel;
                continue;
            }
            e = rda_vector_element(levels, e.integer - 1, c->scratch);
        }
        if (v->native_type == kRValueInteger64 && e.present) {
            const int64_t n = std::bit_cast<int64_t>(e.number);
            e.missing = n == INT64_MIN;
            e.number = static_cast<double>(n);
        }
        // An infinite date or time is no day.
        const bool dated = v->native_type == kRValueDays1970 || v->native_type == kRValueSeconds1970 ||
                           v->native_type == kRValueDays1960 || v->native_type == kRValueMillis1960;
        if (dated && e.present && !e.missing && !std::isfinite(e.number)) e.missing = true;
        if (!e.present || e.missing) {
            v->missing_now = kMissingSystem;
            if (e.present && v->native_type == kRValueDouble) {
                if (const uint8_t letter = tagged_na_code(e.number)) v->missing_now = letter;
            }
            if (v->type == kTypeString) {
                slot[0] = '\0';
            } else {
                const double none = std::numeric_limits<double>::quiet_NaN();
                std::memcpy(slot, &none, sizeof none);
            }
            continue;
        }
        if (v->type == kTypeString) {
            // R keeps texts of any length; a string variable holds at most its width (32,767
            // bytes at most), so a longer text is cut on a character boundary (the texts are
            // UTF-8 by now), with a word the first time a column's text is cut.
            const auto whole = static_cast<size_t>(std::max(e.text_length, 0));
            size_t length = std::min<size_t>(whole, static_cast<size_t>(std::max(v->print_width, 0)));
            if (length < whole) {
                while (length > 0 && (static_cast<unsigned char>(e.text[length]) & 0xC0) == 0x80) --length;
                if (!c->columns[k].cut_reported) {
                    c->columns[k].cut_reported = true;
                    send_message(env, kMsgWarnings,
                                 "%s Trimming %lld bytes from the end of over-limit text - row: %lld - variable: %s "
                                 "(its width is %d bytes).",
                                 "Warning:", static_cast<long long>(whole - length), static_cast<long long>(r) + 1,
                                 v->name, static_cast<int>(v->print_width));
                }
            }
            std::memcpy(slot, e.text, length);
            slot[length] = '\0';
            continue;
        }
        double value = e.number * source.seconds_per_unit;
        if (v->native_type == kRValueDays1960) value = date_value_from_days(value + kDaysTo1960);
        else if (v->native_type == kRValueMillis1960)
            value = v->type == kTypeTime ? value / 86400000.0 : date_value_from_days(value / 86400000.0 + kDaysTo1960);
        else if (v->native_type == kRValueDays1970) value = date_value_from_days(value + kDaysTo1970);
        else if (v->native_type == kRValueSeconds1970) {
            if (source.zone != nullptr && std::fabs(value) < 1e15)
                value += source.zone->offset_at(static_cast<int64_t>(std::floor(value)));
            value = date_value_from_days(value / 86400.0 + kDaysTo1970);
        }
        // A value haven declares missing stays beside its missing code, as the SPSS reader
        // keeps one.
        if (v->missing_kind[0] != kMissingUnused && user_missing(env, v, value)) v->missing_now = kMissingSystem;
        std::memcpy(slot, &value, sizeof value);
    }
    if (failure != 0) {
        report_module_error(env, kModuleErrorInput, failure, kModuleErrorData, 1);
        return -2;
    }
    return 0;
}

}  // namespace kr
