// Saving and restoring the input position, so that records can be read twice (the optimisation
// pass reads them all before the transfer reads them again). Most inputs are brought back by
// seeking the input file object; readers that keep their own structures restore themselves.
#include "core/errors.h"
#include "core/input.h"
#include "core/messages.h"
#include "formats/registry.h"
#include "platform/file_object.h"

namespace kr {

namespace {

int save_position(Environment *env) {
    TransferState &t = env->transfer;
    if (!t.input_open) return 0;
    t.message_buffer[0] = '\0';  // a module's message, if it leaves one, is the only one
    const FormatOps &ops = format_ops(t.input_format_id);
    if (ops.reader.save_position != nullptr) {
        int r = ops.reader.save_position(env);
        if (ops.has(kFormatSaveResult)) return r;
        if (r < 0) {
            if (t.message_buffer[0] == '\0')
                set_message(env, "Error:\tThe position of the input file could not be saved.");
            return KR_ERR_GENERAL;
        }
    }
    if (ops.has(kFormatOwnSave)) return 0;
    if (t.input_file != nullptr) {
        int64_t position = fobj_tell64(t.input_file);
        if (position < 0) {
            set_message(env, "Error:\tThe position of the input file could not be saved.");
            return KR_ERR_GENERAL;
        }
        t.saved_position = position;
    }
    return 0;
}

int restore_position(Environment *env) {
    TransferState &t = env->transfer;
    int result = 0;
    if (t.input_open) {
        t.message_buffer[0] = '\0';
        const FormatOps &ops = format_ops(t.input_format_id);
        if (ops.reader.restore_position != nullptr && ops.reader.restore_position(env) < 0) result = KR_ERR_GENERAL;
        if (result == 0 && !ops.has(kFormatOwnRestore) && t.input_file != nullptr &&
            fobj_seek64(t.input_file, t.saved_position, SEEK_SET) < 0)
            result = KR_ERR_GENERAL;
        if (result != 0 && t.message_buffer[0] == '\0')
            set_message(env, "Error:\tThe input file could not be brought back to its saved position.");
        if (ops.has(kFormatRestoreResetsRead)) t.records_read = 0;
    }
    t.records_written = 0;
    return result;
}

}  // namespace

}  // namespace kr

using namespace kr;

extern "C" KR_API int KR_SavePosn(int handle) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return guarded(env, KR_ERR_GENERAL, [&] { return save_position(env); });
}

extern "C" KR_API int KR_RestorePosn(int handle) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return guarded(env, KR_ERR_GENERAL, [&] { return restore_position(env); });
}
