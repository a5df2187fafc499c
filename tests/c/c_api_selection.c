/* Selection, type requests, format information and extended attributes called from C over an
 * SPSS system file written by PSPP (tests/data/sav). */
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

/* The test data folder, named by the build. */
static void data_path(char *out, size_t size, const char *name) {
    snprintf(out, size, "%s/sav/%s", KR_TEST_DATA_DIR, name);
}

int main(void) {
    char path[1024];
    const char *text = NULL;
    int length = 0, count = -1, type = 0;
    int32_t value = 0;
    int h = KR_OpenEnvironmentEx(KR_ENV_LOAD_OPTION_DEFAULTS | KR_ENV_APPLY_OPTIONS);
    CHECK(h >= 0);
    CHECK(KR_SelectAllVars(h) == -1);
    CHECK(KR_SetVarInfo(h, 0, KR_VARINFO_FORMAT_WIDTH, 8, NULL) == -12);

    data_path(path, sizeof path, "pspp_bytecode.sav");
    CHECK(KR_OpenInputFile(h, 22, path) == 0);
    CHECK(KR_ReadDict(h) == 12);

    /* id name score born tm stamp RangeVariable lo hi both wide mid */
    /* Each token counts what it set: name and score twice here. */
    CHECK(KR_DoVarSelect(h, "keep id-score, *e", KR_SELECT_FROM_KEYWORD, 1) == 7);
    CHECK(strcmp(KR_GetErrorMsg(h), "7 variables were kept") == 0);
    CHECK(KR_GetVarSelect(h, 2) == 1 && KR_GetVarSelect(h, 3) == 0 && KR_GetVarSelect(h, 5) == 0);
    CHECK(KR_GetVarSelect(h, 10) == 1 && KR_GetVarSelect(h, 6) == 1);
    CHECK(KR_DoVarSelect(h, "_dates", KR_SELECT_DROP, 0) == -3);
    CHECK(KR_SetVarSelectName(h, "4:6", 1) == 5);
    CHECK(KR_GetVarSelect(h, 4) == 1);

    /* An SPSS file: numbers may become dates, strings stay strings. */
    CHECK(KR_SetDictOption(h, 11, 7, "lo hi") == 0);
    CHECK(strcmp(KR_GetErrorMsg(h), "2 variables were changed") == 0);
    CHECK(KR_GetVarType(h, 7) == KR_CLASS_DATE);
    CHECK(KR_SetDictOption(h, 11, 6, "name") == -1);
    CHECK(strcmp(KR_GetErrorMsg(h), "Bad new variable type. Only 1 variable has been assigned the new type. "
                                    "Please see log for details.") == 0);

    CHECK(KR_SetVarInfo(h, 2, KR_VARINFO_FORMAT_NAME, 0, "COMMA") == 0);
    CHECK(KR_SetVarInfo(h, 1, KR_VARINFO_FORMAT_NAME, 0, "COMMA") == -14);
    CHECK(KR_GetVarInfo(h, 2, KR_VARINFO_COLUMN_FORMAT1, &value) == -16);

    /* The custom attributes PSPP wrote for id. */
    CHECK(KR_GetVarExtAttrCount(h, 0, &count) == 0 && count == 2);
    CHECK(KR_GetVarExtAttrName(h, 0, 1, &text, &length) == 0 && strcmp(text, "Source") == 0 && length == 6);
    CHECK(KR_GetVarExtAttrStrValue(h, 0, 0, &text, NULL) == 0 && strcmp(text, "checked") == 0);
    CHECK(KR_GetVarExtAttrType(h, 0, 0, &type) == 0 && (type & KR_ATTR_NUMERIC) == 0);
    CHECK(KR_GetVarExtAttrName(h, 0, 2, &text, &length) == -6);
    CHECK(KR_GetDatasetExtAttrCount(h, &count) == 0 && count == 0);
    CHECK(KR_GetDatasetExtAttrName(h, 0, &text, NULL) == -3);

    CHECK(KR_CloseEnvironment(h) == 0);
    CHECK(KR_DoVarSelect(h, "keep id", 0, 1) == KR_ERR_BAD_HANDLE);
    CHECK(KR_GetDatasetExtAttrCount(h, &count) == -1); /* the last environment took the table along */
    if (failures == 0) printf("selection exports from C: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
