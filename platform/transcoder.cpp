/*
 * Converts text between encodings through the iconv functions of a library bound elsewhere, and
 * holds the strict UTF-8 helpers this work leans on. enc_transcode picks the fixed-buffer
 * conversion or the general loop, then trims, copies or allocates the result and reports what went
 * wrong. Errors are governed by slots in the environment: one says whether bad input is replaced
 * or ends the conversion, another is a budget that errors use up and that outlives the call. The
 * work buffers belong to the encoder and are reused, so a result left in them holds only until
 * that encoder converts again.
 */
#include "platform/transcoder.h"

#include <strings.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "platform/library_binding.h"

namespace kr {

namespace {

constexpr char kDumpLead[] = "Data (first 64 bytes): ";

// ---- The error policy, read from the environment's option slots ----

struct Policy {
    // The slots are read afresh at each call and never cached here. enc_convert_chunk depends on
    // this when it swaps the values around a conversion.
    Environment *env;
    // Only the value 1 asks for substitution; with any other value, 0 included, the first error
    // ends the conversion.
    bool substitute() const { return env->option_slots[kSlotEncErrors] == 1; }
    unsigned char sub_char() const {
        // An environment whose options were never applied holds 0 here; a zero byte would end the
        // text early, so the usual substitute stands in.
        int64_t c = env->option_slots[kSlotEncSubChar];
        return c > 0 && c < 256 ? static_cast<unsigned char>(c) : '_';
    }
    // Handed out by reference, so that callers can save the budget, overwrite it and put it back
    // in place.
    int64_t &budget() const { return env->option_slots[kSlotEncErrorLimit]; }
    // One error taken from the budget; a negative budget never reaches zero.
    void spend() const {
        // A positive budget stops at 0, a negative one moves away from it down to INT32_MIN.
        // Either way the value before minus the value after is the number of errors: from -1,
        // three errors lead to -4, and -1 - (-4) = 3.
        int64_t &b = budget();
        if (b > 0) --b;
        else if (b < 0 && b > INT32_MIN) --b;
    }
};

// With this suffix in the target name a refused character is dropped without a substitute, though
// it still costs one unit of the budget.
bool ignore_policy(const Encoder &e) {
    return e.to_name != nullptr && std::strstr(e.to_name, "//IGNORE") != nullptr;
}

// The output room is bounded by the given maximum unless the result is allocated.
struct Sink {
    unsigned char *at;
    int32_t left;
    // All or nothing: when the n bytes do not fit, nothing is written and the position stays, so a
    // two-byte substitute or a multi-byte replacement is never left half written.
    bool put(const void *bytes, int32_t n) {
        if (n > left) return false;
        std::memcpy(at, bytes, static_cast<size_t>(n));
        at += n;
        left -= n;
        return true;
    }
};

// Puts the converter back into its initial shift state after an interrupted conversion, so that
// leftovers do not colour the next text. The zero counts are placeholders; enc_iconv returns from
// its reset branch before reading them.
void reset_converter(void *converter) {
    int32_t zero = 0;
    enc_iconv(converter, nullptr, &zero, nullptr, &zero, true);
}

// Length of text that ends at the first zero unit of a UTF-16 or UTF-32 source.
int32_t source_length(const Encoder &e, const unsigned char *input, int32_t length) {
    // Missing or empty input keeps its length as given, and the conversion routines turn away
    // anything below 1.
    if (input == nullptr || length < 1) return length;
    if (e.flags & ENC_UTF16_SOURCE) {
        // Whole units are tested, so two zero bytes that straddle a unit do not end the text: 41
        // 00 00 42 is two units and keeps its length of 4. The result is in bytes, without the
        // zero unit.
        for (int32_t i = 0; i + 1 < length; i += 2)
            if (input[i] == 0 && input[i + 1] == 0) return i;
    } else if (e.flags & ENC_UTF32_SOURCE) {
        for (int32_t i = 0; i + 3 < length; i += 4)
            if ((input[i] | input[i + 1] | input[i + 2] | input[i + 3]) == 0) return i;
    }
    return length;
}

void write_dump(char *dump, const unsigned char *input, int32_t length) {
    // A caller that wants no dump passes null. Otherwise dump must have room for kEncDumpSize + 32
    // bytes, the extra 32 being for the words in front of the hex text.
    if (dump == nullptr) return;
    char hex[kEncDumpSize];
    std::snprintf(dump, kEncDumpSize + 32, "%s%s%s", "Info:\t", kDumpLead, enc_hex_dump(input, hex, length));
}

// The source is either the caller's input, when nothing had to change, or the encoder's work_out
// buffer. A null source with length 0 means that no text came out.
struct LoopResult {
    int32_t length = 0;
    const unsigned char *source = nullptr;
};

// The conversion loop behind enc_transcode. On return *kind holds the error kind.
LoopResult conversion_loop(Environment *env, Encoder &e, const unsigned char *input, int32_t length, bool allocate,
                           int32_t max_output, int *kind, char *dump) {
    LoopResult r;
    // Empty input leaves *kind as the caller set it, so it counts as a success without text.
    if (length < 1) return r;
    Policy policy{env};

    if (!e.has_converter() || (e.flags & ENC_PASS_THROUGH)) {
        r.source = input;
        // UTF-8 into UTF-8 needs no converter but is still checked: a byte that is not part of a
        // valid character is an encoding error like any other.
        if (enc_checks_utf8(e)) {
            // A result equal to length means that all of the text is valid; anything smaller is
            // the offset of the first bad byte.
            const int32_t first_bad = utf8_first_invalid(input, length);
            if (first_bad < length) {
                if (!policy.substitute()) {
                    *kind = kEncStopped;
                    write_dump(dump, input, length);
                    return LoopResult{};
                }
                // Replacing needs a copy, because the input must stay as it was. A spent budget is
                // tested first, so it also wins when the kind is chosen below.
                if (policy.budget() == 0 || enc_grow_buffers(env, &e, length, max_output) != 0) {
                    *kind = policy.budget() == 0 ? kEncBudgetSpent : kEncNoBuffers;
                    return LoopResult{};
                }
                std::memcpy(e.work_out, input, static_cast<size_t>(length));
                e.work_out[length] = 0;
                // Everything before first_bad is known to be valid, so the scan starts there. Each
                // bad byte becomes exactly one substitute byte and the length does not change.
                const int32_t bad =
                    utf8_replace_invalid(e.work_out + first_bad, length - first_bad, policy.sub_char());
                // There may be more bad bytes than budget, so spending stops at 0. Reaching 0 is
                // itself a failure: a budget of 3 lets two bad bytes through and the third ends
                // the conversion.
                for (int32_t i = 0; i < bad && policy.budget() != 0; ++i) policy.spend();
                *kind = kEncSubstituted;
                write_dump(dump, input, length);
                if (policy.budget() == 0) {
                    *kind = kEncBudgetSpent;
                    return LoopResult{};
                }
                r.source = e.work_out;
            }
        }
        // A max_output of 0 or less means no limit.
        r.length = max_output > 0 && length > max_output ? max_output : length;
        // The byte limit may fall inside a character, so the length is taken back to a whole one:
        // "abc" followed by a two-byte character under a limit of 4 gives 3. The same call also
        // ends the text at its first zero byte. An allocated result with a limit keeps the plain
        // byte cut.
        if (!(allocate && max_output > 0) && (e.flags & ENC_UNICODE))
            r.length = utf8_fit_bytes(reinterpret_cast<const char *>(r.source), r.length);
        return r;
    }

    if (enc_grow_buffers(env, &e, length, max_output) != 0) {
        *kind = kEncNoBuffers;
        return r;
    }
    // The loop reads from a copy owned by the encoder. work_in_size is two less than the allocated
    // block, which leaves room for the terminator even when the text fills it.
    std::memcpy(e.work_in, input, static_cast<size_t>(length));
    e.work_in[length] = 0;
    // enc_grow_buffers made work_out at least max_output long, so either choice stays inside the
    // buffer and leaves the byte for the terminator.
    const int32_t room = max_output > 0 && !allocate ? max_output : e.work_out_size;

    const unsigned char *in = e.work_in;
    int32_t in_left = length;
    Sink out{e.work_out, room};
    // An allocated result with a limit converts into the whole work buffer, so there only E2BIG
    // from the converter counts as running out of room.
    const bool check_room = !(allocate && max_output > 0);
    const bool source_utf8 = (e.flags & ENC_UNICODE) != 0;
    bool irreversible = false;

    // A spent budget fails at the next error, not on clean text: an environment whose options were
    // never applied holds a budget of 0, and its clean text still converts.
    for (;;) {
        // Leaves with the kind still at kEncSubstituted; the code after the loop turns that pair,
        // a substitution and no budget, into kEncBudgetSpent.
        if (*kind == kEncSubstituted && policy.budget() == 0) break;
        // Cleared so that an E2BIG left by an earlier call cannot be taken for this one's.
        errno = 0;
        // The call moves in, in_left and the sink forward over what it converted, so each round
        // goes on where the last one stopped, directly at the refused character.
        int64_t rc = enc_iconv(e.converter, &in, &in_left, &out.at, &out.left, false);
        const int err = errno;
        // Text that exactly fills the room leaves here, before the room is tested, and is not
        // called truncated.
        if (rc == 0 && in_left == 0) break;
        reset_converter(e.converter);
        // Reached only after an incomplete or inexact call. With ENC_WIDE_UNITS fewer than four
        // bytes left already counts as full, four bytes being the longest character in UTF-16 and
        // UTF-32.
        if ((check_room && (out.left == 0 || ((e.flags & ENC_WIDE_UNITS) && out.left < 4))) ||
            (rc < 0 && err == E2BIG)) {
            *kind = kEncTruncated;
            break;
        }
        // All input was taken but the result was not 0: iconv counts characters it could convert
        // only in a way that cannot be reversed. No position is known for them, so they are
        // settled as one error after the loop.
        if (in_left == 0) {
            irreversible = true;
            break;
        }
        // The character the converter refused: a whole UTF-8 character when the source is UTF-8,
        // else one byte.
        int32_t bad = 1;
        // A refused UTF-8 character is first looked up in the transliteration table. A hit costs
        // no budget and does not change the kind; it is only counted in the encoder.
        if (source_utf8) {
            const unsigned char *cursor = in;
            int32_t count = in_left;
            int found = 0, n = 0;
            const char *rep = enc_translit_next(env, &cursor, &count, &found, &n);
            if (found) {
                if (!out.put(rep, n)) {
                    *kind = kEncTruncated;
                    break;
                }
                in = cursor;
                // Input is stepped over only once the replacement is in the output, so a full
                // buffer leaves the cursor at the character.
                in_left = count;
                ++e.transliterated;
                continue;
            }
            // A valid character the target cannot express is skipped whole: E2 82 AC costs one
            // unit and gives one substitute, not three. An invalid byte has length 0 here and
            // leaves bad at 1.
            if (int len = utf8_valid_char_length(in, in_left); len > 0) bad = len;
        }
        if (!policy.substitute()) {
            *kind = kEncStopped;
            break;
        }
        // Spent before the //IGNORE test, so dropped characters count against the budget too.
        policy.spend();
        in += bad;
        in_left -= bad;
        *kind = kEncSubstituted;
        if (ignore_policy(e)) continue;
        // The zero second byte completes a little-endian UTF-16 unit: '_' is written as 5F 00.
        // Targets of single bytes take only the first.
        const unsigned char sub[2] = {policy.sub_char(), 0};
        int32_t n = 1;
        if (e.flags & ENC_UTF16_TARGET) {
            // The pair above is right only for little-endian UTF-16, so a UTF-16 target of another
            // name, or without one, ends in a fatal error at its first substitution.
            if (e.to_name == nullptr || ::strncasecmp(e.to_name, "utf-16l", 7) != 0)
                raise_fatal_error(env,
                                  "Transfer will be canceled due to unrecoverable encoding error(s) caused by the "
                                  "chosen incorrect input file encoding.",
                                  nullptr);
            n = 2;
        }
        if (!out.put(sub, n)) {
            *kind = kEncTruncated;
            break;
        }
    }

    // One unit is spent for the whole text, however many characters the converter counted.
    if (irreversible) {
        if (policy.substitute()) {
            policy.spend();
            *kind = kEncSubstituted;
        } else {
            *kind = kEncStopped;
        }
    }
    if (*kind > 0 && *kind != kEncTruncated) write_dump(dump, input, length);
    // Truncation is reported by lengths alone, so a dump from earlier is cleared.
    if (*kind == kEncTruncated && dump != nullptr) dump[0] = '\0';
    // r is still empty here: what was converted before the error is not handed out.
    if (*kind == kEncStopped) return r;
    // Both conditions are needed. A budget that was 0 from the start with no error in this text is
    // no failure.
    if (policy.budget() == 0 && *kind == kEncSubstituted) {
        reset_converter(e.converter);
        *kind = kEncBudgetSpent;
        return r;
    }
    r.length = room - out.left;
    e.work_out[r.length] = 0;
    r.source = e.work_out;
    // glibc's UTF-8 decoder lets some invalid forms through (lead bytes beyond U+10FFFF); UTF-8
    // leaving a conversion is checked, and what is not valid counts as an encoding error.
    if (e.to_name != nullptr && (::strncasecmp(e.to_name, "utf-8", 5) == 0 || ::strncasecmp(e.to_name, "utf8", 4) == 0)) {
        // The replacement is done in place before the policy is looked at; under the stop policy
        // the altered buffer does no harm, as r is emptied below.
        int32_t bad = utf8_replace_invalid(e.work_out, r.length, policy.sub_char());
        if (bad > 0) {
            if (!policy.substitute()) {
                *kind = kEncStopped;
                write_dump(dump, input, length);
                r = LoopResult{};
                return r;
            }
            for (int32_t i = 0; i < bad && policy.budget() != 0; ++i) policy.spend();
            // A kind set earlier, such as truncation, is kept, unless the budget is found spent
            // just below.
            if (*kind == kEncOk) *kind = kEncSubstituted;
            write_dump(dump, input, length);
            if (policy.budget() == 0) {
                *kind = kEncBudgetSpent;
                r = LoopResult{};
            }
        }
    }
    return r;
}

}  // namespace

// ---- enc_transcode ------------------------------------------------------------------------------

int32_t enc_transcode(Environment *env, Encoder *encoder, const unsigned char *input, int32_t length, void *output,
                      int32_t output_offset, int allocate, int32_t max_output, int trim, int growth, int keep,
                      int *error_kind, const char *error_prefix, int variable_number, int record_number,
                      uint32_t *counter) {
    int kind = kEncOk;
    Policy policy{env};
    // Needed twice: to undo the spending of a quiet encoder, and to let enc_report_error work out
    // how many errors this call met.
    const int64_t budget_before = policy.budget();
    // Without an encoder the text is copied as it stands; the stand-in is made only then, as its
    // destructor is not free on the per-record path.
    std::optional<Encoder> empty;
    Encoder &e = encoder != nullptr ? *encoder : empty.emplace();
    if (output_offset < 0) output_offset = 0;

    // The shortened length drives the conversion, while the size of an allocated result is still
    // reckoned from the full length.
    const int32_t text_length = source_length(e, input, length);
    char dump[kEncDumpSize + 32];
    dump[0] = '\0';
    int32_t result = 0;

    // Here output is the address of a buffer pointer, not the buffer. Trimming, allocation and
    // keep do not apply to this path.
    if (e.flags & ENC_FIXED_BUFFER) {
        result = enc_convert_fixed(env, e.converter, input, text_length, static_cast<unsigned char **>(output),
                                   max_output, &kind, dump);
    } else {
        LoopResult r = conversion_loop(env, e, input, text_length, allocate != 0, max_output, &kind, dump);
        int32_t n = r.length;
        unsigned char *source = const_cast<unsigned char *>(r.source);
        // Works in place on whatever the source is. On the pass-through path that is the caller's
        // input, whose trailing blanks become zero bytes.
        if (trim && source != nullptr) {
            while (n > 0 && source[n - 1] == ' ') source[--n] = 0;
        }
        if (allocate) {
            if (growth < 1) growth = 1;
            // Reckoned in 64 bits to catch overflow. With length 10, growth 2 and offset 4 the
            // block has 20 + 4 + 1 = 25 bytes, and never fewer than the converted text needs. The
            // block goes to the caller through *output.
            int64_t size = static_cast<int64_t>(length > 0 ? length : 0) * growth;
            if (size < n) size = n;
            size += output_offset + 1;
            if (size > INT32_MAX) raise_fatal_error(env, "Required could not be allocated, the transfer will be canceled.", nullptr);
            auto *text = static_cast<char *>(mem_alloc(env, static_cast<uint32_t>(size), 1, 0));
            if (n > 0) std::memcpy(text + output_offset, source, static_cast<size_t>(n));
            *static_cast<char **>(output) = text;
        } else if (!keep && output != source && output != nullptr) {
            if (n > 0) {
                // No terminator is added: the caller has to end the text at the returned length,
                // as enc_encode_output_string does.
                std::memcpy(output, source, static_cast<size_t>(n));
            } else {
                // An empty result clears the start of the field, never beyond its room.
                size_t clear = max_output > 0 && max_output < 8 ? static_cast<size_t>(max_output) : 8;
                std::memset(output, 0, clear);
            }
        }
        // The length of the text alone, without output_offset.
        result = n;
    }

    // When the first encoder of the area has ENC_PREPASS, errors in record strings pass without
    // message or count. The budget they used stays used.
    if ((e.flags & ENC_RECORD_STRING) && kind != kEncOk) {
        const TransferState &t = env->transfer;
        if (((e.flags & ENC_INPUT_AREA) && (t.input_encoders[0].flags & ENC_PREPASS)) ||
            ((e.flags & ENC_OUTPUT_AREA) && (t.output_encoders[0].flags & ENC_PREPASS)))
            kind = kEncOk;
    }
    // A quiet encoder leaves no trace: the budget is put back and the caller is told that all went
    // well.
    if (e.flags & ENC_QUIET) {
        policy.budget() = budget_before;
        kind = kEncOk;
    }

    if (kind > kEncOk) {
        char message[512];
        int used = 0;
        // snprintf returns the length the text would have had, so used may pass the end of the
        // buffer. The test in front then blocks further pieces and keeps the remaining size from
        // wrapping around.
        auto add = [&](const char *fmt, auto... args) {
            if (used < static_cast<int>(sizeof message)) {
                int n = std::snprintf(message + used, sizeof message - static_cast<size_t>(used), fmt, args...);
                if (n > 0) used += n;
            }
        };
        message[0] = '\0';
        if (variable_number > 0) add("Variable [%d] ", variable_number);
        if (record_number > 0) add("Record [%d] ", record_number);
        if (variable_number > 0 || record_number > 0) add("%s", "- ");
        if (error_prefix != nullptr && kind < kEncTruncated) add("%s", error_prefix);
        // Counts calls that met an error, not bad bytes.
        if (counter != nullptr) ++*counter;
        if (kind == kEncTruncated)
            enc_report_error(env, kind, message, nullptr, text_length, max_output);
        else
            enc_report_error(env, kind, message, (e.flags & ENC_OUTPUT_AREA) ? nullptr : dump, -1, budget_before);
    }
    // The stop and spent-budget reports end in raise_fatal_error, so a caller reads here mainly
    // kinds that let the run go on.
    if (error_kind != nullptr) *error_kind = kind;
    return result;
}

// ---- The converter call -------------------------------------------------------------------------

int64_t enc_iconv(void *converter, const unsigned char **input, int32_t *in_left, unsigned char **output,
                  int32_t *out_left, bool reset) {
    // The binding may hold no iconv, and a converter may be null or the failure mark; each gives
    // -1 with the cursors and counts unmoved.
    const XmlLibraryBinding &b = g_xml_binding;
    if (converter == nullptr || converter == kConverterFailed || b.libiconv == nullptr) return -1;
    // With null buffers iconv only returns to its initial state and writes nothing.
    if (reset) return static_cast<int64_t>(b.libiconv(converter, nullptr, nullptr, nullptr, nullptr));
    // A negative count would turn into a huge size_t, so it is taken as 0.
    size_t il = *in_left > 0 ? static_cast<size_t>(*in_left) : 0;
    size_t ol = *out_left > 0 ? static_cast<size_t>(*out_left) : 0;
    char *in = const_cast<char *>(reinterpret_cast<const char *>(*input));
    char *out = reinterpret_cast<char *>(*output);
    size_t rc = b.libiconv(converter, &in, &il, &out, &ol);
    // After a clean pass a second call without input writes out what a stateful encoding still
    // owes, such as the closing shift sequence of ISO-2022. It can fail for lack of room even
    // though all input was taken.
    if (rc == 0) {
        // A successful flush may still disturb errno, so the old value is restored; a failed one
        // keeps its own, which the callers test for E2BIG.
        int saved = errno;
        rc = b.libiconv(converter, nullptr, nullptr, &out, &ol);
        if (rc != static_cast<size_t>(-1)) errno = saved;
    }
    *input = reinterpret_cast<const unsigned char *>(in);
    *in_left = static_cast<int32_t>(il);
    *output = reinterpret_cast<unsigned char *>(out);
    *out_left = static_cast<int32_t>(ol);
    return rc == static_cast<size_t>(-1) ? -1 : static_cast<int64_t>(rc);
}

// ---- The fixed-buffer conversion ----------------------------------------------------------------

int32_t enc_convert_fixed(Environment *env, void *converter, const unsigned char *input, int32_t length,
                          unsigned char **output_cell, int32_t output_size, int *error_kind, char *dump) {
    // The buffer needs output_size + 1 bytes, because the terminator goes after the text even when
    // that fills output_size completely.
    if (length < 1 || output_cell == nullptr || *output_cell == nullptr || output_size < 0) return 0;
    unsigned char *output = *output_cell;
    if (converter == nullptr || converter == kConverterFailed) {
        int32_t n = length < output_size ? length : output_size;
        std::memcpy(output, input, static_cast<size_t>(n));
        output[n] = 0;
        return n;
    }
    Policy policy{env};
    int kind = kEncOk;
    // Stricter than conversion_loop: a budget of 0 is refused before any byte is converted, clean
    // text included.
    if (policy.budget() == 0) {
        *error_kind = kEncBudgetSpent;
        return 0;
    }
    const unsigned char *in = input;
    int32_t in_left = length;
    Sink out{output, output_size};
    bool irreversible = false;
    // Spending the last unit ends the loop with the kind at kEncSubstituted, which becomes
    // kEncBudgetSpent below.
    while (policy.budget() != 0) {
        errno = 0;
        int64_t rc = enc_iconv(converter, &in, &in_left, &out.at, &out.left, false);
        const int err = errno;
        if (rc == 0 && in_left == 0) break;
        reset_converter(converter);
        // Tested before E2BIG, so a flush that finds no room after all input was taken counts as
        // an irreversible conversion, not as truncation.
        if (in_left == 0) {
            irreversible = true;
            break;
        }
        if (rc < 0 && err == E2BIG) {
            kind = kEncTruncated;  // the room ran out before the input did
            break;
        }
        if (!policy.substitute()) {
            kind = kEncStopped;
            break;
        }
        policy.spend();
        // Always a single byte, with no look at characters or transliteration. A refused
        // three-byte UTF-8 character can therefore cost three units and leave three substitutes.
        ++in;
        --in_left;
        kind = kEncSubstituted;
        const unsigned char sub = policy.sub_char();
        if (!out.put(&sub, 1)) {
            kind = kEncTruncated;
            break;
        }
    }
    if (irreversible) {
        if (policy.substitute()) {
            policy.spend();
            kind = kEncSubstituted;
        } else {
            kind = kEncStopped;
        }
    }
    if (kind > kEncOk && kind != kEncTruncated) write_dump(dump, input, length);
    *error_kind = kind;
    if (kind == kEncStopped) return 0;
    if (policy.budget() == 0 && kind == kEncSubstituted) {
        reset_converter(converter);
        *error_kind = kEncBudgetSpent;
        return 0;
    }
    int32_t n = output_size - out.left;
    output[n] = 0;
    return n;
}

// ---- Name pieces --------------------------------------------------------------------------------

int64_t enc_convert_chunk(Environment *env, void *target, const unsigned char **input, unsigned char **output,
                          int32_t *in_count, int32_t *out_count, bool lenient) {
    // Without a target *in_count comes back as the bytes measured, not the bytes left, and neither
    // pointer moves. With "ab" and a three-byte character in 5 bytes and room for 4, both counts
    // become 2.
    if (target == nullptr) {
        // Only measured: the caller copies the n bytes of whole characters.
        int32_t limit = *in_count < *out_count ? *in_count : *out_count;
        int32_t n = 0;
        while (n < limit) {
            int len = utf8_valid_char_length(*input + n, limit - n);
            if (len == 0) break;
            n += len;
        }
        *out_count -= n;
        *in_count = n;
        return 0;
    }
    // The flag also decides what target is: a bare converter in the strict case, an Encoder in the
    // lenient one.
    if (!lenient) {
        int64_t rc = enc_iconv(target, input, in_count, output, out_count, false);
        // A chunk that failed or was not used up must not leave state behind for the next one.
        if (rc < 0 || *in_count > 0) reset_converter(target);
        return rc;
    }
    Policy policy{env};
    const int64_t saved_budget = policy.budget();
    const int64_t saved_mode = env->option_slots[kSlotEncErrors];
    // A budget of 1 with substitution off makes the first error that has no transliteration end
    // the conversion, without spending anything. The slots are shared by the whole environment, so
    // both are put back before any return.
    policy.budget() = 1;
    env->option_slots[kSlotEncErrors] = 0;
    int kind = kEncOk;
    LoopResult r = conversion_loop(env, *static_cast<Encoder *>(target), *input, *in_count, false, *out_count, &kind,
                                   nullptr);
    policy.budget() = saved_budget;
    env->option_slots[kSlotEncErrors] = saved_mode;
    // Truncation is accepted: the part that fitted is delivered.
    if (kind != kEncOk && kind != kEncTruncated) return -1;
    if (r.length > 0) {
        // memmove, because the source may be the caller's input and overlap the output. Unlike the
        // strict case, *input and *output do not advance here and the return value is the number
        // of bytes delivered.
        if (r.source != *output) std::memmove(*output, r.source, static_cast<size_t>(r.length));
        *in_count = 0;
        *out_count -= r.length;
    }
    return r.length;
}

// ---- Output strings of the optimisation pre-pass ------------------------------------------------

int32_t enc_max_string_width(int output_format_id) {
    // The result 0 stands for no limit, both for the caller's length test and as max_output of
    // enc_transcode.
    switch (output_format_id) {
        case 5: case 6: case 8: return 254;
        case 88: return 32767;
        default: return 0;
    }
}

int32_t enc_encode_output_string(Environment *env, char *string, int32_t length, int record_number,
                                 int variable_number) {
    if (string == nullptr || string[0] == '\0') return 0;
    TransferState &t = env->transfer;
    Encoder &e = t.output_encoders[0];
    const int32_t width = enc_max_string_width(t.output_format_id);
    int32_t n = length > 0 ? length : static_cast<int32_t>(std::strlen(string));
    // Without a converter the length is the bytes' (the pass's common case, once per string of
    // every record).
    if (!e.has_converter()) return width > 0 && n >= width ? width - 1 : n;
    // Stays -1 unless the guarded block runs to its end, so an error raised inside shows as -1.
    int32_t result = -1;
    guarded(env, -1, [&] {
        e.flags |= ENC_RECORD_STRING;
        int kind = 0;
        int32_t converted = 0;
        // The encoder outlives this call, so ENC_RECORD_STRING has to be cleared on the error path
        // as well; left set, it could silence errors of later conversions.
        try {
            converted = enc_transcode(env, &e, reinterpret_cast<unsigned char *>(string), n, string, 0, 0, width, 1, 1,
                                      1, &kind, "Error encoding output record, ", variable_number, record_number,
                                      &t.encoding_error_counts[kCountOutputRecords]);
        } catch (...) {
            e.flags &= ~ENC_RECORD_STRING;
            throw;
        }
        e.flags &= ~ENC_RECORD_STRING;
        // The string needs room for one byte beyond the converted length, and for two when the
        // target is UTF-16, whose terminator is a whole unit.
        string[converted] = '\0';
        if (e.flags & ENC_UTF16_TARGET) string[converted + 1] = '\0';
        result = converted;
        return 0;
    });
    return result;
}

// ---- Reports ------------------------------------------------------------------------------------

void enc_report_error(Environment *env, int kind, const char *message, const char *dump, int64_t first,
                      int64_t second) {
    Policy policy{env};
    // For encoding errors second is the budget before the conversion, so this is the number of
    // errors since. For truncation first and second are byte lengths and n goes unused.
    const int64_t n = second - policy.budget();
    auto substitution_line = [&] {
        send_message(env, 2u, "%s%s %lld%s'%c'", "Error:\t", message, static_cast<long long>(n),
                        " bytes were substituted with ", policy.sub_char());
    };
    auto send_dump = [&] {
        if (dump != nullptr && dump[0] != '\0') send_message(env, kMsgInfo, "%s", dump);
    };
    switch (kind) {
        case kEncSubstituted:
            substitution_line();
            send_dump();
            return;
        case kEncStopped:
            // Nothing was spent, so there is no count to give, and the message is cut at its first
            // comma: "Record [7] - Error encoding output record, " loses the comma and the blank
            // after it.
            if (n == 0) {
                char cut[512];
                std::snprintf(cut, sizeof cut, "%s", message);
                if (char *comma = std::strchr(cut, ',')) *comma = '\0';
                send_message(env, 2u, "%s%s", "Error:\t", cut);
            } else {
                substitution_line();
            }
            send_dump();
            raise_fatal_error(env,
                              "An encoding error has been encountered, execution will be stopped. Please check your "
                              "encoding options.",
                              nullptr);
        case kEncBudgetSpent:
            substitution_line();
            send_dump();
            raise_fatal_error(env,
                              "The number of encoding errors exceeded the user-defined limit, execution will be stopped",
                              nullptr);
        // Only a dump is sent and control returns, so the caller has to act on the kind itself.
        case kEncNoBuffers:
            send_dump();
            return;
        case kEncTruncated:
            send_diagnostic(env, "%s%s%lld%s%lld%s", "LIB: ", "The transcoded string was truncated from ",
                        static_cast<long long>(first), " to ", static_cast<long long>(second), " bytes.");
            return;
        default:
            send_dump();
            raise_fatal_error(env,
                              "An encoding error has been encountered, execution will be stopped. Please contact "
                              "Ombrevale for further help.",
                              nullptr);
    }
}

// text needs kEncDumpSize bytes and is returned for use as an argument. Each byte takes ten
// characters, 41 giving " 0x41('A')", so 64 bytes fill 640 plus the terminator.
const char *enc_hex_dump(const unsigned char *bytes, char *text, int32_t count) {
    if (count < 1 || bytes == nullptr) {
        std::snprintf(text, kEncDumpSize, "%s", "[not available]");
        return text;
    }
    int32_t n = count < 64 ? count : 64;
    char *p = text;
    for (int32_t i = 0; i < n; ++i) {
        // The raw byte is shown between the quotes; a zero byte would end the text, so it shows as '.'.
        unsigned char c = bytes[i] != 0 ? bytes[i] : '.';
        static const char digits[] = "0123456789ABCDEF";
        p[0] = ' ';
        p[1] = '0';
        p[2] = 'x';
        p[3] = digits[bytes[i] >> 4];
        p[4] = digits[bytes[i] & 15];
        p[5] = '(';
        p[6] = '\'';
        p[7] = static_cast<char>(c);
        p[8] = '\'';
        p[9] = ')';
        p += 10;
    }
    *p = '\0';
    return text;
}

// ---- Work buffers -------------------------------------------------------------------------------

int enc_grow_buffers(Environment *, Encoder *e, int32_t input_length, int32_t max_output) {
    // Growing does not carry the old contents over, so any pointer into a buffer is stale after
    // this call. The old block is freed only once the new one exists; on failure the encoder keeps
    // a usable buffer with its right size.
    if (input_length < 0) input_length = 0;
    if (e->work_in_size < input_length) {
        // Twice the need, so that slowly growing lines do not allocate each time: 100 bytes of
        // input give a block of 204 and a size of 202. The product is formed in 64 bits and
        // refused above INT32_MAX.
        const int64_t block = static_cast<int64_t>(input_length) * 2 + 4;
        if (block > INT32_MAX) return -2;
        auto *p = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(block)));
        if (p == nullptr) return -2;
        std::free(e->work_in);
        e->work_in = p;
        e->work_in_size = static_cast<int32_t>(block - 2);
    }
    // Four output bytes for each input byte and two spare: 100 bytes need 402, which makes a block
    // of 806 and a size of 805.
    int64_t need = static_cast<int64_t>(input_length) * 4 + 2;
    if (max_output > need) need = max_output;
    if (e->work_out_size < need) {
        const int64_t block = need * 2 + 2;
        if (block > INT32_MAX) return -3;
        auto *p = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(block)));
        if (p == nullptr) return -3;
        std::free(e->work_out);
        e->work_out = p;
        // One byte stays free for the terminator the loop writes after the text.
        e->work_out_size = static_cast<int32_t>(block - 1);
    }
    return 0;
}

// ---- Transliteration ----------------------------------------------------------------------------

const TranslitEntry *translit_find(uint32_t code_point) {
    // A binary search, so kTranslitTable must stay in ascending order of code_point; an entry out
    // of place could be missed.
    int lo = 0, hi = kTranslitCount - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        uint32_t c = kTranslitTable[mid].code_point;
        if (c == code_point) return &kTranslitTable[mid];
        if (c < code_point) lo = mid + 1;
        else hi = mid - 1;
    }
    return nullptr;
}

const char *enc_translit_next(Environment *, const unsigned char **cursor, int32_t *count, int *found,
                              int *replacement_length) {
    *found = 0;
    *replacement_length = 0;
    int len = 0;
    int32_t cp = utf8_next_char(*cursor, *count, &len);
    // Invalid bytes and characters without an entry leave cursor and count alone, so the caller
    // can still treat them as an error at the same place.
    if (cp < 0) return nullptr;
    const TranslitEntry *t = translit_find(static_cast<uint32_t>(cp));
    if (t == nullptr) return nullptr;
    *cursor += len;
    *count -= len;
    *found = 1;
    *replacement_length = t->length;
    return t->replacement;
}

int32_t utf8_replace_invalid(unsigned char *text, int32_t length, unsigned char substitute) {
    int32_t replaced = 0;
    for (int32_t i = 0; i < length;) {
        // After a bad byte the scan resumes at the very next one, so a character cut short is
        // replaced byte by byte: E2 82 41 becomes two substitutes and 'A', and 2 is returned.
        int len = utf8_valid_char_length(text + i, length - i);
        if (len > 0) {
            i += len;
            continue;
        }
        text[i++] = substitute;
        ++replaced;
    }
    return replaced;
}

// ---- UTF-8 --------------------------------------------------------------------------------------

bool enc_checks_utf8(const Encoder &e) {
    // Both flags must be set; a text that merely lacks a converter is not checked.
    return (e.flags & (ENC_NO_CONVERTER | ENC_UNICODE)) == (ENC_NO_CONVERTER | ENC_UNICODE) &&
           !(e.flags & ENC_PASS_THROUGH) && !e.has_converter();
}

bool enc_output_is_utf8(const Encoder &e) {
    // Text that goes through no converter is taken to be UTF-8 already, and so is a target without
    // a name.
    if (!e.has_converter() || (e.flags & ENC_NO_CONVERTER) != 0 || e.to_name == nullptr) return true;
    // Only the start of the name is compared, so a suffix such as //IGNORE does not matter.
    return strncasecmp(e.to_name, "UTF-8", 5) == 0 || strncasecmp(e.to_name, "UTF8", 4) == 0;
}

int32_t utf8_cut_length(const char *text, int32_t length, int32_t max_bytes, bool utf8) {
    if (length <= max_bytes) return length;
    int32_t cut = std::max(max_bytes, 0);
    if (!utf8) return cut;
    // text[cut] may be read because the text is longer than the cut.
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    // A continuation byte at the cut belongs to a character that starts at most three bytes
    // before it; when that character runs past the cut, the cut goes before its lead byte.
    if ((s[cut] & 0xC0) == 0x80) {
        // Looks back over at most three bytes. For 61 E2 82 AC cut at 3, the byte 82 is passed
        // over, the lead E2 at offset 1 needs bytes up to 4, and the cut moves to 1.
        for (int32_t k = cut; k > 0 && cut - k < 3; --k) {
            const unsigned char lead = s[k - 1];
            if ((lead & 0xC0) == 0x80) continue;
            const int32_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            // When the character ends at or before the cut, the byte there is a stray continuation
            // and the cut stays.
            if (k - 1 + n > cut) cut = k - 1;
            break;
        }
    }
    return cut;
}

int32_t utf8_first_invalid(const unsigned char *text, int32_t length) {
    if (text == nullptr || length < 1) return 0;
    int32_t i = 0;
    for (;;) {
        // Plain ASCII, by far the most common text, is passed over eight bytes at a time.
        while (i + 8 <= length) {
            // Loaded with memcpy because the text may sit at any address.
            uint64_t block;
            std::memcpy(&block, text + i, sizeof block);
            if (block & 0x8080808080808080ull) break;
            i += 8;
        }
        while (i < length && text[i] < 0x80) ++i;
        if (i >= length) return length;
        // Handles one multi-byte character, then the outer loop goes back to the fast ASCII scan.
        const int len = utf8_valid_char_length(text + i, length - i);
        if (len == 0) return i;
        i += len;
    }
}

int utf8_valid_char_length(const unsigned char *s, int32_t available) {
    if (s == nullptr || available < 1) return 0;
    const unsigned char c = s[0];
    if (c < 0x80) return 1;
    int len;
    uint32_t min;
    uint32_t cp;
    // C0 and C1 are left out because they could only begin an overlong form of an ASCII character;
    // F5 and above would lie beyond U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, min = 0x80, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, min = 0x800, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, min = 0x10000, cp = c & 0x07;
    } else {
        return 0;
    }
    // A character cut off by the end of the text is invalid, which is how callers keep from
    // splitting one at a limit.
    if (available < len) return 0;
    for (int i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // The lead byte alone does not settle these: E0 80 80 decodes to 0, below the minimum of
    // 0x800, ED A0 80 is the surrogate D800, and F4 90 80 80 is 110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

int32_t utf8_fit_bytes(const char *string, int32_t max_bytes) {
    if (string == nullptr) return 0;
    // Whole blocks are read up to max_bytes, possibly past a zero byte, so all max_bytes bytes
    // must be readable, not just the text up to its terminator.
    const auto *s = reinterpret_cast<const unsigned char *>(string);
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    int32_t n = 0;
    for (;;) {
        // ASCII eight bytes at a time. The lowest flagged byte of (block - ones) & ~block is the
        // first zero byte (a borrow only reaches the bytes above it); the high bits flag the
        // first byte of a multi-byte character. In a little-endian block the first byte is the
        // lowest, so whichever comes first ends the run at its byte.
        while (n + 8 <= max_bytes) {
            uint64_t block;
            std::memcpy(&block, s + n, sizeof block);
            const uint64_t zero = (block - kOnes) & ~block & kHigh;
            const uint64_t high = block & kHigh;
            if ((zero | high) == 0) {
                n += 8;
                continue;
            }
            if constexpr (std::endian::native == std::endian::little) {
                // The lowest set flag sits in the top bit of its byte, so dividing its bit number
                // by 8 gives the offset: for "abcde" and a zero byte bit 47 is set, first is 5 and
                // n stops there.
                const int first = std::countr_zero(zero | high) / 8;
                n += first;
                if ((zero >> (8 * first)) & 0x80) return n;
            }
            // Reached at a multi-byte character, or on a big-endian machine at either kind of
            // byte; the byte loop below then finds the exact place.
            break;
        }
        while (n < max_bytes && s[n] != 0 && s[n] < 0x80) ++n;
        if (n >= max_bytes || s[n] == 0) return n;
        // Given only the bytes up to the limit, a character that would cross it has length 0 and
        // ends the result before its lead byte.
        const int len = utf8_valid_char_length(s + n, max_bytes - n);
        if (len == 0) return n;
        n += len;
    }
}

int32_t utf8_char_count(const char *string) {
    if (string == nullptr) return -1;
    const auto *s = reinterpret_cast<const unsigned char *>(string);
    int32_t chars = 0;
    size_t i = 0;
    while (s[i] != 0) {
        size_t rest = std::strlen(reinterpret_cast<const char *>(s + i));
        // Four bytes are enough for any character, and the cap keeps a very long rest from
        // overflowing the 32-bit argument.
        int len = utf8_valid_char_length(s + i, rest > 4 ? 4 : static_cast<int32_t>(rest));
        if (len == 0) return -1;
        i += static_cast<size_t>(len);
        ++chars;
    }
    return chars;
}

int32_t utf8_next_char(const unsigned char *bytes, int32_t available, int *length) {
    *length = 0;
    int len = utf8_valid_char_length(bytes, available > 4 ? 4 : available);
    if (len == 0) return -1;
    // Strips the length marker from the lead byte. For E2 82 AC this leaves 2, and the next two
    // steps give 0x82 and then 0x20AC.
    uint32_t cp = len == 1 ? bytes[0] : len == 2 ? bytes[0] & 0x1F : len == 3 ? bytes[0] & 0x0F : bytes[0] & 0x07;
    for (int i = 1; i < len; ++i) cp = (cp << 6) | (bytes[i] & 0x3F);
    *length = len;
    return static_cast<int32_t>(cp);
}

int32_t utf8_truncate_chars(char *string, int32_t max_chars) {
    if (string == nullptr) return -1;
    const auto *s = reinterpret_cast<const unsigned char *>(string);
    int32_t chars = 0;
    size_t i = 0, cut = static_cast<size_t>(-1);
    while (s[i] != 0) {
        // The cut is noted but the scan runs on, so the whole string is checked. An invalid byte
        // after the cut still gives -1 and leaves the string unchanged.
        if (chars == max_chars && cut == static_cast<size_t>(-1)) cut = i;
        size_t rest = std::strlen(string + i);
        int len = utf8_valid_char_length(s + i, rest > 4 ? 4 : static_cast<int32_t>(rest));
        if (len == 0) return -1;
        i += static_cast<size_t>(len);
        ++chars;
    }
    // No cut was met: the string has at most max_chars characters and its byte length is returned.
    if (cut == static_cast<size_t>(-1)) return static_cast<int32_t>(i);
    string[cut] = '\0';
    return static_cast<int32_t>(cut);
}

int utf8_encode_char(unsigned char *output, uint32_t cp, int room) {
    int n;
    if (cp < 0x80) n = 1;
    else if (cp < 0x800) n = 2;
    else if (cp < 0x10000) n = 3;
    else if (cp <= 0x10FFFF) n = 4;
    else return -1;
    // Surrogates are not characters of their own and have no UTF-8 form. Every refusal comes
    // before the first write, so output is untouched when -1 is returned.
    if (cp >= 0xD800 && cp <= 0xDFFF) return -1;
    if (room < n) return -1;
    switch (n) {
        case 1:
            output[0] = static_cast<unsigned char>(cp);
            break;
        case 2:
            output[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
            output[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            break;
        case 3:
            // For 0x20AC the three bytes are E0 | 2 = E2, 80 | 02 = 82 and 80 | 2C = AC.
            output[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
            output[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            output[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            break;
        default:
            output[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
            output[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            output[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            output[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            break;
    }
    return n;
}

void utf8_append_char(std::string &out, uint32_t code_point) {
    unsigned char bytes[4];
    int n = utf8_encode_char(bytes, code_point, 4);
    // A code point that cannot be encoded is replaced by U+FFFD, whose three bytes fit, so n is
    // positive when the append runs.
    if (n < 0) n = utf8_encode_char(bytes, 0xFFFD, 4);
    out.append(reinterpret_cast<const char *>(bytes), static_cast<size_t>(n));
}

}  // namespace kr
