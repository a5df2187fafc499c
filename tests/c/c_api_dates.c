/* The date exports called from C. */
#include <stdio.h>
#include <string.h>

#include "korrapin.h"

/* Converts dates to day numbers and back, then formats and parses them through an environment. A
   failed check is counted and the run goes on, so the exit code reflects them all. */
static int failures = 0;
#define CHECK(cond)                                                        \
    do {                                                                   \
        if (!(cond)) {                                                     \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            failures++;                                                    \
        }                                                                  \
    } while (0)

int main(void) {
    double v = 0;
    int m = 0, d = 0, y = 0;
    char text[64];
    int h;

    /* Years count from 1900 here: 100 is the year 2000, whose first day is number 36526. */
    CHECK(KR_MdyToIdate(1, 1, 100, &v) == 0 && v == 36526.0);
    CHECK(KR_IdateToMdy(&v, &m, &d, &y) == 0 && m == 1 && d == 1 && y == 100);
    /* The refused date also overwrites the 36526 left in v with 0. */
    CHECK(KR_ToIDate(1, 31, 2024, 0, 0, 0, &v) == -1 && v == 0.0);

    h = KR_OpenEnvironmentEx(0);
    CHECK(h >= 0);
    /* The answer is the text's length without its terminator. */
    CHECK(KR_FormatIDate(h, 46016, "%A %d %B %Y", text, sizeof text) == 25);
    CHECK(strcmp(text, "Thursday 25 December 2025") == 0);
    CHECK(KR_HRF_ToIDate(h, "MDY", "Dec 25 2025", &v) == 0 && v == 46016.0);
    CHECK(KR_SetDateFmt(h, 9, 0, "x") == -1);
    CHECK(KR_CloseEnvironment(h) == 0);
    /* The closed handle is reported even though the format is null. */
    CHECK(KR_FormatIDate(h, 46016, NULL, text, sizeof text) == KR_ERR_BAD_HANDLE);

    if (failures != 0) return 1;
    printf("c_api_dates: all checks passed\n");
    return 0;
}
