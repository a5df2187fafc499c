// R workspaces and single objects: the open (parse, object table), members, the dictionary
// dispatch by object kind, the position restore and the close.
#include "formats/matlab_r/rda_read.h"

#include <cstring>
#include <strings.h>

#include "core/environment.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "formats/matlab_r/rda_dict.h"
#include "formats/registry.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/string_util.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

// Turns a parsed R stream into a list of selectable members and hands the chosen one to the
// dictionary builder. The open runs detection, parse and classification in that order on a context
// it owns, and moves that context into env->transfer.input_state only on success. Later calls
// fetch it through this cast, which gives null both when no state is set and when the state
// belongs to another module. The member calls set `selected`, the dictionary step reads it, and
// the close destroys the context.
RDataReaderContext *context(Environment *env) { return dynamic_cast<RDataReaderContext *>(env->transfer.input_state.get()); }

// The result borrows the tag node's text, so it is valid only as long as that node. A cell without
// a tag, or with a tag of another type, counts as unnamed.
const char *name_of(const RNode *cell) {
    return cell != nullptr && cell->tag != nullptr && cell->tag->type == rtype::kChar ? cell->tag->text.c_str() : nullptr;
}

// A member name cut to the callers' buffer, at a character boundary.
std::string member_name_text(const char *name) {
    std::string s = name;
    if (s.size() > static_cast<size_t>(kMemberNameSize - 1)) {
        // The first cut may split a multi-byte character; the second drops such a remainder. The
        // result has at most kMemberNameSize - 1 bytes, which leaves room for the terminator that
        // rda_get_member_name copies along.
        s.resize(static_cast<size_t>(kMemberNameSize - 1));
        s.resize(static_cast<size_t>(utf8_fit_bytes(s.c_str(), kMemberNameSize - 1)));
    }
    return s;
}

// Generic lists are absent here, so a list becomes a member only through a recognized class or a
// dim or dimnames attribute.
bool is_vector_type(int32_t type) {
    return type == rtype::kChar || type == rtype::kLogical || type == rtype::kInteger || type == rtype::kDouble ||
           type == rtype::kComplex || type == rtype::kString || type == rtype::kRaw;
}

void info(Environment *env, const char *name, const char *with_name, const char *without_name) {
    if (name != nullptr) send_message(env, kMsgInfo, "%s%s%s %s", "Info:\t", "Object:", name, with_name);
    else send_message(env, kMsgInfo, "%s%s", "Info:\t", without_name);
}

// The kind of one object by its class, its dim or dimnames, or its vector type; 0 when it is
// nothing a dictionary can be made of.
int32_t object_kind(Environment *env, const RNode *entry, const RNode *object, const char *name) {
    send_message(env, kMsgInfo, "%s%s", "Info:\t", "Checking for attribute \"class\"");
    // Attributes are looked up through the entry, which is the pair-list cell in a workspace and
    // the object itself in a single-object file. The vector test at the end looks at the object
    // instead.
    const RNode *cls = rda_attribute_value(entry, "class");
    if (cls == nullptr) {
        info(env, name, "Attribute \"Class\" was not found", "Object does not have \"Class\" attribute.");
    } else if (cls->type == rtype::kString) {
        char scratch[64];
        // The first class element that is recognized decides, in the order of the object's own
        // class vector. For c("tbl_df", "tbl", "data.frame") the first two match nothing and the
        // third gives kDataFrame; c("data.table", "data.frame") stops at its first element with
        // kDataTable. When none matches, as with c("POSIXct", "POSIXt"), the tests below decide.
        for (int64_t k = 0; k < cls->length; ++k) {
            const RElement element = rda_vector_element(cls, k, scratch);
            if (!element.present || element.missing) continue;
            const char *c = element.text;
            send_message(env, kMsgInfo, "%s%s%s", "Info:\t", "Found attribute \"class\" : ", c);
            if (strcasecmp(c, "data.table") == 0) return rkind::kDataTable;
            if (strcasecmp(c, "data.frame") == 0) return rkind::kDataFrame;
            if (strcasecmp(c, "factor") == 0) return rkind::kFactor;
            if (strcasecmp(c, "matrix") == 0) return rkind::kMatrix;
            static const char *const kVectors[] = {"numeric", "character", "logical", "integer", "complex", "raw"};
            for (const char *v : kVectors)
                if (strcasecmp(c, v) == 0) return rkind::kVector;
        }
    }
    // One of the two attributes is enough. An object with an unrecognized class also gets here, so
    // a classed object with a dim is still taken as a matrix.
    if (rda_find_attribute(entry, "dim") != nullptr || rda_find_attribute(entry, "dimnames") != nullptr)
        return rkind::kMatrix;
    info(env, name, "Attributes \"dim\" and \"dimnames\" were not found, therefore this is not a matrix.",
         "Object does not have \"dim\" or \"dimnames\" attribute, therefore this is not a matrix.");
    if (object != nullptr && is_vector_type(object->type)) return rkind::kVector;
    if (name != nullptr) send_message(env, kMsgInfo, "%s%s%s %s", "Info:\t", "Object ", name, "does not contains any vectors.");
    else send_message(env, kMsgInfo, "%s%s", "Info:\t", "Object does not contains any vectors.");
    return 0;
}

// A return of 0 does not mean that something was found: an empty table is left for the caller to
// detect. The one refusal made here is a single object that is itself a pair list.
int32_t build_object_table(Environment *env, RDataReaderContext &c) {
    const RNode *root = c.parser.root;
    if (c.single_object) {
        if (root == nullptr) return 0;
        if (root->type == rtype::kPairList) return rcode::kPairListObject;
        const int32_t kind = object_kind(env, root, root, nullptr);
        if (kind != 0) {
            char base[kMemberNameSize];
            // A single object carries no name of its own, so the base name of the input path
            // serves as its member name.
            path_base_name(env->transfer.input_path, base, sizeof base);
            c.objects.push_back({root, kind, member_name_text(base)});
        }
        return 0;
    }
    // A workspace: the cells of the root pair list, in order, without nesting.
    for (const RNode *cell = root; cell != nullptr; cell = cell->cdr) {
        // The walk ends at the first node that is no pair-list cell; members collected before it
        // are kept.
        if (cell->type != rtype::kPairList) break;
        const char *name = name_of(cell);
        if (cell->car == nullptr) {
            if (name != nullptr)
                send_message(env, kMsgWarnings, "%s%s%s%s", "Warning:", "Found unsupported object \"", name,
                             "\", it will be ignored and excluded from transfer");
            else
                send_message(env, kMsgWarnings, "%s%s", "Warning:",
                             "Found unsupported object it will be ignored and excluded from transfer");
            continue;
        }
        const int32_t kind = object_kind(env, cell, cell->car, name);
        // An unnamed cell is classified, with its log messages, but not listed, because members
        // are chosen by name. The entry keeps the cell and not its value.
        if (kind != 0 && name != nullptr) c.objects.push_back({cell, kind, member_name_text(name)});
    }
    return 0;
}

// Codes of the first bytes that end the open before any parse.
int32_t magic_refusal(Environment *env, const RDataReaderContext &c) {
    // Only the superseded versions and the other unsupported starts of the middle group log a
    // message here; the remaining refusals just return their code, which rda_open_input reports.
    switch (c.parser.magic) {
        case rmagic::kXdrObject:
        case rmagic::kAsciiObject:
        case rmagic::kNativeObject:
        case rmagic::kAscii2:
        case rmagic::kXdr2:
        case rmagic::kXdr3:
        case rmagic::kAscii3:
            return 0;
        case rmagic::kAscii1:
        case rmagic::kNative1:
        case rmagic::kXdr1:
        case rmagic::kNative2:
        case rmagic::kOtherRd:
        case rmagic::kEmpty:
            send_message(env, kMsgErrors, "%s%s", "Error:\t", "Unsupported version of RData file");
            return rcode::kUnsupportedVersion;
        case rmagic::kOtherCompression:
            return rcode::kCompressed;
        case rmagic::kUnknown:
            // Unrecognized content counts as compressed when the parser's gzip flag is set, and as
            // an unknown format otherwise.
            return c.parser.gzip ? rcode::kCompressed : rcode::kUnrecognized;
        default:
            return rcode::kUnrecognized;
    }
}

// Strings of the parse are UTF-8 now: the core converts neither names nor records again.
void mark_input_utf8(Environment *env) {
    TransferState &t = env->transfer;
    t.file_input_encoding = mem_strdup(env, "UTF-8");
    enc_open_input(env, ENC_LABEL_IS_UTF8 | ENC_FROM_MODULE | ENC_KEEP_RECORDS | ENC_NO_CONVERTER | ENC_NO_INFO);
}

// The object converted when none was chosen: the first data frame (or data table) of a
// workspace, else its first object. A workspace of several objects says which one is converted
// and which are passed over, since only one object becomes the dataset.
int32_t default_member(Environment *env, const RDataReaderContext &c) {
    // Index 0 is the fallback, so callers must make sure the table is not empty. With the kinds
    // vector, data frame, data table the loop picks index 1.
    int32_t chosen = 0;
    for (size_t i = 0; i < c.objects.size(); ++i)
        if (c.objects[i].kind == rkind::kDataFrame || c.objects[i].kind == rkind::kDataTable) {
            chosen = static_cast<int32_t>(i);
            break;
        }
    if (c.objects.size() > 1) {
        std::string others;
        for (size_t i = 0; i < c.objects.size(); ++i) {
            if (static_cast<int32_t>(i) == chosen) continue;
            // The length is tested before a name is added, so the list may pass 200 bytes by one
            // more name before it ends in an ellipsis. With b chosen from a, b and c it reads "a",
            // "c".
            if (others.size() > 200) {
                others += ", ...";
                break;
            }
            others += (others.empty() ? "\"" : ", \"") + c.objects[i].name + "\"";
        }
        // The words "its first data frame" appear only for an index above 0, which the loop alone
        // can produce; index 0 may be the mere fallback of a workspace without data frames.
        send_message(env, kMsgWarnings, "%s%s%s%s%s%s", "Warning:", "The workspace holds several objects: \"",
                     c.objects[static_cast<size_t>(chosen)].name.c_str(),
                     chosen == 0 ? "\" is converted; " : "\", its first data frame, is converted; ", others.c_str(),
                     c.objects.size() == 2 ? " is not (choose one by its member name)"
                                           : " are not (choose one by its member name)");
    }
    return chosen;
}

}  // namespace

int32_t rda_open_input(Environment *env) {
    TransferState &t = env->transfer;
    // A repeated open keeps the existing context, including its selected member.
    if (context(env) != nullptr) return 0;
    auto owned = std::make_unique<RDataReaderContext>();
    RDataReaderContext &c = *owned;
    c.parser.env = env;
    c.parser.file = t.input_file;

    int32_t code = 0;
    if (c.parser.file == nullptr) {
        code = rcode::kNoStream;
    } else {
        // Detection must come first: it sets the magic that both the single-object test and the
        // refusal below depend on.
        rda_detect_format(c.parser);
        c.single_object = c.parser.magic == rmagic::kXdrObject || c.parser.magic == rmagic::kAsciiObject ||
                          c.parser.magic == rmagic::kNativeObject;
        code = magic_refusal(env, c);
        if (code == 0) code = rda_parse_stream(c.parser);
        if (code == 0 && c.parser.invalid_bytes > 0)
            send_message(env, kMsgWarnings, "%s%s%lld", "Warning:",
                         "Bytes of texts that are no character of their encoding were read as '?': ",
                         static_cast<long long>(c.parser.invalid_bytes));
        if (code == 0) code = build_object_table(env, c);
    }
    if (code != 0) {
        report_module_error(env, kModuleErrorInput, code, kModuleErrorDictionary, 2);
        return code;
    }
    // The parse succeeded but nothing is usable. The message is set directly here instead of
    // through report_module_error, and the context is dropped on return.
    if (c.objects.empty()) {
        format_message(t.message_buffer, sizeof t.message_buffer,
                       "The input RData file contains 0 members available for transfer, please check the log for "
                       "further details (%d)",
                       0);
        t.message = t.message_buffer;
        return rcode::kZeroMembers;
    }
    // The sole member needs no choice. A workspace keeps -1 until a member is set or the
    // dictionary step picks a default.
    if (c.single_object) c.selected = 0;
    // The parse read up to the end of the data on purpose: that short read is no error of the file.
    t.input_file->error_bits &= kFileIncompleteOutput;
    // Reached only after the last failure exit, so a refused file leaves the input encoding as it
    // was.
    mark_input_utf8(env);
    t.input_state = std::move(owned);
    return 0;
}

int32_t rda_member_count(Environment *env) {
    const RDataReaderContext *c = context(env);
    // -1 tells a missing reader apart from a count; after a successful open the count is at least
    // 1.
    return c != nullptr ? static_cast<int32_t>(c->objects.size()) : -1;
}

int32_t rda_member_kind(Environment *env, int32_t index) {
    const RDataReaderContext *c = context(env);
    if (c == nullptr || index < 0 || index >= static_cast<int32_t>(c->objects.size())) return 0;
    return c->objects[static_cast<size_t>(index)].kind;
}

int32_t rda_dataset_info(Environment *env) {
    const RDataReaderContext *c = context(env);
    if (c == nullptr) return -1;
    return c->selected >= 0 ? rda_member_kind(env, c->selected) : 0;
}

int32_t rda_get_member_name(Environment *env, int32_t index, char *buffer) {
    const RDataReaderContext *c = context(env);
    if (c == nullptr) return rcode::kNoReader;
    if (index < 0 || index >= static_cast<int32_t>(c->objects.size())) return -1;
    const RDataObjectTable &e = c->objects[static_cast<size_t>(index)];
    if (e.object == nullptr) return rcode::kNoObject;
    // The buffer must hold kMemberNameSize bytes; no size is passed in to check against.
    std::memcpy(buffer, e.name.c_str(), e.name.size() + 1);
    return 0;
}

int32_t rda_set_member(Environment *env, const char *name) {
    RDataReaderContext *c = context(env);
    if (c == nullptr) return rcode::kNoReader;
    for (size_t i = 0; i < c->objects.size(); ++i) {
        // The comparison is exact and uses the stored, possibly cut name, so callers should pass
        // what rda_get_member_name returned. Of equal names the first wins, and a failed search
        // leaves the earlier selection in place.
        if (c->objects[i].name != name) continue;
        if (c->objects[i].object == nullptr) return rcode::kNoObject;
        c->selected = static_cast<int32_t>(i);
        return 0;
    }
    return -1;
}

int32_t rda_set_first_member(Environment *env) {
    RDataReaderContext *c = context(env);
    if (c == nullptr) return rcode::kNoReader;
    if (c->objects.empty()) return -1;
    const int32_t chosen = default_member(env, *c);
    if (c->objects[static_cast<size_t>(chosen)].object == nullptr) return rcode::kNoObject;
    c->selected = chosen;
    return 0;
}

int32_t rda_read_dict(Environment *env) {
    RDataReaderContext *c = context(env);
    int32_t code = 0;
    if (c == nullptr) code = rcode::kNoReader;
    else if (c->objects.empty()) code = rcode::kNoMembers;
    else {
        // The default applies only when caller_kind is nonzero and nothing has been selected; for
        // other callers a missing choice is the error kNotSelected.
        if (caller_kind(env) != 0 && c->selected < 0) c->selected = default_member(env, *c);
        if (c->selected < 0) code = rcode::kNotSelected;
        else if (c->selected >= static_cast<int32_t>(c->objects.size())) code = rcode::kNoObject;
    }
    if (code == 0) {
        // Results of an earlier dictionary are cleared so that the call can be repeated, for
        // instance after another member was chosen.
        c->columns.clear();
        c->leading_row_names = 0;
        c->generated_row_numbers = 0;
        c->record_count = 0;
        const RDataObjectTable &entry = c->objects[static_cast<size_t>(c->selected)];
        code = rda_build_dictionary(env, *c, entry);
        // record_count has two uses: the builder leaves the number of rows in it, and afterwards
        // it is the index of the next record. For 150 rows, 150 goes to input_case_count and the
        // counter returns to 0, without which reading would start past the last row.
        if (code == 0) env->transfer.input_case_count = static_cast<int32_t>(c->record_count);
        c->record_count = 0;
    }
    if (code != 0) {
        // The specific code goes into the report only; the caller sees -1, unlike rda_open_input,
        // which returns the code itself.
        report_module_error(env, kModuleErrorInput, code, kModuleErrorDictionary, 1);
        return -1;
    }
    return 0;
}

int32_t rda_restore_position(Environment *env) {
    RDataReaderContext *c = context(env);
    if (c == nullptr) return rcode::kNoContext;
    // The values are already parsed, so going back to the first record takes no seek in the file.
    c->record_count = 0;
    return 0;
}

int32_t rda_close_input(Environment *env) {
    if (context(env) == nullptr) return rcode::kNoContext;
    // Destroys the context with its member table and column sources; a second close then finds
    // none and returns kNoContext. The input file object is not touched here.
    env->transfer.input_state.reset();
    return 0;
}

}  // namespace kr
