/* The encoder and line-reader exports compiled as C, through the shared library: the option
 * table's defaults give the error policy (substitute '_', a budget of 100 errors). */
#include <stdio.h>
#include <string.h>

#include "korrapin.h"

/* Converts bytes to UTF-8 through encoders and reads lines from a memory stream, all under one
   environment that is closed last. Failed checks are counted without stopping the run, and the
   count decides the exit code. */
static int failures = 0;
#define CHECK(cond)                                                                       \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);      \
            failures++;                                                                   \
        }                                                                                 \
    } while (0)

int main(void) {
    int h = KR_OpenEnvironment();
    CHECK(h >= 0);

    void *latin1 = KR_OpenEncoder(h, "ISO-8859-1", "UTF-8");
    CHECK(latin1 != NULL);
    char out[32];
    int kind = -1;
    /* Four bytes become five because E9 takes two bytes in UTF-8. The comparison of 6 bytes below
       takes in the terminator as well. */
    CHECK(KR_EncodeData(h, latin1, "\x63\x61\x66\xE9", 4, out, 31, &kind) == 5);
    CHECK(kind == 0);
    CHECK(memcmp(out, "caf\xC3\xA9", 6) == 0);
    CHECK(KR_CloseEncoder(h, latin1) == 0);

    void *ascii = KR_OpenEncoder(h, "US-ASCII", "UTF-8");
    CHECK(ascii != NULL);
    /* E9 has no meaning in US-ASCII, so one '_' replaces it and the length stays 3. kind still
       held 0 from the call before, so the 1 comes from this one. */
    CHECK(KR_EncodeData(h, ascii, "x\xE9y", 3, out, 31, &kind) == 3);
    CHECK(kind == 1);
    CHECK(strcmp(out, "x_y") == 0);
    KR_CloseEncoder(h, ascii);
    CHECK(KR_OpenEncoder(h, "no-such-encoding", "UTF-8") == NULL);

    char text[] = "\xEF\xBB\xBF" "one\r\ntwo\n";
    FILE *f = fmemopen(text, sizeof text - 1, "rb");
    /* The stream starts with a UTF-8 byte order mark although ISO-8859-1 is named; the first line
       must still come out as "one" with length 3. */
    void *reader = KR_LineReaderOpen(h, f, "ISO-8859-1", 0);
    CHECK(reader != NULL);
    /* CHECK does not stop the run, so a null reader has to be kept away from the calls below. */
    if (reader != NULL) {
        const char *line = NULL;
        uint32_t length = 0;
        CHECK(KR_LineReaderReadLine(reader, &line, &length) == 1 && strcmp(line, "one") == 0 && length == 3);
        CHECK(KR_LineReaderReadLine(reader, &line, &length) == 1 && strcmp(line, "two") == 0);
        /* The line feed after "two" ends that line and does not start an empty third one. */
        CHECK(KR_LineReaderReadLine(reader, &line, &length) == -1);
        KR_LineReaderClose(reader);
    }
    /* Closing the reader leaves the stream to the caller, who closes it afterwards. */
    fclose(f);

    KR_CloseEnvironment(h);
    if (failures == 0) printf("ok\n");
    return failures == 0 ? 0 : 1;
}
