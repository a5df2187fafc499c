/* Writes a small Stata dataset through libreadstat: every numeric storage type with its largest
 * and smallest ordinary values, system and lettered missing values, a label set with a lettered
 * missing label, a strL column (releases 117 and later) and a note.
 * Usage: readstat_dta OUT.dta RELEASE (cc readstat_dta.c -lreadstat) */
#include <readstat.h>
#include <stdio.h>
#include <stdlib.h>

/* Declares every column, label, shared string and note first, then writes six rows, with
   write_bytes appending each block the library produces to the FILE passed as ctx. The release
   number decides what can exist: lettered missing values from 113, the r column from 117. The row
   number k picks the contents, from the extreme values through system missing to the letters. A
   wrong argument count exits with 2, an output that cannot be opened or closed with 1. */
static ssize_t write_bytes(const void *data, size_t len, void *ctx) { return fwrite(data, 1, len, (FILE *)ctx); }

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    const int release = atoi(argv[2]);
    FILE *out = fopen(argv[1], "wb");
    if (out == NULL) return 1;
    readstat_writer_t *w = readstat_writer_init();
    readstat_set_data_writer(w, write_bytes);
    readstat_writer_set_file_format_version(w, (uint8_t)release);
    readstat_writer_set_file_label(w, "Made by readstat");
    readstat_label_set_t *set = readstat_add_label_set(w, READSTAT_TYPE_INT32, "codes");
    readstat_label_int32_value(set, -2, "minus two");
    readstat_label_int32_value(set, 7, "seven");
    /* Row 4 stores the same letter 'c' in b and l, the two columns that share this set, so the
       label has data to match. */
    if (release >= 113) readstat_label_tagged_value(set, 'c', "tag c");
    readstat_variable_t *b = readstat_add_variable(w, "b", READSTAT_TYPE_INT8, 0);
    readstat_variable_set_label(b, "Byte");
    readstat_variable_set_label_set(b, set);
    readstat_variable_t *i = readstat_add_variable(w, "i", READSTAT_TYPE_INT16, 0);
    readstat_variable_set_format(i, "%8.0g");
    readstat_variable_t *l = readstat_add_variable(w, "l", READSTAT_TYPE_INT32, 0);
    readstat_variable_set_label_set(l, set);
    readstat_variable_t *f = readstat_add_variable(w, "f", READSTAT_TYPE_FLOAT, 0);
    readstat_variable_set_format(f, "%9.2f");
    readstat_variable_t *d = readstat_add_variable(w, "d", READSTAT_TYPE_DOUBLE, 0);
    /* Stata's %td counts days from 1960-01-01, so d holds whole day numbers, negative before that
       date. */
    readstat_variable_set_format(d, "%td");
    readstat_variable_t *s = readstat_add_variable(w, "s", READSTAT_TYPE_STRING, 10);
    /* Stays NULL below release 117; the row loop tests it to know whether the column exists. */
    readstat_variable_t *r = NULL;
    readstat_string_ref_t *ref = NULL, *empty = NULL;
    if (release >= 117) {
        r = readstat_add_variable(w, "r", READSTAT_TYPE_STRING_REF, 0);
        /* Each text is registered once, before writing begins, and rows then insert the reference:
           five rows share ref and row 2 takes empty. */
        ref = readstat_add_string_ref(w, "a strL text that several rows share"); empty = readstat_add_string_ref(w, "");
    }
    readstat_add_note(w, "A note on the data");
    const int rows = 6;
    /* The row count is fixed here, ahead of the data, so the loop must write exactly this many
       rows. */
    readstat_begin_writing_dta(w, out, rows);
    for (int k = 0; k < rows; ++k) {
        readstat_begin_row(w);
        const int lettered = release >= 113;
        if (k == 0) {
            /* From release 113 the top 27 codes of each integer type stand for . and .a to .z, so
               the largest ordinary byte is 127 - 27 = 100. Earlier releases give up only one code,
               which leaves 126. The int16 and int32 values follow the same sums. */
            readstat_insert_int8_value(w, b, release >= 113 ? 100 : 126);
            readstat_insert_int16_value(w, i, release >= 113 ? 32740 : 32766);
            readstat_insert_int32_value(w, l, release >= 113 ? 2147483620 : 2147483646);
            readstat_insert_float_value(w, f, 1.5e38f);
            readstat_insert_double_value(w, d, 2936549.0);  /* 9999-12-31 */
        } else if (k == 1) {
            /* Stata's integer ranges start one above the two's complement minimum, hence -127 and
               not -128. */
            readstat_insert_int8_value(w, b, -127);
            readstat_insert_int16_value(w, i, -32767);
            readstat_insert_int32_value(w, l, -2147483647);
            readstat_insert_float_value(w, f, -1.5e38f);
            readstat_insert_double_value(w, d, -679350.0);  /* 0100-01-01 */
        } else if (k == 2 || !lettered) {
            /* Below 113 rows 2 to 5 all come here, because those releases have no lettered codes
               to store. */
            readstat_insert_missing_value(w, b);
            readstat_insert_missing_value(w, i);
            readstat_insert_missing_value(w, l);
            readstat_insert_missing_value(w, f);
            readstat_insert_missing_value(w, d);
        } else {
            /* Rows 3, 4 and 5 give 'a', 'c' and 'z': both ends of the alphabet and the letter that
               has a label. */
            const char tag = k == 3 ? 'a' : k == 4 ? 'c' : 'z';
            readstat_insert_tagged_missing_value(w, b, tag);
            readstat_insert_tagged_missing_value(w, i, tag);
            readstat_insert_tagged_missing_value(w, l, tag);
            readstat_insert_tagged_missing_value(w, f, tag);
            readstat_insert_tagged_missing_value(w, d, tag);
        }
        /* Row 1 fills all 10 bytes of the column's width and row 2 is empty. */
        readstat_insert_string_value(w, s, k == 2 ? "" : k == 1 ? "0123456789" : "text");
        if (r != NULL) {
            if (k == 2) readstat_insert_string_ref(w, r, empty);
            else readstat_insert_string_ref(w, r, ref);
        }
        readstat_end_row(w);
    }
    /* Must run before fclose, since the library still sends what follows the rows through
       write_bytes. */
    readstat_end_writing(w);
    readstat_writer_free(w);
    /* fclose flushes stdio's buffer, so a write that fails only at this point still gives exit
       code 1. */
    return fclose(out) == 0 ? 0 : 1;
}
