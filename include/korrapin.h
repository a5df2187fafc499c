/*
 * korrapin.h - the plain C interface of the Korrapin data-conversion library.
 *
 * Every export that works on a conversion takes an environment handle first and returns an int:
 * 0 or a count on success, a negative code on failure. Texts are UTF-8.
 *
 * Exports are grouped by family; each family keeps its own section below.
 */
#ifndef KORRAPIN_H
#define KORRAPIN_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KR_API __attribute__((visibility("default")))
#else
#define KR_API
#endif

/* ---- Result codes -------------------------------------------------------------------------- */
#define KR_OK 0
#define KR_ERR_GENERAL (-1)         /* general failure */
#define KR_ERR_BUSY (-2)            /* busy or not ready (the environment table is growing) */
#define KR_ERR_RECOVERY (-3)        /* a fatal error during output opening or transfer */
#define KR_ERR_CASE_COUNT (-4)      /* missing case count, or the converter could not be bound */
#define KR_ERR_DRIVER_LOAD (-5)     /* a database driver library could not be loaded */
#define KR_ERR_CANCELLED (-6)       /* cancelled by the caller's callback */
#define KR_ERR_NO_OUTPUT (-7)       /* output not opened */
#define KR_ERR_ENCODER (-12)        /* an encoder could not be opened */
#define KR_ERR_PATH_TOO_LONG (-13)  /* a path of 260 bytes or more */
#define KR_ERR_SAS_CATALOG (-15)    /* a SAS catalog could not be read */
#define KR_ERR_BAD_HANDLE (-99)     /* not a handle of an open environment */

/* Flags of KR_OpenEnvironmentEx. */
#define KR_ENV_LOAD_OPTION_DEFAULTS 1  /* load every option's default into the option table */
#define KR_ENV_APPLY_OPTIONS 2         /* apply the option table to the new environment */
#define KR_ENV_UNLOAD_XML_AT_CLOSE 4   /* release the XML library when files are closed */

/* ---- Callbacks ----------------------------------------------------------------------------- */
/* Message callback: kind (1 user message, 2 writer trace, 4 library diagnostic), the UTF-8 text
 * (valid only during the call), the message's category group and the caller's user data. */
typedef int (*KR_InfoCallback)(int kind, const char *text, int category, int64_t user_data);
/* General callback: asked a yes/no question (kind 1: may this existing output file be replaced?);
 * a zero result means no. */
typedef int (*KR_GeneralCallback)(int kind, const char *text, int number, int64_t user_data);
/* Progress callback: receives the running total of bytes consumed. */
typedef void (*KR_ProgressCallback)(int64_t running_total);

/* Message category groups (third argument of the message callback). */
#define KR_CAT_ERRORS 0xFu
#define KR_CAT_WARNINGS 0xFFFFFF0u
#define KR_CAT_INFO 0x30000000u
#define KR_CAT_DATA 0xC0000000u

/* ---- Environments -------------------------------------------------------------------------- */
KR_API int KR_OpenEnvironment(void);
KR_API int KR_OpenEnvironmentEx(int flags);
KR_API int KR_CloseEnvironment(int handle);
KR_API const char *KR_GetDLLVersion(void);
KR_API void KR_SetWindowHandle(int handle, int64_t window_handle);
KR_API int KR_OLE_Init(int mode);
KR_API int KR_OleNoInit(int handle);

/* ---- Errors -------------------------------------------------------------------------------- */
KR_API const char *KR_GetErrorMsg(int handle);
/* Writes exactly 255 bytes into buffer (which must hold at least 255). */
KR_API int KR_CopyErrorMsg(int handle, char *buffer);

/* ---- Messages and callbacks ---------------------------------------------------------------- */
KR_API int KR_SetInfoCallback(int handle, int enable, const uint32_t *categories, int unused,
                              int64_t user_data, KR_InfoCallback callback);
KR_API int KR_SetCallbackFunc(int handle, int enable, int64_t user_data, KR_GeneralCallback callback);

/* ---- Control ------------------------------------------------------------------------------ */
/* Small requests of the library family's programs; argument is a pointer (text, buffer or callback)
 * where the command takes one. Commands: 1 the OS bitness (1 = 64-bit); 2 machine type of the
 * library file named by argument (0 x86, 1 x64, 201-207 failures); 3 the system character set's
 * name into the buffer (at most 255 bytes and a NUL); 4 send the text argument as a message of
 * category size; 5 release the option table's values; 6/7 set/clear message category bits (size),
 * answering the bits before; 8 index of a database parameter keyword; 9 a fixed test line on
 * standard output; 10 install a KR_ProgressCallback with threshold size; 12 the accepted cases;
 * 13 option slot of code size (its text, at most 255 bytes and a NUL, into the buffer when given);
 * 14 empty the error message; 15 re-read the date names; 16 toggle the encoding pre-pass; 17 abandon
 * the output: the files written so far under temporary names beside the output's are removed and
 * no file takes an output's name (callable from another thread while a transfer runs, such as a
 * thread that waits for signals).
 * -1 for an unknown command, -99 for a bad handle where the command needs one. */
KR_API int KR_Control(int handle, int command, int64_t argument, int size);

/* ---- Format registry ------------------------------------------------------------------------ */
/* One row per format variant. extensions is a ';'-separated list of patterns ('*' any rest, '?' one
 * character); flags: 0x40 read-only row, 0x80 write-only row, 0x4000 files with several datasets,
 * 0x20 database source; the other bits are informative. */
typedef struct KR_FormatRecord {
    const char *extensions;
    const char *short_name;
    const char *description;
    int32_t format_id;
    uint32_t flags;
} KR_FormatRecord;

#define KR_FORMAT_READ_ONLY 0x40u
#define KR_FORMAT_WRITE_ONLY 0x80u
#define KR_FORMAT_DATABASE 0x20u
#define KR_FORMAT_MEMBERS 0x4000u

/* The index of the first row that matches text (mode 1: a short name, "[name]" allowed; mode 2:
 * the extension of a path) and whose flags have no bit of mask. -1 no row matches; -3 rows match
 * but the mask excludes all; -2 mode 2 with the extension xml, which several formats share; -4 a
 * null text or another mode. */
KR_API int KR_FileInfoGetIndex(const char *text, int mode, unsigned int mask);
/* Fills the outs (each may be null) from row index: 0; the number of rows for a negative index;
 * -1 for an index past the last row. */
KR_API int KR_FileInfoGetInfo(int index, const char **description, int *format_id, unsigned int *flags);
/* The row, or null outside the table. */
KR_API const KR_FormatRecord *KR_FileInfoGetPtr(int index);
/* The dataset's file description read with the dictionary, or "". */
KR_API const char *KR_GetFileDescription(int handle);

/* ---- Input ------------------------------------------------------------------------------- */
/* KR_OpenInputFile opens the input at path (UTF-8, fewer than 260 bytes) as the format id names it
 * and, for containers, lists the members with the first one current. 0, or -1 (missing file,
 * module failure), -2 (the file exists but cannot be opened), -12 (input encoder), -13 (path too
 * long); the message is then in KR_GetErrorMsg. Opening again closes the previous input first.
 * KR_GetNCases: the number of cases once a reader knows it, else -1. */
KR_API int KR_OpenInputFile(int handle, int format_id, const char *path);
KR_API int KR_GetNCases(int handle);
/* Members of containers, between KR_OpenInputFile and KR_ReadDict. Member names are copied into
 * a buffer of at least KR_MEMBER_NAME_SIZE bytes. KR_FormatHasMembers answers 1 for the formats
 * that offer a member choice; the Table exports are the same under database names. */
#define KR_MEMBER_NAME_SIZE 129
KR_API int KR_FormatHasMembers(int handle);
KR_API int KR_ReadMembers(int handle);
KR_API int KR_GetMemberName(int handle, int index, char *buffer);
KR_API int KR_SetMember(int handle, const char *name);
KR_API int KR_SetFirstMember(int handle);
KR_API int KR_FormatHasTables(int handle);
KR_API int KR_GetNTables(int handle);
KR_API int KR_GetTableName(int handle, int index, char *buffer);
KR_API int KR_SetTable(int handle, const char *name);
KR_API int KR_SetFirstTable(int handle);
/* KR_ReadDict reads the dictionary of the open input (the current member): the number of
 * variables, or -1 (no input, reader failure), -2 (no member to read) or the reader's own code. */
KR_API int KR_ReadDict(int handle);
/* KR_SavePosn after KR_ReadDict remembers where the records start; KR_RestorePosn brings the
 * input back there (any number of times). 0, or -1 when the input could not be repositioned. */
KR_API int KR_SavePosn(int handle);
KR_API int KR_RestorePosn(int handle);

/* ---- Output, transfer and closing ----------------------------------------------------------- */
/* KR_OpenOutFile opens the output at path (UTF-8, fewer than 260 bytes) in the format id names, for
 * the selected variables. An existing file is replaced only when the general callback (kind 1)
 * agrees or no callback is set. 0, or: -13 path too long; -2 format 21 or more variables than the
 * format allows; -1 no variables, or a module failure; -4 the format needs the case count in
 * advance, or its writer failed to open; -10/-11 the output encoder; -5 database driver; -6 the
 * caller refused to replace the file (it is left untouched); -7 the file could not be opened;
 * -15 the SAS catalog could not be written; -3 a fatal error (an id without a writer among them).
 * The message is then in KR_GetErrorMsg. Call KR_CloseFiles after any result. */
KR_API int KR_OpenOutFile(int handle, int format_id, const char *path);
/* Move records from the input to the output. KR_TransferOneRecord: 0 written; -1 end of data or
 * a read failure; -2 a write failure; -3 files not open. KR_TransferNRecords: the number written
 * (at most n); -2 read failure; -3 files not open or write failure; -4 fatal error.
 * KR_TransferAllRecords: the number written; -1 read failure; -2 write failure; -3 files not open
 * or fatal error. A failed transfer leaves its output incomplete: KR_CloseFiles deletes it. */
KR_API int KR_TransferOneRecord(int handle);
KR_API int KR_TransferNRecords(int handle, uint32_t n);
KR_API int KR_TransferAllRecords(int handle);
/* Threads KR_TransferAllRecords may use for delimited text input and output: 0 (the default) one
 * per processor, 1 none besides the caller's (every record read and written on the caller's
 * thread), n at most n. Output bytes, messages, counts and callbacks are the same whatever the
 * number; callbacks always run on the caller's thread. 0, or -1 for a count below 0. */
KR_API int KR_SetWorkerCount(int handle, int count);
/* The percentage of the input's cases written (refreshed every few records), or -1 when the input
 * does not tell its number of cases. */
KR_API int KR_GetPercentTransferred(int handle);
/* Records written (read-only access: records read); records dropped. */
KR_API int KR_GetCasesMoved(int handle);
KR_API int KR_GetCasesDropped(int handle);
/* Ends the transfer: the writer finishes its file, the reader frees its state, an incomplete output
 * is deleted (result 17585), and the environment is ready for the next input. 0, or the writer's
 * failure code for the formats that report one. */
#define KR_OUTPUT_DELETED 17585
KR_API int KR_CloseFiles(int handle);
/* The whole road in one call: open the input (its first member for containers), read the
 * dictionary, select all variables, open the output, transfer every record and close. The number of
 * records written; the transfer's own negative code when it failed but closing succeeded; -1 for
 * any other failure (the cause is in KR_GetErrorMsg). */
KR_API int KR_TransferData(int handle, int input_format_id, const char *input_path, int output_format_id,
                           const char *output_path);

/* ---- Read-only access ---------------------------------------------------------------------- */
/* After KR_ReadDict and the selection, KR_InitReadOnly(Ex) prepares the record buffer without an
 * output; KR_ReadRecord then reads the next record: 0 with a record, -1 at the end, the reader's
 * other codes, -3 when not ready (no input or dictionary), -2 after a fatal error. The getters read
 * the current record (of a transfer in progress too); variables are named by 0-based index. */
KR_API int KR_InitReadOnlyEx(int handle);
KR_API int KR_InitReadOnly(int handle);
KR_API int KR_ReadRecord(int handle);
/* *value points at the value in the record buffer (a double, or a NUL-terminated string), *type_class
 * receives its class: 0 present, 1 missing, -1 not selected or a bad index. */
KR_API int KR_GetVarData(int handle, int index, void **value, int *type_class);
/* The value as text into buffer (strings: storage width + 1 bytes; dates and times: 128; numbers:
 * the print width, at least the number's digits): its length; "" and 0 when missing or not
 * selected; -1 for a bad index. KR_UseGFormat(handle, 1) writes numbers in general form. */
KR_API int KR_CopyVarDataStr(int handle, int index, char *buffer);
/* The double of a numeric variable: 0, 1 when missing, -1 for a bad index or another type. */
KR_API int KR_CopyVarDataNumb(int handle, int index, double *value);
/* As KR_GetVarData, with the value's label ("" when none); the class is 64 when a label was found. */
KR_API int KR_GetVarDataExt(int handle, int index, void **value, const char **label, int *type_class);
/* The number, or -99.0 for strings and failures; status (4 bytes): 0 state (0 present, 1 missing,
 * 2 bad index or not selected), 1 type class, 2 string length (low 8 bits), 3 zero. */
KR_API double KR_GetVarDataVB(int handle, int index, char *buffer, unsigned char *status);
/* The value's address: 0; -1 not selected; -2 bad index; -99 bad handle. */
KR_API int KR_GetVarAddress(int handle, int index, void **address);
KR_API void KR_UseGFormat(int handle, int flag);
/* Drive and directory of path without the final separator ("" for a bare name); out must hold the
 * path's length + 1 bytes. */
KR_API void KR_SplitPath(const char *path, char *out);

/* ---- Caller-built dictionaries and records -------------------------------------------------- */
/* A dataset built by the caller: KR_InitUserDict(Ex) with the number of variables, KR_AddUserVar
 * for each index 0..n-1, value labels and missing values, KR_OpenOutFile, then per record the
 * setters and KR_WriteRecord, and KR_CloseFiles. KR_InitUserDictEx takes the output format id (-1:
 * given later to KR_OpenOutFile) and the number of output cases, which formats 71 and 76 need in
 * advance: 0; -2 no cases for those formats; -1 a bad count or a fatal error; -99 bad handle. */
KR_API int KR_InitUserDict(int handle, int variable_count);
KR_API int KR_InitUserDictEx(int handle, int variable_count, int output_format_id, int case_count);
/* Type classes 1 numeric, 2 string, 4 date, 8 time, 16 date and time; the name keeps at most 254
 * bytes. 0, or -1 for a bad index or another class. */
KR_API int KR_AddUserVar(int handle, int index, const char *name, int type_class, int width, int decimals);
/* The setters change the current record (only after KR_OpenOutFile, which lays it out); a bad index
 * or a missing record changes nothing. KR_SetVarData reads 8 bytes (16 with complex data) for
 * numbers and a NUL-terminated text for strings. KR_SetVarString: an empty text makes the value
 * missing. KR_SetVarAnyFromStr reads numbers from the text's leading number (0 when none), dates
 * and times with the input date patterns (missing when unreadable); an empty string stays a
 * present empty value. KR_SetVarMissingExt takes missing code 1 (system), 2-27 (.A-.Z) or 29 (._). */
KR_API void KR_SetVarData(int handle, int index, const void *value);
KR_API void KR_SetVarString(int handle, int index, const char *text);
KR_API void KR_SetVarDouble(int handle, int index, const double *value);
KR_API void KR_SetVarAnyFromStr(int handle, int index, const char *text);
KR_API void KR_SetVarMissing(int handle, int index);
KR_API void KR_SetVarMissingExt(int handle, int index, int missing_code);
/* Writes the current record: 0 written, 1 rejected by the row filter, a writer's negative code,
 * -2 not ready (no output open, no variables), -1 after a fatal error (the output is then left
 * incomplete). Afterwards every value is 0 and present again, unless an input is open or the
 * caller kind option is set. */
KR_API int KR_WriteRecord(int handle);
/* Columns of a fixed-format text input (format 19) in place of a layout file: index 0 starts the
 * definition, further indexes add columns, index -1 ends it. Classes 1 numeric, 2 string, 4 date;
 * line and column are 0-based; a negative decimals count gives that many implied decimals. 0; -1
 * another class; -2 a width above max-string-length (255 when that is 0), or a negative width,
 * line or column. */
KR_API int KR_DefineAsciiVar(int handle, int index, const char *name, int type_class, int width, int decimals,
                             int line, int column);

/* ---- Optimisation pre-pass ------------------------------------------------------------------ */
/* Before KR_OpenOutFile, a pass over the data finds the smallest storage types, the widths and the
 * number of cases. Flags: 1 float test (fractions count as float only when a 4-byte float holds
 * them exactly), 2 drop constant numeric variables, 4 measure numeric widths and decimals, 8 also
 * variables whose type the caller set or that were optimised already. Order: KR_OptimizeInit(Ex),
 * KR_OptimizeDo until it has read everything (or, for caller-built records, each record followed by
 * KR_OptimizeRecord), KR_OptimizeClose, then KR_OpenOutFile and the transfer, which reads the same
 * records again. The option recs-to-optimize limits the records examined. KR_OptimizeInit(Ex): 0 or
 * -1. KR_OptimizeDo: the records examined in this call (limit 0: no limit), or -1. */
KR_API int KR_OptimizeInit(int handle, int flags);
KR_API int KR_OptimizeInitIntEx(int handle, int flags);
KR_API int KR_OptimizeInitEx(int handle, int output_format_id, int flags);
KR_API int KR_OptimizeInitExInt(int handle, int output_format_id, int flags);
KR_API int KR_MemOptimizeInit(int handle, int output_format_id, int flags);
KR_API int KR_OptimizeDo(int handle, int limit);
KR_API int KR_OptimizeRecord(int handle);
KR_API void KR_OptimizeClose(int handle);
/* The flags of KR_OptimizeInitEx that the writer of an output format needs before it opens: 0 when
 * its output needs no pre-pass, -1 for an id that names no output format. */
KR_API int KR_OutputOptimizeFlags(int output_format_id);

/* ---- Dictionary ---------------------------------------------------------------------------- */
/* Variables are named by their 0-based position in the dictionary. Texts point into the library
 * and stay valid until the files are closed. Type classes: 1 numeric, 2 string, 4 date, 8 time,
 * 16 date and time; KR_GetVarTypeExt reports 64 for a variable with value labels. */
#define KR_CLASS_NUMERIC 1
#define KR_CLASS_STRING 2
#define KR_CLASS_DATE 4
#define KR_CLASS_TIME 8
#define KR_CLASS_DATETIME 16
#define KR_CLASS_LABELLED 64

/* The name, or "" for an index past the end. */
KR_API const char *KR_GetVarName(int handle, int index);
/* The name as the input file spelled it, or "". */
KR_API const char *KR_GetInputVarName(int handle, int index);
/* Copies the name and its NUL into buffer (256 bytes suffice) and returns its length; 0 and an
 * empty buffer for an index past the end. */
KR_API int KR_CopyVarName(int handle, int index, char *buffer);
/* Copies the variable label and its NUL into buffer (KR_GetVarLabel tells the length needed). */
KR_API int KR_CopyVarLabel(int handle, int index, char *buffer);
KR_API const char *KR_GetVarLabel(int handle, int index);
/* A non-empty label replaces the variable's label; 0, or -1 for an index past the end. */
KR_API int KR_SetVarLabel(int handle, int index, const char *label);
/* 1 when the library made the name up. */
KR_API int KR_VarNameMadeUp(int handle, int index);
/* The type class; -1 for an index past the end. */
KR_API int KR_GetVarType(int handle, int index);
KR_API int KR_GetVarTypeExt(int handle, int index);
KR_API int KR_GetVarPrintWidth(int handle, int index);
/* The number of decimals, 0 when none was given; -1 for an index past the end. */
KR_API int KR_GetVarNDec(int handle, int index);
/* The missing code of the variable's value in the current record (0 not missing, 1 system
 * missing, 2-27 .A-.Z, 29 ._); -1 for an unselected variable, -2 for an index past the end. */
KR_API int KR_GetVarMissing(int handle, int index);
/* *format receives the native display format of SAS, SAS transport, SYSTAT and schema-described
 * inputs, or null when there is none: 0; -1 null format or bad index; -2 another input format. */
KR_API int KR_GetNativeFormat(int handle, int index, const char **format);
/* 1 when the input format carries variable labels and some variable has one. */
KR_API int KR_FileHasVarLabels(int handle);
KR_API int KR_GetWksStartRow(int handle);
KR_API int KR_GetWksStartPage(int handle);
/* Missing-value texts of text files. side 2: the text written for a missing number (at most 31
 * bytes are kept); any other side: a comma-separated list of texts (at most 8 of 11 characters in
 * all) read as missing. The text "extended" (in any case) switches that side to lettered missing
 * values instead. 0, or -1 for a null text. */
KR_API int KR_SetNaString(int handle, int side, const char *text);

/* ---- Variable selection -------------------------------------------------------------------- */
/* Which variables travel. KR_SetVarSelect leaves variables of undefined type alone; 0, or -1 for
 * an index past the end. KR_GetVarSelect: 1 selected, 0 not, -1 past the end. KR_SelectAllVars
 * and KR_SelectAllVarsExt: 0, or -1 when there is no dictionary. */
KR_API int KR_SetVarSelect(int handle, int index, int flag);
KR_API int KR_GetVarSelect(int handle, int index);
KR_API int KR_SelectAllVars(int handle);
KR_API int KR_SelectAllVarsExt(int handle, int flag);
/* selector: a name (without case) or a 1-based position, or a range "a-c" / "2:5" of two
 * such ends. Returns the 0-based index of the last variable set, or -1 when the selector
 * matches nothing or the range's end never comes (every variable from the start on is set). */
KR_API int KR_SetVarSelectName(int handle, const char *selector, int flag);
/* A keep/drop list: names, wildcard patterns (v*, x?), ranges (a-c, a:c), the groups _NUMBERS,
 * _DATES and _TIMES, double quotes around names with blanks, or "@path" naming a file of such
 * tokens ("//" comments). mode 0: the list begins with "keep" or "drop"; 1 drop; other values
 * keep. reset: first select every variable (drop) or none (keep). Returns the number of
 * variables set, negated for a drop list, with the summary in KR_GetErrorMsg; every error
 * returns 0 and leaves its text there instead. Option dk-coninue decides whether an unknown name
 * is a warning (Y) or ends the list with an error (N). */
#define KR_SELECT_FROM_KEYWORD 0
#define KR_SELECT_DROP 1
#define KR_SELECT_KEEP 2
KR_API int KR_DoVarSelect(int handle, const char *list, int mode, int reset);

/* ---- Variable formats and extended attributes ------------------------------------------------ */
/* KR_SetVarInfo codes: 1 the text names the SAS format of a numeric, date or time variable
 * (-14 for a string variable, -17 when the name is not a SAS format of its kind); 2 the format
 * width; 4 its decimals. KR_GetVarInfo codes (SAS 7-9 inputs only, else -16): 8 and 16, the two
 * numbers the reader kept from the column's format. Results: 0; -1 empty slot (or a null out
 * pointer); -2 a handle outside the table; -5 / -8 unknown code; -12 no dictionary; -13 bad
 * variable index. */
#define KR_VARINFO_FORMAT_NAME 1
#define KR_VARINFO_FORMAT_WIDTH 2
#define KR_VARINFO_FORMAT_DECIMALS 4
#define KR_VARINFO_COLUMN_FORMAT1 8
#define KR_VARINFO_COLUMN_FORMAT2 16
KR_API int KR_SetVarInfo(int handle, int index, int code, int value, const char *text);
KR_API int KR_GetVarInfo(int handle, int index, int code, int32_t *value);
/* Extended attributes of a variable or of the dataset, by 0-based position k in reading order.
 * The type word has KR_ATTR_NUMERIC set for a number, whose text value is the number written out.
 * Texts point into the library and stay valid until the files are closed; length may be null.
 * Results: 0; -1 a handle outside the table; -2 empty slot or null first out pointer; -3 no
 * attributes; -5 no name / no text value; -6 k past the end; -7 bad variable index. */
#define KR_ATTR_READER_KIND1 1
#define KR_ATTR_NUMERIC 4
#define KR_ATTR_READER_OTHER 16
KR_API int KR_GetVarExtAttrCount(int handle, int index, int *count);
KR_API int KR_GetDatasetExtAttrCount(int handle, int *count);
KR_API int KR_GetVarExtAttrName(int handle, int index, int k, const char **name, int *length);
KR_API int KR_GetDatasetExtAttrName(int handle, int k, const char **name, int *length);
KR_API int KR_GetVarExtAttrType(int handle, int index, int k, int *type);
KR_API int KR_GetDatasetExtAttrType(int handle, int k, int *type);
KR_API int KR_GetVarExtAttrStrValue(int handle, int index, int k, const char **text, int *length);
KR_API int KR_GetDatasetExtAttrStrValue(int handle, int k, const char **text, int *length);
KR_API int KR_GetVarExtAttrNumValue(int handle, int index, int k, double *value);
KR_API int KR_GetDatasetExtAttrNumValue(int handle, int k, double *value);

/* ---- Value labels --------------------------------------------------------------------------- */
/* The count functions make the variable current; the others work on the current variable. Label
 * indexes are 0-based: ordinary labels first (KR_GetNValueLabels of them), then the labels of
 * missing codes (the missing count of KR_GetNValueLabelsExt). */
KR_API int KR_GetNValueLabels(int handle, int index);
/* The ordinary count, the coded count in *missing_count: -1 bad index, -2 no labels, -3 null
 * missing_count. */
KR_API int KR_GetNValueLabelsExt(int handle, int index, int *missing_count);
KR_API int KR_GetValueLabel(int handle, int label_index, int *value, const char **label);
/* *value_text is the value of a string variable's label, null for other variables. */
KR_API int KR_GetValueLabelStr(int handle, int label_index, const char **value_text, const char **label);
/* 1 numeric (*value the whole-number part), 2 string (the value into value_buffer: 17 bytes
 * suffice, 32769 with the full-width option code 95); the label is copied into label_buffer, at
 * most label_size - 1 bytes and terminated. -1 no such label. */
KR_API int KR_GetValueLabelExt(int handle, int label_index, double *value, char *value_buffer,
                               char *label_buffer, int label_size);
/* Any label, coded ones included: its missing code and the code's text (3 bytes suffice) and the
 * label. -3 no such label, -4 no labels, -5 null code, -6 null text, -7 null label. */
KR_API int KR_GetValueLabelExtMiss(int handle, int label_index, int *code, char *text, const char **label);
/* Gives the variable a fresh array of n labels (0 to 65535) and makes it current. */
KR_API int KR_SetNValueLabels(int handle, int index, int n);
KR_API int KR_SetValueLabel(int handle, int label_index, int value, const char *label);
/* A numeric variable takes value, a string variable value_text (its first 16 bytes, or with
 * option code 95 up to 32768 bytes; trailing blanks are cut). */
KR_API int KR_SetValueLabelExt(int handle, int label_index, double value, const char *value_text,
                               const char *label);
/* Labels the missing code (1-29): -3 another code, -2 a string variable, -1 no such label. */
KR_API int KR_SetMissingValueLabel(int handle, int label_index, int code, const char *label);
KR_API int KR_AreValueLabelsPresent(int handle);

/* ---- Row filter and random numbers -------------------------------------------------------- */
/* Compiles a row filter (an optional leading WHERE, then the condition) against the dictionary.
 * keep 1 installs it for the transfer, keep 0 only checks it. An empty text with keep 1 removes
 * the filter. 0, -1 when the text is refused (KR_GetErrorMsg gives "Error in Expression: ..."),
 * -99 for a bad handle. */
KR_API int KR_ParseWhere(int handle, const char *text, int keep);
/* A pseudo-random integer from 0 to n - 1 (n >= 1) drawn from the sampling generator. */
KR_API int KR_RandInt(int n);

/* ---- Options ------------------------------------------------------------------------------ */
/* One record of the process-wide option table (157 records, indexes 0-156), as
 * KR_OptionGetRecord hands it out; read-only for callers. */
typedef struct KR_OptionRecord {
    const char *name;         /* the option's name */
    const char *default_text; /* the default value text; never changes */
    const char *description;  /* one line, the allowed values in brackets */
    uint32_t flags;           /* KR_OPTF_* bits below */
    int32_t number;           /* current value of the numeric kinds */
    int32_t group;            /* group number of KR_OptionGetInfo */
    const char *values;       /* keyword list, or the current text of a text option */
    char *current_text;       /* the last value text given to the record */
} KR_OptionRecord;

#define KR_OPTF_INITIALISED 0x1u
#define KR_OPTF_KIND_YESNO 0x2u
#define KR_OPTF_KIND_NUMBER 0x4u
#define KR_OPTF_KIND_TEXT 0x8u
#define KR_OPTF_KIND_KEYWORD 0x10u
#define KR_OPTF_KIND_CHAR 0x20u
#define KR_OPTF_HIDDEN 0x40u
#define KR_OPTF_OWNED_VALUES 0x80u
#define KR_OPTF_KIND_KEYWORD_OR_CHAR 0x100u
#define KR_OPTF_KEEP 0x200u
#define KR_OPTF_OUTPUT 0x400u

#define KR_OPTION_COUNT 157
/* Groups of KR_OptionGetInfo; KR_OPTGROUP_ANY lists all, KR_OPTGROUP_RESTART rewinds the cursor. */
#define KR_OPTGROUP_ANY (-1)
#define KR_OPTGROUP_RESTART 64

/* Flags of KR_SetOptionStrStr. */
#define KR_SETOPT_DB_OUTPUT 1 /* a database parameter is for the output side */
#define KR_SETOPT_STORE 2     /* store the value in the process-wide table too */

/* Sets an option by name ("write-ver", "drop-keep" and database parameter keywords such as
 * "server" are accepted too): 0 applied; -1 no such option; -2 value not valid; -3 missing
 * name or value. Text values are cut to 499 bytes unless stored. */
KR_API int KR_SetOptionStrStr(int handle, const char *name, const char *value, int flags);
/* The same by table index (text values cut to 511 bytes, never stored). */
KR_API int KR_SetOptionDefineStr(int handle, int index, const char *value);
/* Enumerates the options that are not hidden, of one group or of all (-1); 0 with the next
 * option, -1 at the end. Group 64 rewinds and answers -1. The cursor is process-wide. */
KR_API int KR_OptionGetInfo(const char **name, const char **description, const char **default_text,
                            int group);
/* The record at an index, or NULL for an index outside 0-156. */
KR_API const KR_OptionRecord *KR_OptionGetRecord(int index);
/* 1 yes (y..., "true"), 0 no (n..., "false"), -1 neither; with a buffer (at least 300 bytes),
 * the message "Invalid option parameter: ..." for -1. */
KR_API int KR_ParseBool(const char *text, char *message);
/* Item n of a comma-separated list into buffer (at least 33 bytes), or a static empty text. */
KR_API const char *KR_ListItem(const char *list, int n, char *buffer);
/* Index of the first list item equal to name ignoring case, or -1. */
KR_API int KR_ListIndex(const char *list, const char *name);
/* Replaces an owned text: unchanged when equal, old text freed when free_old is set. */
KR_API void KR_ReplaceString(char **field, const char *text, int free_old);
/* Applies the table's values to the environment in index order (only output options when
 * output_only is set); 0. */
KR_API int KR_ApplyOptionDefaults(int handle, int format_id, int output_only);
/* Applies the output options and the per-format settings of an output format. */
KR_API void KR_SetOutputOptions(int handle, int format_id, int legacy_flags);

/* Numeric option codes: 0-15 and 64-227 store into the environment's option slots; 16-26 and
 * 229-233 act directly; 27 and 28 set process-wide texts. 0 done, -1 refused, -99 bad handle. */
KR_API int KR_SetOption(int handle, int code, int value, const char *text);

/* ---- Dictionary options and dataset information ---------------------------------------- */
/* Buffers that KR_GetDatasetInfo fills hold at least this many bytes; texts are cut to fit. */
#define KR_INFO_TEXT_SIZE 256
/* Message levels (code 1, value 1, a letter d/e/n/v/w), catalog tolerance (code 1, values 2
 * and 3, text = address of a 32-bit number), imports (4-8), R object name (9), transfer reset
 * (12), file label (15), case count (16), output state bits (17). */
KR_API int KR_SetDictOption(int handle, int code, int value, const char *text);
/* Numbered questions (items 0-6, 100-130, 132, 133); number is in/out, text a caller buffer. */
KR_API int KR_GetDatasetInfo(int handle, int item, int *number, void *text);

/* ---- Text options -------------------------------------------------------------------------- */
KR_API void KR_TxtMaxCols(int handle, int n);
KR_API void KR_TxtReadVnames(int handle, int n);
KR_API void KR_TxtWriteVnames(int handle, int flag);
KR_API void KR_TxtLookMaxLines(int handle, int n);
KR_API void KR_TxtMaxLineWidth(int handle, int n);
KR_API void KR_TxtQuoteChar(int handle, int c);
KR_API void KR_TxtDelimiter(int handle, int c);
KR_API void KR_TxtDateOrder(int handle, int order);
KR_API void KR_TxtDatePunct(int handle, int c);
KR_API void KR_TxtCurrencyMark(int handle, int c);
KR_API void KR_TxtDecimalPoint(int handle, int c);
KR_API void KR_Txt000Punct(int handle, int c);
KR_API void KR_TxtCenturyCutoff(int handle, int year);
KR_API void KR_TxtWriteCentury(int handle, int flag);
KR_API void KR_TxtWriteSchema(int handle, int flag);
KR_API void KR_TxtWritePrecision(int handle, int digits);
KR_API void KR_TxtSetRange(int handle, int first_row, int last_row, int first_column, int last_column);

/* ---- Worksheet settings, worksheet output and cells ----------------------------------------- */
/* Sheet, range and cell texts are copied into caller buffers of at least this many bytes. */
#define KR_WKS_TEXT_SIZE 256
KR_API void KR_SetWksRange(int handle, int first_row, int first_col, int last_row, int last_col);
KR_API void KR_SetWksMinStrWidth(int handle, int width);
KR_API void KR_SetWksUseNullCol(int handle, int flag);
KR_API void KR_SetWksRetNullRows(int handle, int flag);
KR_API void KR_SetWksNameRow(int handle, int mode, int row);
KR_API int KR_GetWksNameStat(int handle);
KR_API void KR_SetWksNoVnames(int handle, int flag);
KR_API void KR_SetWksReadMode(int handle, int mode);
KR_API void KR_SetWksReadFromBottom(int handle, int flag);
KR_API int KR_SetWksPage(int handle, int page);
KR_API int KR_GetWksNPages(int handle);
KR_API int KR_GetWksNRanges(int handle);
KR_API int KR_GetWksPageName(int handle, int page, char *buffer);
KR_API int KR_GetWksRangeName(int handle, int n, char *buffer);
KR_API int KR_GetWksRangeCoord(int handle, int n, char *buffer);
KR_API int KR_SetWksRangeWithName(int handle, const char *text);
KR_API int KR_SetWksRangeWithNumb(int handle, int n);
KR_API int KR_GetWksLabel(int handle, char *buffer, int column);
KR_API int KR_SetDictVarToString(int handle, int index, int width);
KR_API int KR_SetWksColWidth(int handle, int index, int width);
KR_API int KR_SetWksCellNote(int handle, int index, const char *text, int kind);
KR_API void KR_SetWksWriteHeading(int handle);
KR_API int KR_WriteWksText(int handle, const char *text, int column, int row);
KR_API void KR_IncHdrRow(int handle, int n);
KR_API int KR_WriteVnames(int handle);
KR_API int KR_CellGetRowHandle(int handle, int sheet, int row);
KR_API int KR_CellGetNRowsInSheet(int handle, int sheet);
KR_API int KR_CellGetNColsInRow(int handle, int row_handle);
/* widths: 256 bytes. */
KR_API int KR_CellGetColWidths(int handle, unsigned char *widths);
/* Cell kinds: 0 empty, 1 number, 2 text, 4, 8 and 16 date-like numbers. */
KR_API int KR_CellGetData(int handle, int row_handle, int column, const double **value, const char **text,
                          int *kind);
KR_API int KR_CellGetDataStr(int handle, int row_handle, int column, char *buffer);
/* status: 4 bytes (0 failed or empty, 1 kind, 2 text length, 3 zero); -99.0 for text cells and
 * failures. */
KR_API double KR_CellGetDataVB(int handle, int row_handle, int column, char *buffer, unsigned char *status);

/* ---- Output settings ----------------------------------------------------------------------- */
KR_API void KR_CenturyOn(int handle, int flag);
KR_API void KR_SetOldVersion(int handle, int flag);
KR_API void KR_SetOutBtOrd(int handle, int order);
KR_API void KR_SetGauss96(int handle, int flag);
KR_API void KR_SetStataVer4(int handle, int value);
KR_API void KR_SetSasStyle(int handle, int flags);
KR_API void KR_PreserveCase(int handle, int flag);
KR_API void KR_ComplexFileSet(int handle, int flag);
KR_API int KR_ComplexFileGet(int handle);
KR_API int KR_GetTType(int handle, int index);
KR_API int KR_SetTType(int handle, int index, int type);

/* ---- Database sources ---------------------------------------------------------------------- */
/* Parameters 0-12 of a side (odd: input, 2: output): 0 server, 1 user, 2 password, 3 data
 * source, 4 connection string, 5 table, 6 SQL, 7 Access data source, 8 encoding, 9 character
 * mode, 10 SQL to execute, 11 schema. The password and the connection string are write-only:
 * the getters answer for them as for parameters that are not set. */
KR_API int KR_DBSetParm(int handle, int side, int index, const char *text);
KR_API const char *KR_DBGetParm(int handle, int side, int index);
KR_API int KR_DBGetParmVB(int handle, int side, int index, char *buffer, int size);
KR_API int KR_DBReadSources(int handle, int format_id);
KR_API int KR_DBReadSourcesEx(int handle, int format_id, int side);
/* name and description: at least KR_DB_SOURCE_TEXT_SIZE bytes each. */
#define KR_DB_SOURCE_TEXT_SIZE 256
KR_API int KR_DBGetSource(int handle, int n, char *name, char *description);
KR_API int KR_DBGetSourceEx(int handle, int n, char *name, char *description, int side);
KR_API const char *KR_GetQualifiedTname(int handle, const char *name);
/* The folder the database driver libraries (libkrodbc64.so) are loaded from, for the whole
 * process: an absolute path, or null to use the directory that holds this library. 0, or -1 for
 * a relative or too long path. */
KR_API int KR_SetDriverFolder(const char *folder);
KR_API void *KR_AllocMemory(size_t count, size_t size);
KR_API void KR_FreeMemory(void *memory);

/* ---- Encoders ----------------------------------------------------------------------------- */
/* A character-set converter owned by the caller, from from_name to to_name ("CHAR" or "system"
 * name the system's code set); null when it cannot be opened (the error is reported through the
 * message callback). */
KR_API void *KR_OpenEncoder(int handle, const char *from_name, const char *to_name);
KR_API int KR_CloseEncoder(int handle, void *converter);
/* Converts input_length bytes into output (which must hold output_size + 1 bytes; the result is
 * NUL-terminated) under the environment's error policy; returns the bytes written, 0 when the
 * conversion stopped (error_kind then says why: 1 bytes substituted, 2 stopped at an error, 3 the
 * error budget is spent, 5 the output room ran out), -1 for a bad argument. */
KR_API int KR_EncodeData(int handle, void *converter, const char *input, int input_length, char *output,
                         int output_size, int *error_kind);
/* For the database driver libraries: the environment pointer instead of the handle. direction 1 is
 * the input side; index 0 the side's main encoder, other indexes auxiliary slots. */
/* Memory from the environment's general arena (freed with it); null when a fatal error stopped it. */
KR_API void *KR_PoolAlloc(void *environment, uint32_t size, int zero_fill, int32_t tag);
/* A new variable appended after previous (null: the list's start). */
KR_API void *KR_NewVariable(void *environment, void *previous);
KR_API int KR_OpenEncoderEx(void *environment, int direction, uint32_t flags, int index, const char *from_name,
                            const char *to_name);
KR_API int KR_TranscodeEx(void *environment, void *encoder, const char *input, int length, void *output,
                          int allocate, int max_output, int trim, int growth, const char *error_prefix,
                          int variable_number, int record_number, uint32_t *error_counter);
KR_API int KR_CloseEncoderEx(void *environment, int direction, int index);

/* ---- Case mapping ------------------------------------------------------------------------- */
/* Lower- or upper-cases a NUL-terminated UTF-8 text in place, character by character, with the
 * simple case mappings (a character whose other case needs a different number of bytes, such as
 * U+0130, stays; the sharp s has no upper-case form). The mapping stops at the first invalid
 * character and leaves the rest as it is. Both return text. */
KR_API char *KR_Utf8ToLower(char *text);
KR_API char *KR_Utf8ToUpper(char *text);
/* KR_Utf8ToLower when lower is 1, else KR_Utf8ToUpper; returns 0. */
KR_API int KR_Utf8ChangeCase(char *text, int lower);

/* ---- Output names ------------------------------------------------------------------------- */
/* Applies the SAS version-5 name rules (at most 8 bytes, first character A-Z, then "_", digits
 * and A-Z, upper case, unique) to the output names of the selected variables. Returns 0, a
 * converter code (1 or 2 out of memory, 39 a name cut to nothing), or -99 for a bad handle. */
KR_API int KR_CheckSASNames(int handle);
/* For the database driver libraries (environment pointer, not a handle): converts the output
 * names of the selected variables to at most max_chars characters with the character classes
 * first, other and last (ranges written "A-Z"), a case mode (0 the option rule, 1 upper, 2 lower,
 * other values none) and the suffix alphabet (null: "0-9") that keeps them unique. The sum of
 * the new names' byte lengths goes to *total_length (may be null). unused is ignored. Returns 0
 * or a converter code. */
KR_API int KR_ConvertVarNames(void *environment, int max_chars, int case_mode, uint32_t *total_length,
                              const char *first, const char *other, const char *last, const char *alphabet,
                              int unused);

/* ---- Dates -------------------------------------------------------------------------------- */
/* A date value counts days from 1899-12-30 with the time of day as the fraction (the serial
 * numbers of spreadsheets); values from -693593 (0001-01-01) to 2958465 (9999-12-31) have a date.
 * KR_MdyToIdate and KR_IdateToMdy count months from 1 and years from 1900; KR_ToIDate and
 * KR_FromIDate count months from 0 and take the full year. Each answers 0, or -1 for a day that
 * does not exist (KR_ToIDate and KR_MdyToIdate then store 0.0) or a value without a date. */
KR_API int KR_MdyToIdate(int month, int day, int year_since_1900, double *value);
KR_API int KR_IdateToMdy(const double *value, int *month, int *day, int *year_since_1900);
KR_API int KR_ToIDate(int month, int day, int year, int hour, int minute, int second, double *value);
KR_API int KR_FromIDate(const double *value, int *month, int *day, int *year, int *hour, int *minute,
                        int *second);
/* Formats value with a %-pattern (null: "%x", month/day/year) and the environment's names into
 * buffer of size bytes: the text length, or -1 when the value has no date or the text and its
 * terminator do not fit (buffer then holds the empty text); -99 for a bad handle. */
KR_API int KR_FormatIDate(int handle, double value, const char *pattern, char *buffer, int size);
/* Reads text with a %-pattern or a picture ("MDY", "19YMD"; null: month/day/year and an optional
 * time) into *value: 0, or -1 when the text does not match or names no valid date; -999 for a
 * bad handle. */
KR_API int KR_HRF_ToIDate(int handle, const char *pattern, const char *text, double *value);
/* Date settings by kind: 1 input pattern (index 0-3), 2 output pattern (0 dates, 1 times,
 * 2 datetimes), 3 worksheet cell pattern (0 times, 1 dates, 2 datetimes), 4 day name (0-6, Sunday
 * first), 5 day abbreviation, 6 month name (0-11), 7 month abbreviation, 8 AM/PM text (0-1). An
 * empty text removes the entry. KR_SetDateFmtEx also gives the number of characters that picture
 * patterns compare for kinds 6-8 (KR_SetDateFmt gives 0: no picture matching). 0, -1 for a bad
 * kind or index, -99 for a bad handle. */
KR_API int KR_SetDateFmt(int handle, int kind, int index, const char *text);
KR_API int KR_SetDateFmtEx(int handle, int kind, int index, const char *text, int length);
/* 0 when format_name is a SAS format of the kind option_code asks for (117 date, 118 time, any
 * other datetime), else -1 with an error text in message, which holds 300 bytes (or is null). */
KR_API int KR_CheckSasDateFormat(const char *format_name, int option_code, char *message);

/* ---- Line reader --------------------------------------------------------------------------- */
/* Logical UTF-8 lines of a text file opened by the caller (who closes it): a byte-order mark names
 * the encoding, else encoding (null: the text is taken as it is). The stream is opaque. */
KR_API void *KR_LineReaderOpen(int handle, FILE *file, const char *encoding, int flags);
/* 1 with a line (valid until the next call), -1 at the end or after an error (KR_GetErrorMsg). */
KR_API int KR_LineReaderReadLine(void *stream, const char **text, uint32_t *length);
KR_API void KR_LineReaderClose(void *stream);
KR_API void KR_LineReaderRewind(void *stream);
/* Continues on another open file; 0, or the byte-order-mark detection's negative code. */
KR_API int KR_LineReaderAttachFile(void *stream, FILE *file);

#ifdef __cplusplus
}
#endif

#endif /* KORRAPIN_H */
