/* The case-mapping and output-name exports called from C. */
#include <stdio.h>
#include <string.h>

#include "korrapin.h"

/* Maps a text's case in place and back, then calls the name exports with nothing to convert, a
   closed handle and a null argument. Failures are counted and decide the exit code. */
static int failures = 0;
#define CHECK(cond)                                                        \
    do {                                                                   \
        if (!(cond)) {                                                     \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            failures++;                                                    \
        }                                                                  \
    } while (0)

int main(void) {
    char text[32];
    uint32_t total = 7;
    int h;

    /* The literals are split because B and e are hexadecimal digits and would otherwise be read as
       part of the escape before them. */
    strcpy(text, "\xC3\x80" "BC stra\xC3\x9F" "e");
    CHECK(KR_Utf8ToLower(text) == text);
    CHECK(strcmp(text, "\xC3\xA0" "bc stra\xC3\x9F" "e") == 0);
    CHECK(KR_Utf8ToUpper(text) == text);
    /* The sharp s stays as it is in both directions, and C3 80 and C3 A0 have the same length, so
       the text never grows. */
    CHECK(strcmp(text, "\xC3\x80" "BC STRA\xC3\x9F" "E") == 0);
    CHECK(KR_Utf8ChangeCase(text, 1) == 0);
    CHECK(strcmp(text, "\xC3\xA0" "bc stra\xC3\x9F" "e") == 0);

    h = KR_OpenEnvironmentEx(0);
    CHECK(h >= 0);
    CHECK(KR_CheckSASNames(h) == 0); /* no variables: nothing to convert */
    CHECK(KR_CloseEnvironment(h) == 0);
    CHECK(KR_CheckSASNames(h) == KR_ERR_BAD_HANDLE);
    /* A refused call must leave total alone, which is why it was set to 7 beforehand. */
    CHECK(KR_ConvertVarNames(NULL, 8, 0, &total, "A-Z", "_A-Z0-9", "A-Z0-9", NULL, 0) == -1);
    CHECK(total == 7);

    if (failures != 0) return 1;
    printf("c_api_names: all checks passed\n");
    return 0;
}
