// Run-time binding of the character-set and XML libraries.
//
// The XML library is not linked at build time: the first module that needs XML loads it by its
// soname (or a path configured by the caller) and fills the process-wide XmlLibraryBinding, through
// which every XML reader and writer calls it. The same table holds the character-set converter's
// entry points, bound once when the first environment opens; the encoding layer calls iconv only
// through them.
#pragma once

#include <cstddef>

namespace kr {

struct Environment;

// Converter handle as the encoding layer sees it; (void *)-1 marks a failed open.
using IconvHandle = void *;
using IconvOpenFn = IconvHandle (*)(const char *to_code, const char *from_code);
using IconvFn = size_t (*)(IconvHandle, char **in, size_t *in_left, char **out, size_t *out_left);
using IconvCloseFn = int (*)(IconvHandle);
using LocaleCharsetFn = const char *(*)();

enum XmlEntry : int {
#define KR_XML_ENTRY(slot, symbol) kXml_##slot,
#include "platform/xml_entry_names.inc"
#undef KR_XML_ENTRY
    kXmlEntryCount
};

struct XmlLibraryBinding {
    // Filled by name in XmlEntry order; entries[kXml_xmlBufferCreate] doubles as the loaded flag
    // and is stored only after every other entry was found.
    void *entries[kXmlEntryCount] = {};
    // The XML library's own memory functions (from xmlMemGet): texts it hands out are released
    // with mem_free.
    void (*mem_free)(void *) = nullptr;
    void *(*mem_malloc)(size_t) = nullptr;
    void *(*mem_realloc)(void *, size_t) = nullptr;
    char *(*mem_strdup)(const char *) = nullptr;
    // The character-set converter.
    IconvOpenFn libiconv_open = nullptr;
    IconvFn libiconv = nullptr;
    IconvCloseFn libiconv_close = nullptr;
    LocaleCharsetFn locale_charset = nullptr;
};

extern XmlLibraryBinding g_xml_binding;

// Calls an XML entry through the binding with the library's own prototype, e.g.
// KR_XML(xmlTextReaderRead)(reader). Needs <libxml/...> declarations where it is used.
#define KR_XML(name) (reinterpret_cast<decltype(&::name)>(::kr::g_xml_binding.entries[::kr::kXml_##name]))

// Loads the XML library and binds every entry; 0, or a fatal error naming the library or the
// first missing entry (the binding then stays unloaded).
int xml_load_library(Environment *env);
// Clears the loaded flag; releases the library when this environment loaded it.
void xml_unload_library(Environment *env);
bool xml_library_loaded();
// The configured file name, or the default soname.
const char *xml_library_name();
// Sets the process-wide file name (null restores the default). Names of 304 bytes or more are
// refused: the name is left unchanged and false is returned.
bool xml_set_library_name(const char *name);
// Looks one entry up; a missing entry is a fatal error with the library's message.
void *xml_lookup_symbol(Environment *env, const char *library_name, void *module, const char *entry);
// Accepted for compatibility; does nothing.
void xml_set_option_hook(const char *text);

// Binds the character-set converter into the table once; always 0.
int enc_bind_iconv(Environment *env);
// The code set of the process's locale environment (LC_ALL / LC_CTYPE / LANG), e.g. "UTF-8" or
// "ANSI_X3.4-1968"; never changes the process locale.
const char *locale_charset_name();

// Dynamic loading by soname or absolute path (never a bare name searched in the working
// directory: the loader's own search rules apply to sonames only).
void *load_library(const char *file_name);
void *get_entry_point(void *module, const char *entry);
void free_library(void *module);

}  // namespace kr
