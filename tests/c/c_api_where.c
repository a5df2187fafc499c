/* The row-filter and random-number exports compiled as C: filters over an environment without a
 * dictionary, their messages, and the sampling generator seeded through option code 16. */
#include <stdio.h>
#include <string.h>

#include "korrapin.h"

static int failures = 0;
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            failures++;                                                              \
        }                                                                            \
    } while (0)

int main(void) {
    int h = KR_OpenEnvironmentEx(0);
    int i;
    CHECK(h >= 0);
    CHECK(KR_ParseWhere(h, "WHERE 1 + 1 = 2", 1) == 0);
    CHECK(KR_ParseWhere(h, "where x = 1", 1) == -1);
    CHECK(strcmp(KR_GetErrorMsg(h), "Error in Expression: x = 1\n-> Invalid variable name: x") == 0);
    CHECK(KR_ParseWhere(h, "left(\"ab\", 1) = 'a' & fnumb(\"%n\", 1) = ''", 0) == -1);
    CHECK(strstr(KR_GetErrorMsg(h), "-> Invalid Function Parameter: %n") != NULL);
    CHECK(KR_ParseWhere(h, "   ", 1) == 0);
    CHECK(KR_ParseWhere(h + 100, "1 = 1", 1) == KR_ERR_BAD_HANDLE);
    CHECK(KR_ParseWhere(-3, NULL, 0) == KR_ERR_BAD_HANDLE);

    /* Compiling a call of rand seeds the generator from option code 16. */
    CHECK(KR_SetOption(h, 16, 1, NULL) == 0);
    CHECK(KR_ParseWhere(h, "rand() < 1", 0) == 0);
    CHECK(KR_RandInt(10) == 6);
    for (i = 0; i < 100; ++i) {
        int v = KR_RandInt(3);
        CHECK(v >= 0 && v < 3);
    }
    CHECK(KR_RandInt(0) == 0);
    CHECK(KR_CloseEnvironment(h) == 0);
    return failures == 0 ? 0 : 1;
}
