/*
 * Carries SAS extended attributes between the environment and a companion dataset of eight
 * columns, one row per attribute value or per segment of a long one. For reading, read_table
 * checks and collects the rows by column number and joins the segments, then attach links the
 * result to the dataset and its variables. For writing, the attribute lists are walked twice: once
 * to find the longest value, which the first row must state, and once to put the rows through
 * put_row. Both directions work in a nested environment and rely on the column order of the Column
 * enum.
 */
#include "formats/sas_library/sas_ext_attrs.h"

#include <strings.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/name_template.h"
#include "core/option_slots.h"
#include "core/transfer.h"
#include "formats/sas_library/sas_format_import.h"
#include "formats/sas_library/sas_naming.h"
#include "platform/file_system.h"
#include "platform/number_text.h"
#include "platform/string_util.h"

namespace kr {

namespace {

// Column order of the companion.
enum Column { kAttrName, kColumnName, kCharValue, kNumValue, kSegLen, kFlags, kColNum, kSegNum, kColumnCount };
// Indexed by Column. Reading checks names and positions against this list and writing creates the
// columns from it, so a change affects both.
const char *const kColumnNames[kColumnCount] = {"ATTR_NAME", "COLUMN_NAME", "CHARVALUE", "NUMVALUE",
                                                "SEGLEN",    "FLAGS",       "COLNUM",    "SEGNUM"};

// Marks a row that holds its value complete. The bit is also set in kFlagsDataset and
// kFlagsVariable (0x9400000 and 0x5400000 both contain 0x400000), so rows written here are read
// back as whole values.
constexpr uint32_t kWholeValue = 0x400000;
constexpr uint32_t kFlagsLengthRow = 0x200000;
constexpr uint32_t kFlagsDataset = 0x9400000;
constexpr uint32_t kFlagsVariable = 0x5400000;
constexpr int32_t kSegmentMax = 4095;
// Upper bound of 1048576 bytes, for a single SEGLEN as well as for the longest value stated by the
// length row.
constexpr double kJoinMax = 1024.0 * 1024.0;
// Must agree with the width given to CHARVALUE when the output columns are created.
constexpr size_t kCharValueWidth = 256;

// Result codes of read_table and attach. They reach the user as the number after "Error code:" in
// the fatal message.
constexpr int32_t kNoColumnName = 74, kNoAttrName = 76, kNoSegNum = 77, kNoFlags = 78, kColumnsMissing = 82,
                  kNumericSegment = 84, kEmptySegment = 85, kNoFirstSegment = 86, kNoLengthValue = 87,
                  kLengthBelowOne = 90, kNameDiffers = 72;

// One part of a long value. length is SEGLEN and not text.size(), because the text has lost its
// trailing blanks.
struct Segment {
    std::string text;
    int64_t length = 0;
    bool numeric = false;
};

// Holds either a whole value from one row or, with segmented set, the parts of a long one. In the
// second case text is empty until read_table joins the parts at the end.
struct AttrRecord {
    std::string name, column_name, text;
    double number = 0;
    bool numeric = false;
    int64_t flags = 0, colnum = 0, segnum = 0, seglen = 0;
    bool segmented = false;
    std::map<int32_t, Segment> segments;
    int32_t highest = 0;
};

// The whole companion, collected before anything is attached. length_row and longest are checked
// only when any_segmented is set.
struct AttrTable {
    std::vector<std::vector<AttrRecord>> lists;  // by COLNUM: 0 the dataset, 1..n the variables
    bool length_row = false;
    double longest = 0;
    bool any_segmented = false;
};

// The first three columns use text and the other five use number, both indexed by Column. present
// is false for a missing value, a blank text or a number that is not finite.
struct Row {
    std::string text[3];
    bool present[kColumnCount] = {};
    double number[kColumnCount] = {};
};

// Reads the rows of the nested input into the table: 0 or a read code.
int32_t read_table(Environment *env, int h, AttrTable &table) {
    Environment *nested = env_lookup(h);
    const unsigned char *addr[kColumnCount] = {};
    uint32_t width[kColumnCount] = {};
    for (int i = 0; i < kColumnCount; ++i) {
        Variable *v = var_at(nested, i);
        const char *name = KR_GetVarName(h, i);
        void *value = nullptr;
        int cls = 0;
        KR_GetVarData(h, i, &value, &cls);
        // Relies on the enum order: the columns up to CHARVALUE are text and those after it are
        // numeric.
        const bool text = i <= kCharValue;
        if (v == nullptr || name == nullptr || strcasecmp(name, kColumnNames[i]) != 0 || value == nullptr ||
            (v->type == kTypeString) != text)
            return kColumnsMissing;
        addr[i] = static_cast<const unsigned char *>(value);
        width[i] = v->storage_width;
    }
    // Counts the variables of the outer environment, not the companion's columns, so the outer
    // dictionary has to be read before this runs.
    const int32_t n = env->transfer.variable_count;
    table.lists.assign(static_cast<size_t>(n) + 1, {});
    int rc;
    while ((rc = KR_ReadRecord(h)) >= 0) {
        Row r;
        for (int i = 0; i < kColumnCount; ++i) {
            const bool missing = KR_GetVarMissing(h, i) != 0;
            if (i <= kCharValue) {
                const void *end = std::memchr(addr[i], '\0', width[i]);
                const size_t len = end != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(end) - addr[i]) : width[i];
                r.text[i].assign(reinterpret_cast<const char *>(addr[i]), len);
                while (!r.text[i].empty() && r.text[i].back() == ' ') r.text[i].pop_back();
                // A text of blanks only counts as absent, so a blank ATTR_NAME or COLUMN_NAME is
                // treated like a missing one.
                r.present[i] = !missing && !r.text[i].empty();
            } else {
                std::memcpy(&r.number[i], addr[i], sizeof(double));
                r.present[i] = !missing && std::isfinite(r.number[i]);
            }
        }
        // A row with neither COLNUM nor ATTR_NAME belongs to no attribute. It is the length row
        // when SEGLEN and COLUMN_NAME are absent too; otherwise it is passed over without an
        // error.
        if (!r.present[kColNum] && !r.present[kAttrName]) {
            // The length row.
            if (!r.present[kSegLen] && !r.present[kColumnName]) {
                if (!r.present[kNumValue]) return kNoLengthValue;
                if (!r.present[kFlags]) return kNoFlags;
                if (!r.present[kSegNum]) return kNoSegNum;
                table.length_row = true;
                table.longest = r.number[kNumValue];
            }
            continue;
        }
        if (!r.present[kFlags]) return kNoFlags;
        if (!r.present[kSegNum]) return kNoSegNum;
        // COLNUM becomes an index into lists, so it has to be a whole number from 0 to n before
        // the cast. With 5 variables, 5 is accepted while 6 and 2.5 are refused.
        if (!r.present[kColNum] || r.number[kColNum] < 0 || r.number[kColNum] > n ||
            r.number[kColNum] != std::floor(r.number[kColNum]))
            return kAttrColumnOutside;
        if (r.number[kSegNum] < 1 || r.number[kSegNum] > kSegmentMax) return kAttrSegmentOutside;
        const int64_t colnum = static_cast<int64_t>(r.number[kColNum]);
        const int32_t segnum = static_cast<int32_t>(r.number[kSegNum]);
        const int64_t flags = static_cast<int64_t>(r.number[kFlags]);
        int64_t seglen = 0;
        if (r.present[kSegLen]) {
            if (r.number[kSegLen] < 0 || r.number[kSegLen] > kJoinMax) return kAttrJoinTooLong;
            seglen = static_cast<int64_t>(r.number[kSegLen]);
        }
        // Only dataset attributes, which have COLNUM 0, may leave COLUMN_NAME out.
        if (!r.present[kColumnName] && colnum != 0) return kNoColumnName;
        if (!r.present[kAttrName]) return kNoAttrName;
        std::vector<AttrRecord> &list = table.lists[static_cast<size_t>(colnum)];
        const bool numeric = r.present[kNumValue];
        // Both conditions are needed: a first row without the flag opens a segmented value, and
        // later segment numbers always go to the holder below.
        if (segnum == 1 && (flags & kWholeValue) != 0) {
            AttrRecord a;
            a.name = r.text[kAttrName];
            a.column_name = r.text[kColumnName];
            a.flags = flags, a.colnum = colnum, a.segnum = segnum, a.seglen = seglen;
            a.numeric = numeric;
            // A present NUMVALUE makes the attribute numeric, even if CHARVALUE also has text.
            if (numeric) a.number = r.number[kNumValue];
            else a.text = r.text[kCharValue];
            list.push_back(std::move(a));
            continue;
        }
        // One segment of a long value, kept by the column's record of that attribute.
        AttrRecord *holder = nullptr;
        // Segments are brought together by attribute name, with case respected, so they may arrive
        // in any order and mixed with other attributes of the column.
        for (AttrRecord &a : list)
            if (a.segmented && a.name == r.text[kAttrName]) holder = &a;
        if (holder == nullptr) {
            // Growing the list can move its records, so holder is looked up again for each row and
            // not kept between rows.
            list.emplace_back();
            holder = &list.back();
            holder->segmented = true;
            holder->name = r.text[kAttrName];
        }
        table.any_segmented = true;
        if (segnum > holder->highest) holder->highest = segnum;
        Segment s;
        s.numeric = numeric;
        s.length = seglen;
        s.text = r.text[kCharValue];
        // Column name and flags come from segment 1, whenever it arrives. A value that never gets
        // one is refused after the loop.
        if (segnum == 1) {
            holder->column_name = r.text[kColumnName];
            holder->flags = flags, holder->colnum = colnum;
        }
        // A repeated segment number replaces the earlier segment.
        holder->segments[segnum] = std::move(s);
    }
    // -1 is the normal end of the rows; any other negative code is a read failure and is passed
    // on.
    if (rc != -1) return rc;
    // Whole values need no stated length, so a companion without segments is accepted without a
    // length row.
    if (!table.any_segmented) return 0;
    if (!table.length_row) return kAttrNoLengthRow;
    if (table.longest < 1) return kLengthBelowOne;
    if (table.longest > kJoinMax) return kAttrLengthTooLarge;
    const size_t room = static_cast<size_t>(table.longest);
    for (auto &list : table.lists)
        for (AttrRecord &a : list) {
            if (!a.segmented) continue;
            if (a.segments.find(1) == a.segments.end()) return kNoFirstSegment;
            std::string joined;
            // Joins in number order up to the first gap: with segments 1, 2 and 4, the value is
            // made of 1 and 2.
            for (int32_t k = 1; k <= a.highest; ++k) {
                auto it = a.segments.find(k);
                if (it == a.segments.end()) break;
                const Segment &s = it->second;
                // An absent SEGLEN was stored as 0, so it ends here as well.
                if (s.length == 0) return kEmptySegment;
                if (s.numeric) return kNumericSegment;
                // The stated longest value is the limit for each joined value. With 300, segments
                // of 256 and 44 bytes just fit, while 256 and 45 are refused.
                if (joined.size() + static_cast<size_t>(s.length) > room) return kAttrJoinTooLong;
                // A segment's trailing blanks are part of the value: the row kept SEGLEN bytes.
                std::string piece = s.text.substr(0, static_cast<size_t>(s.length));
                // Puts back the blanks stripped when the row was read. With SEGLEN 256 and 250
                // bytes left, 6 blanks are added; without them the next segment would follow too
                // early.
                piece.resize(static_cast<size_t>(s.length), ' ');
                joined += piece;
            }
            a.text = std::move(joined);
            a.seglen = static_cast<int64_t>(a.text.size());
        }
    return 0;
}

// Returns the node made, and callers move on to its next field only when there is one. This keeps
// the attributes in file order.
LabelNode *link(Environment *env, LabelNode **at, const AttrRecord &a, int kind) {
    return a.numeric ? attr_link_number(env, at, a.name.c_str(), a.number, kind)
                     : attr_link_text(env, at, a.name.c_str(), a.text.c_str(), kind);
}

int32_t attach(Environment *env, AttrTable &table) {
    TransferState &t = env->transfer;
    if (!table.lists[0].empty()) {
        // New attributes go behind those already in the list, so nothing linked earlier is lost.
        LabelNode **at = &t.dataset_attributes;
        while (*at != nullptr) at = &(*at)->next;
        for (const AttrRecord &a : table.lists[0])
            if (LabelNode *node = link(env, at, a, kAttrDatasetKind)) at = &node->next;
        send_message(env, kMsgInfo, "%s%s:%d", "Info:\t", "Reading SAS extended attributes assigned to the table (global) ",
                     static_cast<int>(table.lists[0].size()));
    }
    int32_t position = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        ++position;
        if (static_cast<size_t>(position) >= table.lists.size()) break;
        const std::vector<AttrRecord> &list = table.lists[static_cast<size_t>(position)];
        if (list.empty()) continue;
        // Variables are matched by position, and the name is a check that the companion belongs to
        // this dataset. The comparison is exact, and all records of a variable are checked before
        // its first one is linked.
        for (const AttrRecord &a : list)
            if (a.column_name != v->name) return kNameDiffers;
        LabelNode **at = &v->extended_attributes;
        // Counts variables that have attributes, not the attributes themselves, hence the test for
        // an empty list. The writer looks at variable attributes only when this count is above 0.
        if (*at == nullptr) ++t.variable_attribute_count;
        while (*at != nullptr) at = &(*at)->next;
        for (const AttrRecord &a : list)
            if (LabelNode *node = link(env, at, a, kAttrVariableKind)) at = &node->next;
        send_message(env, kMsgInfo, "%s%s<%s>, %d were found.", "Info:\t", "Reading SAS extended attributes assigned to the variable ",
                     v->name, static_cast<int>(list.size()));
    }
    return 0;
}

}  // namespace

int32_t sas_read_extended_attributes(Environment *env) {
    TransferState &t = env->transfer;
    t.message_buffer[0] = '\0';
    const char *option = option_text(env, kOptReadExtAttrName);
    // Without a companion name in the options there is nothing to read, and that is a success.
    if (option == nullptr || option[0] == '\0') return 0;
    char path[kPathMax];
    // The name is copied into a buffer of fixed size because the template is expanded in place.
    copy_text_bounded(path, option, sizeof path);
    expand_name_template_env(env, path, sizeof path);
    const std::string p = path;
    // Failures are collected here as text and raised at the end, after the nested environment has
    // been closed. nested.message() therefore has to be copied in while nested still exists.
    std::string stop;
    int32_t result = 0;
    if (access_utf8(path, F_OK) != 0) {
        stop = "Problem with processing the file with extended SAS attributes: " + p + ";\n" +
               "The file was either not found or could be opened for reading.\n\tProcessing will be stopped.\n";
    } else {
        NestedEnvironment nested(env);
        if (!nested.ok()) return 0;
        nested.copy_input_encoding();
        const int h = nested.handle();
        AttrTable table;
        int32_t code = 0;
        if (KR_OpenInputFile(h, 38, path) != 0) {
            stop = "\n\tProblem with opening the file with extended SAS attributes: " + p + ";" + nested.message() +
                   "\n\tProcessing will be stopped.";
        } else if (KR_ReadDict(h) < 1) {
            stop = "\n\tProblem with reading dictionary of the file with extended SAS attributes\n\t" + p + ";" +
                   nested.message() + "\n\tProcessing will be stopped.\n";
        } else if (KR_SelectAllVars(h) != 0) {
            stop = "\n\t" + p + "; " +
                   "\n\tError of reading of SAS extended attributes.\n\tDictionary was not allocated in advance, please "
                   "try again. \n\tProcessing will be stopped.\n";
        } else if ((result = KR_InitReadOnlyEx(h)) != 0) {
            // This failure alone returns its own code to the caller and raises no fatal error.
            return result;
        } else if ((code = read_table(env, h, table)) != 0 || (code = attach(env, table)) != 0) {
            stop = "Problem with processing the file with extended SAS attributes: " + p + ";\n" + "Error code: " +
                   std::to_string(code) + "\n\tProcessing will be stopped.\n";
        }
    }
    if (!stop.empty()) raise_fatal_error(env, stop.c_str(), nullptr);
    return 0;
}

// ---- Writing -----------------------------------------------------------------------------------

namespace {

// One output row. The defaults describe a row with everything absent but FLAGS and SEGNUM, which
// put_row writes in every case; a null name or an unset has_ field becomes a missing value.
struct RowValues {
    const char *attr_name = nullptr, *column_name = nullptr;
    std::string char_value;
    bool has_char = false;
    bool has_num = false;
    double num = 0;
    bool has_seglen = false;
    double seglen = 0, flags = 0;
    bool has_colnum = false;
    double colnum = 0, segnum = 1;
};

int put_row(int h, const RowValues &r) {
    auto text = [&](int i, const char *s) {
        if (s != nullptr) KR_SetVarData(h, i, s);
        else KR_SetVarMissing(h, i);
    };
    // The number is handed over by address, where the text setter above passes the characters
    // themselves.
    auto number = [&](int i, bool present, double d) {
        if (present) KR_SetVarData(h, i, &d);
        else KR_SetVarMissing(h, i);
    };
    text(kAttrName, r.attr_name);
    text(kColumnName, r.column_name);
    // Kept in a named string so that the pointer from c_str() stays valid during the call that
    // stores it.
    std::string value = r.char_value.substr(0, kCharValueWidth);
    text(kCharValue, r.has_char ? value.c_str() : nullptr);
    number(kNumValue, r.has_num, r.num);
    number(kSegLen, r.has_seglen, r.seglen);
    number(kFlags, true, r.flags);
    number(kColNum, r.has_colnum, r.colnum);
    number(kSegNum, true, r.segnum);
    return KR_WriteRecord(h);
}

// Takes the length from the node and not from a terminator. A node without text gives an empty
// string.
std::string attribute_text(const LabelNode *a) {
    if (a->value_text != nullptr) return std::string(a->value_text, a->value_length);
    return {};
}

}  // namespace

int32_t sas_write_extended_attributes(Environment *env) {
    TransferState &t = env->transfer;
    t.message_buffer[0] = '\0';
    // An empty path means that no companion is wanted for this output, and the call succeeds
    // without writing.
    const std::string path = sas_derive_output_path(t.output_path, ".sas7bxat", nullptr);
    if (path.empty()) return 0;
    NestedEnvironment nested(env);
    if (!nested.ok()) return 0;
    nested.copy_output_encoding();
    const int h = nested.handle();
    // The later return codes tell which step failed: 104 the dictionary, 103 the length row, 102
    // the file label, 100 a dataset attribute and 101 a variable attribute.
    if (KR_InitUserDict(h, kColumnCount) != 0) return 104;
    // Columns are created in enum order, which is the order read_table checks. Names get 32 bytes,
    // CHARVALUE 256 and numbers 8.
    for (int i = 0; i < kColumnCount; ++i) {
        const bool text = i <= kCharValue;
        KR_AddUserVar(h, i, kColumnNames[i], text ? KR_CLASS_STRING : KR_CLASS_NUMERIC, text ? (i == kCharValue ? 256 : 32) : 8, 0);
    }
    if (int32_t rc = KR_OpenOutFile(h, 75, path.c_str())) return rc;
    // A companion whose rows could not all be written is deleted when the nested files close.
    auto failed = [&](int32_t code) {
        mark_output_incomplete(nested.env());
        return code;
    };

    // The stated length never falls below 10, even when there are no attributes at all.
    size_t longest = 10;
    std::string label = t.file_label != nullptr ? t.file_label : "";
    // Measured before the blanks are stripped, so SEGLEN keeps the full length. The label "abc"
    // with two blanks is written as "abc" with SEGLEN 5; a label of blanks only gets no row.
    const size_t label_length = label.size();
    while (!label.empty() && label.back() == ' ') label.pop_back();
    longest = std::max(longest, label_length);
    for (const LabelNode *a = t.dataset_attributes; a != nullptr; a = a->next) longest = std::max(longest, attribute_text(a).size());
    const bool variables = t.variable_attribute_count > 0;
    // Every value has to be measured before the first row is written, because the length row comes
    // first.
    if (variables)
        for (const Variable *v = t.variables; v != nullptr; v = v->next)
            if (v->selected)
                for (const LabelNode *a = v->extended_attributes; a != nullptr; a = a->next)
                    longest = std::max(longest, attribute_text(a).size());

    // ATTR_NAME, COLUMN_NAME, SEGLEN and COLNUM are left missing on purpose: their absence is how
    // read_table recognises this row.
    RowValues length_row;
    length_row.has_num = true;
    length_row.num = static_cast<double>(longest);
    length_row.flags = kFlagsLengthRow;
    if (put_row(h, length_row) != 0) return failed(103);
    if (!label.empty()) {
        RowValues r;
        r.attr_name = "FILE_LABEL";
        r.char_value = label;
        r.has_char = true;
        r.has_seglen = true;
        r.seglen = static_cast<double>(label_length);
        r.flags = kFlagsDataset;
        // colnum keeps its default of 0, which stands for the dataset itself.
        r.has_colnum = true;
        if (put_row(h, r) != 0) return failed(102);
    }
    for (const LabelNode *a = t.dataset_attributes; a != nullptr; a = a->next) {
        RowValues r;
        r.attr_name = a->label != nullptr ? a->label : "";
        r.char_value = attribute_text(a);
        r.has_char = true;
        r.has_seglen = true;
        r.seglen = static_cast<double>(r.char_value.size());
        r.flags = kFlagsDataset;
        r.has_colnum = true;
        if (put_row(h, r) != 0) return failed(100);
    }
    if (variables) {
        // The column number counts the written (selected) variables, as the dataset beside holds them.
        int32_t position = 0;
        for (const Variable *v = t.variables; v != nullptr; v = v->next) {
            // Skipped before position is raised: if A and C are selected and B is not, C gets
            // COLNUM 2. The same selection was used to find the longest value.
            if (!v->selected) continue;
            ++position;
            for (const LabelNode *a = v->extended_attributes; a != nullptr; a = a->next) {
                RowValues r;
                r.attr_name = a->label != nullptr ? a->label : "";
                r.column_name = v->name;
                r.char_value = attribute_text(a);
                r.has_char = true;
                r.has_seglen = true;
                r.seglen = static_cast<double>(r.char_value.size());
                r.flags = kFlagsVariable;
                r.has_colnum = true;
                r.colnum = position;
                if (put_row(h, r) != 0) return failed(101);
            }
        }
    }
    return 0;
}

}  // namespace kr
