#include "core/transfer.h"

#include "core/environment.h"

namespace kr {

int32_t FetchRecord(Environment *env) {
    if (env->transfer.read_record == nullptr) return -2;
    return env->transfer.read_record(env);
}

}  // namespace kr
