// The routes of the user-format import (sas_format_import.cpp): CNTLOUT datasets, SAS format
// catalogs and the format catalogs of CPORT libraries. Only the importer includes this.
#pragma once

#include <cstdint>
#include <string>

namespace kr {

struct Environment;

// One source being read.
struct ImportContext {
    std::string path;   // opened as given
    std::string shown;  // the path in lower case, as messages name it
    std::string &error;  // the importer's error text, raised at the end when not empty
    bool in_list = false;
};

// The step policy: with cat-error-ok on, an Error line and 0 (the source is given up); with it off
// the error text ("\n\t" + text + "\n\tProcessing will be stopped.", one more line end when
// extra_line) and -1.
int32_t import_step_failed(Environment *env, ImportContext &c, const std::string &text, bool extra_line);

// The dataset route over a nested environment (input id 12, 49 or 129): 0, 28 with the sentence
// in the parent's message buffer, -1 or another code.
int32_t cntlout_import(Environment *env, ImportContext &c, int32_t input_id);
// The SAS catalog route: 0, 28 or -1, its sentence in the parent's message buffer.
int32_t sascat_import_formats(Environment *env, ImportContext &c);
// The CPORT route on a nested environment that opened the library as plain input: 0, 28, -1 or
// the member selection's code, its sentence in the nested message buffer.
int32_t cport_read_format_catalog(Environment *env, Environment *nested, ImportContext &c);

}  // namespace kr

namespace kr {

// Character values of value labels are cut at this many characters unless the caller keeps whole
// values (KR_SetOption code 95).
constexpr size_t kLabelValueChars = 16;
// The bytes of text (of length bytes) that hold its first `chars` UTF-8 characters.
size_t utf8_prefix_bytes(const char *text, size_t length, size_t chars);

}  // namespace kr
