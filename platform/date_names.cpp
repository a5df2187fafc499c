#include "platform/date_names.h"

#include "core/environment.h"

namespace kr {

int date_names_init(Environment *env) {
    env->date_names.initialised = 1;
    return 0;
}

void date_free_names(Environment *env) { env->date_names.initialised = 0; }

}  // namespace kr
