// Fixed-column text output (see fixed_text.h). The columns come from the fixed-width record
// writer's layout, or from the layout file when one is written: the file and the data then
// always agree.
#include "core/errors.h"
#include "formats/sheets_db/fixed_record.h"
#include "formats/text/fixed_text.h"
#include "formats/text/layout_file.h"

namespace kr {

namespace {
constexpr int kFixedOutput = 19;
}

int32_t fixed_open_output(Environment *env) {
    TransferState &t = env->transfer;
    fixed_set_widths(env);
    if (txt_write_schema(env, t.output_path, kFixedOutput) != 0) {
        set_message(env, "Error:\tThe layout file beside the fixed-format output could not be written.");
        return -1;
    }
    return 0;
}

int32_t txt_write_fixed_record(Environment *env) { return fixed_build_record(env, 0); }

}  // namespace kr
