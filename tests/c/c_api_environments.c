/* The C interface compiled as C: environments, handles and error texts. */
#include <stdio.h>
#include <string.h>

#include "korrapin.h"

static int failures = 0;
#define CHECK(cond)                                                        \
    do {                                                                   \
        if (!(cond)) {                                                     \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            failures++;                                                    \
        }                                                                  \
    } while (0)

int main(void) {
    int h[300];
    int i;
    char buf[300];

    CHECK(KR_OpenEnvironment() == 0);
    CHECK(KR_OpenEnvironment() == 1);
    CHECK(KR_OpenEnvironment() == 2);
    CHECK(KR_CloseEnvironment(1) == 0);
    CHECK(KR_OpenEnvironment() == 1);
    CHECK(strcmp(KR_GetErrorMsg(0), "") == 0);
    for (i = 0; i < 3; i++) CHECK(KR_CloseEnvironment(i) == 0);

    for (i = 0; i < 256; i++) h[i] = KR_OpenEnvironmentEx(0);
    CHECK(h[0] == 0);
    CHECK(h[254] == 254);
    CHECK(h[255] == 255);
    for (i = 0; i < 255; i++) CHECK(KR_OleNoInit(i) == 0);
    for (i = 0; i < 256; i++) CHECK(KR_CloseEnvironment(i) == 0);
    CHECK(KR_OpenEnvironmentEx(0) == 0);

    CHECK(KR_CloseEnvironment(-1) == -1);
    CHECK(KR_CloseEnvironment(9999) == -1);
    CHECK(KR_CloseEnvironment(7) == -1);
    CHECK(KR_CloseEnvironment(0) == 0);
    CHECK(KR_CloseEnvironment(0) == -1);

    CHECK(KR_OpenEnvironment() == 0);
    memset(buf, 'x', sizeof buf);
    CHECK(KR_CopyErrorMsg(0, buf) == 0);
    CHECK(buf[0] == 0 && buf[254] == 0 && buf[255] == 'x');
    CHECK(KR_CopyErrorMsg(42, buf) == KR_ERR_BAD_HANDLE);
    CHECK(KR_CloseEnvironment(0) == 0);

    if (failures) return 1;
    printf("1 passed, 0 failed\n");
    return 0;
}
