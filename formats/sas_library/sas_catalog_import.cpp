// The catalog routes of the user-format import: a SAS format catalog file read with the catalog
// reader, and the format catalog member of a CPORT library read through a nested environment.
// Both walk the parent's variables, look each user-defined format name up and turn the format's
// one-to-one items into the variable's value labels; ranges and special ranges (LOW, HIGH, OTHER)
// are reported and left out. Each variable gets its own array; variables after the first that
// take a format carry a sharing order above 1 and are linked from the previous one.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/option_slots.h"
#include "core/transcode_dictionary.h"
#include "formats/sas/sas7bcat_read.h"
#include "formats/sas/sas7bdat_read.h"
#include "formats/sas/sas_formats.h"
#include "formats/sas_library/cport_catalog.h"
#include "formats/sas_library/cport_read.h"
#include "formats/sas_library/sas_import_routes.h"
#include "platform/byte_order.h"

namespace kr {

namespace {

// The one non-fatal failure here. Both lookup routines answer it for a name that the catalog
// lacks, the loops then go on with the next variable, and both routes hand it on to their caller,
// while other failures become -1.
constexpr int32_t kFormatsMissing = 28;
// Stands for two cases in the CPORT route: the parent has no open input to take variables from,
// and a lookup that reports success without giving an entry.
constexpr int32_t kNoInput = 374;
constexpr int32_t kNoItemMemory = 376;
constexpr int32_t kBadLabelNumber = 389;
constexpr size_t kValueTextMax = 32768;

// The counts are added only to test for non-zero. The routes below count a label on a missing
// value in both of them, so the sum is not a number of labels. Without an array the counts do not
// matter.
bool has_labels(const Variable *v) { return v->labels != nullptr && v->label_count + v->missing_label_count > 0; }

// The sentence of a failed catalog: "SAS format catalog ( " or "SAS CPORT format catalog ( ".
std::string failure_sentence(Environment *env, const char *word, const std::string &name, int32_t status) {
    // The word argument brings its own opening bracket and this line closes it: "SAS format
    // catalog ( " with name "a" and status 376 starts "SAS format catalog ( a )" and ends its
    // second line with "(376 );".
    std::string s = std::string(word) + name + " )\n\twas processed with error (" + std::to_string(status) + " );";
    if (caller_kind(env) != 0)
        s += "\n\tplease report the problem through the online help form of the Korrapin project "
             "(https://korrapin.org/help/report).";
    else
        s += "\n\tplease try again or email a complete description of your problem to technical support.";
    return s;
}

// Copies n bytes and adds the terminator itself, so text may be a slice without one, and with n of
// 0 it is not read at all. The copy comes from the environment's allocator, which lets the labels
// outlive the local strings they are built in.
char *arena_text(Environment *env, const char *text, size_t n) {
    auto *out = static_cast<char *>(mem_alloc(env, n + 1, 0, 3211));
    if (n > 0) std::memcpy(out, text, n);
    out[n] = '\0';
    return out;
}

}  // namespace

// ---- SAS catalog files ------------------------------------------------------------------------

int32_t sascat_import_formats(Environment *env, ImportContext &c) {
    // Walks the variables once, with the catalog open for the whole walk. For each user-defined
    // format it finds the entry, counts its items, then reads the one-to-one items into an array
    // for that variable. The walk only collects a status and two counts; the closing sentence and
    // the returned code are worked out after it.
    TransferState &t = env->transfer;
    // Starts from no labels at all; the walk sets it again when it meets a variable that already
    // has labels or when it stores new ones.
    t.value_labels_present = 0;
    send_message(env, kMsgInfo, "%s%s%s%s", "Info:\t", "SAS catalog (", c.shown.c_str(), " ) will be processed.");
    std::unique_ptr<SasCatalog> catalog;
    // Emptied before the catalog is read, because the end of the function takes a non-empty buffer
    // as a sign that a more exact message was already left.
    t.message_buffer[0] = '\0';
    int32_t status = sascat_read_catalog(env, c.path.c_str(), &catalog, nullptr);
    int32_t found = 0, missing = 0;
    const bool whole_values = option_flag(env, kOptFullWidthLabelValues);
    if (status == 0) {
        // A catalog without entries is a success: the message says so, 0 is returned and no
        // variable is touched. This early return has to close the catalog itself.
        const int32_t entries = sascat_entry_count(catalog.get());
        if (entries == 0) {
            const std::string s = "SAS format catalog ( " + c.shown + " )\n\tcontains 0 user defined formats.";
            set_message(env, s.c_str());
            sascat_close(&catalog);
            return 0;
        }
        send_message(env, kMsgInfo, "%s%s %d  entries.", "Info:\t", "SAS catalog contains ", entries);
        bool missing_logged = false;
        for (Variable *v = t.variables; v != nullptr && (status == 0 || status == kFormatsMissing); v = v->next) {
            const char *name = v->native_format;
            // The format name must point at a string; an empty one means that the variable has no
            // format. Such variables, like those with builtin formats below, count neither as
            // found nor as missing.
            if (name[0] == '\0') continue;
            if (sasfmt_is_builtin_format(env, v, name, nullptr) != 0) {
                send_message(env, kMsgInfo, "%s%s%s<%s> - skipped", "Info:\t", "SAS dataset:", "found builtin SAS format ", name);
                continue;
            }
            // A variable that already has labels still goes through the lookup and the item
            // counts, so that it appears in the found and missing totals. It gives the lookup no
            // variable to work on and leaves the loop body before an array is made, which keeps
            // its present labels.
            const bool labelled = has_labels(v);
            if (labelled) {
                t.value_labels_present = 1;
                send_message(env, kMsgInfo, "%s%s <%s> was already assigned to variable <%s>", "Info:\t", "Format ", name,
                             v->name);
            }
            status = 0;
            send_message(env, kMsgInfo, "%s%s%s<%s>", "Info:\t", "SAS dataset:", "looking for ", name);
            int32_t index = 0;
            const int32_t r = sascat_find_format(env, catalog.get(), name, nullptr, &index, labelled ? nullptr : v);
            // Being absent is only counted, so one unknown format does not keep the remaining
            // variables from getting their labels.
            if (r == kFormatsMissing) {
                send_message(env, kMsgWarnings, "%s%s%s>%s", "Warning:", "SAS catalog:<", name, "  entry is not present in the catalog");
                ++missing;
                continue;
            }
            if (r == kCatNotNumericOrChar) {
                send_message(env, kMsgWarnings, "%s%s%s>%s", "Warning:", "SAS catalog:<", name,
                             " will be ignored because it is neither NUMERIC nor CHARACTER user defined format.");
                status = r;
                break;
            }
            if (r != 0) {
                status = r;
                break;
            }
            int32_t total = 0, kept = 0;
            // Two counts are taken: all items, then those that map one value to one label. With 10
            // items of which 7 are one-to-one, total is 10 and kept is 7, the warning below
            // reports 3 ignored items, and 7 records are allocated. If either count fails or gives
            // 0, the format counts as missing.
            const int32_t counted = sascat_count_items(catalog.get(), index, kSelectAll, &total);
            if (counted != 0 || total == 0) {
                send_message(env, kMsgWarnings, "%s%s%s> contains %d items. ", "Warning:", "SAS catalog:<", name, total);
                ++missing;
                continue;
            }
            send_message(env, kMsgInfo, "%s%s%s> contains %d items. ", "Info:\t", "SAS catalog:<", name, total);
            const int32_t one_to_one = sascat_count_items(catalog.get(), index, kSelectOneToOne, &kept);
            if (one_to_one != 0 || kept == 0) {
                send_message(env, kMsgWarnings, "%s%s%s> contains %d ignored items because only one to one mapping is supported. ",
                             "Warning:", "SAS catalog:<", name, total);
                ++missing;
                continue;
            }
            // A format counts as found once it has items to give; one without them counts as missing.
            ++found;
            if (kept < total)
                send_message(env, kMsgWarnings, "%s%s%s> contains %d ignored items because only one to one mapping is supported. ",
                             "Warning:", "SAS catalog:<", name, total - kept);
            // Labelled variables stop here, already counted as found; going further would replace
            // the labels they have.
            if (labelled) continue;
            // The fetch never writes more records than were allocated.
            std::vector<CatalogItemRecord> items(static_cast<size_t>(kept));
            // Sized for every one-to-one item. The loop below may store fewer, but not more, since
            // each record fills at most one element.
            auto *labels = static_cast<ValueLabel *>(mem_alloc(env, static_cast<uint64_t>(kept) * sizeof(ValueLabel), 1, kTagNullFirst));
            if (labels == nullptr) {
                status = kNoItemMemory;
                break;
            }
            const int32_t read = sascat_read_items(catalog.get(), index, kSelectOneToOne, kept, items.data());
            if (read != 0) {
                status = read;
                break;
            }
            int32_t count = 0;
            for (const CatalogItemRecord &item : items) {
                // An incomplete record is passed over without advancing count, so it shows up
                // among the ignored items of the closing message.
                if (item.label == nullptr || item.start == nullptr) continue;
                // The label is stored as a two-byte length in native byte order followed by its
                // text. A length of 5 before "Male " gives those five characters, which the
                // trimming below turns into "Male". The length is copied out with memcpy because
                // the pointer need not be aligned for a 16-bit read.
                uint16_t label_length = 0;
                std::memcpy(&label_length, item.label, 2);
                std::string label(reinterpret_cast<const char *>(item.label) + 2, label_length);
                // Trailing blanks are cut down to one character at the least, so a label made of
                // blanks stays a single blank instead of becoming empty.
                if (label.size() > 1)
                    while (label.size() > 1 && label.back() == ' ') label.pop_back();
                // Start and end must be the same bytes, or the item is a range. The lengths are
                // compared first, so memcmp runs only when both sides have the same length.
                if (item.start_length != item.end_length ||
                    std::memcmp(item.start, item.end, static_cast<size_t>(item.start_length)) != 0) {
                    send_message(env, kMsgWarnings, "%s%s%s%s%s\"%s\"%s", "Warning:", "Format<", name, "> - ", "value label ",
                                 label.c_str(), " will be ignored because only one to one mapping is supported.");
                    continue;
                }
                // Advances only for items that are kept, so the filled elements lie together at
                // the front of the array and count is their number.
                ValueLabel &l = labels[count++];
                l.label = arena_text(env, label.data(), label.size());
                l.label_length = static_cast<int32_t>(label.size());
                // A number needs eight bytes for its double. An item of the numeric kind with a
                // shorter start is taken as text in the other branch.
                if (item.kind_bit == 1 && item.start_length >= 8) {
                    l.value = sascat_decode_bytes(item.start);
                    l.value_length = 0;
                    if (message_wanted(env, kMsgData))
                        send_message(env, kMsgData, "%sSAS catalog:<%s> [%d]: <%015E> = <%s>", "Data:\t", name, count,
                                     l.value, l.label);
                    unsigned char le[8];
                    std::memcpy(le, &l.value, 8);
                    const uint8_t code = sas_classify_missing(le, 8, 0);
                    // A missing value is carried by its code alone and the number is set to 0, so
                    // readers of the label must look at missing_code before value. The label stays
                    // in count as well: 5 labels of which 2 are on missing values leave
                    // label_count at 5 and missing_label_count raised by 2.
                    if (code > 0) {
                        l.missing_code = code;
                        l.value = 0;
                        ++v->missing_label_count;
                        t.labels_marked = 1;
                        if (!missing_logged)
                            send_message(env, kMsgInfo, "%s<%s>", "Info:\t",
                                         "Found and processed value labels assigned to extended missing values");
                        missing_logged = true;
                    }
                } else {
                    // The value in the working encoding, its padding cut, then its first characters.
                    std::string value;
                    // If the conversion gives no text or a negative result, the item's own bytes
                    // are used unchanged. A converted text is measured up to its terminator.
                    if (item.start_length > 0) {
                        char *text = nullptr;
                        const int32_t k = enc_transcode_value_string(env, &t.input_encoders[0], item.start,
                                                                     item.start_length, &text, 0, 1, 0, 4);
                        if (text != nullptr && k >= 0) value.assign(text, std::strlen(text));
                        else value.assign(reinterpret_cast<const char *>(item.start), static_cast<size_t>(item.start_length));
                    }
                    while (value.size() > 1 && value.back() == ' ') value.pop_back();
                    // Cutting comes after the trimming, so padding does not decide what is kept; a
                    // cut that falls just behind an inner blank leaves that blank at the end. The
                    // option for full-width values turns the cut off.
                    if (!whole_values) value.resize(utf8_prefix_bytes(value.data(), value.size(), kLabelValueChars));
                    l.value_text = arena_text(env, value.data(), value.size());
                    l.value_length = static_cast<int32_t>(value.size());
                }
            }
            // When nothing was stored the variable gets no array, so has_labels answers false for
            // it and the array is simply left to the environment's allocator.
            v->labels = count > 0 ? labels : nullptr;
            v->label_count = static_cast<uint16_t>(count);
            if (count > 0) t.value_labels_present = 1;
            // Compared with total, not kept, so that ranges filtered out before the read count as
            // ignored too. With 10 items, 7 one-to-one and all 7 stored, the message says 7
            // processed and 3 ignored.
            if (count == total)
                send_message(env, kMsgInfo, "%s%s%s%s", "Info:\t", "Format <", name, "> was found in the SAS catalog and processed");
            else
                send_message(env, kMsgWarnings, "%s%s%s> was found in the SAS catalog (%d value labels processed, %d ignored)",
                             "Warning:", "Format <", name, count, total - count);
        }
        sascat_close(&catalog);
    } else {
        sascat_close(&catalog);
    }
    std::string sentence;
    // Taken before any sentence is set; it tells whether a message was left since the buffer was
    // emptied at the start.
    const bool empty = t.message_buffer[0] == '\0';
    // A walk that went through but missed some formats ends as kFormatsMissing, with the labels it
    // did find in place. The numbers count variables, not distinct formats: 5 variables served and
    // 2 that share one absent format give "Only 5 out of 7".
    if (status == kFormatsMissing || (missing > 0 && status == 0)) {
        sentence = "Only " + std::to_string(found) + " out of " + std::to_string(found + missing) +
                   " required formats were found in the input catalog:\n\t" + c.shown;
        if (missing > 0) status = kFormatsMissing;
    } else if (status == kCatUnknownHost) {
        sentence = "SAS format catalog ( " + c.shown +
                   " ) was created on unsupported operating system. Please use SAS to export your catalog to a SAS "
                   "dataset or a CPORT library.";
    } else if (status == kCatLevel) {
        sentence = "SAS format catalog ( " + c.shown +
                   " ) cannot not be processed since it contains too many objects/user defined formats.";
    } else if (status == kCatLabelEncoding || status == 370) {
        sentence = "SAS format catalog ( " + c.shown + " )\n\twas processed with error (" + std::to_string(status) + ")";
    } else if (status == kCatBigEndian) {
        if (empty)
            sentence = "\n\t64 bit SAS catalogs are not currently supported. Please use SAS to export your catalog to a "
                       "SAS dataset or a CPORT library.";
    } else if (status != 0 && empty) {
        // The general sentence is the last resort, used only when the buffer is still empty. The
        // big-endian case above also respects an existing message, while the sentences before it
        // replace one.
        sentence = failure_sentence(env, "SAS format catalog ( ", c.shown, status);
    }
    if (!sentence.empty()) set_message(env, sentence.c_str());
    // Callers see three outcomes: 0, kFormatsMissing for a partial import, and -1. The exact code
    // of a failure survives only where the message text includes it.
    return status == 0 || status == kFormatsMissing ? status : -1;
}

// ---- CPORT catalogs ----------------------------------------------------------------------------

namespace {

// Works across two environments. The parent supplies the variables, options and encoders and owns
// the memory of the labels; the nested one holds the CPORT reader and receives the log lines and
// the final message. The catalog member must already be selected in the nested environment, and
// name serves only for messages.
int32_t cport_import_catalog_formats(Environment *env, Environment *nested, const std::string &name) {
    TransferState &t = env->transfer;
    TransferState &n = nested->transfer;
    int32_t status = 0;
    int32_t found = 0, missing = 0;
    // The variables to label come from the parent's input, so without one there is nothing to walk
    // and the catalog is not opened.
    if (!t.input_open) {
        status = kNoInput;
    } else {
        t.value_labels_present = 0;
        send_message(nested, kMsgInfo, "%s%s%s%s", "Info:\t", "SAS CPORT catalog (", name.c_str(), " ) will be processed.");
        // A failed open needs no branch of its own: the loop condition tests status, so the walk
        // is skipped and control goes on to the release and the failure message.
        status = cport_open_catalog(nested);
        const bool whole_values = option_flag(env, kOptFullWidthLabelValues);
        for (Variable *v = t.variables; v != nullptr && status == 0; v = v->next) {
            const char *format = v->native_format;
            if (format[0] == '\0') continue;
            if (sasfmt_is_builtin_format(env, v, format, nullptr) != 0) {
                send_message(nested, kMsgInfo, "%s%s:found builtin SAS format <%s> - skipped", "Info:\t", "SAS CPORT catalog", format);
                continue;
            }
            // Unlike in the catalog file route, a variable with labels is passed over before the
            // lookup and enters neither total.
            if (has_labels(v)) {
                t.value_labels_present = 1;
                send_message(nested, kMsgInfo, "%s%s <%s> was already assigned to variable <%s>", "Info:\t", "Format ", format,
                             v->name);
                continue;
            }
            send_message(nested, kMsgInfo, "%s%s%s<%s>", "Info:\t", "SAS CPORT catalog:", "looking for ", format);
            CportCatalogEntry *entry = nullptr;
            const int32_t r = cport_find_entry(nested, format, &entry);
            if (r == kFormatsMissing) {
                send_message(nested, kMsgWarnings, "%s%s:Format <%s> is not present in %s", "Warning:", "SAS CPORT catalog",
                             format, "SAS CPORT catalog");
                ++missing;
                continue;
            }
            if (r != 0 || entry == nullptr) {
                status = r != 0 ? r : kNoInput;
                break;
            }
            v->label_set_name = intern_name(env, format);
            // The entry remembers how many variables took it and which was last. If variables A, B
            // and C use one format, each gets a mark one above the one before, up to the INT16_MAX
            // cap, and the links run A to B to C through label_sharers. This relies on the lookup
            // giving the same entry for the same name throughout the walk.
            if (entry->users < INT16_MAX) ++entry->users;
            v->label_mark = static_cast<uint16_t>(entry->users);
            if (entry->last_user != nullptr && entry->last_user != v) entry->last_user->label_sharers = v;
            entry->last_user = v;
            ++found;
            // The stream is positioned for every variable, since the entries may be used in any
            // order and a shared format is read again for each variable that takes it. That is how
            // each one gets an array of its own.
            cport_seek_stream(nested, entry->data_position);
            // The reader fills both buffers by the counts in the entry, so their sizes must follow
            // those counts. A negative count is taken as 0, because converted to size_t it would
            // ask for an enormous vector.
            std::vector<CportRange> ranges(static_cast<size_t>(std::max(entry->ranges, 0)));
            std::vector<CportLabel> labels(static_cast<size_t>(std::max(entry->labels, 0)));
            int32_t special = 0;
            status = cport_read_format(nested, entry, ranges.data(), labels.data(), &special);
            if (status != 0) break;
            const size_t range_count = ranges.size();
            // An entry without ranges was already counted as found and linked; the variable just
            // gets no labels.
            if (range_count == 0) continue;
            auto *array = static_cast<ValueLabel *>(mem_alloc(env, range_count * sizeof(ValueLabel), 1, 3212));
            int32_t count = 0, left_out = 0;
            bool missing_logged = false;
            for (size_t i = 0; i < range_count; ++i) {
                const CportRange &g = ranges[i];
                // Every label number must name one of the labels read.
                if (g.label_number < 0 || static_cast<size_t>(g.label_number) >= labels.size()) {
                    // This leaves only the loop over the ranges; the status test behind it then
                    // takes the partial labels back and ends the walk.
                    status = kBadLabelNumber;
                    break;
                }
                const CportLabel &label = labels[static_cast<size_t>(g.label_number)];
                const bool character = entry->character != 0;
                // Numbers are compared by their bytes and not with ==, because a bit pattern that
                // is a NaN would be unequal even to itself. The entry decides for the whole format
                // whether its texts or its numbers are compared.
                const bool differ = character ? std::strcmp(g.start_text, g.end_text) != 0
                                              : std::memcmp(&g.start_number, &g.end_number, 8) != 0;
                // Any flag leaves the range out, even if its start and end are equal.
                if (g.flags != 0 || differ) {
                    send_message(nested, kMsgWarnings, "%s%s%s%s%s\"%s\"%s", "Warning:", "Format<", format, "> - ", "value label ",
                                 label.text, " will be ignored because only one to one mapping is supported.");
                    ++left_out;
                    continue;
                }
                ValueLabel &l = array[count++];
                if (!character) {
                    l.value = g.start_number;
                    if (message_wanted(nested, kMsgData))
                        send_message(nested, kMsgData, "%sSAS CPORT catalog:<%s> [%d]: <%015E> = <%s>", "Data:\t", format,
                                     static_cast<int>(i), l.value, label.text);
                    // The code follows the list in cport_read.h: a start of .A gives 2, so the
                    // label gets missing_code 2 and value 0, and an ordinary number gives 0 and
                    // stays as it is. The 8 is the length of a full double.
                    const uint8_t code = cport_missing_code(nested, g.start_number, 8);
                    if (code > 0) {
                        l.missing_code = code;
                        l.value = 0;
                        ++v->missing_label_count;
                        t.labels_marked = 1;
                        if (!missing_logged)
                            send_message(nested, kMsgInfo, "%s%s%s%s%s", "Info:\t", "Format<", format, "> - ",
                                         "value labels were assigned to extended missing values");
                        missing_logged = true;
                    }
                } else {
                    // The sizeof bound holds only while start_text is an array inside the range
                    // record; with a pointer it would measure the pointer.
                    std::string value(g.start_text, strnlen(g.start_text, sizeof g.start_text));
                    if (value.size() > kValueTextMax) value.resize(kValueTextMax);
                    while (value.size() > 1 && value.back() == ' ') value.pop_back();
                    if (!whole_values) value.resize(utf8_prefix_bytes(value.data(), value.size(), kLabelValueChars));
                    l.value_text = arena_text(env, value.data(), value.size());
                    l.value_length = static_cast<int32_t>(value.size());
                    if (message_wanted(nested, kMsgData))
                        send_message(nested, kMsgData, "%sSAS CPORT catalog:<%s> [%d]: <%s> = <%s>", "Data:\t", format,
                                     static_cast<int>(i), l.value_text, label.text);
                }
                char *text = nullptr;
                const size_t raw = strnlen(label.text, sizeof label.text);
                // Converted with the parent's encoder, as the label ends up in the parent's
                // dictionary. If no text comes back, the label's own bytes are copied instead.
                const int32_t k = enc_transcode_value_label(env, &t.input_encoders[0],
                                                            reinterpret_cast<const unsigned char *>(label.text),
                                                            static_cast<int32_t>(raw), &text, 0, 1, 0, 4);
                if (text == nullptr) text = arena_text(env, label.text, raw);
                l.label = text;
                l.label_length = k >= 0 && text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
                t.value_labels_present = 1;
            }
            v->labels = count > 0 ? array : nullptr;
            v->label_count = static_cast<uint16_t>(count);
            // Takes back the labels of this variable alone; variables finished earlier in the walk
            // keep theirs. The missing count has to be cleared too, since the loop raised it label
            // by label.
            if (status != 0) {
                v->labels = nullptr;
                v->label_count = 0;
                v->missing_label_count = 0;
                break;
            }
            // With nothing left out and no error, each range has filled one element, so
            // range_count is also the number of labels stored.
            if (left_out == 0)
                send_message(nested, kMsgInfo, "%s%s <%s> was found (%d value labels processed)", "Info:\t", "Format", format,
                             static_cast<int>(range_count));
            else
                send_message(nested, kMsgWarnings, "%s%s%s> was found (%d value labels processed, %d ignored)", "Warning:",
                             "Format <", format, count, left_out);
        }
        // Reached after a full walk, an early break and a failed open alike. It has to come after
        // the last use of the entries, which carry the sharing links during the walk.
        cport_release_catalog(nested);
        if (missing > 0 && (status == 0 || status == kFormatsMissing)) {
            const std::string s = "Only " + std::to_string(found) + " out of " + std::to_string(found + missing) +
                                  " required formats were found in the input SAS CPORT catalog:\n\t" + name;
            set_message(nested, s.c_str());
            status = kFormatsMissing;
        }
    }
    // Only fills a silence: a message already in the nested buffer stays. The test depends on the
    // caller having emptied that buffer before the library was opened.
    if (status != 0 && n.message_buffer[0] == '\0') {
        const std::string s = failure_sentence(env, "SAS CPORT format catalog ( ", name, status);
        set_message(nested, s.c_str());
    }
    return status == 0 || status == kFormatsMissing ? status : -1;
}

}  // namespace

// Opens the library if needed, selects the catalog member and runs the import. Failures of the
// first two steps return their own codes unchanged, while the import answers 0, kFormatsMissing or
// -1, so callers must be ready for both sorts.
int32_t cport_read_format_catalog(Environment *env, Environment *nested, ImportContext &c) {
    nested->transfer.message_buffer[0] = '\0';
    // A nested environment that already has a reader state is taken as open and is not opened a
    // second time.
    if (nested->transfer.input_state == nullptr) {
        if (int32_t r = cport_open_input(nested)) return r;
    }
    const char *option = option_text(env, kOptUdfCatalogMember);
    // An unset option and an empty one mean the same: the member "FORMATS" is used, and the
    // message for a failed selection then adds that it was the default. The name is compared byte
    // for byte, so its case must match the directory.
    const bool by_default = option == nullptr || option[0] == '\0';
    const std::string member = by_default ? "FORMATS" : option;
    if (int32_t r = cport_set_member(nested, member.c_str(), kCportCatalogs)) {
        const std::string s = "Info:\tSAS CPORT library: " + c.shown + " does not contain member: " + member +
                              (by_default ? "(used by default)." : "");
        set_message(nested, s.c_str());
        return r;
    }
    // The joined name is for messages only: a library shown as "lib" with the default member
    // appears as "lib/FORMATS".
    return cport_import_catalog_formats(env, nested, c.shown + "/" + member);
}

}  // namespace kr
