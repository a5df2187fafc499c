// The option slots of an environment, by option code.
//
// KR_SetOption stores most settings into one of 180 slots of the environment: code c in 0-15
// uses slot c, code c in 64-227 uses slot c - 48. A slot holds a 32-bit number in its low half,
// or, when option_slot_owned marks it, a pointer to an owned text. Readers of a setting use the
// getters below with the code names; a slot nobody set reads as 0 (or as no text).
//
// Defaults: KR_OpenEnvironment (flags 3) applies the option table, so the slots hold the option
// defaults (for example max-string-length 32767, recs-to-optimize 2147483647). An environment
// opened without flag bit 1 has every slot 0.
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

// Option codes that reach a slot. The name in the comment is the option of the table that
// applies the code, where one does.
enum OptionCode : int32_t {
    kOptWriteSasFormats = 0,         // write-sas-fmts
    kOptWriteFormatName = 1,         // write-fmt-name (text)
    kOptReadSasFormats = 2,          // read-sas-fmts
    kOptReadFormatName = 3,          // read-fmt-name (text)
    kOptUserMissing = 4,             // user-miss: 0 all, 1 first, 2 none
    kOptNumericNames = 5,            // numeric-names
    kOptWksBlankRows = 6,            // wks-blank-rows: 0 stop, 1 skip, 2 use
    kOptCallerKind = 9,              // set by callers: 0 ordinary, 1 and 2 the family's front end
    kOptAccessVersion = 10,          // Access output version 2, 3 or 4 (write-old-ver)
    kOptCombineDelimiters = 11,      // combine-delimiters: 0 off, 1 spaces, 2 spaces+tabs
    kOptExtraPrograms = 13,          // bit mask of program files written beside an output
    kOptProgOmitPaths = 14,          // prog-omit-paths
    kOptProgPreserveWidths = 15,     // prog-preserve-widths
    kOptProgramMode = 64,            // program mode of the program and schema writers
    kOptSkipCount = 65,              // records below this count are read and dropped
    kOptMaxRecords = 66,             // records fetched at most, 0 no limit
    kOptDbExecuteOnly = 68,          // db-execute-only
    kOptCodeComment = 69,            // code-comment
    kOptCodeOmitHeader = 70,         // code-omit-header
    kOptCodeHeaderPath = 71,         // code-header-path (text)
    kOptLineEnd = 72,                // line-end: 0 native, 1 win, 2 unix
    kOptDbLogLevel = 73,             // db-log-level: 0 none, 1 errors, 2 calls
    kOptDbLogFile = 74,              // db-log-file (text)
    kOptDbTableAppend = 75,          // db-table-append
    kOptDbBufferSize = 76,           // db-buffer-size
    kOptOutputVersion = 77,          // SPSS compatible version / Stata output version word
    kOptSybaseLibrary = 80,          // sybase-library: 0 db-library, else ct-library
    kOptMaxStringLength = 83,        // max-string-length, capped at 32768
    kOptPreserveSasNames = 84,       // preseve-sas-names
    kOptSasOutputEncoding = 85,      // SAS encoding id of SAS outputs (set by the output encoder)
    kOptSetNativeCaller = 86,        // set-native-caller
    kOptMapUserMissing = 87,         // map-user-miss
    kOptUdfCatalogMember = 89,       // udf-cat-member (text)
    kOptUdfDataMember = 90,          // udf-dat-member (text)
    kOptFactorAsString = 91,         // factor-as-string
    kOptDropKeepContinue = 92,       // dk-coninue
    kOptJmpLabels = 93,              // jmp-labels
    kOptJmpCustomProperties = 94,    // jmp-cust-prop
    kOptFullWidthLabelValues = 95,   // set by callers: keep whole string value-label values
    kOptPreserveLabelSets = 96,      // preserve-label-sets
    kOptConcatenatePages = 97,       // concatenate-pages
    kOptWksNaString = 98,            // wks-NA-string (text)
    kOptUseSasFixedFormat = 99,      // use-sas-fixed-format
    kOptMatlabDatetimeAsString = 100,  // mlab-datetime-as-string
    kOptSuppressCharConversion = 101,  // suppress-char-conv
    kOptXmlUseExternalSchema = 102,    // xml-use-external-schema
    kOptXmlValidateSchema = 103,       // xml-val-schema-for-errors
    kOptXmlValidateDocument = 104,     // xml-val-doc-for-errors
    kOptXmlIgnoreSchemaErrors = 105,   // xml-ignore-schema-errors
    kOptXmlIgnoreDocumentErrors = 106, // xml-ignore-doc-errors
    kOptXmlShowWarnings = 107,         // xml-show-warnings
    kOptXmlPrintErrors = 108,          // xml-print-errors
    kOptXmlAutosenseDocType = 109,     // xml-autosense-doc-type
    kOptSkipEncodeVarNames = 110,      // skip-encode-var-names
    kOptEncodingErrors = 111,          // encoding-errors: 0 stop, 1 log, 2 ignore
    kOptEncodingWarnings = 112,        // encoding-warnings: 0 stop, 1 log, 2 ignore
    kOptOdbcVarcharOverChar = 113,     // odbc-varchar-over-char
    kOptOnEncodingError = 114,         // on-encoding-error: 0 stop, 1 ignore, 2 translate
    kOptROldNa = 115,                  // R-old-NA
    kOptOdbcNullStrings = 116,         // odbc-null-strings
    kOptOdbcUseDatetime = 117,         // odbc-use-datetime
    kOptMapMissingWithLabels = 118,    // map-miss-with-labs
    kOptStat7VlabDescription = 119,    // stat7-vlab-descrip
    kOptVarCaseInsensitive = 120,      // var-case-ci: 0 lower, 1 preserve-mixed, 2 preserve-always, 3 upper
    kOptVarCaseSensitive = 121,        // var-case-cs: same keywords
    kOptXmlOutputType = 122,           // xml-output-type: 0 kr, 1 oracle, 2 sas, 3 mssql, 4 generic
    kOptEncErrors = 123,               // enc-errors: 0 stop, 1 sub
    kOptEncSubChar = 124,              // enc-sub-char (character code)
    kOptEncErrorLimit = 125,           // enc-error-limit
    kOptOdbcDateRowsToRead = 126,      // odbc-date-rows-to-read
    kOptSkipRows = 127,                // skip-rows
    kOptAsciiVarLabels2ndRow = 128,    // ascii-var-labs-2nd-row
    kOptRatsStartDate = 129,           // rats-start-date (text)
    kOptRatsDateVarName = 130,         // rats-date-var-name (text)
    kOptRatsDateFreq = 131,            // rats-date-freq: 0 daily .. 4 annual
    kOptRatsVarDateFreq = 132,         // rats-var-date-freq: 0 autosense, 1 daily .. 5 annual
    kOptRatsDateVar = 133,             // rats-date-var: 0 first, 1 specified, 2 none
    kOptDdiAgency = 134,               // ddi-agency (text)
    kOptWksReadVarLabels = 135,        // wks-read-var-labs
    kOptPreserveStrWidths = 136,       // preserve-str-widths
    kOptGretlRowLabelVarName = 137,    // gretl-row-label-var-name (text)
    kOptGretlRowLabelVar = 138,        // gretl-row-label-var: 0 first, 1 none, 2 specified
    kOptWksWriteVarLabels = 139,       // wks-write-var-labs
    kOptStataStrLThreshold = 140,      // stata-strL-threshold
    kOptDisableOptRecCount = 141,      // disable-opt-rec-count
    kOptPreserveNumWidths = 142,       // preserve-num-widths
    kOptAsciiBlankRows = 143,          // ascii-blank-rows: 0 stop, 1 skip, 2 use
    kOptReadSasExtAttr = 144,          // read-sas-ext-attr
    kOptReadExtAttrName = 145,         // read-ext-attr-name (text)
    kOptUseInputDecimals = 146,        // use-input-dec
    kOptSasDateFormat = 147,           // sas-date-fmt (text)
    kOptSasTimeFormat = 148,           // sas-time-fmt (text)
    kOptSasDatetimeFormat = 149,       // sas-datetime-fmt (text)
    kOptXlsWriteValueLabels = 150,     // xlx-wr-val-labs
    kOptWksReadBlankColumns = 151,     // wks-rd-blank-cols (also KR_SetWksUseNullCol)
    kOptWriteStataSe = 152,            // write-stata-se
    kOptSchemaVarNumbers = 153,        // schema-var-numbers
    kOptQuotesForceStrings = 154,      // quotes-force-strings
    kOptSheetNameVar = 155,            // sheet-name-var
    kOptJmpCustPropAsMissing = 156,    // jmp-cust-prop-as-missing-vals
    kOptWriteSasAttr = 157,            // write-sas-attr
    kOptSchemaWriteLabels = 158,       // schema-wr-labs
    kOptWriteSasCatalog = 159,         // write-sas-cat
    kOptWriteSasCatalogName = 160,     // write-sas-cat-name (text)
    kOptWriteSasCatalogFailure = 161,  // write-sas-cat-failure
    kOptWriteSasCatalogVlabDescr = 162,  // write-sas-cat-vlab-descr
    kOptExcelNewlineString = 163,      // Excel-newline-str (text)
    kOptRecsToOptimize = 164,          // recs-to-optimize: 2147483647 all, 0 none
    kOptWriteExtAttr = 167,            // write-ext-attr
    kOptWriteFileLabel = 168,          // write-file-label (text)
    kOptQuotedNewline = 169,           // quoted-nl: 0 process, 1 warn, 2 stop
    kOptQuotedNewlineLimit = 170,      // quoted-nl-limit
    kOptAsciiNewlineSubstitute = 171,  // ascii-nl-subst: the character, 0 none
    kOptUseLocalizedDates = 172,       // use-localized-dates
    kOptParquetRowGroupSize = 174,     // parquet-rg-size
    kOptParquetRowGroupRecords = 175,  // parquet-rg-rec
    kOptParquetCompression = 176,      // parquet-compression: 0 none, 1 gzip, 2 snappy
    kOptParquetTimestamp = 177,        // parquet-timestamp: 0 int64, 1 int96
    kOptParquetTime = 178,             // parquet-time: 0 int32-mills, 1 int64-micros, 2 int32
    kOptRValueLabelsLabelled = 179,    // r-vlabs-labelled
    kOptRTibble = 180,                 // r-tibble
    kOptRTimeZone = 181,               // r-tzone: 0 GMT-12 .. 12 GMT .. 24 GMT+12
    kOptRStringMissing = 182,          // r-string-missing: 0 blank, 1 NA
    kOptDdicUseAsciiDateFormat = 183,  // ddic-use-ascii-date-fmt
    kOptParquetTimeType = 184,         // parquet-time-type: 0 Arrow, 1 Spark, 2 Impala
    kOptRFileEncodingForUnknown = 185, // r-file-encoding-for-unknown-enc
    kOptTempFileUsage = 189,           // tmp-file-usage (text)
};

// The largest max-string-length a slot takes.
constexpr int32_t kMaxStringLengthCap = 32768;
// What recs-to-optimize "all" stores.
constexpr int32_t kOptimizeAllRecords = 2147483647;

// The slot of an option code, or -1 for a code that reaches no slot.
constexpr int option_slot_index(int code) {
    if (code >= 0 && code <= 15) return code;
    if (code >= 64 && code <= 227) return code - 48;
    return -1;
}

// The number held by the slot of the code (its low 32 bits); 0 for a code without a slot and
// for a slot that holds a text.
inline int32_t option_number(const Environment *env, int code) {
    int slot = option_slot_index(code);
    if (slot < 0 || env->option_slot_owned[slot]) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(env->option_slots[slot])));
}

// The text held by the slot of the code, or null when it holds a number or nothing.
inline const char *option_text(const Environment *env, int code) {
    int slot = option_slot_index(code);
    if (slot < 0 || !env->option_slot_owned[slot]) return nullptr;
    return reinterpret_cast<const char *>(env->option_slots[slot]);
}

inline bool option_flag(const Environment *env, int code) { return option_number(env, code) != 0; }

// Named readers of the settings the core reads most.
inline int32_t opt_max_string_length(const Environment *env) { return option_number(env, kOptMaxStringLength); }
inline int32_t opt_recs_to_optimize(const Environment *env) { return option_number(env, kOptRecsToOptimize); }
inline bool opt_use_localized_dates(const Environment *env) { return option_flag(env, kOptUseLocalizedDates); }
inline int32_t opt_skip_count(const Environment *env) { return option_number(env, kOptSkipCount); }
inline int32_t opt_max_records(const Environment *env) { return option_number(env, kOptMaxRecords); }
inline int32_t opt_enc_error_limit(const Environment *env) { return option_number(env, kOptEncErrorLimit); }
inline int32_t opt_enc_sub_char(const Environment *env) { return option_number(env, kOptEncSubChar); }
inline int32_t opt_on_encoding_error(const Environment *env) { return option_number(env, kOptOnEncodingError); }
inline int32_t opt_user_missing(const Environment *env) { return option_number(env, kOptUserMissing); }
inline int32_t opt_var_case_cs(const Environment *env) { return option_number(env, kOptVarCaseSensitive); }
inline int32_t opt_var_case_ci(const Environment *env) { return option_number(env, kOptVarCaseInsensitive); }

}  // namespace kr
