/*
 * Picks the format name, width and decimals that a SAS writer stores for one variable.
 * sas_assign_output_format tries its sources in a fixed order and returns at the first that
 * applies: a catalog format for value labels, a format name carried by the variable, the input's
 * own built-in format, then the option or default for date types. The name goes to the caller's
 * buffer and the width is the return value. *decimals is written only when the input's format is
 * reused, so otherwise it keeps what the caller put there.
 */
#include "formats/sas/sas_output_format.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/messages.h"
#include "core/option_slots.h"
#include "formats/sas/sas_formats.h"
#include "formats/sas_library/sas_naming.h"

namespace kr {

namespace {

// Option texts are read up to this many bytes.
constexpr size_t kOptionTextMax = 31;

// Cuts the text to size - 1 bytes and ends it with a NUL; a size of 0 leaves the buffer untouched.
void copy_name(char *out, size_t size, const char *text) {
    if (size > 0) std::snprintf(out, size, "%s", text);
}

bool is_transport(int format_id) { return format_id == 12 || format_id == 88; }

}  // namespace

// Sets the name and *width on every path. Returns 0 when the option was accepted or empty, and -1
// when a non-empty option was rejected and the default took its place.
int sas_default_date_format(Environment *env, const Variable *variable, const char *option, const char *default_name,
                            int32_t default_width, char *name, size_t size, int32_t *width) {
    if (option != nullptr && option[0] != '\0') {
        char checked[kOptionTextMax + 1];
        // The check works on a copy because it may rewrite its argument: "DATE9." comes back as
        // "DATE" with found at 9, while option itself stays whole for the warning below.
        std::snprintf(checked, sizeof checked, "%s", option);
        int32_t found = 0;
        if (sasfmt_check_date_format(env, checked, &found) == 0) {
            copy_name(name, size, checked);
            *width = found;
            send_message(env, kMsgInfo, "%sFormat [%s] was assigned to the var[%s], default width is %d.", "Info:\t",
                         checked, variable->name, static_cast<int>(found));
            return 0;
        }
        send_message(env, kMsgWarnings,
                     "%sThe user defined format [%s] could not be assigned to the var[%s] because its name was not "
                     "recognized.",
                     "Warning:", option, variable->name);
    }
    copy_name(name, size, default_name);
    *width = default_width;
    send_message(env, kMsgInfo, "%sAssigning to var[%s] default format [%s], default width: %d", "Info:\t",
                 variable->name, default_name, static_cast<int>(default_width));
    return option != nullptr && option[0] != '\0' ? -1 : 0;
}

// Whether the caller chose a date, time or datetime format for the variable's type other than the
// option's default.
bool date_option_chosen(const Environment *env, unsigned type) {
    // Types other than date and time get the datetime pair here; the test below then drops those
    // under kTypeDate before the option is read.
    const int code = type == kTypeDate ? kOptSasDateFormat : type == kTypeTime ? kOptSasTimeFormat : kOptSasDatetimeFormat;
    const char *fallback = type == kTypeDate ? "MMDDYY" : type == kTypeTime ? "TIME" : "DATETIME";
    if (type < kTypeDate) return false;
    const char *text = option_text(env, code);
    // The whole text is compared, ignoring case: "mmddyy" counts as the default for a date, but
    // "MMDDYY8." counts as a choice because of its width.
    return text != nullptr && text[0] != '\0' && strcasecmp(text, fallback) != 0;
}

uint16_t sas_assign_output_format(Environment *env, Variable *variable, char *name, size_t size, uint16_t *decimals) {
    const TransferState &t = env->transfer;
    const unsigned type = variable->type;
    const bool labelled = variable->label_count > 0 && variable->labels != nullptr;
    // Labelled date, time and datetime variables skip this branch and keep a date format.
    if (type < kTypeDate && !is_transport(t.output_format_id) && option_flag(env, kOptWriteSasCatalog) && labelled) {
        // A failed catalog leaves no user formats to name.
        if (t.last_module_error != 0) return 0;
        const int32_t format_length = variable->widest_label > 0 ? variable->widest_label : 0;
        if (format_length == 0)
            send_message(env, kMsgWarnings,
                         "%sThe user defined format assigned to the var[%s] may be transferred incorrectly because its "
                         "max. length is set to 0.",
                         "Warning:", variable->name);
        sas_user_format_name(env, variable, name, size);
        // A string must fit its own data as well as its labels: widest label 5 and output width 12
        // give 12, while a number keeps 5. The cap matters because 65536 cast to 16 bits would
        // become 0.
        int32_t width = format_length;
        if (type == kTypeString && static_cast<int64_t>(variable->output_width) > format_length)
            width = static_cast<int32_t>(variable->output_width);
        return static_cast<uint16_t>(width > UINT16_MAX ? UINT16_MAX : width);
    }
    if (type >= kTypeByte && type <= kTypeDouble && (variable->user_format_flags & kUserFormatName) != 0 &&
        variable->user_format_name != nullptr && variable->user_format_name[0] != '\0') {
        copy_name(name, size, variable->user_format_name);
        if (variable->user_format_width != 0) {
            send_message(env, kMsgInfo, "%sAssigning to var[%s] format [%s], user defined width: %d", "Info:\t",
                         variable->name, variable->user_format_name, static_cast<int>(variable->user_format_width));
            return variable->user_format_width;
        }
        // Without a stored width the length of the name serves instead, so "YESNO" gives 5.
        const int width = static_cast<int>(std::strlen(variable->user_format_name));
        send_message(env, kMsgInfo, "%sAssigning to var[%s] format [%s], default width: %d", "Info:\t", variable->name,
                     variable->user_format_name, width);
        return static_cast<uint16_t>(width);
    }
    // A SAS input's own built-in format goes out as it came (COMMA10.2 stays COMMA10.2).
    char own[kSasFormatNameBuffer];
    uint16_t own_width = 0, own_decimals = 0;
    // An explicit date option outranks the input's format: a DATE9 input stays as it is under
    // option "MMDDYY", but goes on to the switch under "DATE7.". Types below kTypeDate never have
    // such an option, so their input format is kept.
    if (sasfmt_input_format(variable, own, sizeof own, &own_width, &own_decimals) && !date_option_chosen(env, type)) {
        copy_name(name, size, own);
        if (decimals != nullptr) *decimals = own_decimals;
        send_message(env, kMsgInfo, "%sAssigning to var[%s] the input's format [%s], width: %d, decimals: %d", "Info:\t",
                     variable->name, own, static_cast<int>(own_width), static_cast<int>(own_decimals));
        return own_width;
    }
    // So does a character one ($CHAR20. stays $CHAR20.).
    if (type == kTypeString && sasfmt_input_char_format(variable, own, sizeof own, &own_width)) {
        copy_name(name, size, own);
        if (decimals != nullptr) *decimals = 0;
        send_message(env, kMsgInfo, "%sAssigning to var[%s] the input's format [%s], width: %d, decimals: %d", "Info:\t",
                     variable->name, own, static_cast<int>(own_width), 0);
        return own_width;
    }
    int32_t width = 0;
    // The status can be ignored here, since a rejected option has already been reported and
    // replaced by the default.
    switch (type) {
        case kTypeDate:
            sas_default_date_format(env, variable, option_text(env, kOptSasDateFormat), "MMDDYY", 8, name, size, &width);
            break;
        case kTypeDateTime:
            sas_default_date_format(env, variable, option_text(env, kOptSasDatetimeFormat), "DATETIME", 18, name, size,
                                    &width);
            break;
        case kTypeTime:
            sas_default_date_format(env, variable, option_text(env, kOptSasTimeFormat), "TIME", 8, name, size, &width);
            break;
        // Plain numbers and strings end here with width 0 and the name buffer unwritten.
        default: return 0;
    }
    return static_cast<uint16_t>(width < 0 ? 0 : width > UINT16_MAX ? UINT16_MAX : width);
}

}  // namespace kr
