/* The C interface compiled as C: output opening, the transfer exports, closing, the one-call
 * transfer and the read-only getters, on the paths that need no input file. */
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
    int h = KR_OpenEnvironment();
    void *address = NULL;
    int type_class = 0;
    unsigned char status[4] = {0, 0, 0, 0};
    char text[64];
    double number = 0;
    char long_path[300];

    CHECK(h >= 0);
    /* Nothing open: the exports refuse, closing has nothing to do. */
    CHECK(KR_OpenOutFile(h, 18, "out.csv") == -1);
    CHECK(KR_TransferOneRecord(h) == KR_ERR_RECOVERY);
    CHECK(KR_TransferNRecords(h, 10u) == KR_ERR_RECOVERY);
    CHECK(KR_TransferAllRecords(h) == KR_ERR_RECOVERY);
    CHECK(KR_GetPercentTransferred(h) == -1);
    CHECK(KR_GetCasesMoved(h) == 0);
    CHECK(KR_GetCasesDropped(h) == 0);
    CHECK(KR_CloseFiles(h) == 0);
    CHECK(KR_CloseFiles(h) == 0);

    memset(long_path, 'p', sizeof long_path - 1);
    long_path[sizeof long_path - 1] = '\0';
    CHECK(KR_OpenOutFile(h, 18, long_path) == KR_ERR_PATH_TOO_LONG);
    CHECK(strncmp(KR_GetErrorMsg(h), "Error:\tThe output path is too long (299 bytes)", 46) == 0);

    /* The one-call transfer of a missing file fails and says why. */
    CHECK(KR_TransferData(h, 22, "/nonexistent/in.sav", 22, "/nonexistent/out.sav") == -1);
    CHECK(KR_GetErrorMsg(h)[0] != '\0');

    /* Read-only access without an input. */
    CHECK(KR_ReadRecord(h) == -3);
    CHECK(KR_GetVarData(h, 0, &address, &type_class) == -1);
    CHECK(KR_CopyVarDataStr(h, 0, text) == -1);
    CHECK(KR_CopyVarDataNumb(h, 0, &number) == -1);
    CHECK(KR_GetVarAddress(h, 0, &address) == -2);
    CHECK(KR_GetVarDataVB(h, 0, text, status) == -99.0 && status[0] == 2);
    KR_UseGFormat(h, 1);

    KR_SplitPath("C:\\data\\in.sav", text);
    CHECK(strcmp(text, "C:\\data") == 0);
    KR_SplitPath("in.sav", text);
    CHECK(text[0] == '\0');

    CHECK(KR_CloseEnvironment(h) == 0);
    /* A closed handle is no handle. */
    CHECK(KR_OpenOutFile(h, 18, "out.csv") == KR_ERR_BAD_HANDLE);
    CHECK(KR_TransferData(h, 22, "a", 22, "b") == KR_ERR_BAD_HANDLE);
    CHECK(KR_CloseFiles(h) == KR_ERR_BAD_HANDLE);
    CHECK(KR_ReadRecord(h) == KR_ERR_BAD_HANDLE);

    if (failures == 0) printf("c_api_transfer: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
