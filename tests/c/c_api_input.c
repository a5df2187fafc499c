/* The input exports called from C: codes and messages without any reader. */
#include <stdio.h>
#include <string.h>

#include "korrapin.h"

/* Checks what the input calls answer when no file could be opened, and after the environment is
   closed. Each failed open leaves the handle usable, so the later calls run on the same
   environment. */
static int failures = 0;
#define CHECK(cond)                                                        \
    do {                                                                   \
        if (!(cond)) {                                                     \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            failures++;                                                    \
        }                                                                  \
    } while (0)

int main(void) {
    char path[300];
    char name[KR_MEMBER_NAME_SIZE];
    int h = KR_OpenEnvironmentEx(0);
    CHECK(h >= 0);

    CHECK(KR_OpenInputFile(h, 14, "/nonexistent-korrapin/none.dta") == -1);
    CHECK(strcmp(KR_GetErrorMsg(h), "The file: /nonexistent-korrapin/none.dta does not exist.") == 0);
    CHECK(KR_GetNCases(h) == -1);
    CHECK(KR_ReadDict(h) == -1);

    /* 260 bytes plus the terminator fit the 300-byte array, so the refusal comes from the
       library's own limit on path length. */
    memset(path, 'p', 260);
    path[260] = '\0';
    CHECK(KR_OpenInputFile(h, 14, path) == KR_ERR_PATH_TOO_LONG);
    /* The 45 bytes compared cover the whole expected text; whatever follows it in the message is
       left open. */
    CHECK(strncmp(KR_GetErrorMsg(h), "Error:\tThe input path is too long (260 bytes)", 45) == 0);

    CHECK(KR_FormatHasMembers(h) == 0);
    CHECK(KR_ReadMembers(h) == -1);
    CHECK(KR_GetMemberName(h, 0, name) == -1);
    /* Without an input, reading members fails, yet going to the first member and saving or
       restoring the position count as successes. */
    CHECK(KR_SetFirstMember(h) == 0);
    CHECK(KR_SavePosn(h) == 0);
    CHECK(KR_RestorePosn(h) == 0);

    CHECK(KR_CloseEnvironment(h) == 0);
    CHECK(KR_OpenInputFile(h, 14, "x") == KR_ERR_BAD_HANDLE);
    CHECK(KR_SetFirstTable(h) == KR_ERR_BAD_HANDLE);

    if (failures != 0) return 1;
    printf("c_api_input: all checks passed\n");
    return 0;
}
