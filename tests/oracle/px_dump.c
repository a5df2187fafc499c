/* Prints a Paradox table as pxlib reads it: one line per field ("name<TAB>type<TAB>size"), a line
 * with the record count, then one line per record with the values tab-separated ("." for null):
 * texts as stored, integers, numbers in %.17g, dates as day numbers, times in milliseconds,
 * timestamps as the stored millisecond count, logicals as the stored byte. */
#include <paradox.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    PX_boot();
    pxdoc_t *doc = PX_new();
    if (doc == NULL || PX_open_file(doc, argv[1]) < 0) return 1;
    const int nfields = PX_get_num_fields(doc);
    const int nrecords = PX_get_num_records(doc);
    pxfield_t *fields = PX_get_fields(doc);
    int record_size = 0;
    for (int i = 0; i < nfields; ++i) {
        printf("%s\t%d\t%d\n", fields[i].px_fname, fields[i].px_ftype, fields[i].px_flen);
        record_size += fields[i].px_flen;
    }
    printf("records\t%d\n", nrecords);
    char *data = malloc((size_t)record_size + 1);
    for (int r = 0; r < nrecords; ++r) {
        if (PX_get_record(doc, r, data) == NULL) return 3;
        int at = 0;
        for (int i = 0; i < nfields; ++i) {
            char *p = data + at;
            const int len = fields[i].px_flen;
            if (i > 0) putchar('\t');
            switch (fields[i].px_ftype) {
                case pxfAlpha: {
                    char *s = NULL;
                    if (PX_get_data_alpha(doc, p, len, &s) > 0) {
                        fputs(s, stdout);
                        doc->free(doc, s);
                    } else {
                        putchar('.');
                    }
                    break;
                }
                case pxfShort: {
                    short v;
                    if (PX_get_data_short(doc, p, len, &v) > 0) printf("%d", v); else putchar('.');
                    break;
                }
                case pxfDate:
                case pxfLong:
                case pxfTime:
                case pxfAutoInc: {
                    long v;
                    if (PX_get_data_long(doc, p, len, &v) > 0) printf("%ld", v); else putchar('.');
                    break;
                }
                case pxfNumber:
                case pxfCurrency:
                case pxfTimestamp: {
                    double v;
                    if (PX_get_data_double(doc, p, len, &v) > 0) printf("%.17g", v); else putchar('.');
                    break;
                }
                case pxfLogical: {
                    char v;
                    if (PX_get_data_byte(doc, p, len, &v) > 0) printf("%d", v); else putchar('.');
                    break;
                }
                default: putchar('?');
            }
            at += len;
        }
        putchar('\n');
    }
    free(data);
    PX_close(doc);
    PX_delete(doc);
    PX_shutdown();
    return 0;
}
