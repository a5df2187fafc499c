#include "formats/text/text_cut.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/dictionary.h"
#include "core/messages.h"
#include "core/option_slots.h"

namespace kr {

void txt_report_cut_text(Environment *env, const Variable *v, int32_t number, WidthSource source) {
    TransferState &t = env->transfer;
    std::vector<uint8_t> &reported = t.text_io.cut_reported;
    if (number < 0) return;
    const auto k = static_cast<size_t>(number);
    if (k < reported.size() && reported[k] != 0) return;
    // Sized once, at the first cut of the transfer; the optimisation pre-pass and the transfer
    // after it share these flags, so a cut met in both passes is reported once.
    if (k >= reported.size()) reported.resize(std::max<size_t>(k + 1, t.variable_count > 0 ? t.variable_count : 0), 0);
    reported[k] = 1;
    // The width the texts were cut to: the variable's, or less where the string cap left less room.
    const int64_t room = v->storage_width > 0 ? int64_t{v->storage_width} - 1 : 0;
    const int width = static_cast<int>(std::clamp<int64_t>(v->print_width, 0, room));
    const int record = static_cast<int>(t.records_read) + 1;
    // A width at the string cap was cut by the cap, not by the lines looked at.
    const int32_t cap = opt_max_string_length(env);
    if (source == WidthSource::inferred && width < (cap > 0 ? cap : 255)) {
        send_message(env, kMsgWarnings,
                     "Warning:Texts of the variable %s are longer than its width of %d bytes, inferred from the first "
                     "lines of the file; they are cut (the first in record %d). -s max-lines=0 (or a larger "
                     "max-lines) reads the whole file for the widths.",
                     static_cast<const char *>(v->name), width, record);
    } else {
        send_message(env, kMsgWarnings,
                     "Warning:Texts of the variable %s are longer than its width of %d bytes; they are cut (the first "
                     "in record %d).",
                     static_cast<const char *>(v->name), width, record);
    }
}

}  // namespace kr
