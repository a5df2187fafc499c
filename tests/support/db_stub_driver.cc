// A stand-in database driver library for the driver-layer tests: it speaks the engine's driver
// interface without any database. Its behaviour follows the data source (parameter 3):
//   "fail"      open_db fails without a message (-1)
//   "fail-msg"  open_db fails with "stub: login refused"
//   anything else: two tables, "Orders" and "people"; the kind word is parameter 0 as a number.
// An output table named "refuse" makes wdict fail with "stub: table refused". Every call is
// appended, one line each, to the file named by the environment variable KR_STUB_TRACE.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "korrapin_driver.h"

namespace {

// The exported functions answer the engine's calls with fixed data and leave a text trace for
// tests to compare. On the reading side, open_db registers the tables, read_dict declares two
// variables and keeps their references, and rd_data uses those references to deliver two rows. On
// the writing side, wdict stores the output variables that wcase later fetches values for, and
// closew records the outcome. This state lives in one static slot per side, so reading and writing
// can run side by side, and read_dict and wdict must come before the row calls that depend on
// them.
void trace(const std::string &line) {
    const char *path = std::getenv("KR_STUB_TRACE");
    if (path == nullptr) return;
    if (FILE *f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

const KR_DriverServices &sv(KR_DriverContext *c) { return *c->services; }

// A null parameter becomes an empty string, so open_db then takes the ordinary path and a missing
// kind word counts as 0.
std::string param(KR_DriverContext *c, int index) {
    const char *p = sv(c).parameter(c->environment, c->side, index);
    return p != nullptr ? p : "";
}

// UTF-16LE of a UTF-8 text of the basic plane.
std::string wide(const char *utf8) {
    // Decodes two- and three-byte sequences and writes the low byte first: C3 AB becomes U+00EB,
    // stored as EB 00. Sequences must be complete, and four-byte ones are not handled.
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(utf8);
    while (*p != 0) {
        unsigned cp = *p++;
        if (cp >= 0xE0) {
            cp = (cp & 0x0F) << 12 | (p[0] & 0x3Fu) << 6 | (p[1] & 0x3Fu);
            p += 2;
        } else if (cp >= 0xC0) {
            cp = (cp & 0x1F) << 6 | (p[0] & 0x3Fu);
            p += 1;
        }
        out.push_back(static_cast<char>(cp & 0xFF));
        out.push_back(static_cast<char>(cp >> 8));
    }
    return out;
}

// The low bytes of UTF-16LE text (the tests write ASCII).
std::string narrow(const void *text, size_t bytes) {
    std::string out;
    const auto *p = static_cast<const unsigned char *>(text);
    // Steps two bytes at a time and ignores an odd last byte.
    for (size_t i = 0; i + 1 < bytes; i += 2) out.push_back(static_cast<char>(p[i]));
    return out;
}

// refs and row serve reading, out and out_count serve writing. The slots are static and outlast a
// connection; row goes back to 0 in read_dict or on a restart.
struct Stub {
    void *refs[2] = {};
    int row = 0;
    int out_count = 0;
    KR_DriverVariable out[8] = {};
};

Stub g_stub[2];  // by side
Stub &stub(KR_DriverContext *c) { return g_stub[c->side == KR_DRIVER_OUTPUT ? 1 : 0]; }

}  // namespace

// C linkage keeps the names unmangled so they can be looked up by name, and default visibility
// exports them even when the library is built with hidden symbols.
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

STUB_EXPORT int open_db(KR_DriverContext *c) {
    const std::string source = param(c, 3);
    trace("open_db " + source);
    if (source == "fail") return -1;
    if (source == "fail-msg") {
        // Here the message carries the failure and the result is 0, unlike the silent -1 above; a
        // successful open returns 1.
        sv(c).set_message(c->environment, "stub: login refused");
        return 0;
    }
    sv(c).add_table(c->environment, c->side, "Orders", "\"Orders\"", 1);
    sv(c).add_table(c->environment, c->side, "people", "\"main\".\"people\"", 2);
    sv(c).set_kind_word(c->environment, c->side, std::atoi(param(c, 0).c_str()));
    // The slot's address serves as the connection handle, which do_something checks when it is
    // handed back for release.
    sv(c).set_connection(c->environment, c->side, &stub(c));
    return 1;
}

STUB_EXPORT int read_dict(KR_DriverContext *c) {
    const char *table = sv(c).current_table(c->environment);
    trace(std::string("read_dict ") + (table != nullptr ? table : "-"));
    KR_DriverVariable id{"id", KR_DRV_LONG, 8, 0, nullptr};
    KR_DriverVariable name{"name", KR_DRV_STRING, 10, 0, nullptr};
    if (sv(c).add_variable(c->environment, &id) != 0 || sv(c).add_variable(c->environment, &name) != 0) return -1;
    // The references are read only after add_variable has been given the structs, which start with
    // null references.
    stub(c).refs[0] = id.ref;
    stub(c).refs[1] = name.ref;
    stub(c).row = 0;
    return 2;
}

STUB_EXPORT int rd_data(KR_DriverContext *c) {
    Stub &s = stub(c);
    void *env = c->environment;
    // Row 0 is 1 and "Zoë", row 1 has both values missing, and any later call returns -1 as the
    // end. The counter moves on every call.
    switch (s.row++) {
        case 0: {
            sv(c).set_number(env, s.refs[0], 1);
            const std::string text = wide("Zo\xC3\xAB");
            // The size is in bytes, 6 for these three characters.
            sv(c).set_text(env, s.refs[1], text.data(), text.size());
            return 0;
        }
        case 1:
            sv(c).set_missing(env, s.refs[0]);
            sv(c).set_missing(env, s.refs[1]);
            return 0;
        default: return -1;
    }
}

STUB_EXPORT int closer(KR_DriverContext *) {
    trace("closer");
    return 0;
}

STUB_EXPORT int wdict(KR_DriverContext *c) {
    const char *table = sv(c).output_table(c->environment);
    std::string line = std::string("wdict ") + (table != nullptr ? table : "-");
    if (table != nullptr && std::strcmp(table, "refuse") == 0) {
        // The refusal is traced with the table name alone, before any variable is looked at.
        trace(line);
        sv(c).set_message(c->environment, "stub: table refused");
        return -1;
    }
    Stub &s = stub(c);
    s.out_count = sv(c).variable_count(c->environment);
    // Only the first eight variables fit in the slot, so later ones appear neither in this trace
    // nor in the wcase lines.
    if (s.out_count > 8) s.out_count = 8;
    for (int i = 0; i < s.out_count; ++i) {
        sv(c).variable_at(c->environment, i, &s.out[i]);
        line += std::string(" ") + s.out[i].name + ":" + std::to_string(s.out[i].type);
    }
    line += c->wide_text ? " wide" : " narrow";
    trace(line);
    return 0;
}

STUB_EXPORT int wcase(KR_DriverContext *c) {
    Stub &s = stub(c);
    std::string line = "wcase";
    for (int i = 0; i < s.out_count; ++i) {
        if (s.out[i].type == KR_DRV_STRING) {
            const void *text = nullptr;
            size_t bytes = 0;
            // A nonzero result marks a missing value, traced as NULL. Numbers below lose their
            // fraction, so 2.9 is traced as 2.
            line += sv(c).get_text(c->environment, s.out[i].ref, &text, &bytes) != 0 ? " NULL" : " " + narrow(text, bytes);
        } else {
            double x = 0;
            line += sv(c).get_number(c->environment, s.out[i].ref, &x) != 0 ? " NULL" : " " + std::to_string(static_cast<int>(x));
        }
    }
    trace(line);
    return 0;
}

STUB_EXPORT int closew(KR_DriverContext *c) {
    // The engine's failed flag decides which word is traced, letting a test tell an abandoned
    // output from a completed one.
    trace(std::string("closew ") + (c->failed ? "rollback" : "commit"));
    return 1;
}

STUB_EXPORT int get_data_sources(KR_DriverContext *c, int side) {
    trace("get_data_sources " + std::to_string(side));
    sv(c).add_source(c->environment, side, "stubsource", "Stub driver");
    sv(c).add_source(c->environment, side, "second", "");
    return 2;
}

STUB_EXPORT int do_something(KR_DriverContext *c, int command, void *argument, int) {
    if (command == 1) {
        // "release ?" shows that the handle passed back is not the one open_db registered for this
        // side.
        trace(argument == &stub(c) ? "release" : "release ?");
        return 0;
    }
    if (command == 3) {
        trace("restart");
        // Makes the next rd_data deliver the first row again, with the references from read_dict
        // still in use.
        stub(c).row = 0;
        return 0;
    }
    if ((command == 2 || command == 127) && argument != nullptr) {
        // Copies the terminating zero as well, so the caller's buffer needs at least 7 bytes for
        // command 2 and 4 for command 127.
        std::strcpy(static_cast<char *>(argument), command == 2 ? "StubDB" : "1.0");
        return 0;
    }
    return -1;
}
