#include "core/option_table.h"

namespace kr {

// Fields: name, default text, description, flags, number, group, keyword list, current text.
// Every number starts at 0 except auto-optimize's 1; owned texts start null, so applying the
// table before it was ever initialised hands the setters zeros and null texts.
OptionRecord g_option_table[kOptionCount] = {
    {"write-old-ver", "N",
     "Write an older version of the output format [Y|N|version number]",
     kOptKindText | kOptOutput, 0, 0, nullptr, nullptr},  // 0
    {"preserve-case", "Y",
     "Preserve the case of variable names [Y|N]",
     kOptKindBool | kOptHidden | kOptOutput, 0, 0, nullptr, nullptr},  // 1
    {"samp-seed", "auto",
     "Seed for sampling functions [auto|#]",
     kOptKindNumber, 0, 0, nullptr, nullptr},  // 2
    {"read-sas-fmts", "N",
     "Read SAS user formats as value labels [Y|N]",
     kOptKindBool, 0, 2, nullptr, nullptr},  // 3
    {"read-fmt-name", "%ipath%/sas_fmts.sas7bdat",
     "SAS format catalog or dataset to read [a path]",
     kOptKindText, 0, 2, nullptr, nullptr},  // 4
    {"write-sas-fmts", "N",
     "Write value labels as a SAS Proc Format program [Y|N]",
     kOptKindBool | kOptOutput, 0, 2, nullptr, nullptr},  // 5
    {"write-fmt-name", "%opath%/%oname%.sas",
     "Proc Format program to write [a path]",
     kOptKindText | kOptOutput, 0, 2, nullptr, nullptr},  // 6
    {"user-miss", "all",
     "User-missing values to keep [all|first|none]",
     kOptKindKeyword, 0, 0, "all,first,none", nullptr},  // 7
    {"date-fmt-read", "MDY",
     "Date order for reading text files [MDY|DMY|YMD|a pattern]",
     kOptKindText, 0, 1, nullptr, nullptr},  // 8
    {"time-fmt-read", "hms",
     "Time pattern for reading text files [a pattern]",
     kOptKindText, 0, 1, nullptr, nullptr},  // 9
    {"datetime-fmt-read", "MDYhms",
     "Datetime pattern for reading text files [a pattern]",
     kOptKindText, 0, 1, nullptr, nullptr},  // 10
    {"date-scan-fmt", "[%m[/]%d[/][,]%y] [%H:%M[:%S[.%N]][%p][[(]%3c[)]]]",
     "Format for scanning ASCII files for dates & times",
     kOptKindText | kOptHidden, 0, 1, nullptr, nullptr},  // 11
    {"date-fmt-write", "%m/%d/%Y",
     "Date pattern for writing text files [a pattern]",
     kOptKindText | kOptOutput, 0, 1, nullptr, nullptr},  // 12
    {"time-fmt-write", "%0H:%0M:%0S",
     "Time pattern for writing text files [a pattern]",
     kOptKindText | kOptOutput, 0, 1, nullptr, nullptr},  // 13
    {"datetime-fmt-write", "%m/%d/%Y %0H:%0M:%0S",
     "Datetime pattern for writing text files [a pattern]",
     kOptKindText | kOptOutput, 0, 1, nullptr, nullptr},  // 14
    {"delimiter-rd", "autosense",
     "Field delimiter of text input [autosense|comma|tab|space|semicolon|vertbar|a character]",
     kOptKindKeywordOrChar, 0, 3, "autosense,comma,tab,space,semicolon,vertbar", nullptr},  // 15
    {"ascii-rd-vnames", "autosense",
     "Variable names in text input [autosense|first-row|make-up]",
     kOptKindKeyword, 0, 3, "autosense,first-row,make-up", nullptr},  // 16
    {"num-miss-rd", "none",
     "Numeric missing value ASCII [none| extended | a string]",
     kOptKindText, 0, 3, nullptr, nullptr},  // 17
    {"quote-char-rd", "\"",
     "Quote character of text input [a character|none]",
     kOptKindChar, 0, 3, nullptr, nullptr},  // 18
    {"max-fields", "255",
     "Maximum number of fields in text input [a number]",
     kOptKindNumber | kOptHidden, 0, 3, nullptr, nullptr},  // 19
    {"max-width", "65534",
     "Maximum line width of text input [a number]",
     kOptKindNumber | kOptHidden, 0, 3, nullptr, nullptr},  // 20
    {"max-lines", "1000",
     "Lines read to determine the types of text fields [a number]",
     kOptKindNumber, 0, 3, nullptr, nullptr},  // 21
    {"decimal-point", ".",
     "Decimal point of numbers in text files [a character]",
     kOptKindChar, 0, 3, nullptr, nullptr},  // 22
    {"thousands-sep", ",",
     "Thousands separator of numbers in text files [a character|none]",
     kOptKindChar, 0, 3, nullptr, nullptr},  // 23
    {"century-cutoff", "30",
     "Two-digit years below this are in the 2000s [a number]",
     kOptKindNumber, 0, 1, nullptr, nullptr},  // 24
    {"delimiter-wr", "comma",
     "Field delimiter of text output [comma|tab|space|semicolon|vertbar|a character]",
     kOptKindKeywordOrChar | kOptOutput, 0, 3, "comma,tab,space,semicolon,vertbar", nullptr},  // 25
    {"quote-char-wr", "\"",
     "Quote character of text output [a character|none]",
     kOptKindChar | kOptOutput, 0, 3, nullptr, nullptr},  // 26
    {"num-miss-wr", "none",
     "Numeric missing value in text output [none| extended | a string]",
     kOptKindText | kOptOutput, 0, 3, nullptr, nullptr},  // 27
    {"write-field-names", "Y",
     "Write variable names as the first line of text output [Y|N]",
     kOptKindBool | kOptOutput, 0, 3, nullptr, nullptr},  // 28
    {"drop/keep", "clear",
     "Drop/keep list after a transfer [clear|save]",
     kOptKindKeyword, 0, 0, "clear,save", nullptr},  // 29
    {"wks-blank-rows", "Stop",
     "Blank worksheet rows [stop|skip|use]",
     kOptKindKeyword, 0, 4, "stop,skip,use", nullptr},  // 30
    {"numeric-names", "N",
     "Allow variable names that begin with a digit [Y|N]",
     kOptKindBool | kOptOutput, 0, 0, nullptr, nullptr},  // 31
    {"wks-name-row", "first-row",
     "Worksheet row holding the variable names [autosense|first-row|none|a row number]",
     kOptKindText, 0, 4, nullptr, nullptr},  // 32
    {"wks-data-range", "autosense",
     "Worksheet range to read [autosense|a range name|A1:D20]",
     kOptKindText, 0, 0x104, nullptr, nullptr},  // 33
    {"prog-omit-paths", "N",
     "Omit paths in generated programs [Y|N]",
     kOptKindBool | kOptOutput, 0, 0, nullptr, nullptr},  // 34
    {"code-comment", "N",
     "Write comments into generated programs [Y|N]",
     kOptKindBool | kOptHidden | kOptOutput, 0, 0x40, nullptr, nullptr},  // 35
    {"code-omit-header", "N",
     "Omit the header of generated programs [Y|N]",
     kOptKindBool | kOptHidden | kOptOutput, 0, 0, nullptr, nullptr},  // 36
    {"code-header-path", "none",
     "Path to user-written program headers [Y|N]",
     kOptKindText | kOptHidden | kOptOutput, 0, 0, nullptr, nullptr},  // 37
    {"line-end", "native",
     "Line ends of text output [native|win|unix]",
     kOptKindKeyword | kOptOutput, 0, 3, "native,win,unix", nullptr},  // 38
    {"where-statement", "clear",
     "Row filter after a transfer [clear|save]",
     kOptKindKeyword, 0, 0, "clear,save", nullptr},  // 39
    {"db-log-file", "krdb.log",
     "Log file of the database drivers [a path]",
     kOptKindText, 0, 0x45, nullptr, nullptr},  // 40
    {"db-log-level", "none",
     "Log level of the database drivers [none|errors|calls]",
     kOptKindKeyword | kOptHidden, 0, 5, "none,errors,calls", nullptr},  // 41
    {"db-table-append", "N",
     "Append records to an existing database table [Y|N]",
     kOptKindBool | kOptOutput, 0, 5, nullptr, nullptr},  // 42
    {"db-buffer-size", "0",
     "Buffer size of the database drivers [a number]",
     kOptKindNumber | kOptHidden, 0, 5, nullptr, nullptr},  // 43
    {"db-execute-only", "N",
     "Only execute the SQL statement [Y|N]",
     kOptKindBool | kOptHidden | kOptOutput, 0, 5, nullptr, nullptr},  // 44
    {"auto-optimize", "Y",
     "Optimize variable widths automatically [Y|N]",
     kOptKindBool | kOptHidden, 1, 0, nullptr, nullptr},  // 45
    {"sybase-library", "db",
     "Sybase client library [db|ct]",
     kOptKindKeyword | kOptHidden, 0, 5, "db,ct", nullptr},  // 46
    {"combine-delimiters", "off",
     "Combine consecutive delimiters in text input [off|spaces|spaces+tabs]",
     kOptKindKeyword | kOptOutput, 0, 3, "off,spaces,spaces+tabs", nullptr},  // 47
    {"log-level", "e",
     "Messages reported [e|w|v]",
     kOptKindKeyword, 0, 0, "e,w,v", nullptr},  // 48
    {"cat-absence-ok", "Y",
     "Continue when the SAS format catalog is missing [Y|N]",
     kOptKindBool, 0, 2, nullptr, nullptr},  // 49
    {"cat-error-ok", "Y",
     "Continue when the SAS format catalog cannot be read [Y|N]",
     kOptKindBool, 0, 2, nullptr, nullptr},  // 50
    {"max-string-length", "32767",
     "Maximum string length [32767 bytes by default]",
     kOptKindNumber | kOptHidden, 0, 0, nullptr, nullptr},  // 51
    {"preseve-sas-names", "N",
     "Allow all characters in SAS variables names",
     kOptKindBool | kOptHidden, 0, 2, nullptr, nullptr},  // 52
    {"sas-output-code-page", "0",
     "the code of the encoding type for SAS output dataset(default)",
     kOptKindNumber | kOptHidden | kOptOutput, 0, 2, nullptr, nullptr},  // 53
    {"set-native-caller", "N",
     "in case if it is a GUI or kr, the option has to be set( not set by default]",
     kOptKindBool | kOptHidden, 0, 0, nullptr, nullptr},  // 54
    {"map-user-miss", "N",
     "Map user-missing values to system missing [Y|N]",
     kOptKindBool | kOptOutput, 0, 0, nullptr, nullptr},  // 55
    {"sas-outrep", "native",
     "SAS output data representation [native|windows_64|linux_32|...]",
     kOptKindKeyword | kOptOutput, 0, 2, "NATIVE,ALPHA_TRUE64,ALPHA_VMS_32,ALPHA_VMS_64,ALPHA_IA64,HP_UX_32,HP_UX_64,INTEL_ABI,LINUX_32,MIPS_ABI,OS2,RS_6000_AIX_32,RS_6000_AIX_64,SOLARIS_32,SOLARIS_64,WINDOWS_32,WINDOWS_64", nullptr},  // 56
    {"udf-cat-member", "",
     "Catalog member of a CPORT library holding the user formats [a name]",
     kOptKindText, 0, 0x202, nullptr, nullptr},  // 57
    {"udf-dat-member", "",
     "Dataset member of a CPORT library holding the data [a name]",
     kOptKindText, 0, 0x202, nullptr, nullptr},  // 58
    {"factor-as-string", "N",
     "Write R factors as strings [Y|N]",
     kOptKindBool | kOptOutput, 0, 7, nullptr, nullptr},  // 59
    {"dk-coninue", "Y",
     "Continue if drop/keep statement has errors [Y|N]",
     kOptKindBool, 0, 0, nullptr, nullptr},  // 60
    {"jmp-labels", "Y",
     "Write value labels into JMP files [Y|N]",
     kOptKindBool | kOptOutput, 0, 7, nullptr, nullptr},  // 61
    {"jmp-cust-prop", "N",
     "Write custom properties into JMP files [Y|N]",
     kOptKindBool | kOptOutput, 0, 7, nullptr, nullptr},  // 62
    {"preserve-label-sets", "Y",
     "Keep shared value label sets [Y|N]",
     kOptKindBool, 0, 0, nullptr, nullptr},  // 63
    {"concatenate-pages", "N",
     "Read all worksheet pages as one table [Y|N]",
     kOptKindBool, 0, 0x104, nullptr, nullptr},  // 64
    {"wks-NA-string", "none",
     "Missing value text in worksheets [none|a string]",
     kOptKindText, 0, 4, nullptr, nullptr},  // 65
    {"prog-preserve-widths", "N",
     "Keep the input widths in generated programs [Y|N]",
     kOptKindBool | kOptHidden, 0, 0x107, nullptr, nullptr},  // 66
    {"mlab-datetime-as-string", "N",
     "Write Matlab datetimes as strings [Y|N]",
     kOptKindBool | kOptOutput, 0, 7, nullptr, nullptr},  // 67
    {"in-encoding", "system",
     "Encoding of the input [system|an encoding name]",
     kOptKindText, 0, 8, nullptr, nullptr},  // 68
    {"out-encoding", "system",
     "Encoding of the output [system|an encoding name]",
     kOptKindText | kOptOutput, 0, 8, nullptr, nullptr},  // 69
    {"suppress-char-conv", "N",
     "Suppress character conversion [Y|N]",
     kOptKindBool | kOptHidden, 0, 0x108, nullptr, nullptr},  // 70
    {"xml-use-external-schema", "N",
     "Validate XML input against its external schema [Y|N]",
     kOptKindBool | kOptHidden, 0, 10, nullptr, nullptr},  // 71
    {"xml-val-schema-for-errors", "Y",
     "Validate the XML schema for errors [Y|N]",
     kOptKindBool | kOptHidden, 0, 10, nullptr, nullptr},  // 72
    {"xml-val-doc-for-errors", "Y",
     "Validate the XML document for errors [Y|N]",
     kOptKindBool | kOptHidden, 0, 10, nullptr, nullptr},  // 73
    {"xml-ignore-schema-errors", "Y",
     "Ignore errors of the XML schema [Y|N]",
     kOptKindBool | kOptHidden, 0, 10, nullptr, nullptr},  // 74
    {"xml-ignore-doc-errors", "Y",
     "Ignore errors of the XML document [Y|N]",
     kOptKindBool | kOptHidden, 0, 10, nullptr, nullptr},  // 75
    {"xml-show-warnings", "Y",
     "Show XML warnings [Y|N]",
     kOptKindBool | kOptHidden, 0, 10, nullptr, nullptr},  // 76
    {"xml-print-errors", "Y",
     "Report XML errors [Y|N]",
     kOptKindBool | kOptHidden, 0, 10, nullptr, nullptr},  // 77
    {"xml-autosense-doc-type", "Y",
     "Determine the XML document type automatically [Y|N]",
     kOptKindBool | kOptHidden, 0, 10, nullptr, nullptr},  // 78
    {"skip-encode-var-names", "N",
     "Enable encoding variable names [Y|N]",
     kOptKindBool | kOptHidden, 0, 0x108, nullptr, nullptr},  // 79
    {"wks-write-vnames", "Y",
     "Write variable names into worksheet output [Y|N]",
     kOptKindBool | kOptOutput, 0, 4, nullptr, nullptr},  // 80
    {"encoding-errors", "stop",
     "Encoding errors [stop|log|ignore]",
     kOptKindKeyword | kOptHidden, 0, 8, "stop,log,ignore", nullptr},  // 81
    {"encoding-warnings", "stop",
     "Encoding warnings [stop|log|ignore]",
     kOptKindKeyword | kOptHidden, 0, 8, "stop,log,ignore", nullptr},  // 82
    {"odbc-varchar-over-char", "Y",
     "Write strings as VARCHAR rather than CHAR [Y|N]",
     kOptKindBool | kOptOutput, 0, 5, nullptr, nullptr},  // 83
    {"on-encoding-error", "stop",
     "If output cannot be exactly encoded [stop,ignore,translate]",
     kOptKindKeyword | kOptHidden, 0, 0, "stop,ignore,translate", nullptr},  // 84
    {"R-old-NA", "N",
     "Write R missing values in the old form [Y|N]",
     kOptKindBool | kOptOutput, 0, 7, nullptr, nullptr},  // 85
    {"odbc-null-strings", "N",
     "Write empty strings as NULL [Y|N]",
     kOptKindBool | kOptOutput, 0, 5, nullptr, nullptr},  // 86
    {"odbc-use-datetime", "Y",
     "Write dates as DATETIME columns [Y|N]",
     kOptKindBool | kOptOutput, 0, 5, nullptr, nullptr},  // 87
    {"map-miss-with-labs", "N",
     "Map missing values that have value labels [Y|N]",
     kOptKindBool | kOptOutput, 0, 0, nullptr, nullptr},  // 88
    {"stat7-vlab-descrip", "N",
     "Read Statistica value label descriptions [Y|N]",
     kOptKindBool, 0, 7, nullptr, nullptr},  // 89
    {"var-case-ci", "preserve-always",
     "Case of variable names in case-insensitive outputs [lower|preserve-mixed|preserve-always|upper]",
     kOptKindKeyword | kOptOutput, 0, 0, "lower,preserve-mixed,preserve-always,upper", nullptr},  // 90
    {"var-case-cs", "preserve-mixed",
     "Case of variable names in case-sensitive outputs [lower|preserve-mixed|preserve-always|upper]",
     kOptKindKeyword | kOptOutput, 0, 0, "lower,preserve-mixed,preserve-always,upper", nullptr},  // 91
    {"xml-output-type", "kr",
     "Kind of XML output [kr|oracle|sas|mssql|generic]",
     kOptKindKeyword | kOptHidden, 0, 0, "kr,oracle,sas,mssql,generic", nullptr},  // 92
    {"enc-errors", "sub",
     "Characters that cannot be encoded [stop|sub]",
     kOptKindKeyword | kOptOutput, 0, 8, "stop,sub", nullptr},  // 93
    {"enc-sub-char", "_",
     "Substitute for characters that cannot be encoded [a character]",
     kOptKindChar | kOptOutput, 0, 8, nullptr, nullptr},  // 94
    {"enc-error-limit", "100",
     "Maximum encoding errors before stopping [number |-1]",
     kOptKindNumber | kOptOutput, 0, 8, nullptr, nullptr},  // 95
    {"odbc-date-rows-to-read", "10",
     "Rows to read to distinguish between DATE and TIME types [number | -1 (all)]",
     kOptKindNumber | kOptHidden, 0, 5, nullptr, nullptr},  // 96
    {"skip-rows", "0",
     "Rows skipped at the start of text input [a number]",
     kOptKindNumber, 0, 3, nullptr, nullptr},  // 97
    {"ascii-var-labs-2nd-row", "n",
     "Variable labels in the second row of text input [Y|N]",
     kOptKindBool | kOptHidden, 0, 3, nullptr, nullptr},  // 98
    {"rats-start-date", "01/01/2011",
     "Start date of RATS output [a date]",
     kOptKindText | kOptOutput, 0, 6, nullptr, nullptr},  // 99
    {"rats-date-var-name", "none",
     "Name of the date variable KR has to use to determine the start date (case sensitive)",
     kOptKindText | kOptOutput, 0, 6, nullptr, nullptr},  // 100
    {"rats-date-freq", "daily",
     "Date frequency of RATS output [daily|weekly|monthly|quarterly|annual]",
     kOptKindKeyword | kOptOutput, 0, 6, "daily,weekly,monthly,quarterly,annual", nullptr},  // 101
    {"rats-var-date-freq", "autosense",
     "Frequency of the RATS date variable [autosense|daily|weekly|monthly|quarterly|annual]",
     kOptKindKeyword | kOptOutput, 0, 6, "autosense,daily,weekly,monthly,quarterly,annual", nullptr},  // 102
    {"rats-date-var", "first",
     "Date variable of RATS output [first|specified|none]",
     kOptKindKeyword | kOptOutput, 0, 6, "first,specified,none", nullptr},  // 103
    {"ddi-agency", "example.org",
     "Agency identifier of DDI output [a domain name]",
     kOptKindText | kOptOutput, 0, 7, nullptr, nullptr},  // 104
    {"wks-read-var-labs", "n",
     "Read variable labels from the worksheet row below the names [Y|N]",
     kOptKindBool, 0, 0x204, nullptr, nullptr},  // 105
    {"preserve-str-widths", "n",
     "Keep the input widths of string variables [Y|N]",
     kOptKindBool, 0, 0, nullptr, nullptr},  // 106
    {"gretl-row-label-var-name", "none",
     "Row label variable of gretl output [none|a name]",
     kOptKindText | kOptOutput, 0, 0x207, nullptr, nullptr},  // 107
    {"gretl-row-label-var", "first",
     "Row labels of gretl output [first|none|specified]",
     kOptKindKeyword | kOptOutput, 0, 0x207, "first,none,specified", nullptr},  // 108
    {"wks-write-var-labs", "n",
     "Write variable labels into worksheet output [Y|N]",
     kOptKindBool | kOptOutput, 0, 4, nullptr, nullptr},  // 109
    {"stata-strL-threshold", "32",
     "Longer strings will be written as strL's [number]",
     kOptKindNumber | kOptOutput, 0, 7, nullptr, nullptr},  // 110
    {"disable-opt-rec-count", "N",
     "Do not count records while optimizing [Y|N]",
     kOptKindBool | kOptHidden | kOptOutput, 0, 0, nullptr, nullptr},  // 111
    {"preserve-num-widths", "n",
     "Keep the input widths of numeric variables [Y|N]",
     kOptKindBool, 0, 0, nullptr, nullptr},  // 112
    {"ascii-blank-rows", "Use",
     "Blank rows in text input [stop|skip|use]",
     kOptKindKeyword, 0, 3, "stop,skip,use", nullptr},  // 113
    {"read-ext-attr-name", "%ipath%/%iname%.sas7bxat",
     "SAS extended attribute dataset to read [a path]",
     kOptKindText, 0, 2, nullptr, nullptr},  // 114
    {"read-sas-ext-attr", "N",
     "Read SAS extended attributes [Y|N]",
     kOptKindBool, 0, 2, nullptr, nullptr},  // 115
    {"use-input-dec", "N",
     "Keep the decimals of text input [Y|N]",
     kOptKindBool, 0, 3, nullptr, nullptr},  // 116
    {"sas-date-fmt", "MMDDYY",
     "SAS format of date variables [a SAS date format]",
     kOptKindText | kOptOutput, 0, 2, nullptr, nullptr},  // 117
    {"sas-time-fmt", "TIME",
     "SAS format of time variables [a SAS time format]",
     kOptKindText | kOptOutput, 0, 2, nullptr, nullptr},  // 118
    {"sas-datetime-fmt", "DATETIME",
     "SAS format of datetime variables [a SAS datetime format]",
     kOptKindText | kOptOutput, 0, 2, nullptr, nullptr},  // 119
    {"xlx-wr-val-labs", "N",
     "Write value labels into Excel output [Y|N]",
     kOptKindBool, 0, 4, nullptr, nullptr},  // 120
    {"wks-rd-blank-cols", "N",
     "Keep blank worksheet columns as variables [Y|N]",
     kOptKindBool, 0, 4, nullptr, nullptr},  // 121
    {"write-stata-se", "Y",
     "Write Stata SE files [Y|N]",
     kOptKindBool | kOptOutput, 0, 7, nullptr, nullptr},  // 122
    {"schema-var-numbers", "Y",
     "Write variable numbers into schemas [Y|N]",
     kOptKindBool | kOptOutput, 0, 3, nullptr, nullptr},  // 123
    {"quotes-force-strings", "Y",
     "Quoted text fields are strings [Y|N]",
     kOptKindBool | kOptHidden, 0, 3, nullptr, nullptr},  // 124
    {"sheet-name-var", "N",
     "Add a variable holding the sheet name [Y|N]",
     kOptKindBool | kOptHidden, 0, 4, nullptr, nullptr},  // 125
    {"jmp-cust-prop-as-missing-vals", "N",
     "Read JMP custom properties as missing values [Y|N]",
     kOptKindBool | kOptHidden, 0, 7, nullptr, nullptr},  // 126
    {"write-sas-attr", "N",
     "Write SAS extended attributes [Y|N]",
     kOptKindBool, 0, 2, nullptr, nullptr},  // 127
    {"schema-wr-labs", "N",
     "Write variable labels into schemas [Y|N]",
     kOptKindBool, 0, 3, nullptr, nullptr},  // 128
    {"write-sas-cat", "N",
     "Write value labels as a SAS format catalog [Y|N]",
     kOptKindBool | kOptOutput, 0, 2, nullptr, nullptr},  // 129
    {"write-sas-cat-name", "%opath%/%oname%.sas7bcat",
     "SAS format catalog to write [a path]",
     kOptKindText | kOptOutput, 0, 2, nullptr, nullptr},  // 130
    {"write-sas-cat-failure", "N",
     "Continue when the SAS format catalog cannot be written [Y|N]",
     kOptKindBool | kOptOutput, 0, 2, nullptr, nullptr},  // 131
    {"write-sas-cat-vlab-descr", "Y",
     "Write value label descriptions into the SAS catalog [Y|N]",
     kOptKindBool | kOptOutput, 0, 2, nullptr, nullptr},  // 132
    {"Excel-newline-str", "blanks",
     "Replacement of line breaks in Excel cells [blanks|a string]",
     kOptKindText, 0, 4, nullptr, nullptr},  // 133
    {"recs-to-optimize", "all",
     "Records to Optimize [all | none | a number]",
     kOptKindText, 0, 0x200, nullptr, nullptr},  // 134
    {"opt-err", "stop",
     "If not optimizing, and strings are too wide [Stop|Continue]",
     kOptKindKeyword | kOptHidden, 0, 0x200, "Stop,Continue", nullptr},  // 135
    {"string-fact", "1",
     "If not optimizing, multiply input string widths by [a number]",
     kOptKindNumber | kOptHidden, 0, 0, nullptr, nullptr},  // 136
    {"write-ext-attr", "N",
     "Write extended attributes [Y|N]",
     kOptKindBool | kOptOutput, 0, 0x107, nullptr, nullptr},  // 137
    {"write-file-label", "default",
     "Write SAS dataset description [default|none|user defined]",
     kOptKindText | kOptOutput, 0, 0x302, nullptr, nullptr},  // 138
    {"quoted-nl", "process",
     "Line breaks inside quoted text fields [process|warn|stop]",
     kOptKindKeyword, 0, 0x203, "process,warn,stop", nullptr},  // 139
    {"quoted-nl-limit", "none",
     "Line breaks allowed inside one quoted field [none|a number]",
     kOptKindNumber, 0, 0x203, nullptr, nullptr},  // 140
    {"ascii-nl-subst", "space",
     "Replacement of line breaks in text output [space|vertbar|colon|none]",
     kOptKindKeyword, 0, 0x203, "space,vertbar,colon,none", nullptr},  // 141
    {"use-localized-dates", "Y",
     "Use the month and day names of the system locale [Y|N]",
     kOptKindBool, 0, 1, nullptr, nullptr},  // 142
    {"use-sas-fixed-format", "N",
     "Read SAS fixed formats [Y|N]",
     kOptKindBool, 0, 2, nullptr, nullptr},  // 143
    {"parquet-rg-size", "1000",
     "Parquet row group size in megabytes [a number]",
     kOptKindNumber, 0, 7, nullptr, nullptr},  // 144
    {"parquet-rg-rec", "0",
     "Records per Parquet row group [a number]",
     kOptKindNumber, 0, 7, nullptr, nullptr},  // 145
    {"parquet-compression", "snappy",
     "Parquet compression [none|gzip|snappy]",
     kOptKindKeyword, 0, 7, "none,gzip,snappy", nullptr},  // 146
    {"parquet-timestamp", "int64",
     "Parquet Timestamp - Arrow (ms) or Impala(ns) style [int64|int96]",
     kOptKindKeyword | kOptHidden, 0, 7, "int64,int96", nullptr},  // 147
    {"parquet-time", "int64-micros",
     "Convert time variables to 32/64 bit integer with milli/micro second resolution  [int32-mills|int64-micros|int32]",
     kOptKindKeyword | kOptHidden, 0, 7, "int32-mills,int64-micros,int32", nullptr},  // 148
    {"r-vlabs-labelled", "Y",
     "Write R value labels as labelled vectors [Y|N]",
     kOptKindBool | kOptHidden, 0, 7, nullptr, nullptr},  // 149
    {"r-tibble", "Y",
     "Write R data frames as tibbles [Y|N]",
     kOptKindBool | kOptOutput, 0, 7, nullptr, nullptr},  // 150
    {"r-tzone", "GMT",
     "Time zone of R datetimes [GMT-12|...|GMT|...|GMT+12]",
     kOptKindKeyword | kOptOutput, 0, 7, "GMT-12,GMT-11,GMT-10,GMT-9,GMT-8,GMT-7,GMT-6,GMT-5,GMT-4,GMT-3,GMT-2,GMT-1,GMT,GMT+1,GMT+2,GMT+3,GMT+4,GMT+5,GMT+6,GMT+7,GMT+8,GMT+9,GMT+10,GMT+11,GMT+12", nullptr},  // 151
    {"r-string-missing", "blank",
     "Missing strings in R output [blank|NA]",
     kOptKindKeyword | kOptOutput, 0, 7, "blank,NA", nullptr},  // 152
    {"ddic-use-ascii-date-fmt", "N",
     "Use the text date pattern for DDI Codebook data [Y|N]",
     kOptKindBool, 0, 7, nullptr, nullptr},  // 153
    {"parquet-time-type", "Arrow",
     "Parquet time stamp style [Arrow|Spark|Impala]",
     kOptKindKeyword | kOptOutput, 0, 7, "Arrow,Spark,Impala", nullptr},  // 154
    {"r-file-encoding-for-unknown-enc", "Y",
     "Use the R file encoding when the encoding is unknown [Y|N]",
     kOptKindBool, 0, 7, nullptr, nullptr},  // 155
    {"tmp-file-usage", "system",
     "To use system temp directory or a user-defined one (system/path)",
     kOptKindText, 0, 7, nullptr, nullptr},  // 156
};

}  // namespace kr
