/*
 * Keeps the linked lists of extended attributes and answers the exported calls that read them,
 * together with the calls that set a variable's output format or read its stored column format
 * numbers. An export resolves its handle through slot_of, then the variable, then the list node,
 * and returns a negative code at the first check that fails. The attribute getters share
 * var_attribute and dataset_attribute for these checks, so the variable and dataset versions agree
 * on their codes. KR_SetVarInfo and KR_GetVarInfo number the handle errors the other way round.
 */
#include "core/attributes.h"

#include <climits>
#include <string>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/selection.h"
#include "formats/sas/sas_formats.h"

namespace kr {

namespace {

// Answers the address of the null link, not the last node, so an empty list needs no special case:
// the result is then head itself. Each call walks the whole list, so appending n attributes this
// way takes about n * n / 2 steps.
LabelNode **end_of(LabelNode **head) {
    while (*head != nullptr) head = &(*head)->next;
    return head;
}

}  // namespace

LabelNode *attr_link_text(Environment *env, LabelNode **link, const char *name, const char *text, int kind) {
    LabelNode *node = nullptr;
    if (label_node_new(env, link, &node, nullptr) != 0) return nullptr;
    // A null text becomes an empty one, because a null in this place is what attr_link_number
    // passes for a number.
    label_node_set(env, node, 0.0, text != nullptr ? text : "", name, kind);
    return node;
}

LabelNode *attr_link_number(Environment *env, LabelNode **link, const char *name, double value, int kind) {
    LabelNode *node = nullptr;
    if (label_node_new(env, link, &node, nullptr) != 0) return nullptr;
    label_node_set(env, node, value, nullptr, name, kind);
    return node;
}

LabelNode *attr_add_text(Environment *env, LabelNode **head, const char *name, const char *text, int kind) {
    return attr_link_text(env, end_of(head), name, text, kind);
}

LabelNode *attr_add_number(Environment *env, LabelNode **head, const char *name, double value, int kind) {
    return attr_link_number(env, end_of(head), name, value, kind);
}

int32_t attr_count(const LabelNode *head) {
    int32_t n = 0;
    // The count stops at INT32_MAX instead of overflowing.
    for (; head != nullptr && n < INT32_MAX; head = head->next) ++n;
    return n;
}

const LabelNode *attr_at(const LabelNode *head, int64_t position) {
    // Without this test a negative position would skip the loop and answer the head.
    if (position < 0) return nullptr;
    // In a list of two, position 1 gives the last node and position 2 runs onto the null link.
    for (int64_t i = 0; head != nullptr && i < position; ++i) head = head->next;
    return head;
}

}  // namespace kr

using namespace kr;

namespace {

// The exports of this family tell a handle outside the table from an empty slot of it.
enum class Slot { outside, empty, open };

Slot slot_of(int handle, Environment **env) {
    const EnvironmentTable &table = g_environment_table;
    *env = nullptr;
    // A table not yet allocated counts as outside. The range is tested before the slot is read.
    if (table.environments == nullptr || handle < 0 || handle >= table.capacity) return Slot::outside;
    *env = table.environments[handle];
    return *env != nullptr ? Slot::open : Slot::empty;
}

// Both tests rely on the type constants of a family being consecutive.
bool is_date_kind(int type) { return type >= kTypeDate && type <= kTypeDateTime; }
bool is_numeric_kind(int type) { return type >= kTypeByte && type <= kTypeDouble; }

// Limits instead of wrapping: -3 gives 0 and 70000 gives 65535, where a plain cast would give
// 4464.
uint16_t clamp_u16(int value) { return static_cast<uint16_t>(value < 0 ? 0 : value > UINT16_MAX ? UINT16_MAX : value); }

// Code 1: the name of a SAS format for the variable, checked against the date and time formats
// or the numeric formats by the variable's type.
int set_user_format_name(Environment *env, Variable *v, const char *text) {
    if (v->type == kTypeString) return -14;
    // A copy, since the date check may shorten the name in place; the warning still quotes the
    // caller's text.
    std::string name = text != nullptr ? text : "";
    int32_t kind = 0;
    // Stays so for a type that is neither a date nor a number.
    int checked = kSasFormatUnknown;
    if (is_date_kind(v->type)) checked = sasfmt_check_date_format(env, name.data(), &kind);
    else if (is_numeric_kind(v->type)) checked = sasfmt_check_numeric_format(env, name.c_str(), &kind);
    if (checked != 0) {
        send_message(env, kMsgWarnings,
                     "%sThe user defined format [%s] could not be assigned to the var[%s] because its name was not "
                     "recognized.",
                     "Warning:", echo_text(text).c_str(), v->name);
        // Nothing has been stored yet, so a format assigned earlier stays.
        return -17;
    }
    // The date check cuts a written width off the name ("DATE9" is DATE with the width 9).
    v->user_format_name = mem_strdup(env, name.c_str());
    v->user_format_flags |= kUserFormatName;
    // For dates, a width set by its own code wins in either order of the calls: with 12 set first,
    // DATE9 keeps 12, and a 12 set later replaces the 9. That is why the width flag is not raised
    // here.
    if ((v->user_format_flags & kUserFormatWidth) == 0) {
        if (is_date_kind(v->type)) v->user_format_width = clamp_u16(kind);
        else v->user_format_kind = clamp_u16(kind);
    }
    return 0;
}

// The attribute at position k of a list for the getters: 0, -3 for an empty list, -6 past its end.
int attribute_at(const LabelNode *list, int k, const LabelNode **node) {
    // Tested before the position, so an empty list answers -3 for any k, a negative one included.
    if (list == nullptr) return -3;
    *node = attr_at(list, k);
    return *node != nullptr ? 0 : -6;
}

// The checks of the variable getters, in order: the handle, the out pointer, the variable, the
// list and the position.
int var_attribute(int handle, int index, int k, const void *out, const LabelNode **node) {
    Environment *env = nullptr;
    const Slot slot = slot_of(handle, &env);
    if (slot == Slot::outside) return -1;
    // The out pointer is only tested here; the caller fills it once the node is found.
    if (slot == Slot::empty || out == nullptr) return -2;
    const Variable *v = var_at(env, index);
    if (v == nullptr) return -7;
    return attribute_at(v->extended_attributes, k, node);
}

// The same checks without the variable, so -7 cannot occur.
int dataset_attribute(int handle, int k, const void *out, const LabelNode **node) {
    Environment *env = nullptr;
    const Slot slot = slot_of(handle, &env);
    if (slot == Slot::outside) return -1;
    if (slot == Slot::empty || out == nullptr) return -2;
    return attribute_at(env->transfer.dataset_attributes, k, node);
}

// Hands out a pointer into the node, not a copy: it is valid only until the files are closed. The
// length is optional, and an empty name counts as an error.
int give_name(const LabelNode *node, const char **name, int *length) {
    if (node->label == nullptr || node->label_length <= 0) return -5;
    *name = node->label;
    if (length != nullptr) *length = node->label_length;
    return 0;
}

int give_text(const LabelNode *node, const char **text, int *length) {
    // Unlike a name, an empty text is a valid value and answers 0 with length 0.
    if (node->value_text == nullptr) return -5;
    *text = node->value_text;
    if (length != nullptr) *length = static_cast<int>(node->value_length);
    return 0;
}

}  // namespace

extern "C" KR_API int KR_SetVarInfo(int handle, int index, int code, int value, const char *text) {
    Environment *env = nullptr;
    const Slot slot = slot_of(handle, &env);
    if (slot == Slot::outside) return -2;
    if (slot == Slot::empty) return -1;
    return guarded(env, -1, [&] {
        if (env->transfer.variables == nullptr) return -12;
        Variable *v = var_at(env, index);
        if (v == nullptr) return -13;
        // The codes look like bits but are taken one at a time: 3, meant as name and width
        // together, answers -5. The name code ignores value, and the other two ignore text.
        switch (code) {
            case kVarInfoFormatName: return set_user_format_name(env, v, text);
            case kVarInfoFormatWidth:
                v->user_format_width = clamp_u16(value);
                // Marks the width as the caller's choice even when it is 0; set_user_format_name
                // then leaves it alone.
                v->user_format_flags |= kUserFormatWidth;
                return 0;
            case kVarInfoFormatDecimals:
                v->user_format_decimals = clamp_u16(value);
                v->user_format_flags |= kUserFormatDecimals;
                return 0;
            default: return -5;
        }
    });
}

extern "C" KR_API int KR_GetVarInfo(int handle, int index, int code, int32_t *value) {
    Environment *env = nullptr;
    const Slot slot = slot_of(handle, &env);
    if (slot == Slot::outside) return -2;
    if (slot == Slot::empty || value == nullptr) return -1;
    if (env->transfer.variables == nullptr) return -12;
    const Variable *v = var_at(env, index);
    if (v == nullptr) return -13;
    // The codes that KR_SetVarInfo accepts are refused here, so a format set by the caller cannot
    // be read back through this call.
    if (code != kVarInfoColumnFormat1 && code != kVarInfoColumnFormat2) return -8;
    // Only the SAS 7-9 reader keeps these numbers.
    const int32_t id = env->transfer.input_format_id;
    if (id != 38 && id != 62) return -16;
    *value = code == kVarInfoColumnFormat1 ? v->column_format_info1 : v->column_format_info2;
    return 0;
}

// An empty list is a success with count 0, while the getters below answer -3 for it.
extern "C" KR_API int KR_GetVarExtAttrCount(int handle, int index, int *count) {
    Environment *env = nullptr;
    const Slot slot = slot_of(handle, &env);
    if (slot == Slot::outside) return -1;
    if (slot == Slot::empty || count == nullptr) return -2;
    const Variable *v = var_at(env, index);
    if (v == nullptr) return -7;
    *count = attr_count(v->extended_attributes);
    return 0;
}

extern "C" KR_API int KR_GetDatasetExtAttrCount(int handle, int *count) {
    Environment *env = nullptr;
    const Slot slot = slot_of(handle, &env);
    if (slot == Slot::outside) return -1;
    if (slot == Slot::empty || count == nullptr) return -2;
    *count = attr_count(env->transfer.dataset_attributes);
    return 0;
}

extern "C" KR_API int KR_GetVarExtAttrName(int handle, int index, int k, const char **name, int *length) {
    const LabelNode *node = nullptr;
    const int r = var_attribute(handle, index, k, name, &node);
    return r != 0 ? r : give_name(node, name, length);
}

extern "C" KR_API int KR_GetDatasetExtAttrName(int handle, int k, const char **name, int *length) {
    const LabelNode *node = nullptr;
    const int r = dataset_attribute(handle, k, name, &node);
    return r != 0 ? r : give_name(node, name, length);
}

// Gives out the whole flag word, so a caller must test bits: a number carries kLabelNodeNumeric
// beside the reader's kind.
extern "C" KR_API int KR_GetVarExtAttrType(int handle, int index, int k, int *type) {
    const LabelNode *node = nullptr;
    const int r = var_attribute(handle, index, k, type, &node);
    if (r != 0) return r;
    *type = static_cast<int>(node->flags);
    return 0;
}

extern "C" KR_API int KR_GetDatasetExtAttrType(int handle, int k, int *type) {
    const LabelNode *node = nullptr;
    const int r = dataset_attribute(handle, k, type, &node);
    if (r != 0) return r;
    *type = static_cast<int>(node->flags);
    return 0;
}

// Works for numbers too, which keep their text beside the value.
extern "C" KR_API int KR_GetVarExtAttrStrValue(int handle, int index, int k, const char **text, int *length) {
    const LabelNode *node = nullptr;
    const int r = var_attribute(handle, index, k, text, &node);
    return r != 0 ? r : give_text(node, text, length);
}

extern "C" KR_API int KR_GetDatasetExtAttrStrValue(int handle, int k, const char **text, int *length) {
    const LabelNode *node = nullptr;
    const int r = dataset_attribute(handle, k, text, &node);
    return r != 0 ? r : give_text(node, text, length);
}

// Does not test the type: a node made by attr_link_text was given 0.0, so success does not prove
// that the attribute is a number. KR_GetVarExtAttrType tells the two apart.
extern "C" KR_API int KR_GetVarExtAttrNumValue(int handle, int index, int k, double *value) {
    const LabelNode *node = nullptr;
    const int r = var_attribute(handle, index, k, value, &node);
    if (r != 0) return r;
    *value = node->value;
    return 0;
}

extern "C" KR_API int KR_GetDatasetExtAttrNumValue(int handle, int k, double *value) {
    const LabelNode *node = nullptr;
    const int r = dataset_attribute(handle, k, value, &node);
    // After an error *value still holds what the caller had in it.
    if (r != 0) return r;
    *value = node->value;
    return 0;
}
