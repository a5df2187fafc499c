// Output settings: one property of the next output each, stored in the environment or handed
// to the writer module that owns it.
#include "core/environment.h"
#include "core/dictionary.h"
#include "core/option_slots.h"
#include "formats/econometric/gauss_settings.h"
#include "formats/sas/sas_settings.h"
#include "formats/spss_stata/dta_settings.h"

using namespace kr;

extern "C" KR_API void KR_CenturyOn(int handle, int flag) {
    if (Environment *env = env_lookup(handle)) env->transfer.four_digit_year = flag;
}

extern "C" KR_API void KR_SetOldVersion(int handle, int flag) {
    if (Environment *env = env_lookup(handle)) env->transfer.old_version = flag;
}

extern "C" KR_API void KR_SetOutBtOrd(int handle, int order) {
    if (Environment *env = env_lookup(handle)) env->transfer.binary_byte_order = order;
}

extern "C" KR_API void KR_SetGauss96(int handle, int flag) {
    if (Environment *env = env_lookup(handle)) gauss_set_v96(env, flag);
}

extern "C" KR_API void KR_SetStataVer4(int handle, int value) {
    if (Environment *env = env_lookup(handle)) dta_set_release(env, value);
}

extern "C" KR_API void KR_SetSasStyle(int handle, int flags) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return;
    int32_t style = flags & 0xFF;
    int32_t id = env->transfer.output_format_id;
    if ((flags & 0x100) || id == 38 || id == 62) {
        // The style bits of output_kind accumulate: two styles given in turn are ORed together.
        env->transfer.output_kind |= style << 4;
        SasOutputStyle(env, style);
    } else {
        sas6_set_style(env, style);
    }
}

extern "C" KR_API void KR_PreserveCase(int handle, int flag) {
    KR_SetOption(handle, kOptVarCaseSensitive, flag != 0 ? 2 : 0, nullptr);
}

extern "C" KR_API void KR_ComplexFileSet(int handle, int flag) {
    if (Environment *env = env_lookup(handle)) env->transfer.complex_data = flag;
}

extern "C" KR_API int KR_ComplexFileGet(int handle) {
    Environment *env = env_lookup(handle);
    return env != nullptr ? env->transfer.complex_data : KR_ERR_BAD_HANDLE;
}

extern "C" KR_API int KR_GetTType(int handle, int index) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    Variable *v = var_at(env, index);
    return v != nullptr ? v->type - 1 : -1;
}

extern "C" KR_API int KR_SetTType(int handle, int index, int type) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    // Storage types are 0-9; a request outside them would reach the writers' type switches.
    if (type < 0 || type > 8) return -1;
    Variable *v = var_at(env, index);
    if (v == nullptr) return -1;
    v->type = static_cast<uint16_t>(type + 1);
    v->flags |= kVarTypeRequested;
    return 0;
}
