// SAS format names: arbitrary bytes go to the classifier (stored and written forms), the two
// checking calls, the numeric and character lookups, and, as the sas-date-fmt, sas-time-fmt and
// sas-datetime-fmt option texts and a variable's own format name, to the output-format chooser.
// The first byte chooses the variable type. Classified names must only ever get shorter, kinds
// must be 0 or 7-9, and a chosen format name must fit the callers' 80-byte buffer. The text also
// goes, as a format the SAS readers met, to the display mapping of the SAS and SPSS writers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "formats/sas/sas_formats.h"
#include "formats/sas/sas_output_format.h"
#include "formats/spss_stata/sav_common.h"
#include "korrapin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint16_t type = static_cast<uint16_t>(1 + data[0] % 9);
    const std::string name(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::string text(name.c_str());  // up to the first NUL

    std::string work = text;
    int32_t width = -7;
    const int kind = kr::sasfmt_classify_date_format(work.data(), &width);
    if (kind != 0 && (kind < 7 || kind > 9)) std::abort();
    if (std::strlen(work.c_str()) > text.size()) std::abort();
    if (kind == 0 && (width != -7 || work != text)) std::abort();
    const int written = kr::sasfmt_classify_written_format(text.c_str(), nullptr);
    if (written != 0 && (written < 7 || written > 9)) std::abort();
    work = text;
    const int checked = kr::sasfmt_check_date_format(nullptr, work.data(), &width);
    if (checked != 0 && checked != kr::kSasFormatUnknown && checked != kr::kSasFormatNoKind) std::abort();
    kr::sasfmt_numeric_format_class(text.c_str(), nullptr);
    kr::sasfmt_check_numeric_format(nullptr, text.c_str(), nullptr);
    kr::sasfmt_is_char_format(text.c_str(), text.size());

    const int handle = KR_OpenEnvironmentEx(0);
    kr::Environment *env = kr::env_lookup(handle);
    if (env == nullptr || kr::mem_general_arena_create(env) != 0) std::abort();
    for (int code : {kr::kOptSasDateFormat, kr::kOptSasTimeFormat, kr::kOptSasDatetimeFormat})
        KR_SetOption(handle, code, 0, text.c_str());
    kr::Variable *v = kr::var_list_append(env, nullptr);
    v->type = type;
    v->selected = 1;
    kr::var_set_name(env, v, "v");
    KR_SetVarInfo(handle, 0, KR_VARINFO_FORMAT_NAME, 0, text.c_str());
    std::strncpy(v->native_format, text.c_str(), kr::kNativeFormatMax);
    kr::sasfmt_is_builtin_format(env, v, v->native_format, &width);
    char chosen[kr::kSasFormatNameBuffer];
    std::memset(chosen, 0, sizeof chosen);
    kr::sas_assign_output_format(env, v, chosen, sizeof chosen);
    if (chosen[sizeof chosen - 1] != '\0') std::abort();

    // The display the readers take from the text, with a width and decimals from the bytes, and
    // what the SAS and SPSS writers make of it: names fit, SPSS formats stay within SPSS's limits.
    kr::Variable shown{};
    shown.type = type;
    std::strncpy(shown.native_format, text.c_str(), kr::kNativeFormatMax);
    const uint16_t stored_width = size > 2 ? data[1] : 0, stored_decimals = size > 3 ? data[2] % 40 : 0;
    kr::sasfmt_set_display(&shown, text.c_str(), stored_width, stored_decimals);
    uint16_t own_width = 0, own_decimals = 0;
    if (kr::sasfmt_input_format(&shown, chosen, sizeof chosen, &own_width, &own_decimals) &&
        (chosen[sizeof chosen - 1] != '\0' || own_width == 0))
        std::abort();
    // A character format of the input, its width stored beside the name.
    shown.column_format_info1 = stored_width;
    if (kr::sasfmt_input_char_format(&shown, chosen, sizeof chosen, &own_width) &&
        (chosen[sizeof chosen - 1] != '\0' || chosen[0] != '$' || own_width == 0 || own_width > 32767))
        std::abort();
    int spss_type = 0, spss_width = 0, spss_decimals = 0;
    if (kr::spss_format_of_display(&shown, &spss_type, &spss_width, &spss_decimals) &&
        (spss_width < 1 || spss_width > 40 || spss_decimals < 0 || spss_decimals > 16 || spss_decimals >= spss_width))
        std::abort();
    KR_CloseEnvironment(handle);
    return 0;
}
