#include "platform/library_binding.h"

#include <dlfcn.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/environment.h"
#include "core/errors.h"

namespace kr {

XmlLibraryBinding g_xml_binding;

namespace {

constexpr char kDefaultXmlLibrary[] = "libxml2.so.2";
constexpr size_t kXmlNameLimit = 304;  // names of up to 303 bytes are supported

char g_xml_library_name[kXmlNameLimit] = {};
// A reference of the binding's own to the library its entries point into. An environment that
// unloads clears the loaded flag and drops its own reference, but another environment may still be
// between XML calls through the table, so the mapping itself is kept for the life of the process.
void *g_bound_module = nullptr;

struct XmlEntryName {
    const char *symbol;
};
constexpr XmlEntryName kXmlEntryNames[kXmlEntryCount] = {
#define KR_XML_ENTRY(slot, symbol) {symbol},
#include "platform/xml_entry_names.inc"
#undef KR_XML_ENTRY
};

using XmlMemGetFn = int (*)(void (**)(void *), void *(**)(size_t), void *(**)(void *, size_t),
                            char *(**)(const char *));

// glibc's iconv_t and our handle are both pointers; these adapters keep the table typed.
IconvHandle bound_iconv_open(const char *to_code, const char *from_code) {
    return reinterpret_cast<IconvHandle>(::iconv_open(to_code, from_code));
}
size_t bound_iconv(IconvHandle h, char **in, size_t *in_left, char **out, size_t *out_left) {
    return ::iconv(reinterpret_cast<iconv_t>(h), in, in_left, out, out_left);
}
int bound_iconv_close(IconvHandle h) { return ::iconv_close(reinterpret_cast<iconv_t>(h)); }

}  // namespace

const char *locale_charset_name() {
    // A locale object of our own: the library never calls setlocale, which would change the host.
    static char name[64];
    if (name[0] == '\0') {
        const char *codeset = nullptr;
        locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
        if (loc == static_cast<locale_t>(0)) loc = ::newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
        if (loc != static_cast<locale_t>(0)) codeset = ::nl_langinfo_l(CODESET, loc);
        std::snprintf(name, sizeof name, "%s", codeset != nullptr && *codeset ? codeset : "ANSI_X3.4-1968");
        if (loc != static_cast<locale_t>(0)) ::freelocale(loc);
    }
    return name;
}

int enc_bind_iconv(Environment *) {
    XmlLibraryBinding &b = g_xml_binding;
    if (b.libiconv_close != nullptr) return 0;
    b.libiconv_open = bound_iconv_open;
    b.libiconv = bound_iconv;
    b.locale_charset = locale_charset_name;
    b.libiconv_close = bound_iconv_close;
    return 0;
}

const char *xml_library_name() { return g_xml_library_name[0] != '\0' ? g_xml_library_name : kDefaultXmlLibrary; }

bool xml_set_library_name(const char *name) {
    if (name == nullptr) {
        g_xml_library_name[0] = '\0';
        return true;
    }
    size_t n = std::strlen(name);
    if (n >= kXmlNameLimit) return false;
    std::memcpy(g_xml_library_name, name, n + 1);
    return true;
}

void xml_set_option_hook(const char *) {}

bool xml_library_loaded() { return g_xml_binding.entries[kXml_xmlBufferCreate] != nullptr; }

void *load_library(const char *file_name) {
    if (file_name == nullptr || *file_name == '\0') return nullptr;
    return ::dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
}

void *get_entry_point(void *module, const char *entry) {
    if (module == nullptr || entry == nullptr) return nullptr;
    return ::dlsym(module, entry);
}

void free_library(void *module) {
    if (module != nullptr) ::dlclose(module);
}

void *xml_lookup_symbol(Environment *env, const char *library_name, void *module, const char *entry) {
    void *p = get_entry_point(module, entry);
    if (p == nullptr)
        raise_fatal_errorf(env,
                           "The function %s was not found in %s library. Usually it happens when you have an "
                           "older version of library, you have to update it.",
                           entry, library_name);
    return p;
}

int xml_load_library(Environment *env) {
    XmlLibraryBinding &b = g_xml_binding;
    if (xml_library_loaded()) return 0;

    char name[kXmlNameLimit];
    std::snprintf(name, sizeof name, "%s", xml_library_name());
    void *module = load_library(name);
    if (module == nullptr) raise_fatal_error(env, "Cannot load xml library: %s", name);

    // A second reference from the loader when another environment already holds the library:
    // each holder releases its own.
    if (env->transfer.xml_library_handle != nullptr) free_library(env->transfer.xml_library_handle);
    env->transfer.xml_library_handle = module;

    // Bind into a scratch table first, so that a missing entry leaves nothing bound.
    void *found[kXmlEntryCount] = {};
    for (int i = 0; i < kXmlEntryCount; ++i) found[i] = xml_lookup_symbol(env, name, module, kXmlEntryNames[i].symbol);

    for (int i = 0; i < kXmlEntryCount; ++i)
        if (i != kXml_xmlBufferCreate) b.entries[i] = found[i];
    auto mem_get = reinterpret_cast<XmlMemGetFn>(found[kXml_xmlMemGet]);
    mem_get(&b.mem_free, &b.mem_malloc, &b.mem_realloc, &b.mem_strdup);
    if (g_bound_module == nullptr) g_bound_module = load_library(name);
    b.entries[kXml_xmlBufferCreate] = found[kXml_xmlBufferCreate];
    return 0;
}

void xml_unload_library(Environment *env) {
    XmlLibraryBinding &b = g_xml_binding;
    b.entries[kXml_xmlBufferCreate] = nullptr;
    if (env->transfer.xml_library_handle != nullptr) {
        free_library(env->transfer.xml_library_handle);
        env->transfer.xml_library_handle = nullptr;
    }
}

}  // namespace kr
