// Reading MAT-files (format 29): the open, which tells Level 5 from Level 4, inflates compressed
// elements and lists the top-level arrays and class objects as members; the member choice; and
// the class-system (MCOS) subsystem data that holds the objects' properties.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/module_state.h"
#include "formats/matlab_r/mat_layout.h"

namespace kr {

struct Environment;
struct LabelNode;

using MatBuffer = std::shared_ptr<const std::vector<uint8_t>>;

// Property names an object's record keeps, one slot each; kMcosNone in a slot means the object
// has no such property.
enum McosSlot : int {
    kMcosNobs,
    kMcosNvars,
    kMcosVarnames,
    kMcosObsnames,
    kMcosData,
    kMcosProps,
    kMcosRownames,
    kMcosTz,
    kMcosNrows,
    kMcosNdims,
    kMcosAny,  // "any", "datetime" and "string": the element data
    kMcosCategoryNames,
    kMcosCodes,
    kMcosFmt,
    kMcosSlotCount
};
constexpr uint32_t kMcosNone = 0xFFFFFFFFu;

struct McosProperty {
    uint32_t name = 0;  // into the names, from 1
    uint32_t type = 0;
    uint32_t value = 0;
};

struct McosPropertyBlock {
    std::vector<McosProperty> properties;
    std::string owner;  // region 4: the object member the block was written for
};

struct McosClass {
    uint32_t package = 0;  // name number, 0 none
    uint32_t name = 0;
    // The values MATLAB gives a property an object of the class does not store (an object
    // holding only defaults is written without properties): values of cells past the property
    // cells, by name number.
    std::vector<McosProperty> defaults;
};

struct McosObject {
    uint32_t class_number = 0;
    uint32_t block2 = 0;
    uint32_t block4 = 0;
    uint32_t dependency = 0;
    bool used = false;
    const McosPropertyBlock *block = nullptr;  // null: no properties
};

// One property-value cell of the FileWrapper__ cell array (list index 0 is cell 1).
struct McosCell {
    int32_t rows = 0, columns = 0;  // -1 when not two-dimensional
    int64_t elements = 0;           // product of all the dimensions
    uint32_t array_class = 0;
    uint32_t flags = 0;
    std::string name;
    size_t start = 0;  // the element's tag in the subsystem buffer
    size_t data = 0;   // first subelement after the name
    size_t end = 0;    // end of the element's data
};

struct McosPropertyRecord {
    std::string member;
    std::string class_name;
    uint32_t object = 0;
    std::array<uint32_t, kMcosSlotCount> slots{};
};

// One member: a top-level array or object.
struct MatlabObjectEntry {
    std::string name;
    int32_t rows = -1, columns = -1;
    uint32_t array_class = 0;
    bool complex = false;
    bool logical = false;
    size_t data = 0;  // first subelement after the name, in `buffer`
    size_t end = 0;   // end of the array's data in `buffer`
    uint32_t object_number = 0, class_number = 0;  // opaque members
    std::string class_name;                        // "matrix" for arrays
    int32_t record = -1;                           // index into the property records
    MatBuffer buffer;  // the element's bytes from its tag; for objects the subsystem data once read
};

struct MatlabInputState : ModuleState {
    int32_t swap = 0;  // 1: big-endian file
    bool compressed_file = false;
    bool level4 = false;
    int64_t file_size = 0;
    std::vector<MatlabObjectEntry> members;
    std::vector<size_t> objects_in_file;  // indexes of the opaque members, in file order
    int32_t selected = 0;
    int64_t rows = 0;

    // Class-system tables.
    std::vector<std::string> names;
    std::vector<McosClass> classes;
    std::vector<McosPropertyBlock> blocks2, blocks4;
    std::vector<McosObject> objects;
    std::vector<McosCell> cells;
    uint32_t cell_count = 0;
    std::vector<McosPropertyRecord> records;
    MatBuffer subsystem;
    int32_t subsystem_version = 0;
    int32_t subsystem_error = 0;  // the last subsystem parse's code, 0 when it succeeded
    bool subsystem_seen = false;

    bool code_set_utf8 = false;  // the input code set needs no conversion
    bool code_set_known = false;
    std::vector<char> text_room;  // conversions of texts in the input code set
    // The last text decoded ended at a character 0 with more characters behind it, which the
    // library's zero-terminated texts cannot hold: the readers report it.
    bool text_cut_at_zero = false;

    // The dictionary step's nesting of the Level 4 / Level 5 entries.
    int32_t nesting = 0;
    // The file label and the first dataset attribute the last member's dictionary gave.
    const char *member_label = nullptr;
    const LabelNode *member_attributes = nullptr;

    // Reader-specific state of the dictionary and records (set by the dictionary step).
    std::unique_ptr<ModuleState> dictionary;
};

namespace mat {

// Module codes of the open and the subsystem data.
namespace code {
constexpr int32_t kNoState = 5;
constexpr int32_t kHdf5 = 100;
constexpr int32_t kTopLevelType = 103;
constexpr int32_t kFlags = 106;
constexpr int32_t kTextType = 51;
constexpr int32_t kEncoder = 52;
constexpr int32_t kBufferGrow = 34;
constexpr int32_t kCompressedRead = 35;
constexpr int32_t kInflateInit = 70;
constexpr int32_t kMemberCountNoState = 207;
constexpr int32_t kMemberNameNoState = 204;
constexpr int32_t kSetMemberNoState = 205;
constexpr int32_t kEmptyName = 690;
constexpr int32_t kMissingEntry = 691;
constexpr int32_t kNoName = 692;
constexpr int32_t kClassNoState = 251;
constexpr int32_t kDimsName = 601;
constexpr int32_t kTooShort = 309;
constexpr int32_t kTagRead = 311;
constexpr int32_t kElementRead = 310;
constexpr int32_t kElementAlloc = 249;
}  // namespace code

// The element bytes `buffer` hold, read in the state's byte order.
inline View view_of(const MatlabInputState &s, const std::vector<uint8_t> &buffer) {
    return View{buffer.data(), buffer.size(), s.swap};
}

// The header of one array element: flags, dimensions and name. `data` is the first subelement
// after the name, `end` the end of the array's data.
struct ArrayHeader {
    uint32_t array_class = 0;
    uint32_t flags = 0;
    uint32_t flags2 = 0;
    int32_t rows = -1, columns = -1;  // -1 when not two-dimensional
    int64_t elements = 0;             // product of the dimensions
    std::string name;
    size_t data = 0;
    size_t end = 0;
};

// Reads the header of the miMATRIX element whose tag is at pos (inside [.., limit)). 0, or the
// code given for a bad flags element (flags_code) or bad dimensions or name (dims_code). An
// element with byte count 0 (an empty cell) has class 0 and 0 x 0 dimensions.
int32_t read_array_header(Environment *env, MatlabInputState &s, const View &v, size_t pos, size_t limit,
                          ArrayHeader &out, int32_t flags_code, int32_t dims_code);

// Decodes a text element's data by its data type into UTF-8, ending at its first NUL unit.
// 0, or 51 for a type that is no text and 52 when no converter opens.
int32_t decode_text(Environment *env, MatlabInputState &s, uint32_t type, const uint8_t *bytes, size_t count,
                    std::string &out);

// Parses the subsystem data in `buffer` (the unnamed uint8 array, tag at 0) into the state's
// class-system tables and gives every opaque member so far its property record. 0 or a code of
// 541-599 and 221-234.
int32_t read_mcos_objects(Environment *env, MatlabInputState &s, const MatBuffer &buffer);

// The cell of a property value v (cell v + 2 of the FileWrapper__ array); null when not read.
inline const McosCell *mcos_cell(const MatlabInputState &s, uint32_t value) {
    const uint64_t index = static_cast<uint64_t>(value) + 1;
    return value != kMcosNone && index < s.cells.size() ? &s.cells[static_cast<size_t>(index)] : nullptr;
}

}  // namespace mat

MatlabInputState *mat_state(Environment *env);

// The open of format 29: 0, or a module code (the state is released then).
int32_t mat_open_input(Environment *env);
int32_t mat_member_count(Environment *env);
int32_t mat_get_member_name(Environment *env, int32_t index, char *buffer);
int32_t mat_set_member(Environment *env, const char *name);
// The class name of the member named in `buffer` (a text in, the class out; "object" for an
// unknown name) or, with an empty buffer and index -1, of the selected member. At most 128 bytes
// and a NUL are written.
int32_t mat_get_object_class(Environment *env, int32_t index, char *buffer);
int32_t mat_restore_position(Environment *env);
// The records' part of the restore: every selected variable starts again at its first value.
int32_t mat_restore_records(Environment *env, MatlabInputState &s);
int32_t mat_close_input(Environment *env);

}  // namespace kr
