/*
 * Value labels are kept here as one array per variable, with the ordinary labels first and those
 * for coded missing values behind them once the counts are split. A transfer assigns codes to the
 * missing slots with vlab_assign_missing_codes, splits the counts with vlab_sort_all, and can then
 * filter by vlab_keep_integer_labels; this order matters because the filter adds both counts to
 * get the array length. The exported functions let a caller read or build the same arrays. They
 * share transfer.label_variable: the functions that get or set a count choose the variable, and
 * the ones that handle a single label work on that choice.
 */
#include "core/value_labels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/option_slots.h"
#include "formats/registry.h"

namespace kr {

namespace {

constexpr int32_t kLabelValueTag = 1279;
constexpr const char *kWarning = "Warning:";
// Two inputs treat labels differently: Stata codes are handed out in small letters, and S-Plus
// values are looked up as positions in the label array.
constexpr int32_t kInputFormatStata = 14;
constexpr int32_t kInputFormatSPlus = 17;

// The option selects kLabelValueMax instead of kLabelValueShort as the length limit for string
// values. It is read at each use, so changing it does not rewrite texts that are already stored.
bool full_width_values(const Environment *env) { return option_flag(env, kOptFullWidthLabelValues); }

const char *label_text(const ValueLabel &l) { return l.label != nullptr ? l.label : ""; }

// Whole-number part of a label value as a 32-bit integer, saturating: values from files can be
// anything, NaN included.
int32_t truncate_to_int32(double x) {
    // These tests must precede the cast, because converting NaN or a number outside the 32-bit
    // range is undefined in C++. The cast drops the fraction towards zero: 3e9 gives 2147483647
    // and -2.7 gives -2.
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(x);
}

// The value survives a trip through a 32-bit integer unchanged.
bool is_int32_value(double x) {
    // The range tests fail for NaN and for large values and so keep them away from the cast. 2.5
    // passes the range but comes back as 2 and is refused.
    return x >= -2147483648.0 && x <= 2147483647.0 && static_cast<double>(static_cast<int32_t>(x)) == x;
}

// Ordinary labels first, by value (NaN behind every number); coded labels by code. A strict
// "less": equal entries keep their order through the stable sort.
bool label_before(const ValueLabel &a, const ValueLabel &b) {
    if (a.missing_code == 0 && b.missing_code == 0) {
        // A NaN is never before anything, not even another NaN, which makes two NaN entries equal.
        // Plain < would break the strict ordering the sort relies on.
        if (std::isnan(a.value)) return false;
        if (std::isnan(b.value)) return true;
        return a.value < b.value;
    }
    // At least one entry is coded from here on. If it is b, a goes first whatever its value, which
    // gathers the coded labels at the end of the array.
    if (a.missing_code == 0) return true;
    if (b.missing_code == 0) return false;
    return a.missing_code < b.missing_code;
}

// A text of blanks keeps one, so a blank value stays distinct from an empty one: "ab  " gives 2,
// three blanks give 1, and length 0 stays 0.
size_t trim_blanks_keep_one(const char *text, size_t n) {
    while (n > 1 && text[n - 1] == ' ') --n;
    return n;
}

}  // namespace

size_t vlab_cut_value_text(const Environment *env, const char *text, size_t length) {
    if (text == nullptr) return 0;
    size_t limit = full_width_values(env) ? kLabelValueMax : kLabelValueShort;
    // The cut comes before the trim, so blanks that become trailing through the cut are removed
    // too.
    return trim_blanks_keep_one(text, std::min(length, limit));
}

void vlab_assign_missing_codes(Environment *env) {
    const bool letters_from_labels = option_flag(env, kOptMapMissingWithLabels);
    const int32_t user_miss = opt_user_missing(env);
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        // Codes must differ within one variable but may repeat between variables, so the list
        // starts empty for each.
        uint8_t taken[kMissingSlots] = {};
        for (int i = 0; i < kMissingSlots; ++i) {
            ValueLabel *found = nullptr;
            uint8_t code = 0;
            // String labels hold texts; only numeric values can name a numeric slot.
            if (v->missing_kind[i] == kMissingDiscrete && v->labels != nullptr && !var_is_string(v)) {
                // The missing value is truncated but the label value is not: a missing value of
                // 9.7 finds a label for 9, never one for 9.7.
                const double wanted = std::trunc(v->missing_value[i]);
                for (uint32_t k = 0; k < v->label_count; ++k) {
                    ValueLabel &l = v->labels[k];
                    const unsigned char c = l.label != nullptr ? static_cast<unsigned char>(l.label[0]) : 0;
                    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
                    // The search goes on past a matching label that does not begin with a letter
                    // and stops at the first one that does.
                    if (l.value == wanted && letter) {
                        found = &l;
                        break;
                    }
                }
                if (found != nullptr && letters_from_labels) {
                    const unsigned char c = static_cast<unsigned char>(found->label[0]);
                    // Clearing bit 0x20 turns a small ASCII letter into its capital. A label
                    // "refused" gives 'R', 17 places after 'A', hence kMissingLetterA + 17.
                    const uint8_t candidate = static_cast<uint8_t>((c & ~0x20) - 'A' + kMissingLetterA);
                    // Only the first i entries of taken are filled. A letter used by an earlier
                    // slot is not given again; the loop below then picks another.
                    if (std::find(taken, taken + i, candidate) == taken + i) code = candidate;
                }
            }
            // Takes the first free letter when the label gave none. There are kMissingSlots
            // candidates and at most kMissingSlots - 1 are taken, so one is always left. Unused
            // slots get a code as well.
            for (uint8_t c = kMissingLetterA; code == 0 && c < kMissingLetterA + kMissingSlots; ++c)
                if (std::find(taken, taken + i, c) == taken + i) code = c;
            taken[i] = code;
            v->missing_code[i] = code;

            // The setting decides whether the labels of all slots, of the first slot only or of
            // none become coded. The slot's own code is assigned in each case.
            const bool mark = user_miss == kUserMissAll || (user_miss == kUserMissFirst && i == 0);
            // A label already coded by an earlier slot of the same value is counted once, so
            // the counts never claim more coded labels than the array holds.
            if (found != nullptr && mark && found->missing_code == 0) {
                found->missing_code = code;
                // The label is still included in label_count at this point; vlab_sort_all takes it
                // out, and labels_marked tells it that there is work to do.
                ++v->missing_label_count;
                env->transfer.labels_marked = 1;
            }
        }
    }
}

void vlab_sort_all(Environment *env) {
    if (!env->transfer.labels_marked) return;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        // Variables without coded labels are passed over and keep their labels in the order given.
        if (var_is_string(v) || v->missing_label_count == 0 || v->label_count == 0 || v->labels == nullptr)
            continue;
        std::stable_sort(v->labels, v->labels + v->label_count, label_before);
        // The limit keeps the subtraction below from wrapping around. With 5 labels of which 2 are
        // coded, label_count becomes 3: entries 0 to 2 are ordinary and 3 to 4 coded.
        const uint32_t coded = std::min<uint32_t>(v->missing_label_count, v->label_count);
        v->missing_label_count = coded;
        v->label_count = static_cast<uint16_t>(v->label_count - coded);
    }
    // The counts are now split; sorting again would take the coded labels off a second time.
    env->transfer.labels_marked = 0;
}

int vlab_keep_integer_labels(Environment *env) {
    TransferState &t = env->transfer;
    t.value_labels_present = 0;
    std::vector<uint8_t> drop;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        // This sum is the array length only after vlab_sort_all has split the counts. While marked
        // labels are still counted in both, it would run past the end of the array.
        const uint32_t total = v->label_count + v->missing_label_count;
        if (!v->selected || total == 0 || v->labels == nullptr) continue;
        // The labels of a string variable stay in memory, but they do not set
        // value_labels_present.
        if (var_is_string(v) && v->label_count > 0) {
            send_message(env, kMsgWarnings, "%s Value labels for string variable <%s> were not transferred",
                        kWarning, v->name);
            continue;
        }
        try {
            drop.assign(total, 0);
        } catch (const std::bad_alloc &) {
            // Variables handled before the failed allocation have already been filtered, so the
            // caller cannot treat -1 as if nothing had changed.
            return -1;
        }
        uint32_t dropped_ordinary = 0;
        uint32_t dropped_coded = 0;
        for (uint32_t k = 0; k < total; ++k) {
            const ValueLabel &l = v->labels[k];
            // The position, not the code, decides which count a dropped label is taken from,
            // because a coded label may stand among the ordinary ones.
            const bool ordinary_slot = k < v->label_count;
            // A caller may put a coded label among the ordinary ones; its value is a text.
            if (l.missing_code == 0) {
                if (!is_int32_value(l.value)) {
                    send_message(env, kMsgWarnings,
                                "%s Value label <%s> for variable <%s> was excluded from transfer because it labels "
                                "non-integer value <%g>",
                                kWarning, label_text(l), v->name, l.value);
                    drop[k] = 1;
                }
            } else if (l.missing_code == kMissingSystem || l.missing_code == kMissingUnderscore) {
                send_message(env, kMsgWarnings,
                            "%s Value label <%s> for variable <%s> was excluded from transfer because it labels not "
                            "supported type of missing value",
                            kWarning, label_text(l), v->name);
                drop[k] = 1;
            }
            if (drop[k])
                ++(ordinary_slot ? dropped_ordinary : dropped_coded);
            else
                t.value_labels_present = 1;
        }
        const uint32_t removed = dropped_ordinary + dropped_coded;
        if (removed == 0) continue;
        uint32_t kept = 0;
        // The kept labels move forward in place and in order, so the ordinary ones still precede
        // the coded ones. With counts 3 and 2 and entries 1 and 4 dropped, entries 0, 2 and 3
        // remain and the counts become 2 and 1.
        for (uint32_t k = 0; k < total; ++k)
            if (!drop[k]) v->labels[kept++] = v->labels[k];
        v->label_count = static_cast<uint16_t>(v->label_count - dropped_ordinary);
        v->missing_label_count -= dropped_coded;
        if (removed == 1)
            send_message(env, kMsgWarnings, "%s %d value label for variable <%s> was not transferred",
                        kWarning, 1, v->name);
        else
            send_message(env, kMsgWarnings, "%s %d value labels for variable <%s> were not transferred",
                        kWarning, static_cast<int>(removed), v->name);
    }
    return 0;
}

bool kept_user_missing_value(const Environment *env, const Variable *v, const void *slot, double *value) {
    // Nothing is to be kept when the current value is not missing, the variable is a string, or
    // its first missing slot is unused, which is taken to mean that no user-missing values are
    // declared.
    if (v->missing_now == kMissingNone || var_is_string(v) || v->missing_kind[0] == kMissingUnused) return false;
    if (option_flag(env, kOptMapUserMissing)) return false;
    if (!format_ops(env->transfer.input_format_id).has(kFormatKeepsUserMissing)) return false;
    double x;
    // The slot is an untyped address, so the double is copied out of it without assuming
    // alignment.
    std::memcpy(&x, slot, sizeof x);
    // A NaN means that no number is left to hand on. As on the other false returns, *value stays
    // untouched.
    if (std::isnan(x)) return false;
    *value = x;
    return true;
}

int var_is_user_missing(const Variable *v, double value) {
    for (int i = 0; i < kMissingSlots; ++i) {
        const double x = v->missing_value[i];
        switch (v->missing_kind[i]) {
            case kMissingDiscrete:
                // The tolerance is absolute and lets a value with small rounding differences
                // match: 98.9999999 counts as 99, 98.99 does not.
                if (std::fabs(value - x) < 1e-6) return 1;
                break;
            case kMissingAtOrAbove:
                if (value >= x) return 1;
                break;
            case kMissingAtOrBelow:
                if (value <= x) return 1;
                break;
            case kMissingRangeLow:
                // A range takes two slots, the low bound here and the high bound in the next, both
                // included: with 97 and 99, 98 is missing. A low bound in the last slot has no
                // partner and matches nothing. NaN fails every comparison in this function and
                // gives 0.
                if (i + 1 < kMissingSlots) {
                    if (value >= x && value <= v->missing_value[i + 1]) return 1;
                    ++i;  // the high bound belongs to the range
                }
                break;
            default: break;
        }
    }
    return 0;
}

// The text returned belongs to the label and must not be freed. A label without text also gives
// the empty string, so only *found tells it from a value that has no label.
const char *LookupValueLabelForValue(Environment *env, const Variable *v, const void *value, int *found) {
    *found = 1;
    if (v->labels != nullptr && value != nullptr) {
        if (!var_is_string(v)) {
            double x;
            std::memcpy(&x, value, sizeof x);
            if (env->transfer.input_format_id == kInputFormatSPlus) {
                // S-Plus factors: the value is the 1-based level.
                const double k = std::trunc(x);
                // Level 2 is labels[1]. A number outside 1 to label_count falls through to the
                // search by value.
                if (k >= 1 && k <= v->label_count) return label_text(v->labels[static_cast<uint32_t>(k) - 1]);
            }
            // The comparison is exact, so 1.5 needs a label for 1.5 and NaN finds none. Coded
            // labels are skipped because their value is not a number to match.
            for (uint32_t k = 0; k < v->label_count; ++k)
                if (v->labels[k].missing_code == 0 && v->labels[k].value == x) return label_text(v->labels[k]);
        } else {
            // The whole value is measured before it is cut, so a long value never matches by a
            // wrapped-around length.
            const char *text = static_cast<const char *>(value);
            // strnlen stops at storage_width because a value that fills its field need not have a
            // terminator.
            const size_t n = vlab_cut_value_text(env, text, strnlen(text, v->storage_width));
            for (uint32_t k = 0; k < v->label_count; ++k) {
                const ValueLabel &l = v->labels[k];
                // Lengths are compared first, so a label for "ab" does not match the value "abc"
                // and memcmp stays within both texts.
                if (l.missing_code == 0 && l.value_text != nullptr && static_cast<size_t>(l.value_length) == n &&
                    std::memcmp(l.value_text, text, n) == 0)
                    return label_text(l);
            }
        }
    }
    *found = 0;
    return "";
}

}  // namespace kr

using namespace kr;

namespace {

// The current variable of the label exports and its entry at index, or null.
ValueLabel *current_label(Environment *env, int index, uint32_t limit_extra = 0) {
    Variable *v = env->transfer.label_variable;
    // A negative index has to be refused before the cast below, which would turn it into a large
    // unsigned number.
    if (v == nullptr || v->labels == nullptr || index < 0) return nullptr;
    if (static_cast<uint32_t>(index) >= v->label_count + limit_extra) return nullptr;
    return &v->labels[index];
}

// The copy is made through the environment's allocator. Null text gives null and length 0; the
// terminator is not counted in *length.
char *pooled_copy(Environment *env, const char *text, int32_t *length) {
    const size_t n = text != nullptr ? std::strlen(text) : 0;
    *length = static_cast<int32_t>(n);
    return text != nullptr ? mem_strndup(env, text, n) : nullptr;
}

}  // namespace

extern "C" KR_API int KR_GetNValueLabels(int handle, int index) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    Variable *v = var_at(env, index);
    // The choice is replaced even when the call then returns -1, so the label functions called
    // next refer to this index and not to the earlier variable.
    env->transfer.label_variable = v;
    // A variable that has only coded labels also gives -1 here; KR_GetNValueLabelsExt reports
    // those.
    if (v == nullptr || v->label_count == 0 || v->labels == nullptr) return -1;
    return v->label_count;
}

extern "C" KR_API int KR_GetNValueLabelsExt(int handle, int index, int *missing_count) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    Variable *v = var_at(env, index);
    env->transfer.label_variable = v;
    if (v == nullptr) return -1;
    if (missing_count != nullptr) *missing_count = static_cast<int>(v->missing_label_count);
    if ((v->label_count == 0 && v->missing_label_count == 0) || v->labels == nullptr) return -2;
    // Comes after the test for labels, so a null pointer is reported only for a variable that has
    // some. The variable has been chosen by then and can be used in later calls.
    if (missing_count == nullptr) return -3;
    // With a result of 3 and *missing_count 2, indexes 0 to 2 are ordinary labels and 3 to 4 are
    // read with KR_GetValueLabelExtMiss.
    return v->label_count;
}

extern "C" KR_API int KR_GetValueLabel(int handle, int index, int *value, const char **label) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    ValueLabel *l = current_label(env, index);
    if (l == nullptr) return -1;
    // A string label and a coded label have no number to report, so *value becomes 0 for them.
    const bool text_value = var_is_string(env->transfer.label_variable) || l->missing_code != 0;
    if (value != nullptr) *value = text_value ? 0 : truncate_to_int32(l->value);
    // The caller gets the stored text itself, not a copy, and must neither change nor free it.
    if (label != nullptr) *label = label_text(*l);
    return 0;
}

extern "C" KR_API int KR_GetValueLabelStr(int handle, int index, const char **value_text, const char **label) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    ValueLabel *l = current_label(env, index);
    if (l == nullptr) return -1;
    // Numeric variables give a null text, including for coded labels that do carry a text of their
    // code.
    if (value_text != nullptr) *value_text = var_is_string(env->transfer.label_variable) ? l->value_text : nullptr;
    if (label != nullptr) *label = label_text(*l);
    return 0;
}

extern "C" KR_API int KR_GetValueLabelExt(int handle, int index, double *value, char *value_buffer,
                                          char *label_buffer, int label_size) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    ValueLabel *l = current_label(env, index);
    if (l == nullptr) return -1;
    const bool is_string = var_is_string(env->transfer.label_variable);
    if (is_string) {
        // The buffer size is not passed in: it must hold kLabelValueMax + 1 bytes when full-width
        // values are on and kLabelValueShort + 1 otherwise.
        if (value_buffer != nullptr) {
            size_t n = 0;
            if (l->value_text != nullptr && l->value_length > 0) {
                const size_t length = static_cast<size_t>(l->value_length);
                // Full width hands out the whole value as stored (bounded for the caller's buffer).
                n = full_width_values(env) ? std::min(length, kLabelValueMax)
                                           : vlab_cut_value_text(env, l->value_text, length);
            }
            // value_text may be null when n is 0, so the copy is skipped and only the terminator
            // is written.
            if (n > 0) std::memcpy(value_buffer, l->value_text, n);
            value_buffer[n] = '\0';
        }
    } else if (value != nullptr) {
        *value = l->missing_code != 0 ? 0.0 : std::trunc(l->value);
    }
    if (label_buffer != nullptr && label_size > 0 && l->label != nullptr && l->label[0] != '\0') {
        // One byte is reserved for the terminator: a label_size of 10 delivers at most 9
        // characters. A null or empty label skips this block and leaves label_buffer as it was.
        const size_t n = strnlen(l->label, static_cast<size_t>(label_size) - 1);
        std::memcpy(label_buffer, l->label, n);
        label_buffer[n] = '\0';
    }
    // The result tells the caller which output was filled: 2 for value_buffer, 1 for *value.
    return is_string ? 2 : 1;
}

extern "C" KR_API int KR_GetValueLabelExtMiss(int handle, int index, int *code, char *text, const char **label) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    Variable *v = env->transfer.label_variable;
    // The range includes the coded labels behind the ordinary ones, which current_label refuses by
    // default: with counts 3 and 2, indexes 0 to 4 are accepted. An ordinary label gives code 0.
    if (v == nullptr || index < 0 || static_cast<uint32_t>(index) >= v->label_count + v->missing_label_count) return -3;
    if (v->labels == nullptr) return -4;
    if (code == nullptr) return -5;
    if (text == nullptr) return -6;
    const ValueLabel &l = v->labels[index];
    *code = static_cast<int>(l.missing_code);
    // Stata writes its lettered missing values in small letters.
    std::strcpy(text, missing_code_text(l.missing_code, env->transfer.input_format_id == kInputFormatStata));
    // By now *code and text have been written, so a caller that wants no label can use them
    // despite the -7.
    if (label == nullptr) return -7;
    *label = label_text(l);
    return 0;
}

extern "C" KR_API int KR_SetNValueLabels(int handle, int index, int n) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return guarded(env, -1, [&] {
        Variable *v = var_at(env, index);
        env->transfer.label_variable = v;
        // The count is 16 bits wide; a negative count would be a huge allocation.
        if (v == nullptr || n < 0 || n > UINT16_MAX) return -1;
        // A count of 0 removes the labels. Otherwise a new array replaces the previous one without
        // copying its entries, so each label has to be set again.
        v->labels = n > 0 ? static_cast<ValueLabel *>(mem_alloc(env, static_cast<uint32_t>(n) * sizeof(ValueLabel), 1, 0))
                          : nullptr;
        v->label_count = static_cast<uint16_t>(n);
        v->missing_label_count = 0;  // the new array holds no coded labels
        env->transfer.value_labels_present = 1;
        return 0;
    });
}

extern "C" KR_API int KR_SetValueLabel(int handle, int index, int value, const char *label) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return guarded(env, -1, [&] {
        ValueLabel *l = current_label(env, index);
        if (l == nullptr) return -1;
        l->value = value;
        // Length 0 marks an entry whose value is the number and not a text.
        l->value_length = 0;
        l->label = pooled_copy(env, label, &l->label_length);
        return 0;
    });
}

extern "C" KR_API int KR_SetValueLabelExt(int handle, int index, double value, const char *value_text, const char *label) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return guarded(env, -1, [&] {
        ValueLabel *l = current_label(env, index);
        if (l == nullptr) return -1;
        l->label = pooled_copy(env, label, &l->label_length);
        // For a numeric variable value_text is ignored; for a string variable the number is
        // ignored and the text below becomes the value.
        if (!var_is_string(env->transfer.label_variable)) {
            l->value = value;
            l->value_length = 0;
            return 0;
        }
        const char *text = value_text != nullptr ? value_text : "";
        // Looking one byte past the limit is enough to recognise a text that is too long without
        // measuring all of it.
        size_t n = strnlen(text, kLabelValueMax + 1);
        if (n > kLabelValueMax) {
            send_message(env, kMsgWarnings, "%s Length of the submitted variable value will be limited to 32768 bytes",
                        kWarning);
            n = kLabelValueMax;
        }
        // A value of blanks only is stored as a single blank, so it does not turn into the empty
        // text.
        n = trim_blanks_keep_one(text, n);
        if (!full_width_values(env)) n = std::min(n, kLabelValueShort);
        // The extra byte holds the terminator, which value_length leaves out; vlab_cut_value_text
        // and the lookup work with that length.
        auto *copy = static_cast<char *>(mem_alloc(env, static_cast<uint32_t>(n + 1), 0, kLabelValueTag));
        std::memcpy(copy, text, n);
        copy[n] = '\0';
        l->value_text = copy;
        l->value_length = static_cast<int32_t>(n);
        return 0;
    });
}

extern "C" KR_API int KR_SetMissingValueLabel(int handle, int index, int code, const char *label) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    // The code is checked before the label is looked up, so a bad code gives -3 even when no
    // variable has been chosen.
    if (code < 1 || code > 29) return -3;
    return guarded(env, -1, [&] {
        ValueLabel *l = current_label(env, index);
        if (l == nullptr) return -1;
        if (var_is_string(env->transfer.label_variable)) return -2;
        l->label = pooled_copy(env, label, &l->label_length);
        // value_text receives the text of the code, while the numeric value of the entry is left
        // alone; readers must test missing_code before they use either.
        l->value_text = pooled_copy(env, missing_code_text(static_cast<unsigned>(code)), &l->value_length);
        // The entry keeps its place and stays counted in label_count; missing_label_count does not
        // change. Code that walks the ordinary labels therefore has to check missing_code on each
        // one.
        l->missing_code = static_cast<uint32_t>(code);
        return 0;
    });
}

extern "C" KR_API int KR_AreValueLabelsPresent(int handle) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    // KR_SetNValueLabels raises this flag, and vlab_keep_integer_labels clears it and sets it
    // again only if a label survives its filter, so the answer can change during a transfer.
    return env->transfer.value_labels_present;
}
