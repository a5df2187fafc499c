/*
 * Records the requested Stata version or release for the writer to read on opening; a nonzero
 * version slot overrides the release fields.
 */
#include "formats/spss_stata/dta_settings.h"

#include "core/environment.h"
#include "core/messages.h"
#include "core/option_codes.h"
#include "core/option_slots.h"

namespace kr {

void dta_set_write_version(Environment *env, int32_t version) {
    if (version == 1) version = 17;
    // The result is never 0, which the writer takes as no version set.
    if (version < 5 || version > 18) version = 18;
    OptionSlots(env, option_slot_index(kOptOutputVersion), version, nullptr);
    send_diagnostic(env, "%s The Stata ver. 0x%X file is being written.", "LIB: ", static_cast<unsigned>(version));
}

void dta_set_release(Environment *env, int32_t value) {
    TransferState &t = env->transfer;
    t.stata_se_layout = value == 2 ? 1 : 0;
    // 2 is tested before the wider range, so 3 gives 108.
    t.stata_release = value == 2 ? 111 : value >= 1 ? 108 : value < 0 ? 105 : 110;
}

}  // namespace kr
