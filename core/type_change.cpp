#include "core/type_change.h"

#include <cctype>
#include <string>

#include "core/dictionary.h"
#include "core/messages.h"

namespace kr {

namespace {

// input_kind: the mark that the input is a worksheet (set when a worksheet is opened).
constexpr int32_t kWorksheetInputKind = 2;
constexpr int32_t kDelimitedTextInput = 18;
constexpr int32_t kGaussInput = 9;

bool is_numeric_kind(int type) { return type >= kTypeByte && type <= kTypeDouble; }

// Inputs whose cells or fields carry no type of their own: worksheets of every kind and
// delimited text.
bool input_takes_any_type(int32_t format_id) {
    switch (format_id) {
        case 0: case 7: case 11: case 18: case 48: case 54: case 65: return true;
        default: return false;
    }
}

std::string lower_type_name(int type) {
    std::string name = var_type_name(static_cast<unsigned>(type));
    for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

}  // namespace

bool type_change_allowed(const Environment *env, int old_type, int new_type) {
    if (input_takes_any_type(env->transfer.input_format_id)) return true;
    if (is_numeric_kind(old_type) && is_numeric_kind(new_type)) return true;
    if (old_type >= kTypeDate && new_type >= kTypeDate) return true;
    return old_type == kTypeString && new_type == kTypeString;
}

bool type_request_allowed(const Environment *env, int old_type, int new_type) {
    // Codes outside 1-9 mean nothing to the record layout or any writer.
    if (new_type < kTypeString || new_type > kTypeLast) return false;
    const TransferState &t = env->transfer;
    const bool worksheet = (t.input_kind & kWorksheetInputKind) != 0;
    const bool strings_change = worksheet || t.input_format_id == kDelimitedTextInput || t.input_format_id == kGaussInput;
    if (old_type == kTypeString) return strings_change;
    if (old_type >= kTypeDate && old_type <= kTypeDateTime) return worksheet;
    if (is_numeric_kind(old_type)) return new_type != kTypeString || strings_change;
    return false;
}

void var_apply_type(Variable *v, int new_type) {
    v->type = static_cast<uint16_t>(new_type);
    v->type_class = var_type_class_of(static_cast<unsigned>(new_type));
}

int change_variable_type(Environment *env, const char *name, int32_t new_type) {
    const char *given = name != nullptr ? name : "";
    Variable *v = name != nullptr ? var_find_by_name(env, name) : nullptr;
    if (v == nullptr) {
        send_message(env, kMsgErrors, "%s%s%s%s", "Error:\t", "Variable [", given, "] was not found in the input file");
        return -1;
    }
    // Codes past the last type have no meaning for the record layout or any writer.
    if (new_type < 0 || new_type > kTypeLast || !type_change_allowed(env, v->type, new_type)) {
        send_message(env, kMsgErrors, "%s%s%s%s", "Error:\t", "The requested change of the type of variable [", given,
                     "] is not supported for the selected input file format");
        return -2;
    }
    const int old_type = v->type;
    var_apply_type(v, new_type);
    if (old_type != new_type && message_wanted(env, kMsgInfo)) {
        send_message(env, kMsgInfo, "%s%s%s%s[%s] to [%s]", "Info:\t", "The type of variable [", given,
                     "] has been changed from ", lower_type_name(old_type).c_str(), lower_type_name(new_type).c_str());
    }
    return 0;
}

}  // namespace kr
