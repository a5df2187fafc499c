/* Writes a SAS format catalog and a dataset whose variables name its formats, through libreadstat.
 * Usage: readstat_catalog OUT.sas7bcat OUT.sas7bdat */
#include <readstat.h>
#include <stdio.h>

/* Produces two files in turn, each with its own writer: first a catalog made only of label sets,
   then a four-row dataset. The two are tied together by format names alone, so the names given to
   the variables must match those of the label sets. write_bytes sends the library's output to the
   FILE passed as ctx. */
static ssize_t write_bytes(const void *data, size_t len, void *ctx) { return fwrite(data, 1, len, (FILE *)ctx); }

/* The caller owns the returned writer and frees it after ending its file. */
static readstat_writer_t *writer(void) {
    readstat_writer_t *w = readstat_writer_init();
    readstat_set_data_writer(w, write_bytes);
    return w;
}

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    FILE *out = fopen(argv[1], "wb");
    if (out == NULL) return 1;
    readstat_writer_t *w = writer();
    readstat_label_set_t *sex = readstat_add_label_set(w, READSTAT_TYPE_DOUBLE, "SEXFMT");
    readstat_label_double_value(sex, 1, "Male");
    readstat_label_double_value(sex, 2, "Female");
    /* Fractional and negative keys show whether a reader keeps the full double instead of an
       integer. */
    readstat_label_double_value(sex, 3.5, "Other half");
    readstat_label_double_value(sex, -7.25, "Negative");
    readstat_label_set_t *yn = readstat_add_label_set(w, READSTAT_TYPE_STRING, "YN");
    readstat_label_string_value(yn, "y", "Yes");
    readstat_label_string_value(yn, "n", "No");
    /* At 27 characters this name is far over the classic 8-character limit. */
    readstat_label_set_t *score = readstat_add_label_set(w, READSTAT_TYPE_DOUBLE, "LONG_FORMAT_NAME_FOR_SCORES");
    readstat_label_double_value(score, 0, "None");
    readstat_label_double_value(score, 10, "Ten out of ten");
    readstat_begin_writing_sas7bcat(w, out);
    readstat_end_writing(w);
    readstat_writer_free(w);
    if (fclose(out) != 0) return 1;

    out = fopen(argv[2], "wb");
    if (out == NULL) return 1;
    /* The first writer is freed and its file closed by now, so both variables can be reused. */
    w = writer();
    readstat_variable_t *v_sex = readstat_add_variable(w, "sex", READSTAT_TYPE_DOUBLE, 0);
    readstat_variable_set_format(v_sex, "SEXFMT");
    readstat_variable_t *v_ans = readstat_add_variable(w, "ans", READSTAT_TYPE_STRING, 4);
    /* SAS marks character formats with a leading $, while the label set itself is named plain YN. */
    readstat_variable_set_format(v_ans, "$YN");
    readstat_variable_t *v_score = readstat_add_variable(w, "score", READSTAT_TYPE_DOUBLE, 0);
    readstat_variable_set_format(v_score, "LONG_FORMAT_NAME_FOR_SCORES");
    /* Score 5 in the third row and answer "x" in the fourth have no label in the catalog, so both
       labelled and unlabelled values occur. */
    const double sexes[4] = {1, 2, 3.5, -7.25}, scores[4] = {0, 10, 5, 10};
    const char *answers[4] = {"y", "n", "y", "x"};
    readstat_begin_writing_sas7bdat(w, out, 4);
    for (int i = 0; i < 4; ++i) {
        readstat_begin_row(w);
        readstat_insert_double_value(w, v_sex, sexes[i]);
        readstat_insert_string_value(w, v_ans, answers[i]);
        readstat_insert_double_value(w, v_score, scores[i]);
        readstat_end_row(w);
    }
    readstat_end_writing(w);
    readstat_writer_free(w);
    return fclose(out) == 0 ? 0 : 1;
}
