/* The option interface compiled as C. The first environment is opened before the option table
 * was ever loaded: applying it then hands every setter zeros and null texts. */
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
    const KR_OptionRecord *rec;
    const char *name = NULL;
    int number = 83;
    int h = KR_OpenEnvironmentEx(KR_ENV_APPLY_OPTIONS);
    CHECK(h == 0);
    rec = KR_OptionGetRecord(45);
    CHECK(rec != NULL && strcmp(rec->name, "auto-optimize") == 0 && rec->number == 1);
    CHECK(KR_OptionGetRecord(4)->current_text == NULL);
    CHECK(KR_GetDatasetInfo(h, 128, &number, NULL) == 0);
    CHECK(KR_CloseEnvironment(h) == 0);

    h = KR_OpenEnvironment();
    CHECK(h == 0);
    number = 83;
    CHECK(KR_GetDatasetInfo(h, 128, &number, NULL) == 32767);
    CHECK(strcmp(KR_OptionGetRecord(4)->current_text, "%ipath%/sas_fmts.sas7bdat") == 0);
    CHECK(KR_SetOptionStrStr(h, "max-string-length", "40000", 0) == 0);
    number = 83;
    CHECK(KR_GetDatasetInfo(h, 128, &number, NULL) == 32768);
    CHECK(KR_SetOption(h, 63, 1, NULL) == -1);
    CHECK(KR_OptionGetInfo(NULL, NULL, NULL, KR_OPTGROUP_RESTART) == -1);
    CHECK(KR_OptionGetInfo(&name, NULL, NULL, 10) == -1); /* every XML option is hidden */
    CHECK(KR_OptionGetInfo(NULL, NULL, NULL, KR_OPTGROUP_RESTART) == -1);
    CHECK(KR_OptionGetInfo(&name, NULL, NULL, 8) == 0 && strcmp(name, "in-encoding") == 0);
    CHECK(KR_CloseEnvironment(h) == 0);
    /* Closing the last environment released the table's values. */
    CHECK(KR_OptionGetRecord(4)->current_text == NULL);

    if (failures) return 1;
    puts("options: all checks passed");
    return 0;
}
