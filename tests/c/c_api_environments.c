/* The C interface compiled as C: environments, handles and error texts. */
#include <stdio.h>
#include <string.h>

#include "korrapin.h"

/* Exercises handle numbering, error texts, the format registry and message callbacks from C. The
   exact handle numbers expected in main hold only if no environment is open when it starts, and
   each block closes what it opened so that the next begins at 0 again. */
static int failures = 0;
#define CHECK(cond)                                                        \
    do {                                                                   \
        if (!(cond)) {                                                     \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            failures++;                                                    \
        }                                                                  \
    } while (0)

static int messages_seen = 0;
static char last_message[64];
/* Counts a message only when kind, category and user data all match what was registered, so a
   wrong value shows up as a missing message. Copying one byte less than the array holds leaves the
   final zero of the static buffer as terminator. */
static int on_message(int kind, const char *text, int category, int64_t user_data) {
    if (kind == 1 && category == 1 && user_data == 99) {
        messages_seen++;
        strncpy(last_message, text, sizeof last_message - 1);
    }
    return 0;
}

/* The registry, callbacks and the control export through the plain C header. */
static void check_registry_and_messages(void) {
    const KR_FormatRecord *row;
    const char *description = NULL;
    int id = -1;
    unsigned int flags = 0;
    const uint32_t categories[4] = {0, 0, 15, 0};
    int h;

    /* The extension is matched without regard to case: ".SAV" finds row 70, as the short name
       "[spss]" does below. */
    CHECK(KR_FileInfoGetIndex("C:\\data\\survey.SAV", 2, 0) == 70);
    CHECK(KR_FileInfoGetIndex("report.xml", 2, 0) == -2);
    CHECK(KR_FileInfoGetIndex("[spss]", 1, 0) == 70);
    /* Index -1 asks for the number of rows: 85, so 84 is the last valid index and 85 gives null
       further down. */
    CHECK(KR_FileInfoGetInfo(-1, NULL, NULL, NULL) == 85);
    CHECK(KR_FileInfoGetInfo(70, &description, &id, &flags) == 0);
    CHECK(id == 22 && strcmp(description, "SPSS Data File") == 0 && flags == 0);
    row = KR_FileInfoGetPtr(84);
    CHECK(row != NULL && row->format_id == 90 && strcmp(row->short_name, "prq") == 0);
    CHECK(KR_FileInfoGetPtr(85) == NULL);

    h = KR_OpenEnvironment();
    CHECK(h >= 0);
    CHECK(KR_SetInfoCallback(h, 1, categories, 0, 99, on_message) == 0);
    /* The text travels as a pointer inside a 64-bit integer. Its "%s" must arrive unchanged, which
       shows that the message is not used as a format string. */
    CHECK(KR_Control(h, 4, (int64_t)(intptr_t) "Error:\tfrom C %s", 1) == 0);
    /* This message must not reach the callback, so the count stays at 1 and the last text remains
       the one before. */
    CHECK(KR_Control(h, 4, (int64_t)(intptr_t) "Info:\tfiltered", 0x10000000) == 0);
    CHECK(messages_seen == 1 && strcmp(last_message, "Error:\tfrom C %s") == 0);
    /* The expected answer depends on the pointer size: 1 with 8-byte pointers, otherwise 0. */
    CHECK(KR_Control(h, 1, 0, 0) == (sizeof(void *) == 8 ? 1 : 0));
    CHECK(KR_Control(h, 99, 0, 0) == -1);
    CHECK(strcmp(KR_GetFileDescription(h), "") == 0);
    CHECK(KR_CloseEnvironment(h) == 0);
    CHECK(KR_Control(h, 1, 0, 0) == KR_ERR_BAD_HANDLE);
}

int main(void) {
    int h[300];
    int i;
    char buf[300];

    CHECK(KR_OpenEnvironment() == 0);
    CHECK(KR_OpenEnvironment() == 1);
    CHECK(KR_OpenEnvironment() == 2);
    /* Freeing the middle handle shows that the lowest free number is handed out next: 1, not 3. */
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

    /* Only handle 0 is open here, so negative, far too large and merely unused numbers are all
       refused, as is closing 0 a second time. */
    CHECK(KR_CloseEnvironment(-1) == -1);
    CHECK(KR_CloseEnvironment(9999) == -1);
    CHECK(KR_CloseEnvironment(7) == -1);
    CHECK(KR_CloseEnvironment(0) == 0);
    CHECK(KR_CloseEnvironment(0) == -1);

    CHECK(KR_OpenEnvironment() == 0);
    /* The fill shows how far the copy writes: even for an empty message byte 254 is cleared while
       byte 255 keeps its 'x', so a caller's buffer needs 255 bytes. */
    memset(buf, 'x', sizeof buf);
    CHECK(KR_CopyErrorMsg(0, buf) == 0);
    CHECK(buf[0] == 0 && buf[254] == 0 && buf[255] == 'x');
    CHECK(KR_CopyErrorMsg(42, buf) == KR_ERR_BAD_HANDLE);
    CHECK(KR_CloseEnvironment(0) == 0);

    check_registry_and_messages();

    if (failures) return 1;
    printf("1 passed, 0 failed\n");
    return 0;
}
