/* Copies an SPSS system file into a SAS 7-9 dataset with RLE-compressed rows through libreadstat
 * (Debian package libreadstat-dev): the benchmark's compressed input.
 *
 *   cc -O2 -o sas7bdat_rle_copy bench/sas7bdat_rle_copy.c -lreadstat
 *   sas7bdat_rle_copy IN.sav OUT.sas7bdat */
#include <readstat.h>
#include <stdio.h>
#include <stdlib.h>

/* Shared by the handlers as their ctx. on_metadata sets the counts and allocates vars, on_variable
   fills vars by input index, and on_value looks the output variable up there. */
typedef struct {
    readstat_writer_t *writer;
    FILE *out;
    readstat_variable_t **vars;
    int count;
    long rows;
} copy_t;

/* An item size of 1 makes fwrite answer a number of bytes, so a short write shows as less than
   len. */
static ssize_t write_bytes(const void *data, size_t len, void *ctx) { return fwrite(data, 1, len, (FILE *)ctx); }

static int on_metadata(readstat_metadata_t *m, void *ctx) {
    copy_t *c = ctx;
    c->rows = readstat_get_row_count(m);
    c->count = readstat_get_var_count(m);
    c->vars = calloc((size_t)c->count, sizeof *c->vars);
    /* An abort ends the parse with an error, which main turns into exit code 1. */
    return c->vars == NULL ? READSTAT_HANDLER_ABORT : READSTAT_HANDLER_OK;
}

static int on_variable(int index, readstat_variable_t *v, const char *labels, void *ctx) {
    copy_t *c = ctx;
    (void)labels;
    const readstat_type_t type = readstat_variable_get_type(v);
    /* Only strings need a width from the input; numbers pass 0. */
    c->vars[index] = readstat_add_variable(c->writer, readstat_variable_get_name(v), type,
                                           type == READSTAT_TYPE_STRING ? readstat_variable_get_storage_width(v) : 0);
    /* Writing may begin only when all variables are declared, and must begin before the first
       value arrives, so the last variable starts it. */
    if (index == c->count - 1) readstat_begin_writing_sas7bdat(c->writer, c->out, c->rows);
    return READSTAT_HANDLER_OK;
}

static int on_value(int obs, readstat_variable_t *v, readstat_value_t value, void *ctx) {
    copy_t *c = ctx;
    const int index = readstat_variable_get_index(v);
    (void)obs;
    /* Values arrive row by row in variable order: index 0 opens the output row and the last index
       closes it. */
    if (index == 0) readstat_begin_row(c->writer);
    /* Strings are sorted out first because the double conversion is only for numbers. Only
       system-missing values become missing; user-defined missing codes go through as numbers. */
    if (readstat_value_type(value) == READSTAT_TYPE_STRING)
        readstat_insert_string_value(c->writer, c->vars[index], readstat_string_value(value));
    else if (readstat_value_is_system_missing(value))
        readstat_insert_missing_value(c->writer, c->vars[index]);
    else
        readstat_insert_double_value(c->writer, c->vars[index], readstat_double_value(value));
    if (index == c->count - 1) readstat_end_row(c->writer);
    return READSTAT_HANDLER_OK;
}

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    copy_t c = {0};
    c.out = fopen(argv[2], "wb");
    if (c.out == NULL) return 1;
    c.writer = readstat_writer_init();
    readstat_set_data_writer(c.writer, write_bytes);
    /* Must be set before the parse, since on_variable begins the writing inside it. */
    readstat_writer_set_compression(c.writer, READSTAT_COMPRESS_ROWS);
    readstat_parser_t *parser = readstat_parser_init();
    readstat_set_metadata_handler(parser, on_metadata);
    readstat_set_variable_handler(parser, on_variable);
    readstat_set_value_handler(parser, on_value);
    /* The whole copy happens within this call, through the handlers. */
    const readstat_error_t error = readstat_parse_sav(parser, argv[1], &c);
    readstat_parser_free(parser);
    /* Sends the remaining output through write_bytes, so it has to come before the writer is freed
       and the file closed. */
    readstat_end_writing(c.writer);
    readstat_writer_free(c.writer);
    free(c.vars);
    /* fclose is tested because a full disk may show only when the last buffered bytes are written. */
    return error == READSTAT_OK && fclose(c.out) == 0 ? 0 : 1;
}
