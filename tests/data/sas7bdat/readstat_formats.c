/* Writes a SAS 7-9 dataset through libreadstat whose numeric columns carry SAS's built-in display
 * formats. Usage: readstat_formats OUT.sas7bdat */
#include <readstat.h>
#include <stdio.h>

/* Builds one double column per entry of the columns table and writes two rows from the values
   table, matching the two by position. The format is only a display attribute: the stored value is
   a plain number, even for dates and times. Output goes through write_bytes to the FILE passed as
   ctx. */
static ssize_t write_bytes(const void *data, size_t len, void *ctx) { return fwrite(data, 1, len, (FILE *)ctx); }

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    FILE *out = fopen(argv[1], "wb");
    if (out == NULL) return 1;
    static const char *columns[][2] = {
        {"comma", "COMMA10.2"}, {"dollar", "DOLLAR12.2"}, {"pct", "PERCENT8.1"}, {"sci", "E10."},
        {"zeros", "Z6."},       {"best", "BEST12."},      {"fixed", "8.3"},      {"commax", "COMMAX9.1"},
        {"day", "DATE9."},      {"day7", "DATE7."},       {"mdy", "MMDDYY10."},  {"ymd", "YYMMDD10."},
        {"stamp", "DATETIME20."}, {"clock", "TIME8."},    {"words", "WORDDATE18."}, {"roman", "ROMAN8."},
    };
    /* Dates count days from 1960-01-01 and datetimes count seconds: 21915 is 2020-01-01, and 21915
       * 86400 = 1893456000 is its midnight. The time 45296 is 12:34:56. The second row's zeros
       give the epoch itself. */
    static const double values[][16] = {
        {1234.5, 1234.5, 0.25, 1234.5, 42, 3.14159, 2.5, 1234.5, 21915, 21915, 21915, 21915, 1893456000, 45296, 21915, 14},
        {-0.5, -7, -0.125, -1e-5, 7, 1e10, -1, -0.5, 0, 0, 0, 0, 0, 0, 0, 3},
    };
    /* Comes to 16, the size written out in values and vars; a new column needs all three changed
       together. */
    const int n = sizeof columns / sizeof columns[0];
    readstat_writer_t *w = readstat_writer_init();
    readstat_set_data_writer(w, write_bytes);
    readstat_variable_t *vars[16];
    for (int i = 0; i < n; ++i) {
        vars[i] = readstat_add_variable(w, columns[i][0], READSTAT_TYPE_DOUBLE, 0);
        readstat_variable_set_format(vars[i], columns[i][1]);
    }
    readstat_begin_writing_sas7bdat(w, out, 2);
    for (int r = 0; r < 2; ++r) {
        readstat_begin_row(w);
        for (int i = 0; i < n; ++i) readstat_insert_double_value(w, vars[i], values[r][i]);
        readstat_end_row(w);
    }
    readstat_end_writing(w);
    readstat_writer_free(w);
    return fclose(out) == 0 ? 0 : 1;
}
