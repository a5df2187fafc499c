// JSON-stat documents: a cube of cells listed in one `value` array, row-major over the
// dimensions named by `id` (the first varies slowest), each dimension with `size` categories.
// Versions below 2.0 keep `id`, `size` and `role` inside `dimension`, 2.0 at the dataset's top
// level; a 1.x file may also be a bundle of named datasets, of which the last one is read.
//
// `value` may also be an object (the sparse form): its keys are cell positions in decimal, and a
// cell it does not list is missing. `status`, in any of its forms, is not read.
//
// The reader unfolds the cube into records: one string variable per dimension holding the cell's
// category label and one value variable. A dimension whose role is metric becomes one value
// variable per category instead, and the records run over the other dimensions only. A null cell
// and a cell the sparse form leaves out are the only missing values.
#include "formats/columnar_markup/jsonstat_read.h"

#include <jansson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/option_slots.h"
#include "core/transcode_dictionary.h"
#include "platform/file_object.h"

namespace kr {

namespace {

// Module codes; the core words them for format 73.
enum JstatError : int32_t {
    kErrNoReader = 101,
    kErrOpen = 201,
    kErrNotDataset = 302,
    kErrCellKind = 303,
    kErrMetricCell = 304,
    kErrNoValue = 306,
    kErrIndexPosition = 401,
    kErrNoIndex = 402,
    kErrCategoryKind = 403,
    kErrLabelKind = 405,
    kErrFewIndexEntries = 406,
    kErrFewLabels = 407,
    kErrCategoryKey = 408,
    kErrIndexMember = 411,
    kErrIndexArrayLong = 413,
    kErrSizeKind = 414,
    kErrNoSize = 415,
    kErrIdKind = 416,
    kErrMetricCount = 418,
    kErrMetricKind = 419,
    kErrMetricEmpty = 420,
    kErrMetricUnknown = 421,
    kErrNoCategory = 422,
    kErrSizeLength = 423,
    kErrSizeEmpty = 424,
    kErrNoSizeArray = 425,
    kErrNoIdArray = 426,
    kErrIdEmpty = 427,
    kErrNoDimension = 428,
    kErrCellCount = 429,
};

struct Failure {
    int32_t code;
};

[[noreturn]] void fail(int32_t code) { throw Failure{code}; }

struct JsonRelease {
    void operator()(json_t *j) const { json_decref(j); }
};

struct JstatCategory {
    const char *label = nullptr;  // null without labels
    uint32_t label_length = 0;
    const char *key = nullptr;
    uint32_t key_length = 0;
};

struct JstatDimension {
    json_t *id = nullptr;
    json_t *description = nullptr;
    uint32_t size = 0;
    bool metric = false;
    uint64_t stride = 1;  // records between consecutive categories
    bool labelled = false;
    std::vector<JstatCategory> categories;
    uint32_t longest = 0;
};

enum class VarKind : uint8_t { dimension, metric, value };

struct JstatVar {
    Variable *variable = nullptr;
    VarKind kind = VarKind::value;
    uint32_t dimension = 0;  // dimension and metric variables
    uint32_t category = 0;   // metric variables
};

struct SparseCell {
    uint64_t position;
    const json_t *value;
};

struct JstatState : ModuleState {
    std::unique_ptr<json_t, JsonRelease> document;
    json_t *values = nullptr;
    uint32_t value_count = 0;  // the cells of the cube (for the sparse form, those it may list)
    bool sparse = false;
    std::vector<SparseCell> cells;  // the sparse form's cells, by position
    bool string_values = false;
    uint32_t string_width = 0;
    uint64_t record_count = 0;
    uint64_t record_index = 0;
    bool has_metric = false;
    uint32_t metric_size = 0;
    uint64_t metric_stride = 1;
    double version = 1.0;
    std::vector<JstatDimension> dimensions;
    std::vector<JstatVar> vars;
    bool cut_warned = false;
};

JstatState *state_of(Environment *env) { return state_as<JstatState>(env->transfer.input_state); }

// ---- Texts --------------------------------------------------------------------------------

// The longest prefix of at most limit bytes that ends on a whole UTF-8 character.
uint32_t utf8_prefix(const char *text, uint32_t length, uint32_t limit) {
    if (length <= limit) return length;
    uint32_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

uint32_t text_limit(Environment *env) {
    const int32_t limit = opt_max_string_length(env);
    return limit > 0 ? static_cast<uint32_t>(limit) : 32767u;
}

// A text's length in the dictionary, cut to max-string-length (one warning per file).
uint32_t bounded_length(Environment *env, JstatState &s, const char *text, size_t length) {
    const uint32_t limit = text_limit(env);
    const uint32_t whole = static_cast<uint32_t>(std::min<size_t>(length, std::numeric_limits<uint32_t>::max()));
    if (whole <= limit) return whole;
    if (!s.cut_warned) {
        s.cut_warned = true;
        send_message(env, kMsgWarnings, "%s The JSON-stat texts longer than %u bytes are cut to that length.",
                     "Warning:", limit);
    }
    return utf8_prefix(text, whole, limit);
}

// ---- Reading the document -----------------------------------------------------------------

struct ReadSource {
    FileObject *file;
    int64_t left;  // bytes still to read, -1 when the length is unknown
};

size_t read_chunk(void *buffer, size_t size, void *data) {
    auto *source = static_cast<ReadSource *>(data);
    size_t want = std::min<size_t>(size, 1u << 20);
    if (source->left >= 0) want = std::min<size_t>(want, static_cast<size_t>(source->left));
    if (want == 0) return 0;
    const int32_t got = fobj_read(source->file, buffer, static_cast<int32_t>(want));
    if (got < 0) return static_cast<size_t>(-1);
    if (source->left >= 0) source->left -= got;
    return static_cast<size_t>(got);
}

json_t *parse_document(Environment *env) {
    FileObject *file = env->transfer.input_file;
    if (file == nullptr) fail(kErrOpen);
    ReadSource source{file, -1};
    const int64_t length = fobj_length64(file);
    const int64_t at = fobj_tell64(file);
    if (length >= 0 && at >= 0 && at <= length) source.left = length - at;
    // A UTF-8 byte-order mark, which some statistics offices' servers put before the document, is
    // no JSON: it is passed over.
    if (at >= 0 && source.left != 0) {
        char head[3] = {};
        const int32_t got = fobj_read(file, head, 3);
        if (got == 3 && std::memcmp(head, "\xef\xbb\xbf", 3) == 0) {
            if (source.left > 0) source.left -= 3;
        } else if (fobj_seek64(file, at, SEEK_SET) < 0) {
            fail(kErrOpen);
        }
    }
    json_error_t error;
    // Integers read as reals: a cell or size beyond 64 bits is a valid number, which jansson
    // refuses as an integer ("too big integer"); cells are doubles anyway.
    json_t *document = json_load_callback(read_chunk, &source, JSON_DECODE_INT_AS_REAL, &error);
    // The end of the input is no read error of the transfer.
    file->error_bits &= ~kFileErrorRead;
    if (document == nullptr) {
        send_message(env, kMsgErrors, "%s JSON-stat document: %s (line %d, column %d)", "Error:\t", error.text,
                     error.line, error.column);
        fail(kErrOpen);
    }
    return document;
}

double read_version(const json_t *top) {
    const json_t *v = json_object_get(top, "version");
    if (v == nullptr) return 1.0;
    if (json_is_string(v)) {
        const char *text = json_string_value(v);
        const char *end = text + json_string_length(v);
        while (text < end && (*text == ' ' || *text == '\t')) ++text;
        if (text < end && *text == '+') ++text;
        double d = 0;
        const auto r = std::from_chars(text, end, d);
        return r.ec == std::errc{} ? d : 0.0;
    }
    if (json_is_number(v)) return json_number_value(v);
    return 0.0;
}

json_t *choose_dataset(Environment *env, JstatState &s, json_t *top) {
    if (const json_t *cls = json_object_get(top, "class")) {
        const char *text = json_string_value(cls);
        if (text != nullptr && text[0] != '\0' && std::strcmp(text, "dataset") != 0) fail(kErrNotDataset);
        send_message(env, kMsgInfo, "%sReading JSON-stat dataset v.%.6g", "Info:\t", s.version);
        return top;
    }
    // A bundle: named datasets, the last one read.
    json_t *dataset = nullptr;
    const char *name = nullptr;
    for (void *it = json_object_iter(top); it != nullptr; it = json_object_iter_next(top, it)) {
        dataset = json_object_iter_value(it);
        name = json_object_iter_key(it);
    }
    if (dataset == nullptr) fail(kErrNoValue);
    if (name != nullptr && name[0] != '\0')
        send_message(env, kMsgInfo, "%sReading JSON-stat table v.%.6g: \"%s\" ", "Info:\t", s.version, name);
    else
        send_message(env, kMsgInfo, "%sReading unnamed JSON-stat table v.%.6g", "Info:\t", s.version);
    return dataset;
}

// The sparse form's cells, sorted by position; a key that is no position is an error.
void read_sparse_cells(JstatState &s, json_t *values) {
    s.sparse = true;
    s.cells.reserve(json_object_size(values));
    for (void *it = json_object_iter(values); it != nullptr; it = json_object_iter_next(values, it)) {
        const char *key = json_object_iter_key(it);
        const char *end = key + std::strlen(key);
        uint64_t position = 0;
        const auto r = std::from_chars(key, end, position);
        if (r.ec != std::errc{} || r.ptr != end || key == end) fail(kErrCellCount);
        s.cells.push_back({position, json_object_iter_value(it)});
    }
    std::sort(s.cells.begin(), s.cells.end(),
              [](const SparseCell &a, const SparseCell &b) { return a.position < b.position; });
}

void read_values(Environment *env, JstatState &s, json_t *dataset) {
    json_t *values = json_object_get(dataset, "value");
    if (values == nullptr) fail(kErrNoValue);
    const json_t *first = nullptr;
    if (json_is_object(values)) {
        read_sparse_cells(s, values);
        if (!s.cells.empty()) first = s.cells.front().value;
    } else if (json_is_array(values)) {
        const size_t n = json_array_size(values);
        if (n > std::numeric_limits<uint32_t>::max()) fail(kErrCellCount);
        s.value_count = static_cast<uint32_t>(n);
        first = json_array_get(values, 0);
    } else {
        fail(kErrCellKind);  // neither cells nor positions with their cells
    }
    s.values = values;
    if (!json_is_string(first)) return;
    s.string_values = true;
    size_t longest = 0;
    auto measure = [&](const json_t *cell) {
        if (json_is_string(cell)) longest = std::max(longest, json_string_length(cell));
    };
    if (s.sparse)
        for (const SparseCell &c : s.cells) measure(c.value);
    else
        for (size_t i = 0; i < s.value_count; ++i) measure(json_array_get(values, i));
    if (longest == 0) longest = 255;
    const uint32_t limit = text_limit(env);
    if (longest > limit) {
        s.cut_warned = true;
        send_message(env, kMsgWarnings, "%s The JSON-stat texts longer than %u bytes are cut to that length.",
                     "Warning:", limit);
        longest = limit;
    }
    s.string_width = static_cast<uint32_t>(longest);
}

void read_file_label(Environment *env, const json_t *dataset) {
    std::string label;
    for (const char *part : {"label", "source", "updated"}) {
        const json_t *j = json_object_get(dataset, part);
        if (!json_is_string(j) || json_string_length(j) == 0) continue;
        label += part;
        label += ": [";
        label.append(json_string_value(j), json_string_length(j));
        label += "] ";
    }
    if (!label.empty()) env->transfer.file_label = mem_strndup(env, label.data(), label.size());
}

// A size: an integer, a real (its integer part) or a decimal text, from 0 to 2^31 - 1.
uint32_t read_size(const json_t *j) {
    constexpr double kMax = std::numeric_limits<int32_t>::max();
    if (json_is_integer(j)) {
        const json_int_t n = json_integer_value(j);
        if (n < 0 || n > static_cast<json_int_t>(kMax)) fail(kErrSizeKind);
        return static_cast<uint32_t>(n);
    }
    if (json_is_real(j)) {
        const double d = std::trunc(json_real_value(j));
        if (!(d >= 0 && d <= kMax)) fail(kErrSizeKind);
        return static_cast<uint32_t>(d);
    }
    if (json_is_string(j)) {
        const char *text = json_string_value(j);
        const char *end = text + json_string_length(j);
        while (text < end && (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r')) ++text;
        if (text < end && *text == '+') ++text;
        int64_t n = 0;
        const auto r = std::from_chars(text, end, n);
        if (r.ec == std::errc::result_out_of_range) fail(kErrSizeKind);
        if (r.ec != std::errc{}) return 0;  // no digits: nothing
        if (n < 0 || n > static_cast<int64_t>(kMax)) fail(kErrSizeKind);
        return static_cast<uint32_t>(n);
    }
    fail(kErrSizeKind);
}

void load_dimensions(JstatState &s, json_t *dimension, json_t *ids, json_t *sizes, const json_t *metric_id) {
    const size_t n = json_array_size(ids);
    s.dimensions.resize(n);
    for (size_t i = 0; i < n; ++i) {
        JstatDimension &d = s.dimensions[i];
        d.id = json_array_get(ids, i);
        if (!json_is_string(d.id)) fail(kErrIdKind);
        const json_t *size = json_array_get(sizes, i);
        if (size == nullptr) fail(kErrNoSize);
        d.size = read_size(size);
        d.description = json_object_get(dimension, json_string_value(d.id));
        d.metric = metric_id != nullptr && json_equal(d.id, metric_id);
    }
}

uint32_t text_length_of(const json_t *j) {
    return static_cast<uint32_t>(std::min<size_t>(json_string_length(j), std::numeric_limits<uint32_t>::max()));
}

// The categories of one dimension from its `category` object.
void load_categories(Environment *env, JstatState &s, JstatDimension &d) {
    if (d.description == nullptr) fail(kErrNoCategory);
    const json_t *category = json_object_get(d.description, "category");
    if (category == nullptr) fail(kErrNoCategory);
    if (!json_is_object(category)) fail(kErrCategoryKind);
    json_t *index = json_object_get(category, "index");
    json_t *labels = json_object_get(category, "label");
    const uint32_t n = d.size;
    if (index == nullptr && n != 1) fail(kErrNoIndex);
    if (labels != nullptr && !json_is_object(labels)) fail(kErrLabelKind);
    d.labelled = labels != nullptr;

    // Every category needs an entry of its own, so the size is bounded by the document before the
    // table is made.
    if (index != nullptr) {
        const size_t entries = json_is_object(index) ? json_object_size(index)
                               : json_is_array(index) ? json_array_size(index)
                                                      : 0;
        if (entries < n) fail(kErrFewIndexEntries);
    }
    if (labels != nullptr && json_object_size(labels) < n) fail(kErrFewLabels);
    d.categories.assign(n, JstatCategory{});

    uint32_t labels_found = 0;
    // Gives the category at `position` its key and, with labels, the key's label.
    auto place = [&](uint32_t position, const char *key, size_t key_length) {
        JstatCategory &c = d.categories[position];
        if (labels != nullptr) {
            const json_t *label = json_object_getn(labels, key, key_length);
            if (!json_is_string(label)) return;
            c.label = json_string_value(label);
            c.label_length = text_length_of(label);
            ++labels_found;
        }
        c.key = key;
        c.key_length = static_cast<uint32_t>(std::min<size_t>(key_length, std::numeric_limits<uint32_t>::max()));
    };

    if (index == nullptr) {
        void *it = json_object_iter(labels);
        if (it != nullptr) {
            const json_t *label = json_object_iter_value(it);
            if (json_is_string(label)) {
                JstatCategory &c = d.categories[0];
                c.key = json_object_iter_key(it);
                c.key_length = static_cast<uint32_t>(std::strlen(c.key));
                c.label = json_string_value(label);
                c.label_length = text_length_of(label);
                ++labels_found;
            }
        }
    } else if (json_is_object(index)) {
        for (void *it = json_object_iter(index); it != nullptr; it = json_object_iter_next(index, it)) {
            const json_t *value = json_object_iter_value(it);
            if (value == nullptr) fail(kErrIndexMember);
            if (!json_is_number(value)) fail(kErrIndexPosition);
            const double position = std::trunc(json_number_value(value));
            if (!(position >= 0 && position < n)) fail(kErrIndexPosition);
            const char *key = json_object_iter_key(it);
            place(static_cast<uint32_t>(position), key, std::strlen(key));
        }
    } else if (json_is_array(index)) {
        const size_t entries = json_array_size(index);
        for (size_t i = 0; i < entries; ++i) {
            if (i >= n) fail(kErrIndexArrayLong);
            const json_t *key = json_array_get(index, i);
            if (json_is_string(key)) place(static_cast<uint32_t>(i), json_string_value(key), json_string_length(key));
        }
    }
    if (labels != nullptr && labels_found < n) fail(kErrFewLabels);

    d.longest = 0;
    for (JstatCategory &c : d.categories) {
        if (c.key == nullptr || c.key_length == 0) fail(kErrCategoryKey);
        if (c.label != nullptr) c.label_length = bounded_length(env, s, c.label, c.label_length);
        c.key_length = bounded_length(env, s, c.key, c.key_length);
        d.longest = std::max(d.longest, c.label != nullptr ? c.label_length : c.key_length);
    }
}

// Cells between consecutive categories, counted in records (the metric dimension spreads over
// columns and so takes no records). The value count must be the product of the sizes.
void lay_out_cube(JstatState &s) {
    uint64_t product = 1;
    bool empty = false;
    for (const JstatDimension &d : s.dimensions) {
        if (d.size == 0) empty = true;
        else if (!empty && __builtin_mul_overflow(product, uint64_t{d.size}, &product)) fail(kErrCellCount);
    }
    if (empty) product = 0;
    if (s.sparse) {
        // Every listed cell lies in the cube, which is no larger than a listed one may be.
        if (product > std::numeric_limits<uint32_t>::max()) fail(kErrCellCount);
        if (!s.cells.empty() && s.cells.back().position >= product) fail(kErrCellCount);
        s.value_count = static_cast<uint32_t>(product);
    }
    if (product != s.value_count) fail(kErrCellCount);
    if (!s.has_metric) s.record_count = s.value_count;
    else s.record_count = s.metric_size > 0 ? s.value_count / s.metric_size : 0;
    if (product == 0) return;  // strides unused: there are no records
    uint64_t m = 1;
    for (size_t i = s.dimensions.size(); i-- > 0;) {
        JstatDimension &d = s.dimensions[i];
        d.stride = m;
        if (d.metric) s.metric_stride = m;
        else m *= d.size;
    }
}

char *copy_text(Environment *env, const char *text, size_t length) { return mem_strndup(env, text, length); }

void set_label(Environment *env, Variable *v, const char *text, uint32_t length) {
    if (text == nullptr || length == 0) return;
    v->label = copy_text(env, text, length);
    v->label_length = length;
}

void set_value_type(const JstatState &s, Variable *v) {
    if (s.string_values) {
        v->type = kTypeString;
        v->input_width = s.string_width;
        v->print_width = static_cast<int32_t>(s.string_width);
    } else {
        v->type = kTypeDouble;
        v->print_width = 8;
    }
    v->decimals = kDecimalsNone;
}

std::string ascii_lower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Names stay unique (without regard to ASCII case): a later equal name gets the first free
// number of its base. The sets keep this linear however many names a hostile file repeats.
void make_names_unique(Environment *env, JstatState &s) {
    std::unordered_set<std::string> taken;
    std::unordered_map<std::string, uint64_t> next_number;
    for (JstatVar &jv : s.vars) {
        Variable *v = jv.variable;
        const std::string name(v->name, v->name_length);
        std::string lower = ascii_lower(name);
        if (taken.insert(lower).second) continue;
        uint64_t &k = next_number[lower];
        std::string candidate;
        do {
            const std::string suffix = std::to_string(++k);
            const uint32_t keep = utf8_prefix(name.data(), static_cast<uint32_t>(name.size()),
                                              kVarNameMax - static_cast<uint32_t>(suffix.size()));
            candidate = name.substr(0, keep) + suffix;
        } while (!taken.insert(ascii_lower(candidate)).second);
        send_message(env, kMsgInfo, "Info:\t Variable name [%s] is already used, it is changed to [%s].", name.c_str(),
                     candidate.c_str());
        var_set_name(env, v, candidate.data(), candidate.size());
    }
}

void make_variables(Environment *env, JstatState &s) {
    size_t count = 0;
    for (const JstatDimension &d : s.dimensions) count += d.metric ? d.size : 1;
    if (!s.has_metric) ++count;  // the value variable
    if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max())) fail(kErrCellCount);
    var_list_alloc(env, static_cast<int32_t>(count));
    s.vars.resize(count);
    Variable *v = env->transfer.variables;
    size_t at = 0;
    auto next = [&](VarKind kind, uint32_t dimension, uint32_t category) -> Variable * {
        JstatVar &jv = s.vars[at++];
        jv.variable = v;
        jv.kind = kind;
        jv.dimension = dimension;
        jv.category = category;
        Variable *made = v;
        made->selected = 1;
        v = v->next;
        return made;
    };
    for (uint32_t i = 0; i < s.dimensions.size(); ++i) {
        const JstatDimension &d = s.dimensions[i];
        if (d.metric) {
            for (uint32_t k = 0; k < d.size; ++k) {
                const JstatCategory &c = d.categories[k];
                Variable *mv = next(VarKind::metric, i, k);
                var_set_name(env, mv, c.key, strnlen(c.key, c.key_length));
                set_value_type(s, mv);
                if (c.label != nullptr) set_label(env, mv, c.label, c.label_length);
                else set_label(env, mv, c.key, c.key_length);
            }
            continue;
        }
        Variable *dv = next(VarKind::dimension, i, 0);
        const char *id = json_string_value(d.id);
        var_set_name(env, dv, id, strnlen(id, json_string_length(d.id)));
        dv->type = kTypeString;
        dv->input_width = std::max<uint32_t>(d.longest, 1);
        dv->print_width = static_cast<int32_t>(dv->input_width);
        dv->decimals = kDecimalsNone;
        const json_t *label = json_object_get(d.description, "label");
        if (json_is_string(label)) {
            const char *text = json_string_value(label);
            set_label(env, dv, text, bounded_length(env, s, text, json_string_length(label)));
        }
    }
    if (!s.has_metric) {
        Variable *value = next(VarKind::value, 0, 0);
        var_set_name(env, value, "value");
        set_value_type(s, value);
    }
    make_names_unique(env, s);
}

void read_dictionary(Environment *env, JstatState &s) {
    s.document.reset(parse_document(env));
    json_t *top = s.document.get();
    s.version = read_version(top);
    json_t *dataset = choose_dataset(env, s, top);
    read_values(env, s, dataset);
    json_t *dimension = json_object_get(dataset, "dimension");
    if (dimension == nullptr) fail(kErrNoDimension);
    read_file_label(env, dataset);

    json_t *holder = s.version >= 2.0 ? dataset : dimension;
    json_t *ids = json_object_get(holder, "id");
    if (!json_is_array(ids)) fail(kErrNoIdArray);
    if (json_array_size(ids) == 0) fail(kErrIdEmpty);
    json_t *sizes = json_object_get(holder, "size");
    if (!json_is_array(sizes)) fail(kErrNoSizeArray);
    if (json_array_size(sizes) == 0) fail(kErrSizeEmpty);
    if (json_array_size(sizes) != json_array_size(ids)) fail(kErrSizeLength);

    const json_t *metric_id = nullptr;
    const json_t *metric = json_object_get(json_object_get(holder, "role"), "metric");
    if (json_is_array(metric)) {
        if (json_array_size(metric) != 1) fail(kErrMetricCount);
        metric_id = json_array_get(metric, 0);
        if (!json_is_string(metric_id)) fail(kErrMetricKind);
        if (json_string_length(metric_id) == 0) fail(kErrMetricEmpty);
    }
    load_dimensions(s, dimension, ids, sizes, metric_id);
    // The same id twice: only its first entry spreads over columns.
    for (JstatDimension &d : s.dimensions)
        if (d.metric) {
            if (s.has_metric) d.metric = false;
            else s.metric_size = d.size;
            s.has_metric = true;
        }
    if (metric_id != nullptr && !s.has_metric) fail(kErrMetricUnknown);
    lay_out_cube(s);
    for (JstatDimension &d : s.dimensions) load_categories(env, s, d);
    make_variables(env, s);
}

// ---- Records ------------------------------------------------------------------------------

void put_text(Environment *env, Variable *v, unsigned char *slot, const char *text, uint32_t length) {
    const uint32_t room = record_string_room(env, v);
    if (room == 0) return;
    const uint32_t n = utf8_prefix(text, length, room - 1);
    std::memcpy(slot, text, n);
    slot[n] = '\0';
}

// The cell at a position: null beyond the cube; for the sparse form, *absent when it is not listed.
const json_t *cell_at(const JstatState &s, uint64_t cell, bool *absent) {
    *absent = false;
    if (cell >= s.value_count) return nullptr;
    if (!s.sparse) return json_array_get(s.values, static_cast<size_t>(cell));
    const auto found = std::lower_bound(s.cells.begin(), s.cells.end(), cell,
                                        [](const SparseCell &c, uint64_t position) { return c.position < position; });
    if (found != s.cells.end() && found->position == cell) return found->value;
    *absent = true;
    return nullptr;
}

// One cell into a value variable's slot; 0, or the code of a cell the variable cannot take.
int32_t put_cell(Environment *env, const JstatState &s, Variable *v, unsigned char *slot, uint64_t cell,
                 int32_t beyond_code) {
    bool absent = false;
    const json_t *j = cell_at(s, cell, &absent);
    if (s.string_values) {
        if (json_is_string(j) && json_string_length(j) > 0) {
            put_text(env, v, slot, json_string_value(j), text_length_of(j));
            v->missing_now = kMissingNone;
        } else {
            put_text(env, v, slot, "", 0);
            v->missing_now = kMissingSystem;
        }
        return 0;
    }
    if (j == nullptr && !absent) return beyond_code;
    if (absent || json_is_null(j)) {
        v->missing_now = kMissingSystem;
        return 0;
    }
    if (!json_is_number(j)) return kErrCellKind;
    const double x = json_number_value(j);
    std::memcpy(slot, &x, sizeof x);
    v->missing_now = kMissingNone;
    return 0;
}

}  // namespace

int32_t jstat_read_dict(Environment *env) {
    JstatState &s = make_state<JstatState>(env->transfer.input_state);
    try {
        read_dictionary(env, s);
    } catch (const Failure &f) {
        jstat_close_input(env);
        report_module_error(env, kModuleErrorInput, f.code, kModuleErrorDictionary, 0);
        return -1;
    }
    return 0;
}

int32_t jstat_read_record(Environment *env) {
    JstatState *s = state_of(env);
    if (s == nullptr) return kErrNoReader;
    if (s->record_index >= s->record_count) {
        s->record_index = 0;
        return -1;
    }
    const uint64_t r = s->record_index++;
    unsigned char *record = env->transfer.record_buffer;
    if (record == nullptr) return 0;
    int32_t code = 0;
    for (const JstatVar &jv : s->vars) {
        Variable *v = jv.variable;
        if (!v->selected) continue;
        unsigned char *slot = record + v->offset;
        switch (jv.kind) {
            case VarKind::dimension: {
                const JstatDimension &d = s->dimensions[jv.dimension];
                const JstatCategory &c = d.categories[static_cast<size_t>((r / d.stride) % d.size)];
                if (c.label != nullptr) put_text(env, v, slot, c.label, c.label_length);
                else put_text(env, v, slot, c.key, c.key_length);
                v->missing_now = kMissingNone;
                break;
            }
            case VarKind::metric: {
                // Row-major cells: the block of the outer dimensions, the category, the inner cell.
                const uint64_t inner = s->metric_stride;
                const uint64_t cell = (r / inner) * inner * s->metric_size + jv.category * inner + r % inner;
                code = put_cell(env, *s, v, slot, cell, kErrMetricCell);
                break;
            }
            case VarKind::value: code = put_cell(env, *s, v, slot, r, kErrCellKind); break;
        }
        if (code != 0) {
            report_module_error(env, kModuleErrorInput, code, kModuleErrorData, 0);
            return -2;
        }
    }
    return 0;
}

int32_t jstat_close_input(Environment *env) {
    env->transfer.input_state.reset();
    return 0;
}

}  // namespace kr
