#include "formats/columnar_markup/ddi_services.h"

#include <cmath>

#include "core/dictionary.h"
#include "core/option_slots.h"

namespace kr {

const char *ddi_var_date_pattern(const Variable *variable) {
    return variable->date_pattern != nullptr ? variable->date_pattern : "";
}

int ddi_is_missing_value(Environment *env, const Variable *v, double value) {
    const int32_t policy = opt_user_missing(env);  // 0 all, 1 first, 2 none
    if (policy == 2) return 0;
    const int slots = policy == 1 ? 1 : kMissingSlots;
    for (int i = 0; i < slots; ++i) {
        const double m = v->missing_value[i];
        switch (v->missing_kind[i]) {
            case kMissingDiscrete:
                if (std::fabs(value - m) < 1e-6) return 1;
                break;
            case kMissingAtOrAbove:
                if (value >= m) return 1;
                break;
            case kMissingAtOrBelow:
                if (value <= m) return 1;
                break;
            case kMissingRangeLow:
                if (i + 1 < kMissingSlots && value >= m && value <= v->missing_value[i + 1]) return 1;
                ++i;
                break;
            default:
                break;
        }
    }
    return 0;
}

}  // namespace kr
