// The whole road of one conversion in one call, in the order the separate exports allow.
#include "core/errors.h"
#include "korrapin.h"

namespace kr {

namespace {

int transfer_data(int handle, Environment *env, int input_id, const char *input_path, int output_id,
                  const char *output_path) {
    // Every failure closes whatever was opened, so that no file object, temporary file or
    // incomplete output outlives the call.
    auto fail = [handle] {
        KR_CloseFiles(handle);
        return KR_ERR_GENERAL;
    };
    return guarded(
        env,
        [&] {
            if (KR_OpenInputFile(handle, input_id, input_path) < 0) return fail();
            // Containers convert their first member.
            if (KR_FormatHasMembers(handle) != 0) {
                if (KR_ReadMembers(handle) < 1) return fail();
                KR_SetFirstMember(handle);
            }
            if (KR_ReadDict(handle) < 0) return fail();
            KR_SelectAllVars(handle);
            if (KR_OpenOutFile(handle, output_id, output_path) < 0) return fail();
            const int n = KR_TransferAllRecords(handle);
            const int closed = KR_CloseFiles(handle);
            if (closed == 0) return n;
            // A failed transfer's output is deleted as it closes: the transfer's own code tells
            // more than a general failure.
            if (n < 0 && closed == KR_OUTPUT_DELETED) return n;
            return KR_ERR_GENERAL;
        },
        [&](int) { return fail(); });
}

}  // namespace

}  // namespace kr

using namespace kr;

extern "C" KR_API int KR_TransferData(int handle, int input_format_id, const char *input_path, int output_format_id,
                                      const char *output_path) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return transfer_data(handle, env, input_format_id, input_path, output_format_id, output_path);
}
