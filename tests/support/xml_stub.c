/* A stand-in for the XML library: every entry the binding looks up, as an empty function, except
 * the one named by KR_STUB_OMIT (when defined). Used to test how a library lacking an entry is
 * refused. xmlMemGet is real enough to hand back the C library's memory functions. */
#include <stdlib.h>
#include <string.h>

#define xmlMemGet kr_stub_placeholder_xmlMemGet
#ifdef KR_STUB_OMIT_SCHEMA_VALIDATE
#define xmlSchemaValidateDoc kr_stub_omitted_xmlSchemaValidateDoc
#endif

#define KR_XML_ENTRY(slot, symbol) void slot(void) {}
#include "platform/xml_entry_names.inc"
#undef KR_XML_ENTRY
#undef xmlMemGet

static char *stub_strdup(const char *s) { return strdup(s); }

int xmlMemGet(void (**f)(void *), void *(**m)(size_t), void *(**r)(void *, size_t), char *(**d)(const char *)) {
    if (f) *f = free;
    if (m) *m = malloc;
    if (r) *r = realloc;
    if (d) *d = stub_strdup;
    return 0;
}
