// The subsystem data of MAT-files that hold class-system objects (tables, categorical, datetime
// and string arrays). Top-level object variables are references (an object number); the
// objects' properties live in one unnamed uint8 array, itself a small MAT stream: a 1 x 1 struct
// whose field is an opaque FileWrapper__ object holding a cell array. Cell 0 is the metadata:
//
//   0   version (2 in MATLAB 2010, 4 today), N names
//   8   region offsets: 1 class table, 2 property blocks (first kind), 3 object table,
//       4 property blocks (second kind), 5 ...; version 2 has six words and eight zero bytes,
//       version 4 eight words; the last word is the metadata's length. Files written with the
//       version word 0x0101 keep the version-2 form.
//   40  N NUL-terminated names
//
// Property blocks are a count and that many (name, type, value) triples, padded with zero bytes
// to a multiple of 8. A block of count 0 (an object without properties) is its count word and
// four pad bytes, and it takes a number like any other. A value v of type 1 names cell v + 2 of
// the cell array. The property cells follow cell 0's element one after another.
//
// The cell array's last cell holds the classes' default values: an (classes + 1) x 1 cell whose
// cell k is a 1 x 1 struct (1 x 0 for a class without defaults) with one field per property of
// class k. MATLAB stores only the properties that differ from these, so an empty categorical or
// an empty table comes with no properties at all, and a duration of 0 without its "millis".
#include <algorithm>
#include <cstring>

#include "core/environment.h"
#include "formats/matlab_r/mat_container.h"

namespace kr::mat {

namespace {

bool zeros(const View &v, size_t pos, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (v.data[pos + i] != 0) return false;
    return true;
}

int slot_of(const std::string &name) {
    static const struct {
        const char *name;
        int slot;
    } kSlots[] = {{"nobs", kMcosNobs},       {"nvars", kMcosNvars},     {"varnames", kMcosVarnames},
                  {"obsnames", kMcosObsnames}, {"data", kMcosData},       {"props", kMcosProps},
                  {"rownames", kMcosRownames}, {"tz", kMcosTz},           {"nrows", kMcosNrows},
                  {"ndims", kMcosNdims},     {"any", kMcosAny},         {"datetime", kMcosAny},
                  {"string", kMcosAny},      {"categoryNames", kMcosCategoryNames}, {"codes", kMcosCodes},
                  {"fmt", kMcosFmt}};
    for (const auto &k : kSlots)
        if (name == k.name) return k.slot;
    return -1;
}

// The metadata, offsets relative to its start.
struct Meta {
    View v;
    size_t base = 0;
    size_t length = 0;
    uint32_t u32(size_t at) const { return v.u32(base + at); }
    bool zeros_at(size_t at, size_t n) const { return zeros(v, base + at, n); }
};

// Property blocks from `from` (after the region's 8 zero bytes) to `to`.
int32_t read_blocks(MatlabInputState &s, const Meta &m, size_t from, size_t to, bool second,
                    std::vector<McosPropertyBlock> &blocks, int32_t type_code, int32_t bounds_code) {
    size_t p = from;
    size_t owners = 0;
    while (p < to) {
        if (to - p < 4) return bounds_code;
        const uint32_t n = m.u32(p);
        p += 4;
        if (n > (to - p) / 12) return bounds_code;
        McosPropertyBlock block;
        for (uint32_t i = 0; i < n; ++i, p += 12) {
            McosProperty prop{m.u32(p), m.u32(p + 4), m.u32(p + 8)};
            if (prop.name == 0 || prop.name > s.names.size()) return bounds_code;
            if (prop.type != 1) return type_code;
            s.cell_count = std::max<uint32_t>(s.cell_count, prop.value >= 0xFFFFFFFDu ? 0xFFFFFFFFu : prop.value + 2);
            block.properties.push_back(prop);
        }
        // The pad word after a block of an even count; a writer that packs its blocks puts the
        // next block's count there instead, never 0.
        if ((p - from) % 8 != 0 && to - p >= 4 && m.u32(p) == 0) p += 4;
        if (second && n != 0) {
            block.owner = owners < s.objects_in_file.size() ? s.members[s.objects_in_file[owners]].name : "not defined";
            ++owners;
        }
        blocks.push_back(std::move(block));
    }
    return 0;
}

int32_t read_metadata(Environment *env, MatlabInputState &s, const Meta &m) {
    (void)env;
    if (m.length < 40) return 560;
    // The version word's upper half is zero (bytes 2 and 3 of a little-endian file).
    const uint32_t version = m.u32(0);
    if ((version >> 16) != 0) return 559;
    const uint32_t n_names = m.u32(4);
    uint32_t off[9] = {};
    // Six offsets and eight zero bytes (version 2, and the dataset files some writers make with
    // the version word 0x0101), or eight offsets (version 4): offsets are never zero.
    const int count = m.zeros_at(32, 8) ? 6 : 8;
    if (count == 8 && version < 4) return 560;
    for (int i = 1; i <= count; ++i) off[i] = m.u32(4 + 4 * static_cast<size_t>(i));
    const size_t end = off[count];
    // Offsets never decrease and stay within the metadata.
    if (off[1] < 40 || end > m.length) return 560;
    for (int i = 2; i <= count; ++i)
        if (off[i] < off[i - 1]) return 560;
    s.subsystem_version = static_cast<int32_t>(version);

    // Names, each whole up to its NUL.
    size_t p = 40;
    for (uint32_t i = 0; i < n_names; ++i) {
        const uint8_t *from = m.v.data + m.base + p;
        const uint8_t *stop = m.v.data + m.base + off[1];
        const uint8_t *nul = std::find(from, stop, 0);
        if (nul == stop) return 564;
        s.names.emplace_back(reinterpret_cast<const char *>(from), static_cast<size_t>(nul - from));
        p += static_cast<size_t>(nul - from) + 1;
    }

    // Region 1: classes.
    if (off[2] - off[1] < 16) return 565;
    if (!m.zeros_at(off[1], 16)) return 566;
    for (p = off[1] + 16; p < off[2]; p += 16) {
        if (off[2] - p < 16) return 567;
        McosClass c;
        c.package = m.u32(p);
        c.name = m.u32(p + 4);
        if (!m.zeros_at(p + 8, 8)) return 568;
        if (c.package > s.names.size() || c.name == 0 || c.name > s.names.size()) return 568;
        s.classes.push_back(c);
    }
    if (s.classes.empty()) return 567;

    // Region 2.
    if (off[3] == off[4]) return 567;
    // An empty region (the dataset files some writers make) has not even its zero bytes.
    if (off[3] != off[2]) {
        if (off[3] - off[2] < 8 || !m.zeros_at(off[2], 8)) return 224;
        if (int32_t rc = read_blocks(s, m, off[2] + 8, off[3], false, s.blocks2, 226, 570); rc != 0) return rc;
    }

    // Region 3: objects.
    if (off[4] - off[3] < 24) return 571;
    if (!m.zeros_at(off[3], 24)) return 572;
    for (p = off[3] + 24; p < off[4]; p += 24) {
        if (off[4] - p < 24) return 576;
        McosObject o;
        o.class_number = m.u32(p);
        if (!m.zeros_at(p + 4, 8)) return 574;
        o.block2 = m.u32(p + 12);
        o.block4 = m.u32(p + 16);
        o.dependency = m.u32(p + 20);
        if (o.class_number == 0 || o.class_number > s.classes.size()) return 576;
        s.objects.push_back(o);
    }
    if (s.objects.empty()) return 227;

    // Region 4.
    if (off[5] - off[4] < 8 || !m.zeros_at(off[4], 8)) return 229;
    if (int32_t rc = read_blocks(s, m, off[4] + 8, off[5], true, s.blocks4, 581, 584); rc != 0) return rc;

    // Each object's properties: its region-2 block, else its region-4 block (or none).
    for (McosObject &o : s.objects) {
        if (o.block2 != 0) {
            if (s.blocks2.empty()) return 588;
            if (o.block2 > s.blocks2.size()) return 587;
            o.block = &s.blocks2[o.block2 - 1];
        } else if (o.block4 != 0) {
            if (s.blocks4.empty()) return 589;
            if (o.block4 > s.blocks4.size()) return 590;
            o.block = &s.blocks4[o.block4 - 1];
        }
    }
    return 0;
}

// A value cell: the array whose tag is at `start`.
McosCell cell_of(const ArrayHeader &h, size_t start) {
    McosCell c;
    c.rows = h.rows;
    c.columns = h.columns;
    c.elements = h.elements;
    c.array_class = h.array_class;
    c.flags = h.flags;
    c.name = h.name;
    c.start = start;
    c.data = h.data;
    c.end = h.end;
    return c;
}

// The class defaults in the cell array's last cell (its tag at `at`, inside `end`). A file
// without them, or with a cell of another shape, has none: its objects keep what they store.
void read_class_defaults(Environment *env, MatlabInputState &s, const View &v, size_t at, size_t end) {
    ArrayHeader all;
    if (read_array_header(env, s, v, at, end, all, 592, 592) != 0 || all.array_class != mxCELL) return;
    if (all.elements != static_cast<int64_t>(s.classes.size()) + 1) return;
    size_t p = all.data;
    for (size_t k = 0; k <= s.classes.size(); ++k) {
        Tag element;
        ArrayHeader st;
        if (!read_tag(v, p, all.end, element) || element.type != miMATRIX) return;
        if (read_array_header(env, s, v, p, all.end, st, 592, 592) != 0) return;
        p = element.next;
        if (k == 0 || st.array_class != mxSTRUCT || st.elements != 1) continue;
        // A struct: the field name length, the names in slots of that length, then one array
        // element per field.
        Tag length, names;
        if (!read_tag(v, st.data, st.end, length) || length.type != miINT32 || length.count != 4) return;
        const uint32_t slot = v.u32(length.data);
        if (slot == 0 || !read_tag(v, length.next, st.end, names) || names.type != miINT8 || names.count % slot != 0)
            return;
        size_t q = names.next;
        for (uint32_t i = 0; i < names.count / slot; ++i) {
            Tag field;
            ArrayHeader h;
            if (!read_tag(v, q, st.end, field) || field.type != miMATRIX) return;
            if (read_array_header(env, s, v, q, st.end, h, 592, 592) != 0) return;
            const char *text = reinterpret_cast<const char *>(v.data + names.data + size_t{i} * slot);
            const std::string name(text, strnlen(text, slot));
            const auto known = std::find(s.names.begin(), s.names.end(), name);
            if (known != s.names.end()) {
                s.cells.push_back(cell_of(h, q));
                // Cell list index i holds value i - 1.
                const auto value = static_cast<uint32_t>(s.cells.size() - 2);
                s.classes[k - 1].defaults.push_back(
                    McosProperty{static_cast<uint32_t>(known - s.names.begin()) + 1, 1, value});
            }
            q = field.next;
        }
    }
}

void clear_tables(MatlabInputState &s) {
    s.names.clear();
    s.classes.clear();
    s.blocks2.clear();
    s.blocks4.clear();
    s.objects.clear();
    s.cells.clear();
    s.cell_count = 0;
}

}  // namespace

int32_t read_mcos_objects(Environment *env, MatlabInputState &s, const MatBuffer &buffer) {
    clear_tables(s);
    const View v = view_of(s, *buffer);
    ArrayHeader outer;
    if (int32_t rc = read_array_header(env, s, v, 0, v.size, outer, 541, 542); rc != 0) return rc;
    Tag bytes;
    if (!read_tag(v, outer.data, outer.end, bytes) || bytes.type != miUINT8 || bytes.count < 8) return 542;
    const size_t limit = bytes.end();

    // The nested stream: 8 bytes of version and byte order, then a 1 x 1 struct.
    ArrayHeader st;
    if (int32_t rc = read_array_header(env, s, v, bytes.data + 8, limit, st, 543, 544); rc != 0) return rc;
    Tag length_tag, names_tag, value;
    if (!read_tag(v, st.data, st.end, length_tag) || !read_tag(v, length_tag.next, st.end, names_tag)) return 545;
    if (!read_tag(v, names_tag.next, st.end, value) || value.type != miMATRIX) return 546;
    Tag flags;
    if (!read_tag(v, value.data, value.end(), flags) || flags.type != miUINT32) return 547;
    if (flags.count != 8) return 548;
    if (v.u32(flags.data) != mxOPAQUE) return 549;
    if (v.u32(flags.data + 4) != 0) return 550;
    size_t at = flags.next;
    std::string text;
    for (int32_t failure : {551, 552, 553}) {
        Tag t;
        if (!read_tag(v, at, value.end(), t) || decode_text(env, s, t.type, v.data + t.data, t.count, text) != 0)
            return failure;
        at = t.next;
    }
    ArrayHeader cells;
    if (int32_t rc = read_array_header(env, s, v, at, value.end(), cells, 554, 555); rc != 0) return rc;
    if (cells.array_class != mxCELL) return 554;
    ArrayHeader cell0;
    if (int32_t rc = read_array_header(env, s, v, cells.data, cells.end, cell0, 556, 557); rc != 0) return rc;
    Tag meta;
    if (!read_tag(v, cell0.data, cell0.end, meta) || meta.type != miUINT8) return 558;
    if (int32_t rc = read_metadata(env, s, Meta{v, meta.data, meta.count}); rc != 0) return rc;

    // The property cells, right after cell 0's element.
    Tag cell0_tag;
    read_tag(v, cells.data, cells.end, cell0_tag);
    if (cells.elements < 1 || static_cast<uint64_t>(s.cell_count) > static_cast<uint64_t>(cells.elements - 1))
        return 594;
    size_t p = cell0_tag.next;
    for (uint32_t i = 0; i < s.cell_count; ++i) {
        Tag t;
        if (!read_tag(v, p, cells.end, t) || t.type != miMATRIX) return 592;
        ArrayHeader h;
        if (int32_t rc = read_array_header(env, s, v, p, cells.end, h, 592, 593); rc != 0) return rc;
        s.cells.push_back(cell_of(h, p));
        p = t.next;
    }
    // The cells after the property cells, up to the last one: the class defaults.
    for (int64_t i = 1 + s.cell_count; i < cells.elements; ++i) {
        Tag t;
        if (!read_tag(v, p, cells.end, t) || t.type != miMATRIX) break;
        if (i + 1 == cells.elements) read_class_defaults(env, s, v, p, cells.end);
        p = t.next;
    }

    // A record for every object member met so far.
    s.records.clear();
    for (size_t index : s.objects_in_file) {
        MatlabObjectEntry &e = s.members[index];
        if (e.object_number == 0 || e.object_number > s.objects.size()) return 597;
        McosObject &o = s.objects[e.object_number - 1];
        o.used = true;
        McosPropertyRecord r;
        r.member = e.name;
        r.class_name = e.class_name;
        r.object = e.object_number;
        r.slots.fill(kMcosNone);
        if (o.block != nullptr)
            for (const McosProperty &prop : o.block->properties) {
                const int slot = slot_of(s.names[prop.name - 1]);
                if (slot >= 0) r.slots[static_cast<size_t>(slot)] = prop.value;
            }
        // What the object does not store has its class's default.
        for (const McosProperty &prop : s.classes[o.class_number - 1].defaults) {
            const int slot = slot_of(s.names[prop.name - 1]);
            if (slot >= 0 && r.slots[static_cast<size_t>(slot)] == kMcosNone) r.slots[static_cast<size_t>(slot)] = prop.value;
        }
        e.record = static_cast<int32_t>(s.records.size());
        s.records.push_back(std::move(r));
        e.buffer = buffer;
    }
    s.subsystem = buffer;
    return 0;
}

}  // namespace kr::mat
