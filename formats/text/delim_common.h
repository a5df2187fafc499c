// Shared by the delimited scan and the record readers: the next line of the text stream as a
// mutable copy, and a walk over the fields of a line.
#pragma once

#include <cstdint>

#include "core/environment.h"
#include "formats/text/text_parse.h"

namespace kr {

// The next logical line of the text stream, copied into the environment's work line so that the
// field tokenizer may split it in place: 1 with *line and *length, -1 at the end.
int delim_next_line(Environment *env, char **line, int32_t *length);

// The fields of one line in order. A line that ends in a delimiter has one more, empty field
// behind it ("a," holds two fields), as every CSV reader counts them.
class FieldWalker {
public:
    FieldWalker(Environment *env, char *line, int32_t length) : env_(env), pos_(line), end_(line + length) {}
    // The next field: true with *field (NUL-terminated in place) and *quoted, false when none is left.
    bool next(char **field, int32_t *quoted) {
        if (pos_ < end_) {
            bool delimited = false;
            char *f = pos_;
            pos_ = txt_next_field_ex(env_, &f, quoted, &delimited, end_);
            if (pos_ > end_) pos_ = end_;
            trailing_empty_ = delimited && pos_ >= end_;
            *field = f;
            return true;
        }
        if (trailing_empty_) {
            trailing_empty_ = false;
            empty_[0] = '\0';
            *field = empty_;
            *quoted = 0;
            return true;
        }
        return false;
    }

private:
    Environment *env_;
    char *pos_;
    char *end_;
    bool trailing_empty_ = false;
    char empty_[1] = {'\0'};
};

}  // namespace kr
