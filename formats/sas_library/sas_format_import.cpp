// The user-format importer: finding the format sources, checking them, routing each one and the
// policies for missing and broken sources. The routes live in sas_cntlout_import.cpp (CNTLOUT
// datasets) and sas_catalog_import.cpp (SAS and CPORT catalogs).
#include "formats/sas_library/sas_format_import.h"

#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/name_template.h"
#include "core/option_slots.h"
#include "formats/sas/sas_formats.h"
#include "formats/sas_library/sas_import_routes.h"
#include "formats/sas_library/sas_naming.h"
#include "platform/encoder.h"
#include "platform/file_system.h"
#include "platform/string_util.h"

namespace kr {

// ---- Nested environments ----------------------------------------------------------------------

NestedEnvironment::NestedEnvironment(Environment *parent) : parent_(parent) {
    // A negative handle is the failure mark: the constructor leaves early, ok() turns false, env()
    // gives null and the destructor does nothing. Callers test ok() before using the environment.
    handle_ = KR_OpenEnvironmentEx(0);
    if (handle_ < 0) return;
    Environment *nested = env();
    // An open handle without an environment behind it is marked as failed too, so that ok() being
    // true means the lookup worked here.
    if (nested == nullptr) {
        handle_ = -1;
        return;
    }
    // The nested messages reach the caller's callback with the caller's category mask. The
    // caller's user data goes with them: a callback handed a null user data would misread it.
    if (parent->info_function != nullptr)
        KR_SetInfoCallback(handle_, 1, parent->info_categories, 0, parent->info_user_data, parent->info_function);
    // The nested environment takes over the parent's settings for conversion errors, so text read
    // through it is treated by the same rules. The limit slot is the one that also travels back,
    // in the destructor.
    nested->option_slots[kSlotEncErrors] = parent->option_slots[kSlotEncErrors];
    nested->option_slots[kSlotEncSubChar] = parent->option_slots[kSlotEncSubChar];
    nested->option_slots[kSlotEncErrorLimit] = parent->option_slots[kSlotEncErrorLimit];
}

// The limit slot is copied back before the close calls, because the nested environment can't be
// looked up once its handle is closed. What the nested run left in that slot then holds for the
// parent's further work.
NestedEnvironment::~NestedEnvironment() {
    if (handle_ < 0) return;
    if (Environment *nested = env())
        parent_->option_slots[kSlotEncErrorLimit] = nested->option_slots[kSlotEncErrorLimit];
    KR_CloseFiles(handle_);
    KR_CloseEnvironment(handle_);
}

// The pointer is looked up by handle at each call and not stored. It is null when opening failed,
// so the methods that use it test it first.
Environment *NestedEnvironment::env() const { return handle_ >= 0 ? env_lookup(handle_) : nullptr; }

// The encoding names are texts of the parent's arena or of the name tables; both outlive the
// nested environment, which never frees them.
void NestedEnvironment::copy_input_encoding() {
    if (Environment *nested = env()) {
        nested->transfer.file_input_encoding = parent_->transfer.file_input_encoding;
        nested->transfer.input_encoding_name = parent_->transfer.input_encoding_name;
    }
}

void NestedEnvironment::copy_output_encoding() {
    if (Environment *nested = env()) nested->transfer.output_encoding_name = parent_->transfer.output_encoding_name;
}

// Gives the text as a string of its own, which stays valid after the nested environment is closed.
// A failed handle or a null message gives an empty string.
std::string NestedEnvironment::message() const {
    if (handle_ < 0) return {};
    const char *m = KR_GetErrorMsg(handle_);
    return m != nullptr ? m : "";
}

namespace {

constexpr size_t kErrorTextSize = 340;
// The route result that means required formats were ignored or not found. apply_outcome turns it
// into 0 or -1, so it doesn't leave read_source.
constexpr int32_t kFormatsMissing = 28;

// Replaces the earlier text and keeps at most 339 bytes, one less than the size constant. A longer
// path or sentence loses its end, such as the closing "Processing will be stopped."
void put_error(std::string &error, const std::string &text) {
    error = text.substr(0, kErrorTextSize - 1);
}

// Changes the letters A to Z only. Bytes above 0x7F stay as they are, so a UTF-8 path keeps its
// characters and its length.
std::string lower_ascii(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The lower-cased extension of the file name, with its dot; empty without one.
std::string file_extension(const std::string &path) {
    // The start of the file name is found first, after the last slash or backslash, so that a dot
    // in a directory isn't taken for the extension. For "/lib.v2/formats" the name starts at 8 and
    // the dot is at 4, which gives an empty result.
    size_t name = path.find_last_of("/\\");
    name = name == std::string::npos ? 0 : name + 1;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < name) return {};
    return lower_ascii(path.substr(dot));
}

bool error_ok(const Environment *env) { return env->info_categories[0] != 0; }
bool absence_ok(const Environment *env) { return env->info_categories[1] != 0; }

bool is_utf8_name(const char *name) {
    std::string n = lower_ascii(name != nullptr ? name : "");
    return n == "utf-8" || n == "utf8";
}

// Converts a UTF-8 path to the system code set: 0, -10 (nothing came out), -11 (no converter).
int32_t convert_to_system(Environment *env, std::string &path) {
    const char *system = enc_system_charset();
    // A system code set that is UTF-8 already needs no conversion, and the path stays untouched.
    if (is_utf8_name(system)) return 0;
    iconv_t cd = iconv_open(system, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::string m = std::string("Error:\tRe-encoding of input catalog path [") + path +
                        "]\n\tfailed, the auxiliary encoder [UTF-8/" + system + "] was not allocated.";
        set_message(env, m.c_str());
        return -11;
    }
    // Four output bytes for each input byte, plus four so that the buffer isn't empty for an empty
    // path: a path of 10 bytes gets 44.
    std::string out(path.size() * 4 + 4, '\0');
    char *in = path.data();
    size_t in_left = path.size();
    char *o = out.data();
    size_t out_left = out.size();
    const size_t rc = iconv(cd, &in, &in_left, &o, &out_left);
    iconv_close(cd);
    const size_t made = out.size() - out_left;
    // iconv returns -1 for a sequence it can't convert, and also when the output is full. Zero
    // bytes made counts as failure as well. The path is assigned after this test, so on failure it
    // still holds the UTF-8 text.
    if (rc == static_cast<size_t>(-1) || made == 0) {
        std::string m = std::string("Error:\tRe-encoding of input catalog path [") + path +
                        "]\n\tfailed. If you are trying to read the file from the network drive, please check the "
                        "access rights\n\tand whether or not the network drive is accessible.";
        set_message(env, m.c_str());
        return -10;
    }
    path.assign(out.data(), made);
    return 0;
}

// The format source named by read-fmt-name, or the defaults beside the input.
int32_t find_source(Environment *env, std::string &path) {
    TransferState &t = env->transfer;
    // A slot that holds a text holds an empty one as a null text.
    const bool set = env->option_slot_owned[option_slot_index(kOptReadFormatName)] != 0;
    const char *option = option_text(env, kOptReadFormatName);
    // An option never given and one given as empty both arrive here, and the ownership flag tells
    // them apart. Never given leads to "formats.sas7bcat" beside the input, given as empty to
    // "sas_fmts" with the extension handed back for the input.
    if (option == nullptr || option[0] == '\0') {
        std::string extension;
        std::string dir = sas_library_directory(env, t.input_path, &extension);
        // The file name is appended directly, so a bare "." needs its slash: without it the result
        // would be ".formats.sas7bcat".
        if (dir == ".") dir += '/';
        path = dir + (set ? "sas_fmts" + extension : std::string("formats.sas7bcat"));
        return 0;
    }
    path = option;
    if (utf8_valid_length(option) != -1) {
        send_diagnostic(env, "%s<%s>", "LIB: ", "input catalog path is in UTF-8.");
        // The code goes through load to the caller with the error text still empty, so nothing is
        // raised for it.
        if (int32_t rc = convert_to_system(env, path)) return rc;
    } else {
        send_diagnostic(env, "%s<input path is in %s>", "LIB: ", enc_system_charset());
    }
    // The name template is expanded in place, so the buffer size bounds the expanded path as well.
    // This comes after the conversion and works on the converted bytes.
    char buffer[kPathMax];
    copy_text_bounded(buffer, path.c_str(), sizeof buffer);
    expand_name_template_env(env, buffer, sizeof buffer);
    path = buffer;
    return 0;
}

// 0 when the source exists, 1 missing and accepted, -1 missing and the import must stop.
int32_t check_source(Environment *env, const std::string &path, std::string &error, bool in_list) {
    if (access_utf8(path.c_str(), F_OK) == 0) {
        send_message(env, kMsgInfo, "%s%s%s%s", "Info:\t", "The file ", path.c_str(),
                     " with user defined formats will be processed");
        return 0;
    }
    // With the option at zero or below, a missing file isn't reported and 0 is returned. That
    // alone doesn't start a read: both callers compare the option with 1 first, though load may
    // still ask the general callback.
    if (option_number(env, kOptReadSasFormats) <= 0) return 0;
    send_message(env, kMsgErrors, "%s%s%s%s", "Error:\t", "Cannot find format file: ", path.c_str(),
                 in_list ? "\n\tProcessing will be continued, but without processing\n\tof the user defined formats, "
                           "stored in this file."
                         : "\n\tProcessing will be continued without user defined formats,\n\tresult will contain "
                           "raw/incomplete data.");
    // The missing file is accepted by the option first. Failing that, the callback is asked with
    // kind 2, provided bit 2 of its enable mask is set, and its answer 1 accepts. Any other
    // answer, or no callback to ask, stops the import.
    if (absence_ok(env)) return 1;
    if (env->general_function != nullptr && (env->general_enable & 2u) != 0) {
        if (env->general_function(2, path.c_str(), 0, env->general_user_data) == 1) return 1;
        put_error(error, "\n\tUser canceled the current operation.");
        return -1;
    }
    put_error(error, "\n\tCannot open file: " + path + ", this version of kr does\nnot work without catalog, if it was set.");
    return -1;
}

}  // namespace

// ---- Policies shared with the routes -------------------------------------------------------------

int32_t import_step_failed(Environment *env, ImportContext &c, const std::string &text, bool extra_line) {
    // The 0 returned here looks like success to the caller, which is what lets the transfer go on
    // without labels. In the other case the text is kept in the context's error, which
    // sas_load_user_formats raises after the routes have finished.
    if (error_ok(env)) {
        send_message(env, kMsgErrors, "%s%s%s", "Error:\t", text.c_str(),
                     "\n\tProcessing will be continued without user defined formats,\n\tresult will contain "
                     "raw/incomplete data.");
        return 0;
    }
    put_error(c.error, "\n\t" + text + "\n\tProcessing will be stopped." + (extra_line ? "\n" : ""));
    return -1;
}

namespace {

// The outcome policy for a route's result.
int32_t apply_outcome(Environment *env, ImportContext &c, int32_t result, const std::string &sentence) {
    if (result != kFormatsMissing) return result;
    // Within a list, formats missing from one source may still come from a later one. The verdict
    // is left to report_unprocessed, which looks at the variables once the whole list is read.
    if (c.in_list) return 0;
    if (error_ok(env)) {
        send_message(env, kMsgErrors, "%s%s%s", "Error:\t", sentence.c_str(),
                     "\n\tProcessing will be continued but without ignored/missing user defined formats required by "
                     "the input file.");
        return 0;
    }
    put_error(c.error, "\n\t" + sentence + "\n\tProcessing will be stopped.");
    return -1;
}

int32_t read_source(Environment *env, const std::string &path, std::string &error, bool in_list) {
    // The context holds a reference to the caller's error string, so a text stored by a route or a
    // policy reaches the entry function without being copied back.
    ImportContext c{path, lower_ascii(path), error, in_list};
    const std::string ext = file_extension(path);
    // A member name decides the route of a CPORT file: with one the file is read as a dataset
    // under id 49, without one as a format catalog.
    const char *member = option_text(env, kOptUdfDataMember);
    const bool data_member = member != nullptr && member[0] != '\0';
    const bool cport = ext == ".stc" || ext == ".cpt";

    if (ext == ".sas7bcat" || ext.rfind(".sc7", 0) == 0) {
        const int32_t r = sascat_import_formats(env, c);
        if (r == 0)
            send_message(env, kMsgInfo, "%s%s%s%s", "Info:\t", "SAS catalog ", c.shown.c_str(),
                         " was processed without errors");
        // A catalog this reader cannot read (a header byte of another writer, say) is given up
        // like any other broken source when cat-error-ok allows it: the data go on unlabelled.
        if (r == -1 && error_ok(env)) {
            // The sentence is copied before the message is emptied. Clearing it keeps the text of
            // a tolerated failure from staying behind as the environment's current message.
            const std::string sentence = current_message(env);
            set_message(env, "");
            return import_step_failed(env, c, sentence, false);
        }
        return apply_outcome(env, c, r, current_message(env));
    }
    if (cport && !data_member) {
        NestedEnvironment nested(env);
        if (!nested.ok()) return import_step_failed(env, c, c.shown + ";" + "\n\tNew enviroment was not created, please try again later.", false);
        nested.copy_input_encoding();
        if (KR_OpenInputFile(nested.handle(), 50, path.c_str()) != 0)
            return import_step_failed(env, c, "Problem with opening format file: " + c.shown + ";" + nested.message(), false);
        int32_t r = cport_read_format_catalog(env, nested.env(), c);
        Environment *n = nested.env();
        // A failing route may leave no text; this gives apply_outcome a sentence to show for code
        // 28.
        if (r != 0 && n->transfer.message_buffer[0] == '\0') set_message(n, "The requested member-catalog is invalid.");
        if (r == 0)
            send_message(env, kMsgInfo, "%s%s%s%s", "Info:\t", "SAS CPORT catalog ", c.shown.c_str(),
                         " was processed without errors");
        // The nested message buffer is read while the nested environment is still open, as it
        // closes after the return value has been made.
        return apply_outcome(env, c, r, n->transfer.message_buffer);
    }
    // Transport files take id 12, CPORT files with a member name 49, and the remaining extensions
    // 129. So "fmts.xpt" gives 12 and "fmts.sas7bdat" gives 129.
    const int32_t id = ext == ".xpt" || ext == ".tpt" ? 12 : cport ? 49 : 129;
    const int32_t r = cntlout_import(env, c, id);
    return apply_outcome(env, c, r, current_message(env));
}

// Looks for variables whose user format left them without labels. The count is of variables, so
// two variables sharing one missing format add 2. The result changes to -1 only when errors aren't
// tolerated.
void report_unprocessed(Environment *env, const std::string &list, std::string &error, int32_t &result) {
    int32_t count = 0;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (v->native_format[0] == '\0' || sasfmt_is_builtin_format(env, v, v->native_format, nullptr) != 0) continue;
        if (v->labels != nullptr && v->label_count + v->missing_label_count > 0) continue;
        send_message(env, kMsgInfo,
                     "%sUser defined format <%s>, required by the variable [%s] \n\twas not processed. It was either "
                     "ignored or not found \n\tin the SAS catalogs enumerated in the list\n\t%s",
                     "Info:\t", v->native_format, v->name, list.c_str());
        ++count;
    }
    if (count == 0) return;
    const std::string head = "The files with SAS formats, listed in \n\t" + list +
                             "\n\tdo not contain required formats or they could be ignored because they \n\thave "
                             "unsupported specification (" +
                             std::to_string(count) + (count == 1 ? " format was not processed)." : " formats were not processed).");
    if (error_ok(env)) {
        send_message(env, kMsgErrors, "%s%s", "Error:\t", head.c_str());
    } else {
        put_error(error, "\n\t" + head + "\n\tProcessing will be stopped.");
        result = -1;
    }
}

// A list file: one source path per line, each checked and read in order.
int32_t read_list(Environment *env, const std::string &list, std::string &error) {
    FILE *f = fopen_utf8(list.c_str(), "r");
    if (f == nullptr) {
        send_message(env, kMsgErrors, "%s%s%s%s", "Error:\t", "\n\tCannot open the file  ", list.c_str(),
                     "\n\tcontaining the list of files with user defined formats.\n\t");
        return -1;
    }
    // The mask is changed in the environment itself, so nested environments opened during the loop
    // receive the changed copy. Failures inside the loop leave by break, not return, so that the
    // mask is restored and the file closed below.
    uint32_t &mask = env->info_categories[2];
    const uint32_t saved = mask;
    mask ^= kMsgWarnings;
    int32_t result = 0;
    std::string line;
    for (;;) {
        line.clear();
        int ch = EOF;
        // Tells an empty line from the end of the file: the empty line has read its line end,
        // while at the end nothing was read and the loop stops.
        bool got = false;
        while ((ch = std::fgetc(f)) != EOF) {
            got = true;
            if (ch == '\n') break;
            line += static_cast<char>(ch);
        }
        // A read error, or a line longer than a path can be: the list cannot be trusted beyond it.
        if (std::ferror(f) != 0 || line.size() >= static_cast<size_t>(kPathMax)) {
            send_message(env, kMsgErrors, "%s%s%s%s", "Error:\t", "\n\tError of reading of the file  ", list.c_str(),
                         "\n\tcontaining the list of files with user defined formats.\n\t");
            result = -1;
            break;
        }
        if (!got) break;
        // Blanks are cut at the very end of the line as read; blanks before its line end stay.
        if (ch == EOF)
            while (!line.empty() && line.back() == ' ') line.pop_back();
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) {
            int32_t r = check_source(env, line, error, true);
            if (r < 0) {
                result = r;
                break;
            }
            // A missing but accepted source gives 1 and is passed over, and the list goes on with
            // the next line.
            if (r == 0 && option_number(env, kOptReadSasFormats) == 1) {
                r = read_source(env, line, error, true);
                if (r != 0) {
                    result = r;
                    break;
                }
            }
        }
        // A last line without a line end is still processed, and the loop ends here instead of
        // reading again.
        if (ch == EOF) break;
    }
    // Restored before the closing messages, so that they go out under the caller's own mask.
    mask = saved;
    std::fclose(f);
    if (result == 0) {
        send_message(env, kMsgInfo, "%s%s%s%s", "Info:\t", "The file ", list.c_str(), " was already processed.");
        report_unprocessed(env, list, error, result);
    }
    return result;
}

int32_t load(Environment *env, std::string &error) {
    if (sas_needs_user_formats(env) == 0) return 0;
    std::string path;
    if (int32_t rc = find_source(env, path)) return rc;
    // A list branches off before check_source, since read_list opens the list itself and checks
    // each source named in it.
    if (path.find(".loc") != std::string::npos) return read_list(env, path, error);
    int32_t r = check_source(env, path, error, false);
    if (r != 0) return r;
    if (option_number(env, kOptReadSasFormats) == 1) {
        r = read_source(env, path, error, false);
        if (r == 0)
            send_message(env, kMsgInfo, "%s%s%s%s", "Info:\t", "The file ", path.c_str(), " was already processed.");
    } else if (env->general_function != nullptr) {
        // When the option isn't 1, the callback decides with kind 5. An answer other than 1 leaves
        // the result at 0, and the data go on without user labels.
        if (env->general_function(5, path.c_str(), 0, env->general_user_data) == 1) r = read_source(env, path, error, false);
    }
    return r;
}

}  // namespace

// Stops at the first variable that needs a user format. load asks this first, so a dataset with
// built-in formats alone causes no search for a source and no message about a missing one.
int32_t sas_needs_user_formats(Environment *env) {
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next)
        if (v->native_format[0] != '\0' && sasfmt_is_builtin_format(env, v, v->native_format, nullptr) == 0) return 1;
    return 0;
}

int32_t sas_load_user_formats(Environment *env) {
    TransferState &t = env->transfer;
    // Emptied before the routes run, because read_source takes the current message as the route's
    // sentence and an older text would be reported in its place.
    t.message_buffer[0] = '\0';
    t.message = t.message_buffer;
    std::string error;
    const int32_t result = load(env, error);
    // Every route delivers its labels in the working encoding already: the dictionary's later
    // pass over value labels must not convert them a second time.
    if (t.value_labels_present) t.input_encoders[0].flags &= ~static_cast<uint32_t>(ENC_DEFER_VALUE_LABELS);
    if (!error.empty()) raise_fatal_error(env, error.c_str(), nullptr);
    return result;
}

}  // namespace kr
