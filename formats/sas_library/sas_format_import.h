// Import of SAS user-defined formats as value labels.
//
// A SAS dataset names a display format per variable; a name that is no built-in SAS format is a
// user-defined format whose value-to-text mappings live in a separate "format source": a SAS
// format catalog (.sas7bcat), the FORMATS catalog of a CPORT library (.stc, .cpt), or a CNTLOUT
// dataset (the table form of a format library: a SAS 7-9 dataset, a transport or CPORT member).
// The importer finds the source (option read-fmt-name, defaults beside the input, or a ".loc"
// list of sources), routes each by its file name's extension, applies the policies for missing
// and broken sources (cat-absence-ok, cat-error-ok, the general callback's kinds 2 and 5), and
// turns every one-to-one mapping into value labels; ranges and special ranges are reported and
// dropped. Datasets and CPORT libraries are read through a nested environment opened with the
// public API.
#pragma once

#include <cstdint>
#include <string>

namespace kr {

struct Environment;

// The entry: 0 done or nothing to do, 1 a missing source accepted, -1 stop (a non-empty error
// text is raised as the fatal error at the end), -10 and -11 the source path could not be
// converted (message set, nothing raised), other codes of the routes passed through.
int32_t sas_load_user_formats(Environment *env);

// 1 when some variable carries a format name that is neither empty nor built in.
int32_t sas_needs_user_formats(Environment *env);

// A second environment opened through the public API for one source, closed (files first) when
// it goes out of scope; its messages reach the caller's callback with the caller's user data.
class NestedEnvironment {
  public:
    explicit NestedEnvironment(Environment *parent);
    ~NestedEnvironment();
    NestedEnvironment(const NestedEnvironment &) = delete;
    NestedEnvironment &operator=(const NestedEnvironment &) = delete;

    bool ok() const { return handle_ >= 0; }
    int handle() const { return handle_; }
    Environment *env() const;
    // Passes the parent's input (or output) encoding settings on.
    void copy_input_encoding();
    void copy_output_encoding();
    std::string message() const;

  private:
    Environment *parent_;
    int handle_ = -1;
};

}  // namespace kr
