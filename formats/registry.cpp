#include "formats/registry.h"

#include <array>
#include <initializer_list>

#include "core/optimize.h"
#include "formats/columnar_markup/ddi3_read.h"
#include "formats/columnar_markup/ddi3_write.h"
#include "formats/columnar_markup/ddic_read.h"
#include "formats/columnar_markup/ddic_write.h"
#include "formats/columnar_markup/feather_read.h"
#include "formats/columnar_markup/feather_write.h"
#include "formats/columnar_markup/jsonstat_read.h"
#include "formats/columnar_markup/parquet_write.h"
#include "formats/columnar_markup/sss_read.h"
#include "formats/columnar_markup/sss_write.h"
#include "formats/columnar_markup/xmldoc_read.h"
#include "formats/columnar_markup/xmldoc_write.h"
#include "formats/econometric/gauss_read.h"
#include "formats/econometric/gauss_write.h"
#include "formats/econometric/gdt_read.h"
#include "formats/econometric/osiris_read.h"
#include "formats/econometric/gdt_write.h"
#include "formats/econometric/gwb_read.h"
#include "formats/econometric/gwb_write.h"
#include "formats/econometric/limdep_read.h"
#include "formats/econometric/limdep_write.h"
#include "formats/econometric/rats.h"
#include "formats/econometric/wf1_read.h"
#include "formats/econometric/wf1_write.h"
#include "formats/matlab_r/mat_container.h"
#include "formats/matlab_r/mat_read.h"
#include "formats/matlab_r/mat_write.h"
#include "formats/matlab_r/rda_read.h"
#include "formats/packages/jmp_read.h"
#include "formats/packages/jmp_write.h"
#include "formats/matlab_r/rda_write.h"
#include "formats/matlab_r/splus_read.h"
#include "formats/matlab_r/splus_write.h"
#include "formats/packages/mpj_read.h"
#include "formats/packages/mtw19_read.h"
#include "formats/packages/mtw19_write.h"
#include "formats/packages/mtw_read.h"
#include "formats/packages/mtw_state.h"
#include "formats/packages/mtw_write.h"
#include "formats/packages/mtw12_write.h"
#include "formats/packages/sta5_read.h"
#include "formats/packages/sta5_write.h"
#include "formats/packages/sta_read.h"
#include "formats/packages/sta_write.h"
#include "formats/packages/syd_read.h"
#include "formats/packages/syd_write.h"
#include "formats/sas/sas56_read.h"
#include "formats/sas/sas56_write.h"
#include "formats/sas/sas7bdat_read.h"
#include "formats/sas/sas7bcat_write.h"
#include "formats/sas/sas7bdat_write.h"
#include "formats/sas_library/cport_read.h"
#include "formats/sas_library/sas_ext_attrs.h"
#include "formats/sas_library/sas_format_import.h"
#include "formats/sas_library/sas_naming.h"
#include "formats/sas_library/sas_proc_format.h"
#include "formats/sas_library/xpt_read.h"
#include "formats/sas_library/xpt_write.h"
#include "formats/sheets_db/db_driver.h"
#include "formats/sheets_db/dbf.h"
#include "formats/sheets_db/px.h"
#include "formats/sheets_db/ods_read.h"
#include "formats/sheets_db/ods_write.h"
#include "formats/sheets_db/qpw_read.h"
#include "formats/sheets_db/sigmaplot_read.h"
#include "formats/sheets_db/worksheet_reader.h"
#include "formats/sheets_db/wks_lotus_write.h"
#include "formats/sheets_db/xls2_write.h"
#include "formats/sheets_db/xls_write.h"
#include "formats/sheets_db/xlsx_write.h"
#include "formats/spss_stata/dta_read.h"
#include "formats/spss_stata/dta_write.h"
#include "formats/spss_stata/dtas_read.h"
#include "formats/spss_stata/por_read.h"
#include "formats/spss_stata/por_write.h"
#include "formats/spss_stata/sav_read.h"
#include "formats/spss_stata/sav_read_ahead.h"
#include "formats/spss_stata/sav_write.h"
#include "formats/spss_stata/sav_write_behind.h"
#include "formats/text/delim_parallel.h"
#include "formats/text/delimited.h"
#include "formats/text/epi_info.h"
#include "formats/text/fixed_text.h"
#include "formats/text/html_write.h"
#include "formats/text/mineset.h"
#include "formats/text/programs/program_writer.h"
#include "formats/text/programs/sas_read.h"
#include "formats/text/programs/sps_read.h"
#include "formats/text/schema/fixed_record_reader.h"
#include "formats/text/schema/schema_read.h"
#include "formats/text/schema/schema_write.h"

namespace kr {

namespace {

using FormatTable = std::array<FormatOps, kFormatIdLimit>;

constexpr void mark(FormatTable &t, uint32_t flag, std::initializer_list<int> ids) {
    for (int id : ids) t[static_cast<size_t>(id)].flags |= flag;
}

constexpr void record_install(FormatTable &t, RecordInstall rule, std::initializer_list<int> ids) {
    for (int id : ids) t[static_cast<size_t>(id)].reader.record_install = rule;
}

constexpr void pre_open_report(FormatTable &t, int id, PreOpenReport report, const char *text,
                               const char *with_module = nullptr) {
    ReaderOps &r = t[static_cast<size_t>(id)].reader;
    r.pre_open_report = report;
    r.pre_open_text = text;
    r.pre_open_text_with_module = with_module;
}

// A writable id: its file mode (null when the writer creates its own file), the core's name step
// and the flags of its writer.
constexpr void writer_row(FormatTable &t, std::initializer_list<int> ids, const char *mode, OutputNameStep names,
                          uint32_t flags = 0) {
    for (int id : ids) {
        WriterOps &w = t[static_cast<size_t>(id)].writer;
        w.writable = true;
        w.file_mode = mode;
        w.names = names;
        w.flags |= flags;
    }
}

// Legalized names: the longest name, the classes inside and at the end, the option byte and the
// converter's final flag.
constexpr void legal_names(FormatTable &t, int id, uint8_t max_length, const char *other, const char *last,
                           uint8_t option, uint8_t final_flag) {
    WriterOps &w = t[static_cast<size_t>(id)].writer;
    w.names = OutputNameStep::legalize;
    w.name_max_length = max_length;
    w.name_other = other;
    w.name_last = last;
    w.name_option = option;
    w.name_final_flag = final_flag;
}

// The output side of every writable format: how its file is opened, how its names are prepared
// and which of its results the core uses. Database outputs (ids 23-28, 42-45, 58) go through
// their driver libraries and have no row. Ids 21, 36, 49, 50, 52, 69, 70, 72, 73, 74, 78, 82, 85
// and every id above 90 are read-only; id 4 has no writer at all.
constexpr void build_writer_rows(FormatTable &t) {
    using N = OutputNameStep;
    constexpr const char *wb = "wb";
    constexpr uint32_t used = kWriterOpenResultUsed;

    // Worksheets: Lotus 1-2-3 and Quattro Pro, Excel 2, Excel 97-2003, Excel 2007, OpenDocument.
    writer_row(t, {0, 1, 11, 15}, wb, N::encode);
    writer_row(t, {7}, wb, N::encode);
    writer_row(t, {48}, nullptr, N::encode);
    writer_row(t, {54}, nullptr, N::encode);
    writer_row(t, {65}, nullptr, N::encode);
    // dBASE and FoxPro (5: dBASE II); Paradox opens its table in update mode.
    writer_row(t, {2, 3, 5, 6, 8}, wb, N::none);
    writer_row(t, {10}, "w+b", N::none, kWriterOpenFailsLikeFile);
    // SAS transport (12 version 5, 88 version 8), SAS 6 (20) and SAS 7-9 datasets (38, 62, 75).
    writer_row(t, {12}, wb, N::none, used);
    writer_row(t, {88}, wb, N::none, used);
    legal_names(t, 88, 32, "A-Za-z0-9_.", "A-Za-z0-9_.", 0, 0);
    writer_row(t, {20}, "wb+", N::none, used | kWriterSasSideFiles);
    writer_row(t, {38, 62}, "wb+", N::none, used | kWriterSasSideFiles);
    writer_row(t, {75}, "wb+", N::none, used);
    // SPSS portable and system files, Stata, SYSTAT, S-Plus.
    writer_row(t, {13}, wb, N::none, used | kWriterCloseResultUsed);
    writer_row(t, {22}, wb, N::none, used | kWriterCloseResultUsed);
    writer_row(t, {14}, wb, N::none);
    writer_row(t, {16}, wb, N::none);
    writer_row(t, {17}, wb, N::encode);
    // Text: delimited (18), fixed with a layout file (19), HTML (31), Epi Info (32), Mineset (34),
    // the program outputs (39-41, 46, 47, 53), schema-described delimited (55), Mplus (64),
    // BayesiaLab (77).
    // A layout file that cannot be written beside the text fails the opening.
    writer_row(t, {18}, wb, N::encode, kWriterOpenResultUsed);
    writer_row(t, {19}, wb, N::none, kWriterOpenResultUsed);
    writer_row(t, {31}, "w", N::encode);
    writer_row(t, {32}, wb, N::none);
    writer_row(t, {34}, "w", N::none);
    writer_row(t, {39, 40, 41, 46, 47, 53}, wb, N::none);
    writer_row(t, {55}, wb, N::none);
    writer_row(t, {64}, wb, N::none);
    writer_row(t, {77}, wb, N::encode);
    // Gauss, LIMDEP, Statistica 5/6 and 7+, JMP, Minitab 6-11, 12-18 and 19.
    writer_row(t, {9}, wb, N::none, used);
    writer_row(t, {33}, wb, N::none, used | kWriterCloseResultUsed | kWriterWritesAtClose);
    writer_row(t, {30}, wb, N::none, used);
    writer_row(t, {61}, wb, N::none, used);
    writer_row(t, {35, 60}, wb, N::none, used | kWriterWritesAtClose);
    writer_row(t, {37}, wb, N::none, kWriterWritesAtClose);
    legal_names(t, 37, 8, "A-Za-z0-9_$", "A-Za-z0-9_$", 0, 1);
    writer_row(t, {81}, nullptr, N::none, used | kWriterWritesAtClose);
    legal_names(t, 81, 32, "A-Za-z0-9_$", "A-Za-z0-9_$", 0, 1);
    writer_row(t, {86}, nullptr, N::encode, used | kWriterWritesAtClose);
    legal_names(t, 86, 31, " A-Za-z0-9_$", "A-Za-z0-9_$", 0, 1);
    // Matlab (29 level 4, 56 level 5, 79 with table objects) and R (51, 83, 84, 87).
    writer_row(t, {29}, wb, N::encode, kWriterCloseResultUsed | kWriterWritesAtClose);
    writer_row(t, {56}, wb, N::encode, used | kWriterCloseResultUsed | kWriterWritesAtClose);
    writer_row(t, {79}, wb, N::encode, used | kWriterCloseResultUsed | kWriterWritesAtClose);
    writer_row(t, {51, 83}, wb, N::encode, used | kWriterWritesAtClose);
    writer_row(t, {84, 87}, wb, N::none, used | kWriterWritesAtClose);
    // Triple-S (57 with its data file, 89 fixed data), XML Document, DDI 3 and DDI Codebook.
    writer_row(t, {57}, wb, N::none, used | kWriterReopensEncoder);
    writer_row(t, {89}, wb, N::none, used | kWriterReopensEncoder);
    writer_row(t, {59}, wb, N::none, used);
    writer_row(t, {66, 76}, wb, N::encode, kWriterDropsFileObject);
    // gretl, GenStat, EViews, RATS, Feather, Parquet.
    writer_row(t, {67}, wb, N::none, used | kWriterReopensEncoder | kWriterWritesAtClose);
    writer_row(t, {68}, wb, N::encode, used | kWriterWritesAtClose);
    writer_row(t, {71}, wb, N::none, used | kWriterReopensEncoder | kWriterWritesAtClose);
    legal_names(t, 71, 24, "A-Za-z0-9_$", "A-Za-z0-9_$", 1, 1);
    writer_row(t, {63}, wb, N::encode, used | kWriterWritesAtClose);
    writer_row(t, {80}, wb, N::none, used | kWriterWritesAtClose);
    writer_row(t, {90}, wb, N::none, used | kWriterReopensEncoder | kWriterCloseResultUsed | kWriterWritesAtClose);
}

constexpr FormatTable build_format_table() {
    FormatTable t{};

    // Lotus 1-2-3, Quattro Pro, the Excel generations and OpenDocument.
    mark(t, kFormatWorksheet, {0, 1, 7, 11, 15, 48, 54, 65, 82});
    // Access, ODBC and the other driver-library sources.
    mark(t, kFormatDatabase, {23, 24, 25, 26, 27, 28, 42, 43, 44, 45, 58});
    mark(t, kFormatHasMembers, {12, 23, 24, 25, 26, 27, 28, 29, 49, 51, 57, 58, 68, 78, 85, 88, 91});
    // EViews and DDI Codebook write the case count into their headers.
    mark(t, kFormatNeedsCaseCount, {71, 76});
    // Triple-S and the XML Document reader take the encoding from the XML declaration.
    mark(t, kFormatOwnEncoding, {57, 59});

    // ---- Input opening ----
    // SAS 7-9 datasets are read in pages of their own size: no buffer of the file object.
    mark(t, kFormatUnbufferedInput, {38, 62});
    // SigmaPlot notebooks are compound files the module opens by path.
    mark(t, kFormatNoInputFile, {21});
    // SAS transport and CPORT inputs may be named after the output ("%opath%/%oname%.xpt").
    mark(t, kFormatPathTemplate, {12, 49, 88});

    // Containers whose failed pre-open the core reports itself. Transport (12, 88), R (51, 87),
    // Triple-S (57) and GenStat (68) leave their own messages.
    pre_open_report(t, 49, PreOpenReport::append_module,
                    "The input SAS CPORT file %s could not be opened, the error code %d. ",
                    "The input SAS CPORT file %s could not be opened, the error code %d. %s");
    pre_open_report(t, 91, PreOpenReport::keep_module,
                    "The input Stata Frame file %s could not be opened or it contains 0 dataset available "
                    "for transfer, the error code %d.\n");
    pre_open_report(t, 29, PreOpenReport::keep_module,
                    "The input Matlab file %s could not be opened or it contains 0 objects available for "
                    "transfer, the error code %d.\n");
    pre_open_report(t, 78, PreOpenReport::append_module,
                    "The input Minitab Project file %s could not be opened, the error code %d. ",
                    "The input Minitab Project file %s could not be opened, the error code %d. %s");
    pre_open_report(t, 86, PreOpenReport::append_module,
                    "The input Minitab Worksheet v.19 file %s could not be opened, the error code %d. ",
                    "The input Minitab Worksheet v.19 %s could not be opened, the error code %d. %s");
    pre_open_report(t, 85, PreOpenReport::append_module,
                    "The input Minitab Project v.19 %s could not be opened, the error code %d. ",
                    "The input Minitab Project v.19 %s could not be opened, the error code %d. %s");

    // ---- Dictionary reading ----
    // SPSS system files, Matlab, XML Document and Minitab 19 read their own encodings; SPSS
    // system files have the encoder opened again for their labels.
    mark(t, kFormatDictClosesEncoder, {22, 29, 59, 85, 86});
    mark(t, kFormatDictReopensEncoder, {22});
    // dBASE, FoxPro and SPSS portable files declare only widths and decimals.
    mark(t, kFormatRefineNumericKinds, {2, 3, 5, 6, 8, 13});
    // DDI 3 and DDI Codebook data files carry no names line.
    mark(t, kFormatNoNamesLine, {66, 76});
    mark(t, kFormatLayoutRequired, {19});
    mark(t, kFormatSasUserFormats, {12, 88, 49, 20, 52, 38, 62});
    mark(t, kFormatSasBlockAnyResult, {12, 88, 49});
    mark(t, kFormatPassThroughToggle, {46});
    record_install(t, RecordInstall::on_zero, {22, 38, 62});
    record_install(t, RecordInstall::on_positive, {23, 24, 25, 26, 27, 28, 42, 43, 44, 45, 58});
    // SAS 5/6 datasets install their own; Matlab chooses by file level and the schema readers
    // by layout kind (46, 53 and 55 also rewrite input_format_id to the kind they found).
    record_install(t, RecordInstall::by_module, {20, 52, 129, 29, 46, 53, 55});

    // ---- Positions ----
    // Worksheets and Statistica 7 keep their own places; Paradox keeps nothing to save.
    mark(t, kFormatOwnSave, {0, 1, 7, 11, 15, 48, 54, 65, 82, 10, 61});
    mark(t, kFormatSaveResult, {22});
    mark(t, kFormatOwnRestore, {0, 1, 7, 11, 15, 48, 54, 65, 82, 10, 20, 52, 38, 62, 30, 35, 60, 61, 18, 66});
    mark(t, kFormatRestoreResetsRead, {23, 24});

    // Format modules, one block per id, each naming its routines, for example:
    //   t[22].reader.read_dict = sav_read_dict;  t[22].reader.read_record = sav_read_record;
    // The slots a module fills, by id:
    //   worksheets 0 1 7 11 15 48 54 65 82: open (wks_init_input, then ods_open_input for 65,
    //     qpw_open_input for 82 and for 11 with a ".qpw" path, else wks_open_input), read_dict,
    //     read_record, save/restore (wks_save_position, wks_restore_position), close (also
    //     wks_reset_selection; 11 adds wks_close_empty and wks_transpose_reset)
    //   database sources: open (db_open_input), members (db_member_count ...), read_dict (the
    //     driver's read_dict), read_record (rd_data), close (the driver's closer)
    //   containers 12/88 49 91 29 78 85 86 51/87 57 68: pre_open (+ pre_open_count), members
    //   12/88: read_dict lists the members when needed (xpt_open_input, -2 when none) and sets the
    //     first one; 49: read_dict answers -2 without datasets (cport_member_count kind 1)
    //   18, 34, 46/53/55, 66, 76: the text readers; 19: read_dict opens the line reader and the
    //     layout; 14 and 16: restore_position clears their record counters; 35/60: restore
    //     resets the JMP row index.
    // ---- Output ----
    build_writer_rows(t);

    // SPSS system files (.sav, .zsav; written as .sav).
    t[22].reader.read_dict = sav_read_dict;
    t[22].reader.read_record = sav_read_record;
    t[22].reader.save_position = sav_save_position;
    t[22].reader.restore_position = sav_restore_position;
    t[22].reader.close = sav_close_input;
    t[22].reader.parallel_begin = sav_parallel_begin;
    t[22].reader.parallel_end = sav_parallel_end;
    t[22].writer.open = sav_open_output;
    t[22].writer.write_record = sav_write_record;
    t[22].writer.close = sav_close_output;
    t[22].writer.parallel_begin = sav_writer_parallel_begin;
    t[22].writer.parallel_flush = sav_writer_parallel_flush;
    t[22].writer.parallel_end = sav_writer_parallel_end;
    t[22].flags |= kFormatKeepsUserMissing;

    // 13: SPSS portable files.
    t[13].reader.read_dict = por_read_dict;
    t[13].reader.read_record = por_read_record;
    t[13].reader.record_install = RecordInstall::on_zero;
    t[13].reader.save_position = por_save_position;
    t[13].reader.restore_position = por_restore_position;
    t[13].reader.close = por_close_input;
    t[13].flags |= kFormatKeepsUserMissing;
    t[13].writer.open = por_open_output;
    t[13].writer.write_record = por_write_record;
    t[13].writer.close = por_close_output;

    // 14: Stata datasets, classic and tagged releases.
    t[14].reader.read_dict = dta_read_dict;
    t[14].reader.read_record = dta_read_record;
    t[14].reader.restore_position = dta_restore_position;
    t[14].reader.close = dta_close_input;

    // 91: Stata framesets, a zip of tagged Stata datasets.
    t[91].reader.pre_open = dtas_open;
    t[91].reader.pre_open_count = dtas_member_count;
    t[91].reader.member_count = dtas_read_members;
    t[91].reader.member_name = dtas_get_member_name;
    t[91].reader.set_member = dtas_set_member;
    t[91].reader.set_first_member = dtas_set_first_member;
    t[91].reader.read_dict = dtas_read_dict;
    t[91].reader.read_record = dta_read_record;
    t[91].reader.restore_position = dtas_restore_position;
    t[91].reader.close = dtas_close;

    // 14: Stata datasets. Float variables need the pre-pass's float test (or values a float holds).
    t[14].writer.open = dta_open_output;
    t[14].writer.write_record = dta_write_record;
    t[14].writer.close = dta_close_output;
    t[14].writer.prepass_flags = kOptimizeFloatTest;

    // 18: delimited text.
    t[18].reader.read_dict = delim_read_dict;
    t[18].reader.read_record = txt_read_delimited_record;
    t[18].reader.restore_position = delim_restore_position;
    t[18].reader.close = delim_close_input;
    t[18].reader.parallel_begin = delim_parallel_begin;
    t[18].reader.parallel_end = delim_parallel_end;
    t[18].reader.parallel_begin_runs = delim_parallel_begin_runs;
    t[18].reader.take_run = delim_take_run;
    t[18].writer.open = delim_open_output;
    t[18].writer.write_record = txt_write_delimited_record;
    t[18].writer.close = delim_close_output;
    t[18].writer.parallel_begin = delim_writer_parallel_begin;
    t[18].writer.parallel_flush = delim_writer_parallel_flush;
    t[18].writer.parallel_end = delim_writer_parallel_end;

    // 19: fixed-column text, read through a layout file or the caller's columns.
    t[19].reader.read_dict = fixed_read_dict;
    t[19].reader.read_record = txt_read_fixed_record;
    t[19].reader.close = fixed_close_input;
    t[19].writer.open = fixed_open_output;
    t[19].writer.write_record = txt_write_fixed_record;

    // 31: HTML tables (output only).
    t[31].writer.write_record = html_write_record;
    t[31].writer.close = html_close;
    // 32: Epi Info data files.
    t[32].reader.read_dict = epi_read_dict;
    t[32].reader.read_record = epi_read_record;
    t[32].reader.close = epi_close_input;
    t[32].writer.open = epi_open_output;
    t[32].writer.write_record = epi_write_record;
    t[32].writer.close = epi_close_output;
    // 34: Mineset schema and data files. The dictionary step reads the schema, then opens the data
    // file beside it and hands it to the delimited reader; the writer moves from the schema to the
    // data file as it opens.
    t[34].reader.read_dict = mineset_read_dict;
    t[34].reader.read_record = txt_read_delimited_record;
    t[34].reader.restore_position = delim_restore_position;
    t[34].reader.close = mineset_close_input;
    t[34].flags |= kFormatOwnRestore;
    t[34].writer.output_name = mineset_output_name;
    t[34].writer.open = mineset_open_output;
    t[34].writer.write_record = mineset_write_record;
    t[34].writer.close = mineset_close_output;
    // 46, 53, 55: the schema language as input. The dictionary step installs the record reader of
    // the layout and moves the id to 46 (fixed) or 55 (delimited, free), whose rows then restore
    // and close.
    for (int id : {46, 53, 55}) {
        ReaderOps &r = t[static_cast<size_t>(id)].reader;
        r.read_dict = sch_read_input_dict;
        r.read_record = sch_read_fixed_record;
        r.restore_position = sch_restore_position;
        r.close = sch_close_input;
        t[static_cast<size_t>(id)].flags |= kFormatOwnRestore;
    }

    // 38, 62: SAS 7-9 datasets (.sas7bdat, .sd7). The reader names the file's encoding, so the
    // input encoder is opened again after the dictionary.
    for (int id : {38, 62}) {
        t[static_cast<size_t>(id)].flags |= kFormatDictClosesEncoder | kFormatDictReopensEncoder;
        t[static_cast<size_t>(id)].reader.read_dict = sas7_read_dict;
        t[static_cast<size_t>(id)].reader.read_record = sas7_read_record;
        t[static_cast<size_t>(id)].reader.restore_position = sas7_restore_position;
        t[static_cast<size_t>(id)].reader.close = sas7_close_input;
    }

    // 20, 52, 129: SAS version 5 and 6 datasets. The dictionary routine installs the record
    // routine of the layout it finds and moves the input id to 52 (flat layouts) or 38 (7-9
    // datasets), whose rows then restore and close. The nested read (129) keeps its own place.
    for (int id : {20, 52, 129}) {
        ReaderOps &r = t[static_cast<size_t>(id)].reader;
        r.read_dict = sas6_read_dict;
        r.read_record = sas6_read_record;
        r.restore_position = id == 52 ? sas6_restore_position_v5 : sas6_restore_position;
        r.close = sas6_close_input;
    }
    t[129].flags |= kFormatOwnRestore;
    // 20: version 6 written (.ssd01, .ssd04, .sd2 by the style); the close patches the headers,
    // so its failure leaves the output incomplete.
    t[20].writer.open = sas6_open_output;
    t[20].writer.write_record = sas6_write_record;
    t[20].writer.close = sas6_close_output;
    t[20].writer.flags |= kWriterCloseResultUsed;

    // 90: Parquet (output only); the pre-pass with its float test runs first, so that a double
    // becomes FLOAT only when a float holds every value exactly.
    t[90].writer.open = parquet_open_output;
    t[90].writer.write_record = parquet_write_record;
    t[90].writer.close = parquet_close_output;
    t[90].writer.run_encoder = parquet_run_encoder;
    t[90].writer.write_run = parquet_write_run;
    t[90].writer.prepass_flags = kOptimizeFloatTest;

    // 80: Feather version 1 files; the writer needs the pre-pass (rows and string byte totals),
    // whose float test keeps a double a double unless a float holds it exactly.
    t[80].reader.read_dict = feather_read_dict;
    t[80].reader.read_record = feather_read_record;
    t[80].reader.close = feather_close_input;
    t[80].writer.open = feather_open_output;
    t[80].writer.write_record = feather_write_record;
    t[80].writer.close = feather_close_output;
    t[80].writer.prepass_flags = kOptimizeFloatTest;

    // 48 and 7: Excel 97 and older workbooks (BIFF2-BIFF8); 54: Excel 2007 workbooks, loaded
    // whole into the grid; 0, 1, 15 Lotus 1-2-3 and 11 Quattro worksheets (WKS, WK1, WK3, WK4, WQ1,
    // Quattro Pro for Windows). All through the worksheet reader.
    for (int id : {48, 7, 54, 0, 1, 11, 15}) {
        ReaderOps &r = t[static_cast<size_t>(id)].reader;
        r.open = wks_open_input;
        r.read_dict = wks_read_dict;
        r.read_record = wks_read_record;
        r.save_position = wks_save_position;
        r.restore_position = wks_restore_position;
        r.close = wks_close_input;
    }

    // Written in the WK1 layout (Quattro's for 11) into the core's output file; a close that
    // cannot finish the file leaves it incomplete.
    for (int id : {0, 1, 11, 15}) {
        WriterOps &w = t[static_cast<size_t>(id)].writer;
        w.open = wks_open_output;
        w.write_record = wks_write_record;
        w.close = wks_close_output;
        w.flags |= kWriterOpenResultUsed | kWriterCloseResultUsed;
    }

    // 54: Excel 2007 workbooks written. The writer creates its package itself; a package it could
    // not create fails like a file that cannot be opened, and one it could not finish is deleted.
    t[54].writer.open = xlsx_open_output;
    t[54].writer.write_record = xlsx_write_record;
    t[54].writer.close = xlsx_close_output;
    t[54].writer.flags |= kWriterOpenFailsLikeFile | kWriterCloseResultUsed;

    // 48: Excel 97 workbooks, laid out by a style sheet and written whole when the files close
    // (the compound file replaces an earlier file only once complete); a close that could not
    // write the workbook fails.
    t[48].writer.open = xls_open_output;
    t[48].writer.write_record = xls_write_record;
    t[48].writer.close = xls_close_output;
    t[48].writer.flags |= kWriterOpenResultUsed | kWriterCloseResultUsed;

    // 7: Excel 2 worksheets written into the core's output file; a close that cannot finish the
    // file leaves it incomplete.
    t[7].writer.open = xls2_write_header;
    t[7].writer.write_record = xls2_write_record;
    t[7].writer.close = xls2_close_output;
    t[7].writer.flags |= kWriterOpenResultUsed | kWriterCloseResultUsed;

    // 82: Quattro Pro 9 workbooks, loaded whole into the grid by their own open routine; 11 opens
    // a ".qpw" path as one (and becomes 82), any other as a Quattro worksheet.
    t[11].reader.open = quattro_open_input;
    {
        ReaderOps &r = t[82].reader;
        r.open = qpw_open_input;
        r.read_dict = wks_read_dict;
        r.read_record = wks_read_record;
        r.save_position = wks_save_position;
        r.restore_position = wks_restore_position;
        r.close = wks_close_input;
    }

    // 21: SigmaPlot notebooks, opened by path: their worksheets are listed as members, but the
    // dictionary read fails; closing releases the directory stream.
    {
        ReaderOps &r = t[21].reader;
        r.open = jnb_open_input;
        r.member_count = jnb_member_count;
        r.member_name = jnb_member_name;
        r.set_member = jnb_set_member;
        r.read_dict = jnb_read_dict;
        r.read_record = jnb_read_record;
        r.close = jnb_close_input;
    }

    // 65: OpenDocument spreadsheets, loaded whole into the grid by their own open routine and
    // read through the worksheet reader; written as one table.
    {
        ReaderOps &r = t[65].reader;
        r.open = ods_open_input;
        r.read_dict = wks_read_dict;
        r.read_record = wks_read_record;
        r.save_position = wks_save_position;
        r.restore_position = wks_restore_position;
        r.close = wks_close_input;
        WriterOps &w = t[65].writer;
        w.open = ods_open_output;
        w.write_record = ods_write_record;
        w.close = ods_close_output;
        w.flags |= kWriterOpenResultUsed | kWriterCloseResultUsed;
    }

    // 12, 88: SAS transport files, versions 5 and 8. One reader serves both (the open moves the
    // input id to 88 for version 8); a failed close is the result of closing the files.
    for (int id : {12, 88}) {
        ReaderOps &r = t[static_cast<size_t>(id)].reader;
        r.pre_open = xpt_pre_open;
        r.pre_open_count = xpt_member_count;
        r.member_count = xpt_member_count;
        r.member_name = xpt_get_member_name;
        r.set_member = xpt_set_member;
        r.set_first_member = xpt_set_first_member;
        r.read_dict = xpt_read_dict;
        r.read_record = xpt_read_record;
        r.restore_position = xpt_restore_position;
        r.close = xpt_close_input;
        WriterOps &w = t[static_cast<size_t>(id)].writer;
        w.open = xpt_open_output;
        w.write_record = xpt_write_record;
        w.close = xpt_close_output;
        w.flags |= kWriterCloseResultUsed;
    }

    // 49: SAS CPORT libraries (input only). The members are its datasets; its catalogs are
    // chosen through KR_SetDictOption codes 5 to 8 (cport_catalog_option).
    {
        ReaderOps &r = t[49].reader;
        r.pre_open = cport_pre_open;
        r.pre_open_count = cport_listed_count;
        r.member_count = cport_dataset_count;
        r.member_name = cport_dataset_name;
        r.set_member = cport_set_dataset;
        r.set_first_member = cport_set_first_dataset;
        r.read_dict = cport_read_dict;
        r.read_record = cport_read_record;
        r.record_install = RecordInstall::on_zero;
        r.restore_position = cport_restore_position;
        r.close = cport_close_input;
        t[49].flags |= kFormatOwnRestore;
    }

    // 38, 62 and 75 (the dataset of extended attributes): SAS 7-9 datasets written. The close
    // writes the header and page 1 again, so its failure leaves the output incomplete.
    for (int id : {38, 62, 75}) {
        t[static_cast<size_t>(id)].writer.open = sas7_open_output;
        t[static_cast<size_t>(id)].writer.write_record = sas7_write_record;
        t[static_cast<size_t>(id)].writer.close = sas7_close_output;
        t[static_cast<size_t>(id)].writer.flags |= kWriterCloseResultUsed;
    }

    // 2, 3, 5, 6, 8: dBASE and FoxPro tables. One reader takes the layout from the first byte;
    // id 5 writes dBASE II, the others dBASE III.
    for (int id : {2, 3, 5, 6, 8}) {
        FormatOps &f = t[static_cast<size_t>(id)];
        f.reader.read_dict = dbf_read_dict;
        f.reader.read_record = dbf_read_record;
        f.reader.record_install = RecordInstall::on_zero;
        f.reader.restore_position = dbf_restore_position;
        f.writer.open = id == 5 ? dbf_write_header_v2 : dbf_write_header;
        f.writer.write_record = dbf_write_record;
        f.writer.close = id == 5 ? dbf_close_output_v2 : dbf_close_output;
        // Number fields are as wide and have as many decimals as the values written need.
        f.writer.prepass_flags = kOptimizeFloatTest | kOptimizeMeasureWidths;
    }

    // 10: Paradox tables. The engine loads the table whole; the writer rewrites the header at
    // every block it flushes, and its close writes the last block.
    {
        FormatOps &f = t[10];
        f.reader.read_dict = pdx_read_dict;
        f.reader.read_record = pdx_read_record;
        f.reader.record_install = RecordInstall::on_zero;
        f.reader.restore_position = pdx_restore_position;
        f.reader.close = pdx_close_input;
        f.writer.open = pdx_open_output;
        f.writer.write_record = pdx_write_record;
        f.writer.close = pdx_close_output;
        f.writer.flags |= kWriterCloseResultUsed;
        // Field types and text sizes come from every record, not from the input's first ones.
        f.writer.prepass_flags = kOptimizeFloatTest | kOptimizeMeasureWidths;
    }

    // 23, 24, 58 (Access and ODBC sources), 25-28 (desktop databases), 42-45 (database servers):
    // the driver libraries. Tables are the members; the driver reads the dictionary and the
    // rows. Their outputs go to the driver through the output opening.
    for (int id : {23, 24, 25, 26, 27, 28, 42, 43, 44, 45, 58}) {
        ReaderOps &r = t[static_cast<size_t>(id)].reader;
        r.open = db_open_input;
        r.member_count = db_member_count;
        r.member_name = db_member_name;
        r.set_member = db_set_member;
        r.set_first_member = db_set_first_member;
        r.read_dict = db_read_dict;
        r.read_record = db_read_record;
        r.restore_position = db_restore_position;
        r.close = db_close_input;
    }

    // 51, 87: R workspaces (save()) and single objects (saveRDS()); the open parses the stream
    // and lists the objects as members.
    for (int id : {51, 87}) {
        ReaderOps &r = t[static_cast<size_t>(id)].reader;
        r.pre_open = rda_open_input;
        r.pre_open_count = rda_member_count;
        r.member_count = rda_member_count;
        r.member_name = rda_get_member_name;
        r.set_member = rda_set_member;
        r.set_first_member = rda_set_first_member;
        r.read_dict = rda_read_dict;
        r.read_record = rda_read_record;
        r.restore_position = rda_restore_position;
        r.close = rda_close_input;
    }
    t[51].flags |= kFormatOwnRestore | kFormatKeepsUserMissing;
    t[87].flags |= kFormatOwnRestore | kFormatKeepsUserMissing;

    // 51, 83, 84, 87: R data frames written (ASCII workspace, XDR workspaces of versions 2 and 3,
    // single object). The file is written at close, whose failure is the result of closing.
    for (int id : {51, 83, 84, 87}) {
        WriterOps &w = t[static_cast<size_t>(id)].writer;
        w.open = rda_open_output;
        w.write_record = rda_write_record;
        w.close = rda_close_output;
        w.flags |= kWriterCloseResultUsed;
    }

    // 17: S-PLUS data objects (versions 3 and 4) read; one version-3 data frame written at
    // close, whose failure is the result of closing.
    t[17].reader.read_dict = splus_read_dict;
    t[17].reader.read_record = splus_read_record;
    t[17].reader.restore_position = splus_restore_position;
    t[17].reader.close = splus_close_input;
    t[17].writer.open = splus_open_output;
    t[17].writer.write_record = splus_write_record;
    t[17].writer.close = splus_close_output;
    t[17].writer.flags |= kWriterCloseResultUsed | kWriterWritesAtClose;

    // 29, 56, 79: MAT-files written: a Level 4 double matrix (29) and the Level 5 dataset object
    // (56 and 79 write the same file). Both hold the data and write the file at close, whose
    // failure is the result of closing.
    t[29].writer.open = mat_open_output_v4;
    t[29].writer.write_record = mat_write_record_v4;
    t[29].writer.close = mat_close_output_v4;
    t[56].writer.open = mat_open_output_7;
    t[56].writer.write_record = mat_write_record_7;
    t[56].writer.close = mat_close_output_7;
    t[79].writer.open = mat_open_output_2016;
    t[79].writer.write_record = mat_write_record_2016;
    t[79].writer.close = mat_close_output_2016;

    // 29: MAT-files (Level 5 and Level 4); the open scans the elements and lists the arrays and
    // class objects as members.
    {
        ReaderOps &r = t[29].reader;
        r.pre_open = mat_open_input;
        r.pre_open_count = mat_member_count;
        r.member_count = mat_member_count;
        r.member_name = mat_get_member_name;
        r.set_member = mat_set_member;
        r.read_dict = mat_read_dict;
        r.read_record = mat_read_v5_record;
        r.restore_position = mat_restore_position;
        r.close = mat_close_input;
    }
    t[29].flags |= kFormatOwnRestore;

    // 9: Gauss data sets: the version 89 pair of ".dat" and ".dht", single-file version 96 and the
    // older single-file layout read; version 96 or 89 written, as the output setting chose.
    t[9].reader.read_dict = gauss_read_dict;
    t[9].reader.read_record = gauss_read_record;
    t[9].reader.record_install = RecordInstall::on_zero;
    t[9].reader.save_position = gauss_save_position;
    t[9].reader.restore_position = gauss_restore_position;
    t[9].reader.close = gauss_close_input;
    t[9].writer.open = gauss_open_output;
    t[9].writer.write_record = gauss_write_record;
    t[9].writer.close = gauss_close_output;

    // 33: LIMDEP/NLOGIT projects, numbers only. The writer keeps the rows and writes the whole
    // file at close, whose failure is the result of closing.
    t[33].reader.read_dict = lpj_read_dict;
    t[33].reader.read_record = lpj_read_record;
    t[33].reader.save_position = lpj_save_position;
    t[33].reader.restore_position = lpj_restore_position;
    t[33].reader.close = lpj_close_input;
    t[33].writer.open = lpj_open_output;
    t[33].writer.write_record = lpj_write_record;
    t[33].writer.close = lpj_close_output;

    // 36: OSIRIS dictionaries (input only); the dictionary routine replaces the input by the data
    // file beside the dictionary and answers the number of variables.
    t[36].reader.read_dict = osiris_read_dict;
    t[36].reader.read_record = osiris_read_record;
    t[36].reader.save_position = osiris_save_position;
    t[36].reader.restore_position = osiris_restore_position;
    t[36].reader.close = osiris_close_input;

    // 67: gretl data files, plain or gzip-compressed.
    t[67].reader.read_dict = gdt_read_dict;
    t[67].reader.read_record = gdt_read_record;
    t[67].reader.close = gdt_close_input;
    t[67].writer.open = gdt_open_output;
    t[67].writer.write_record = gdt_write_record;
    t[67].writer.close = gdt_close_output;

    // 63: RATS databases. The series are joined on a daily calendar as they are read; the writer
    // holds the values until close and writes the whole file then.
    t[63].reader.read_dict = rats_read_dict;
    t[63].reader.read_record = rats_read_record;
    t[63].reader.restore_position = rats_restore_position;
    t[63].reader.close = rats_close_input;
    t[63].flags |= kFormatOwnRestore;
    t[63].writer.open = rats_open_output;
    t[63].writer.write_record = rats_write_record;
    t[63].writer.close = rats_close_output;
    // 70: EViews workfiles (input only); the whole workfile loads with the dictionary and the
    // records come from memory, so the reader rewinds itself.
    t[70].reader.read_dict = wf1_read_dict;
    t[70].reader.read_record = wf1_read_record;
    t[70].reader.record_install = RecordInstall::on_zero;
    t[70].reader.restore_position = wf1_restore_position;
    t[70].reader.close = wf1_close_input;
    t[70].flags |= kFormatOwnRestore;

    // 71: EViews workfiles written. The open lays out the whole file for the number of cases, so
    // the command runs the pre-pass first; the close completes a short transfer, and its failure
    // leaves the output incomplete.
    t[71].writer.open = wf1_open_output;
    t[71].writer.write_record = wf1_write_record;
    t[71].writer.close = wf1_close_output;
    t[71].writer.flags |= kWriterCloseResultUsed;
    t[71].writer.prepass_flags = kOptimizeFloatTest;

    // 76: DDI Codebook documents with delimited data. The dictionary comes from the document and
    // the records from the data file beside it, through the indexed record reader; the writer
    // fills the data file during the transfer and writes the document, which counts its records,
    // at close (the command runs the pre-pass, which the core's case-count check asks for). A
    // document that cannot be completed fails the close and goes with its data file.
    t[76].reader.read_dict = ddic_read_dict;
    t[76].reader.read_record = txt_read_indexed_record;
    t[76].reader.record_install = RecordInstall::on_zero;
    t[76].reader.restore_position = ddic_restore_position;
    t[76].reader.close = ddic_close_input;
    t[76].writer.open = ddic_open_output;
    t[76].writer.write_record = ddic_write_record;
    t[76].writer.close = ddic_close_output;
    t[76].writer.output_name = ddic_output_name;
    t[76].writer.flags |= kWriterCloseResultUsed;
    t[76].writer.prepass_flags = kOptimizeFloatTest;

    // 39, 41: SPSS and Stata programs beside fixed-column data. The pre-pass measures the
    // numeric widths and decimals the columns and the display formats need.
    for (int id : {39, 41}) {
        WriterOps &w = t[static_cast<size_t>(id)].writer;
        w.open = id == 39 ? spsprog_open_output : dtaprog_open_output;
        w.write_record = prog_write_record;
        w.close = prog_close_output;
        w.flags |= kWriterOpenResultUsed;
        w.prepass_flags = kOptimizeFloatTest | kOptimizeMeasureWidths;
    }
    // 46, 53, 55: text described by the schema language; 46 and 53 lay out fixed columns from
    // the widths the pre-pass measures, 55 writes delimited records. 64: Mplus program and data.
    // 77: BayesiaLab CSV and its side files. A refused data file fails the open.
    for (int id : {46, 53, 55}) {
        WriterOps &w = t[static_cast<size_t>(id)].writer;
        w.open = sch_open_output;
        w.write_record = id == 55 ? txt_write_delimited_record : prog_write_record;
        w.close = sch_close_output;
        w.flags |= kWriterOpenResultUsed;
        if (id != 55) w.prepass_flags = kOptimizeFloatTest | kOptimizeMeasureWidths;
    }
    t[64].writer.open = mplus_open_output_row;
    t[64].writer.write_record = mplus_write_record;
    t[64].writer.close = mplus_close_output;
    t[64].writer.flags |= kWriterOpenResultUsed;
    t[77].writer.open = bayes_open_output;
    t[77].writer.write_record = txt_write_delimited_record;
    t[77].writer.close = bayes_close_output;

    // 40: the SAS program beside fixed-column data; 47: fixed-column data with the SAS, SPSS and
    // Stata programs, which are written when the files close.
    for (int id : {40, 47}) {
        WriterOps &w = t[static_cast<size_t>(id)].writer;
        w.open = id == 40 ? sasprog_open_output : fixall_open_output;
        w.write_record = prog_write_record;
        w.close = prog_close_output;
        w.flags |= kWriterOpenResultUsed;
        w.prepass_flags = kOptimizeFloatTest | kOptimizeMeasureWidths;
    }
    // 39 as input: the program's FILE HANDLE and DATA LIST name the fixed-column data that
    // replace the program as the input file.
    t[39].reader.read_dict = spsprog_read_dict;
    t[39].reader.read_record = spsprog_read_record;
    t[39].reader.restore_position = spsprog_restore_position;
    t[39].reader.close = spsprog_close;
    // 40 as input: the program's FILENAME and INPUT name the fixed-column data that replace the
    // program as the input file.
    t[40].reader.read_dict = sasprog_read_dict;
    t[40].reader.read_record = sasprog_read_record;
    t[40].reader.restore_position = sasprog_restore_position;
    t[40].reader.close = sasprog_close;

    // 73: JSON-stat datasets (input only). The document is UTF-8 and its texts pass the input
    // encoder untouched.
    t[73].flags |= kFormatOwnEncoding;
    t[73].reader.read_dict = jstat_read_dict;
    t[73].reader.read_record = jstat_read_record;
    t[73].reader.close = jstat_close_input;

    // 59: XML Document files, the own layout with its schema or a row set; the whole document
    // is parsed at the dictionary read.
    t[59].reader.read_dict = xmldoc_read_dict;
    t[59].reader.read_record = xmldoc_read_record;
    t[59].reader.close = xmldoc_close_input;
    t[59].writer.open = xmldoc_open_output;
    t[59].writer.write_record = xmldoc_write_record;
    t[59].writer.close = xmldoc_close_output;

    // 37: Minitab worksheets (legacy versions 10 and 11 read, version 10 written). Every Minitab
    // input (37, 78 projects, 85 and 86 of version 19) shares the record routine and the rewind,
    // which dispatch on the version the input found; the writer's close writes the whole file.
    t[37].reader.read_dict = mtw_read_dict;
    for (int id : {37, 78, 85, 86}) {
        t[static_cast<size_t>(id)].reader.read_record = mtw_read_record;
        t[static_cast<size_t>(id)].reader.restore_position = mtw_restore_position;
    }
    t[37].reader.close = mtw_close_input;
    t[78].reader.close = mtw_close_input;
    // Worksheets up to version 18 hold their values in memory once the dictionary is read (a
    // compound stream has no file position to keep): the module keeps and restores the row.
    for (int id : {37, 78}) {
        t[static_cast<size_t>(id)].reader.save_position = mtw_save_position;
        t[static_cast<size_t>(id)].flags |= kFormatOwnSave | kFormatOwnRestore;
    }
    // 78: Minitab projects; the open lists the worksheets, each a member read as version 16.
    {
        ReaderOps &r = t[78].reader;
        r.pre_open = mtw_project_open;
        r.pre_open_count = mtw_project_member_count;
        r.member_count = mtw_project_member_count;
        r.member_name = mtw_project_get_member_name;
        r.set_member = mtw_project_set_member;
        r.read_dict = mtw_project_read_dict;
    }
    // 85, 86: Minitab 19 projects and worksheets (zip archives of JSON). The open lists the
    // worksheets (a project's are its members); rows go through the shared record routine. The
    // writer builds the worksheet document in memory and writes the archive when the files close.
    for (int id : {85, 86}) {
        ReaderOps &r = t[static_cast<size_t>(id)].reader;
        r.pre_open = mtw19_open_input;
        r.pre_open_count = mtw19_member_count;
        r.read_dict = mtw19_read_dict;
        r.close = mtw19_close_input;
    }
    {
        ReaderOps &r = t[85].reader;
        r.member_count = mtw19_member_count;
        r.member_name = mtw19_get_member_name;
        r.set_member = mtw19_set_member;
    }
    t[86].writer.open = mtw19_open_output;
    t[86].writer.write_record = mtw19_write_record;
    t[86].writer.close = mtw19_close_output;
    t[37].writer.open = mtw6_open_output;
    t[37].writer.write_record = mtw6_write_record;
    t[37].writer.close = mtw6_close_output;
    t[37].writer.flags |= kWriterCloseResultUsed;
    // 81: Minitab 12+ worksheets (output only), written at close from columns held in memory. The
    // pre-pass counts the rows (buffers sized once) and measures the decimals of the formats; a
    // failing close composes the output's sentence, which deletes the output.
    t[81].writer.open = mtw12_open_output;
    t[81].writer.write_record = mtw12_write_record;
    t[81].writer.close = mtw12_close_output;
    t[81].writer.prepass_flags = kOptimizeFloatTest | kOptimizeMeasureWidths;

    // 16: SYSTAT files (old, v.8-11 and v.12-13 read; v.8-11 written). Restoring the position
    // of a v.12-13 input makes the next record the first one; the core's seek serves the others.
    t[16].reader.read_dict = syd_read_dict;
    t[16].reader.read_record = syd_read_record;
    t[16].reader.restore_position = syd_restore_position;
    t[16].reader.close = syd_close_input;
    t[16].writer.open = syd_open_output;
    t[16].writer.write_record = syd_write_record;
    t[16].writer.close = syd_close_output;
    t[16].writer.flags |= kWriterCloseResultUsed;

    // 35, 60: JMP data tables (levels 2 to 7). The dictionary loads the whole table; restoring
    // the position returns to row 0.
    for (int id : {35, 60}) {
        ReaderOps &r = t[static_cast<size_t>(id)].reader;
        r.read_dict = jmp_read_dict;
        r.read_record = jmp_read_record;
        r.restore_position = jmp_restore_position;
        r.close = jmp_close_input;
        // Written as narrow level-3 tables, whole at close; a close that cannot finish the
        // table fails the closing.
        WriterOps &w = t[static_cast<size_t>(id)].writer;
        w.open = jmp_open_output;
        w.write_record = jmp_write_record;
        w.close = jmp_close_output;
        w.flags |= kWriterCloseResultUsed;
    }

    // 61: Statistica 7+ data files. The reader keeps the number of the next case as its position;
    // the writer appends the dictionary it built in a memory file when the files close.
    t[61].reader.read_dict = sta_read_dict;
    t[61].reader.read_record = sta_read_record;
    t[61].reader.save_position = sta_save_position;
    t[61].reader.restore_position = sta_restore_position;
    t[61].reader.close = sta_close_input;
    t[61].writer.open = sta_open_output;
    t[61].writer.write_record = sta_write_record;
    t[61].writer.close = sta_close_output;

    // 30: Statistica 5/6 data files. The reader goes back to the data offset on a rewind; the
    // writer writes the dictionary at open and patches the case count at close.
    t[30].reader.read_dict = sta5_read_dict;
    t[30].reader.read_record = sta5_read_record;
    t[30].reader.restore_position = sta5_restore_position;
    t[30].reader.close = sta5_close_input;
    t[30].writer.open = sta5_open_output;
    t[30].writer.write_record = sta5_write_record;
    t[30].writer.close = sta5_close_output;

    // 68: GenStat books; the open lists the spreadsheets as members and the dictionary loads the
    // selected one; the writer writes one spreadsheet at close.
    {
        ReaderOps &r = t[68].reader;
        r.pre_open = gwb_open_input;
        r.pre_open_count = gwb_member_count;
        r.member_count = gwb_member_count;
        r.member_name = gwb_get_member_name;
        r.set_member = gwb_select_member;
        r.set_first_member = gwb_set_first_member;
        r.read_dict = gwb_read_dict;
        r.read_record = gwb_read_record;
        r.restore_position = gwb_restore_position;
        r.close = gwb_close_input;
        WriterOps &w = t[68].writer;
        w.open = gwb_open_output;
        w.write_record = gwb_write_record;
        w.close = gwb_close_output;
    }

    // 57: Triple-S surveys; the open reads the document and the data file's layout, and each
    // language of the document is a member.
    {
        ReaderOps &r = t[57].reader;
        r.pre_open = sss_open_input;
        r.pre_open_count = sss_member_count;
        r.member_count = sss_member_count;
        r.member_name = sss_get_member_name;
        r.set_member = sss_select_member;
        r.set_first_member = sss_select_member_index;
        r.read_dict = sss_read_dict;
        r.read_record = sss_read_record;
        r.close = sss_close_input;
    }
    // 57 and 89: the document at the output path, the data (comma-separated, fixed) beside it.
    for (int id : {57, 89}) {
        WriterOps &w = t[static_cast<size_t>(id)].writer;
        w.open = sss_open_output;
        w.write_record = id == 57 ? sss_write_record : sss_write_fixed_record;
        w.close = sss_close_output;
    }
    t[89].writer.prepass_flags = kOptimizeMeasureWidths;

    // 66: DDI 3 documents with delimited data. The dictionary comes from the document and the
    // records from the data file beside it through the delimited reader; the writer writes the
    // document at open (a failure fails the opening) and the delimited writer the records.
    t[66].reader.read_dict = ddi_read_dict;
    t[66].reader.read_record = txt_read_delimited_record;
    t[66].reader.restore_position = ddi_restore_position;
    t[66].reader.close = ddi_close_input;
    t[66].writer.open = ddi_open_output;
    t[66].writer.write_record = ddi_write_record;
    t[66].writer.flags |= kWriterOpenResultUsed;

    return t;
}

constexpr FormatTable kFormatTable = build_format_table();
constexpr FormatOps kNoFormat{};
constexpr SasLibraryServices kSasLibraryServices{
    .load_user_formats = sas_load_user_formats,
    .read_extended_attributes = sas_read_extended_attributes,
    .mangle_format_names = sas_mangle_format_names,
    .write_catalog = sascat_write_catalog,
    .write_proc_format_file = sas_write_proc_format_file,
    .write_extended_attributes = sas_write_extended_attributes,
    .proc_format_path = sas_proc_format_path,
};

// Test programs only (see format_ops_override_for_testing).
const FormatOps *g_override[kFormatIdLimit] = {};

}  // namespace

const FormatOps &format_ops(int id) {
    if (id < 0 || id >= kFormatIdLimit) return kNoFormat;
    if (const FormatOps *o = g_override[id]) return *o;
    return kFormatTable[static_cast<size_t>(id)];
}

const SasLibraryServices &sas_library_services() { return kSasLibraryServices; }

int32_t input_compression_kind(Environment *env) { return sas7_compression_kind(env); }

int32_t input_object_kind(Environment *env) {
    const int id = env->transfer.input_format_id;
    return id == 51 || id == 87 ? rda_dataset_info(env) : -1;
}

int32_t input_sheet_kind(Environment *env, int32_t *kind) {
    return env->transfer.input_format_id == 68 ? gwb_get_sheet_kind(env, kind) : -8;
}

int32_t input_object_class(Environment *env, int32_t index, char *buffer) {
    if (env->transfer.input_format_id != 29) return -8;
    mat_get_object_class(env, index, buffer);
    return 0;
}

int32_t write_extra_program_files(Environment *env) { return prog_write_extra_files(env); }

void format_ops_override_for_testing(int id, const FormatOps *ops) {
    if (id >= 0 && id < kFormatIdLimit) g_override[id] = ops;
}

}  // namespace kr
