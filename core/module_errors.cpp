/*
 * Turns a numeric error from a format module into the text shown to the user. Two constant tables
 * are searched by format id, direction and phase: one gives a common sentence with the code filled
 * in, the other replaces or extends it for particular codes. compose_module_error picks the rows,
 * writes through a bounded Sentence, then appends a line about the file error and the hints. It
 * also records the code in the transfer state and marks an output file as incomplete.
 * report_module_error does the same into the environment's own buffer and publishes it as the
 * current message.
 */
#include "core/module_errors.h"

#include <charconv>
#include <cstring>

#include "platform/file_object.h"

namespace kr {

namespace {

// The address of the support help form named by the support hint.
constexpr char kSupportFormAddress[] = "https://www.korrapin.org/support/help-form";

// The first two values equal the direction argument of compose_module_error, 1 for reading and 2
// for writing. side_matches compares them by a cast, so renumbering them would break the match for
// the rows of both tables.
enum Side : uint8_t { kInput = 1, kOutput = 2, kBoth = 3 };

// Which phases a row covers: 1 is the dictionary (opening, dictionary, output header), 2 the data.
enum PhaseRule : uint8_t { kDictionary, kData, kDictionaryOrData, kNotDictionary, kAnyPhase };

// Whose name the common sentence shows: the file object's (falling back to the path given at
// opening when there is no object), always the path, or the input file's also for output errors.
enum NameSource : uint8_t { kNameObject, kNamePath, kNameInputObject };

// One common sentence, used for the codes of a format, direction and phase that have no special
// row. Formats that share a wording share a row through ids, and unused places in ids stay 0,
// which has_id skips. A row therefore serves up to four formats; a fifth needs a row of its own or
// a larger array here and in has_id.
struct CommonRow {
    int16_t ids[4];
    Side side;
    PhaseRule phase;
    // Written directly before the file name with no separator added, so a space or an opening
    // parenthesis needed there has to be part of this text. It is left out together with the name
    // in the bare form that add_common uses.
    const char *label;
    // Written directly after the file name, and the code follows it at once. Where the label opens
    // a parenthesis, the closing one belongs at the start of this text. The code is followed by a
    // fixed ")." from add_common, so a middle text that ends in an opening parenthesis comes out
    // balanced. Label and middle are best changed together.
    const char *middle;
    NameSource name;
};

// The common sentence: label, file name, middle text, the code and ")."
constexpr CommonRow kCommonRows[] = {
    {{7, 48, 54}, kInput, kDictionary, "Excel file ",
     "\nReading Excel file (dictionary error) was stopped because of the error ", kNameObject},
    {{7, 48, 54}, kInput, kData, "Excel file",
     " \nReading Excel file  (data error) was stopped because of the error (", kNameObject},
    {{12, 88}, kInput, kDictionary, "SAS Transport file ",
     " \nReading SAS Transport file (dictionary error) was stopped because of the error (", kNameObject},
    {{12, 88}, kInput, kData, "SAS Transport file ",
     " \nReading SAS Transport file  file (data error) was stopped because of the error (", kNameObject},
    {{88}, kOutput, kDictionary, "SAS Transport file ",
     " \nWriting SAS Transport file  file (dictionary error) was stopped because of the error (", kNameObject},
    {{88}, kOutput, kData, "SAS Transport file ",
     " \nWriting SAS Transport file  file (data error) was stopped because of the error (", kNameObject},
    {{16}, kInput, kDictionary, "SYSTAT file (",
     ") \nProcessing SYSTAT file dictionary was stopped because of the error (", kNameObject},
    {{16}, kInput, kData, "SYSTAT file (",
     ")\nReading records from the file was stopped because of the error (", kNameObject},
    {{17}, kInput, kDictionary, "S-PLUS object ",
     " \nReading S-PLUS object (dictionary error) was stopped because of the error (", kNameObject},
    {{17}, kInput, kData, "S-PLUS object ",
     " \nReading S-PLUS object (data error) was stopped because of the error (", kNameObject},
    {{17}, kOutput, kDictionary, "S-PLUS object ",
     " \nWriting S-PLUS object (dictionary error) was stopped because of the error (", kNameObject},
    {{17}, kOutput, kData, "S-PLUS object ",
     " \nWriting S-PLUS object (data error) was stopped because of the error (", kNameObject},
    {{22}, kInput, kDictionary, "SPSS dataset (",
     ") \nProcessing SPSS dataset dictionary was stopped because of the error (", kNameObject},
    {{22}, kInput, kData, "SPSS dataset (",
     ")\nReading records from the dataset was stopped because of the error (", kNameObject},
    {{22}, kOutput, kDictionary, "SPSS dataset (",
     ") \nWriting SPSS dataset was stopped because of the error (", kNameObject},
    {{22}, kOutput, kData, "SPSS dataset (",
     ") \nWriting data to SPSS file was stopped because of the error (", kNameObject},
    {{29, 56, 79}, kInput, kDictionary, "MATLAB file (",
     ") \nProcessing MATLAB file dictionary was stopped because of the error (", kNameObject},
    {{29, 56, 79}, kInput, kData, "MATLAB file (",
     ")\nReading records from the MATLAB file was stopped because of the error (", kNameObject},
    {{29, 56, 79}, kOutput, kDictionary, "MATLAB file (",
     ") \nWriting MATLAB file dictionary was stopped because of the error (", kNameObject},
    {{29, 56, 79}, kOutput, kNotDictionary, "MATLAB file (",
     ")\nWriting MATLAB file (data error) was stopped because of the error (", kNameObject},
    {{30}, kInput, kDictionary, "Statistica 5 file ",
     " \nReading Statistica 5  file (dictionary error) was stopped because of the error (", kNameObject},
    {{30}, kInput, kData, "Statistica 5 file ",
     " \nReading Statistica 5  file (data error) was stopped because of the error (", kNameObject},
    {{30}, kOutput, kDictionary, "Statistica 5 file ",
     " \nWriting Statistica 5  file (dictionary error) was stopped because of the error (", kNameObject},
    {{30}, kOutput, kData, "Statistica 5 file ",
     " \nWriting Statistica 5  file (data error) was stopped because of the error (", kNameObject},
    {{33}, kInput, kDictionary, "LIMDEP file (",
     ") \nProcessing LIMDEP file dictionary was stopped because of the error (", kNameObject},
    {{33}, kInput, kData, "LIMDEP file (",
     ")\nReading records from the LIMDEP file was stopped because of the error (", kNameObject},
    {{35, 60}, kInput, kDictionary, "JMP table ",
     " \nReading JMP table (dictionary error) was stopped because of the error (", kNameObject},
    {{35, 60}, kInput, kData, "JMP table ",
     " \nReading JMP table (data error) was stopped because of the error (", kNameObject},
    {{35, 60}, kOutput, kDictionary, "JMP table ",
     " \nWriting JMP table (dictionary error) was stopped because of the error (", kNameObject},
    {{35, 60}, kOutput, kData, "JMP table ",
     " \nWriting JMP table (data error) was stopped because of the error (", kNameObject},
    {{38, 62}, kInput, kDictionary, "SAS dataset (",
     ") \nProcessing sas dataset dictionary was stopped because of the error (", kNameObject},
    {{38, 62}, kInput, kData, "SAS dataset (",
     ")\nReading records from the dataset was stopped because of the error (", kNameObject},
    {{38, 62}, kOutput, kDictionary, "SAS dataset (",
     " \nWriting dataset (dictionary error) was stopped because of the error (", kNameObject},
    {{38, 62}, kOutput, kData, "SAS dataset (",
     " \nWriting dataset (data error) was stopped because of the error (", kNameObject},
    {{39}, kInput, kDictionary, "SPSS syntax file (",
     ") \nProcessing the dictionary of SPSS syntax file  was stopped because of the error (", kNameObject},
    {{39}, kInput, kData, "SPSS syntax file (",
     ")\nReading records from the input SPSS syntax file was stopped because of the error (", kNameObject},
    {{40}, kInput, kDictionary, "SAS program file (",
     ") \nProcessing the dictionary of SAS program file  was stopped because of the error (", kNameObject},
    {{40}, kInput, kData, "SAS program file (",
     ")\nReading records from the input SAS program file was stopped because of the error (", kNameObject},
    {{49}, kInput, kDictionary, "CPORT file (",
     ") \nProcessing CPORT file dictionary was stopped because of the error (", kNameObject},
    {{49}, kInput, kData, "CPORT file (",
     ")\nReading records from the CPORT file was stopped because of the error (", kNameObject},
    {{51, 83, 84, 87}, kInput, kDictionary, " RData file (",
     ") \nProcessing RData file dictionary was stopped because of the error (", kNameObject},
    {{51, 83, 84, 87}, kInput, kData, " RData file (",
     ")\nReading records from the RData file was stopped because of the error (", kNameObject},
    {{51, 83, 84, 87}, kOutput, kDictionary, " RData file (",
     ")\nWriting RData file dictionary was stopped because of the error (", kNameObject},
    {{51, 83, 84, 87}, kOutput, kData, " RData file (",
     ")\nWriting RData file was stopped because of the error (", kNameObject},
    {{52}, kInput, kDictionary, "SAS VAX VMS dataset (",
     ") \nProcessing the dataset dictionary was stopped because of the error (", kNameObject},
    {{52}, kInput, kData, "SAS VAX VMS dataset (",
     ")\nReading records from the input dataset was stopped because of the error (", kNameObject},
    {{57}, kInput, kDictionary, "Triple-S dataset ",
     " \nReading Triple-S  file (dictionary error) was stopped because of the error (", kNameObject},
    {{57}, kInput, kData, "Triple-S dataset ",
     " \nReading Triple-S  file (data error) was stopped because of the error (", kNameObject},
    {{57, 89}, kOutput, kDictionary, "Triple-S dataset ",
     " \nWriting Triple-S  file (dictionary error) was stopped because of the error (", kNameObject},
    {{57, 89}, kOutput, kData, "Triple-S dataset ",
     " \nWriting Triple-S  file (data error) was stopped because of the error (", kNameObject},
    {{59}, kInput, kDictionary, "XML Document",
     "\nReading XML Document (dictionary error) was stopped because of the error ", kNameObject},
    {{59}, kInput, kData, "XML Document",
     " \nReading XML Document (data error) was stopped because of the error (", kNameObject},
    {{59}, kOutput, kDictionary, "XML Document",
     " \nWriting XML Document (dictionary error) was stopped because of the error (", kNameObject},
    {{59}, kOutput, kData, "XML Document",
     " \nWriting XML Document (data error) was stopped because of the error (", kNameObject},
    {{61}, kInput, kDictionary, "STATISTICA v.7+ file (",
     ") \nProcessing STATISTICA v7+ file dictionary was stopped because of the error (", kNamePath},
    {{61}, kInput, kData, "STATISTICA v.7+ file (",
     ")\nReading records from the file was stopped because of the error (", kNamePath},
    {{61}, kOutput, kDictionary, "STATISTICA v.7+ file (",
     " \nWriting file (dictionary error) was stopped because of the error (", kNamePath},
    {{61}, kOutput, kData, "STATISTICA v.7+ file (",
     " \nWriting file (data error) was stopped because of the error (", kNamePath},
    {{63}, kInput, kDictionary, " RATS file (",
     ") \nProcessing RATS file dictionary was stopped because of the error (", kNameObject},
    {{63}, kInput, kData, " RATS file (",
     ")\nReading records from the RATS file was stopped because of the error (", kNameObject},
    {{63}, kOutput, kDictionary, "RATS file (",
     ") \nWriting RATS file dictionary was stopped because of the error (", kNameObject},
    {{63}, kOutput, kNotDictionary, "RATS file (",
     ")\nWrititng RATS file (data error) was stopped because of the error (", kNameObject},
    {{67}, kInput, kDictionary, "GRETL file ",
     " \nReading GRETL  file (dictionary error) was stopped because of the error (", kNameObject},
    {{67}, kInput, kData, "GRETL file ",
     " \nReading GRETL  file (data error) was stopped because of the error (", kNameObject},
    {{67}, kOutput, kDictionary, "GRETL file ",
     " \nWriting GRETL  file (dictionary error) was stopped because of the error (", kNameObject},
    {{67}, kOutput, kData, "GRETL file ",
     " \nWriting GRETL  file (data error) was stopped because of the error (", kNameObject},
    {{70}, kInput, kDictionary, "EViews file ",
     " \nReading EViews file (dictionary error) was stopped because of the error (", kNameObject},
    {{70}, kInput, kData, "EViews file ",
     " \nReading EViews file (data error) was stopped because of the error (", kNameObject},
    {{71}, kOutput, kDictionary, "EViews file ",
     " \nWriting EViews file (dictionary error) was stopped because of the error (", kNameObject},
    {{71}, kOutput, kData, "EViews file ",
     " \nWriting EViews file (data error) was stopped because of the error (", kNameObject},
    {{73}, kInput, kDictionary, "JSON-stat file ",
     " \nReading JSON-stat file (dictionary error) was stopped because of the error (", kNameObject},
    {{73}, kInput, kData, "JSON-stat file ",
     " \nReading JSON-stat file (data error) was stopped because of the error (", kNameObject},
    {{76}, kInput, kDictionary, "DDI Codebook ",
     " \nReading DDI Codebook (dictionary error) was stopped because of the error (", kNameObject},
    {{76}, kInput, kData, "DDI Codebook ",
     " \nReading DDI Codebook (data error) was stopped because of the error (", kNameObject},
    {{76}, kOutput, kDictionary, "DDI Codebook ",
     " \nWriting DDI Codebook (dictionary error) was stopped because of the error (", kNameObject},
    {{76}, kOutput, kData, "DDI Codebook ",
     " \nWriting DDI Codebook (data error) was stopped because of the error (", kNameObject},
    {{80}, kInput, kDictionary, "Feather file (",
     ") \nProcessing the  dictionary was stopped because of the error (", kNameInputObject},
    {{80}, kInput, kData, "Feather file (",
     ")\nReading records from the input file was stopped because of the error (", kNameInputObject},
    {{80}, kOutput, kDictionary, "Feather file (",
     ") \nWriting Feather file (dictionary error) was stopped because of the error (", kNameObject},
    {{80}, kOutput, kData, "Feather file (",
     ") \nWriting Feather file (data error) was stopped because of the error (", kNameObject},
    {{81}, kOutput, kDictionaryOrData, "Minitab v.12+ file (",
     ")\nWriting worksheet (dictionary error) was stopped because of the error (", kNamePath},
    {{85, 86}, kInput, kDictionary, "Minitab Worksheet/Project file v.19+(",
     ") \nReading file dictionary was stopped because of the error (", kNamePath},
    {{85, 86}, kInput, kData, "Minitab Worksheet/Project file v.19+(",
     ")\nReading records from the input file was stopped because of the error (", kNamePath},
    {{85, 86}, kOutput, kDictionaryOrData, "Minitab Worksheet/Project file v.19+(",
     ")\nWriting worksheet (dictionary error) was stopped because of the error (", kNamePath},
    {{90}, kOutput, kDictionary, "Parquet file ",
     " \nWriting Parquet  file (dictionary error) was stopped because of the error (", kNameObject},
    {{90}, kOutput, kData, "Parquet file ",
     " \nWriting Parquet  file (data error) was stopped because of the error (", kNameObject},
};

// Decides where the words of a special row come from. The two common kinds need a matching row in
// kCommonRows as well; without one they write nothing and the message is left empty. Placeholders
// are filled only for kText, because compose_module_error appends the text of a kCommonThen row
// unchanged, percent signs included.
enum TextKind : uint8_t {
    kText,        // the row's own text; %s receives the file's name, %d the code, %e the file's encoding
    kCommon,      // the common sentence, with the row's hint effect
    kCommonThen,  // the common sentence followed by the row's text
};

// no hints: hints are no longer allowed; log hint only: the hint mode becomes 0; both hints: the
// hint mode becomes 1; as asked: nothing changes.
enum HintEffect : uint8_t { kNoHints, kLogHintOnly, kBothHints, kHintsAsAsked };

// Selects the file whose name replaces %s in a kText row. It is independent of the row's side, so
// a row for writing can name the input file. Rows without %s, and rows built on the common
// sentence, are not affected by it.
enum NameSide : uint8_t { kInputName, kOutputName };

// A closed range, both ends included. A single code is written with equal ends, such as {14, 14}.
// The pair {0, 0} means an unused place and matches nothing, not even code 0.
struct CodeRange {
    int32_t low, high;
};

// A sentence, or a change of hints, for particular codes of a format. Rows are tried from the top
// and the first match wins, so a row with a narrow range must stand above a wider one that covers
// the same format, side, phase and code. Some rows hold an empty text with kCommon: they keep the
// common sentence and exist only for their hint effect, as for code 80 of format 38.
struct SpecialRow {
    int16_t ids[4];
    Side side;
    PhaseRule phase;
    // Up to six ranges, any of which is enough. Places left out of the initializer become {0, 0}
    // and are skipped. One row of format 29 fills all six with 72, 73, 74, 515, 516 and 518, while
    // 517 belongs to the row before it, so a seventh code there needs a larger array, and
    // code_matches with it.
    CodeRange codes[6];
    TextKind kind;
    HintEffect hints;
    NameSide name;
    // Must not be null, since it is walked or measured as a terminated string. In a kText row, a
    // percent sign followed by s, d or e is replaced; elsewhere it is printed as it stands.
    const char *text;
};

// Codes with a sentence of their own; they replace the common sentence.
constexpr SpecialRow kSpecialRows[] = {
    {{7, 48, 54}, kInput, kDictionary, {{1, 1}}, kText, kNoHints, kInputName,
     "Worksheet is invalid, the input file cannot be read."},
    {{7, 48, 54}, kInput, kDictionary, {{2, 2}}, kText, kNoHints, kInputName,
     "The input file does not contain any sheets that have data."},
    {{16}, kInput, kDictionary, {{5, 5}}, kText, kNoHints, kInputName,
     "Current version of Korrapin reads only rectangular type of data files."},
    {{16}, kInput, kDictionary, {{56, 56}}, kText, kNoHints, kInputName,
     "Reading compressed SYSTAT files is not supported by the current version of Korrapin."},
    {{16}, kInput, kDictionary, {{57, 63}}, kText, kNoHints, kInputName,
     "Current version of Korrapin reads only SYSYAT files v.8 - v.13"},
    {{16}, kInput, kDictionaryOrData, {{100, 300}}, kCommonThen, kHintsAsAsked, kInputName,
     " A possible reason can be that the input file is physically damaged. We suggest you should open it in SYSTAT and navigate to the last data record, variable to double check that the file is valid and contains at least 1 variable and 1 record."},
    {{17}, kInput, kDictionary, {{50, 50}}, kText, kNoHints, kInputName,
     "Not a valid SPLUS file."},
    {{22}, kInput, kDictionary, {{14, 14}}, kText, kNoHints, kInputName,
     "Sorry, only versions of SPSS through 13 are supported in this version. Please check our website for updates or save the file to an older version in SPSS."},
    {{22}, kInput, kDictionary, {{25, 25}}, kText, kNoHints, kInputName,
     "SPSS dataset (%s) \nSorry, Obsolete SPSS/PC files are not supported."},
    {{22}, kInput, kDictionary, {{26, 26}}, kText, kNoHints, kInputName,
     "SPSS dataset (%s) \nSorry, reading ecnrypted SPSS files is not supported.\nTo be able to read the file in Korrapin you will need to save it (using SPSS) as an unencrypted SPSS dataset first."},
    {{22}, kInput, kDictionary, {{27, 27}}, kText, kNoHints, kInputName,
     "SPSS dataset (%s) \nSorry, reading compressed SPSS files is not supported by the current version of Korrapin.\nTo be able to read the file in Korrapin you will need to save it (using SPSS) as an uncompressed SPSS dataset first."},
    {{22}, kInput, kDictionary, {{28, 28}}, kText, kNoHints, kInputName,
     "SPSS dataset (%s) \nSorry, this version of SPSS files is not supported or you are trying to read an invalid/physically damaged SPSS file."},
    {{29, 56, 79}, kInput, kDictionary, {{30, 30}}, kText, kNoHints, kInputName,
     "Only two dimensional objects are supported, error %d. "},
    {{29, 56, 79}, kInput, kDictionary, {{39, 39}}, kText, kNoHints, kInputName,
     "The input MATLAB file contains objects that can't be transferred (unsupported class), error %d. "},
    {{29, 56, 79}, kInput, kDictionary, {{40, 40}}, kText, kNoHints, kInputName,
     "The input MATLAB file cannot be transferred because contains unsupported data type, error %d"},
    {{29, 56, 79}, kInput, kDictionary, {{45, 45}}, kText, kNoHints, kInputName,
     "The input MATLAB contains more than one object, error %d. Input files with multiple objects can't be transferred."},
    {{29, 56, 79}, kInput, kDictionary, {{54, 54}}, kText, kNoHints, kInputName,
     "The input file contains unsupported attribute, error %d"},
    {{29, 56, 79}, kInput, kDictionary, {{58, 58}, {59, 59}, {68, 68}, {69, 69}}, kText, kNoHints, kInputName,
     "This type of Matlab object can not be transferred, error %d"},
    {{29, 56, 79}, kInput, kDictionary, {{71, 71}, {517, 517}}, kText, kNoHints, kInputName,
     "Current version of Korrapin can only read either numeric matrices or matrices including cells containing character vectors, error %d"},
    {{29, 56, 79}, kInput, kDictionary, {{72, 72}, {73, 73}, {74, 74}, {515, 515}, {516, 516}, {518, 518}}, kText, kNoHints, kInputName,
     "Current version of Korrapin can only read either matrices or datasets. Please check the log for additional details, error %d"},
    {{29, 56, 79}, kInput, kDictionary, {{520, 520}}, kText, kNoHints, kInputName,
     "The object could not be parsed due to unsupported type or it is empty, error %d"},
    {{29, 56, 79}, kInput, kDictionary, {{781, 781}}, kText, kBothHints, kInputName,
     "The input file seems to be written by a newer version of MATLAB but uses either UTF-16 or UTF-32 encoding, error %d"},
    {{29, 56, 79}, kInput, kDictionary, {{1001, 1001}}, kText, kNoHints, kInputName,
     "Current version of Korrapin doesn't supports reading string arrays, error %d"},
    {{29, 56, 79}, kInput, kDictionary, {{1015, 1015}}, kText, kNoHints, kInputName,
     "Current version of Korrapin doesn't supports reading cell arrays that include different data types, error %d"},
    {{29, 56, 79}, kInput, kDictionary, {{1016, 1016}}, kText, kNoHints, kInputName,
     "Current version of Korrapin supports only 2 dimensional arrays, error %d"},
    {{29, 56, 79}, kInput, kDictionary, {{1026, 1026}}, kText, kNoHints, kInputName,
     "Current version of Korrapin does not support tables and datasets using string arrays wider that 1, error %d"},
    {{29, 56, 79}, kInput, kData, {{40, 40}}, kText, kNoHints, kInputName,
     "One of the variables has unsupported type, please check the log for details, error %d"},
    {{29, 56, 79}, kOutput, kAnyPhase, {{800, 812}}, kText, kNoHints, kInputName,
     "Writing MATLAB file (data error) was stopped because either you are using the 32 bit version of KR and ran out of available memory or your computer don't have enough memory to fihish the transfer."},
    {{29, 56, 79}, kOutput, kNotDictionary, {{829, 829}}, kText, kNoHints, kInputName,
     "Currently used Matlab v.7 format does not allow writing datasets larger than 2GB. The incomplete output file will be deleted."},
    {{30}, kInput, kDictionary, {{-5, -5}}, kText, kNoHints, kInputName,
     "The file you are trying to read\n[%s]\nwas not written by Statistica 5, the transfer will be canceled."},
    {{33}, kInput, kAnyPhase, {{-2, -2}}, kText, kNoHints, kInputName,
     "The input LIMDEP file is shorter than it should be and most likely is physically damaged or truncated."},
    {{35, 60}, kInput, kDictionary, {{23, 23}}, kText, kNoHints, kInputName,
     "JMP table %s\nReading JMP table (dictionary error) was stopped because the used file encoding \"%e\" is not supported."},
    {{35, 60}, kInput, kDictionary, {{25, 25}}, kText, kNoHints, kInputName,
     "JMP table %s\nReading JMP table (dictionary error) was stopped because the file has wrong version."},
    {{35, 60}, kInput, kDictionary, {{43, 43}}, kText, kNoHints, kInputName,
     "JMP table %s\nReading JMP table (dictionary error) was stopped because all variables have been ignored due to unsupported specification.\n"},
    {{35, 60}, kInput, kDictionary, {{44, 44}}, kText, kHintsAsAsked, kInputName,
     "JMP table %s\nReading JMP table (data decompression error) failed.\n"},
    {{38, 62}, kInput, kDictionary, {{11, 11}}, kText, kLogHintOnly, kInputName,
     "The SAS dataset %s is password protected and cannot be opened in Korrapin.\nPlease remove the password using SAS and repeat the failed transfer."},
    {{38, 62}, kInput, kDictionary, {{40, 40}}, kText, kLogHintOnly, kInputName,
     "The SAS dataset %s is either longer or shorter than it should be. This most commonly happens when large files are damaged in a file transfer operation.  Please try to read the file with SAS or SAS System Viewer and if you are successful contact us for further support."},
    {{38, 62}, kInput, kDictionary, {{79, 79}}, kText, kLogHintOnly, kInputName,
     "The SAS dataset %s uses the encoding that currently is not supported by Korrapin. Please check the log for further details."},
    {{38, 62}, kInput, kDictionary, {{80, 80}}, kCommon, kBothHints, kInputName,
     ""},
    {{38, 62}, kInput, kData, {{54, 62}}, kText, kLogHintOnly, kInputName,
     " The error %d occurred while reading the compressed (Ross Data Compression) SAS dataset %s. You can use SAS to uncompress the file in question and repeat the transfer. Please contact us for further support."},
    {{38, 62}, kInput, kData, {{63, 68}}, kText, kLogHintOnly, kInputName,
     " The error %d occurred while reading the compressed (Run Length Encoding) SAS dataset %s. You can use SAS to uncompress the file in question and repeat the transfer. Please contact us for further support."},
    {{38, 62}, kOutput, kDictionary, {{94, 94}}, kText, kNoHints, kInputName,
     "The SAS dataset v8 can not contain more than 32767 variables, please use SAS v9 instead."},
    {{39}, kInput, kDictionary, {{224, 224}}, kText, kNoHints, kInputName,
     "Usage of TO in the VARLIST definition in the DATA LIST statement is not supported."},
    {{39}, kInput, kDictionary, {{271, 271}}, kText, kNoHints, kInputName,
     "The data file used by the input SPSS Program file was not found."},
    {{39}, kInput, kDictionary, {{272, 272}}, kText, kNoHints, kInputName,
     "The input SPSS Program file does not contain data available for transfer, please chech the log for additional details."},
    {{39}, kInput, kDictionary, {{274, 274}}, kText, kNoHints, kInputName,
     "Current version of Korrapin supports reading only FIXED format files."},
    {{39}, kInput, kDictionary, {{275, 278}}, kText, kNoHints, kInputName,
     "LRECL value defined in [FILE HANDLE] statement  is incorrect."},
    {{39}, kInput, kDictionary, {{346, 346}, {347, 347}}, kText, kNoHints, kInputName,
     "The input SPSS Program file does not contain a reference to a data file. please chech the log for additional details."},
    {{39}, kInput, kData, {{20201, 20201}}, kText, kNoHints, kInputName,
     "Found the end of file while skipping the records."},
    {{40}, kInput, kDictionary, {{202, 202}}, kText, kNoHints, kInputName,
     "The data file used by the input SAS Program file was not found."},
    {{40}, kInput, kDictionary, {{203, 203}}, kText, kNoHints, kInputName,
     "The input SAS Program file does not contain data available for transfer, please chech the log for additional details."},
    {{40}, kInput, kDictionary, {{206, 206}}, kText, kNoHints, kInputName,
     "Korrapin could not parse your SAS Program File, 0 variables were found."},
    {{40}, kInput, kDictionary, {{224, 224}}, kText, kNoHints, kInputName,
     "Usage of TO in the VARLIST definition in the DATA LIST statement is not supported."},
    {{40}, kInput, kDictionary, {{274, 274}}, kText, kNoHints, kInputName,
     "Current version of Korrapin supports reading only FIXED format files."},
    {{40}, kInput, kDictionary, {{275, 278}}, kText, kNoHints, kInputName,
     "LRECL value defined in [FILE HANDLE] statement  is incorrect."},
    {{40}, kInput, kDictionary, {{301, 318}}, kText, kNoHints, kInputName,
     "IF statement could not be parsed since currently Korrapin supports only one type of IF statement used to define up to 3 missing values."},
    {{40}, kInput, kDictionary, {{346, 346}, {347, 347}}, kText, kNoHints, kInputName,
     "The input SPSS Program file does not contain a reference to a data file. please chech the log for additional details."},
    {{49}, kInput, kAnyPhase, {{15, 15}}, kText, kNoHints, kInputName,
     "The input file does not contain any records. An empty file cannot be transferred."},
    {{49}, kInput, kAnyPhase, {{48, 48}}, kText, kNoHints, kInputName,
     "This version of SAS CPORT file is not supported. The current version of Korrapin supports SAS CPORT files written by SAS v.7-9 only."},
    {{49}, kInput, kAnyPhase, {{79, 79}}, kText, kNoHints, kInputName,
     "The input file is a SAS XPORT Transport file."},
    {{49}, kInput, kAnyPhase, {{80, 80}}, kText, kNoHints, kInputName,
     "File is not a SAS CPORT Transport file."},
    {{51, 83, 84, 87}, kInput, kAnyPhase, {{6, 6}}, kText, kNoHints, kInputName,
     "This version of RData files are not yet supported."},
    {{51, 83, 84, 87}, kInput, kAnyPhase, {{27, 27}}, kText, kNoHints, kInputName,
     "The object to be transferred was not selected."},
    {{51, 83, 84, 87}, kInput, kAnyPhase, {{43, 43}, {46, 46}}, kText, kNoHints, kInputName,
     "Unsupported type of variable was found."},
    {{51, 83, 84, 87}, kInput, kAnyPhase, {{69, 69}}, kText, kNoHints, kInputName,
     "This type of VECTOR is not supported yet."},
    {{51, 83, 84, 87}, kInput, kAnyPhase, {{70, 70}}, kText, kNoHints, kInputName,
     "This version of Korrapin does not support COMPLEX VECTORs."},
    {{51, 83, 84, 87}, kInput, kAnyPhase, {{78, 78}}, kText, kNoHints, kInputName,
     "No transferable variables were found."},
    {{51, 83, 84, 87}, kInput, kAnyPhase, {{83, 83}}, kText, kHintsAsAsked, kInputName,
     "The signature of the input file was not recognized."},
    {{51, 83, 84, 87}, kInput, kAnyPhase, {{84, 84}}, kText, kNoHints, kInputName,
     "The input file is compressed. The current version of Korrapin supports only gzip compression. In order to transfer the file, please decompress it first."},
    {{51, 83, 84, 87}, kInput, kAnyPhase, {{89, 89}}, kText, kNoHints, kInputName,
     "Currently only POSIXct DATETIME type is supported."},
    {{51, 83, 84, 87}, kInput, kAnyPhase, {{90, 90}}, kText, kNoHints, kInputName,
     "This version of Korrapin does not support GENERIC VECTORS/LISTS."},
    {{51, 83, 84, 87}, kInput, kAnyPhase, {{419, 421}}, kText, kHintsAsAsked, kInputName,
     "Korrapin failed to parse value labels ."},
    {{51, 83, 84, 87}, kInput, kDictionary, {{150, 180}}, kText, kNoHints, kInputName,
     " RData file (%s)\nReading RData file dictionary was stopped because there is not enough available memory, the transfer will be canceled, error:%d."},
    {{51, 83, 84, 87}, kOutput, kAnyPhase, {{87, 87}, {151, 173}}, kText, kHintsAsAsked, kOutputName,
     " RData file (%s)\nWriting RData file dictionary was stopped because there is not enough available memory, the transfer will be canceled.%d)."},
    {{51, 83, 84, 87}, kOutput, kAnyPhase, {{95, 95}}, kText, kNoHints, kInputName,
     "At the moment writing Unicode encoded RData files is not supported (1)."},
    {{51, 83, 84, 87}, kOutput, kAnyPhase, {{96, 96}}, kText, kNoHints, kInputName,
     "At the moment writing Unicode encoded RData files is not supported (2)."},
    {{51, 83, 84, 87}, kOutput, kDictionary, {{150, 150}, {174, 180}}, kText, kNoHints, kOutputName,
     " RData file (%s)\nWriting RData file dictionary was stopped because there is not enough available memory, the transfer will be canceled.%d."},
    {{52}, kInput, kDictionary, {{1, 9}}, kText, kBothHints, kInputName,
     "Korrapin could not parse your v.5 SAS VAX VMS dataset, because it uses unknown internal structure."},
    {{52}, kInput, kDictionary, {{10, 10}}, kText, kBothHints, kInputName,
     "Korrapin could not parse your v.5 SAS VAX VMS dataset, the width of numberic variable is less than 8 bytes."},
    {{52}, kInput, kDictionary, {{11, 11}}, kText, kBothHints, kInputName,
     "Korrapin could not parse your v.5 SAS VAX VMS dataset, the width of string variable is more than than 200 bytes."},
    {{52}, kInput, kDictionary, {{12, 12}}, kText, kBothHints, kInputName,
     "Korrapin could not parse your v.5 SAS VAX VMS dataset since it contaisn unssuported variable."},
    {{59}, kInput, kDictionary, {{55, 55}}, kText, kNoHints, kInputName,
     "The scheme is not valid."},
    {{59}, kInput, kDictionary, {{56, 56}}, kText, kNoHints, kInputName,
     "The document is not valid."},
    {{61}, kInput, kDictionary, {{201, 201}}, kText, kNoHints, kInputName,
     "The file you are trying to read\n[%s]\nwas not written by Statistica 7+, the transfer will be canceled."},
    {{63}, kInput, kDictionary, {{10, 10}}, kText, kNoHints, kInputName,
     "The input RATS files does not support time series suitable for transfer."},
    {{63}, kInput, kDictionary, {{14, 14}}, kText, kNoHints, kInputName,
     "Unsupported type of the table structure was found. The current version of Korrapin is aware of LINEAR, PANEL and INTRADAY structures only."},
    {{63}, kInput, kDictionary, {{15, 15}}, kText, kNoHints, kInputName,
     "Unsupported type of the date scheme was found. The current version of Korrapin is aware of UNDATEDCLASS, IRREGULARCLASS, PERYEARCLASS, PERWEEKCLASS, DAILYCLASS and MULTIYEARCLASS scheme only."},
    {{63}, kInput, kDictionary, {{16, 16}}, kText, kNoHints, kInputName,
     "The current version of Korrapin supports only the objects with linear structure (single time direction)."},
    {{63}, kInput, kDictionary, {{50, 50}}, kText, kNoHints, kInputName,
     "The input file is not a valid RATS file."},
    {{63}, kInput, kData, {{48, 48}}, kText, kHintsAsAsked, kInputName,
     "One or more date objects could not be processed."},
    {{63}, kOutput, kDictionary, {{31, 31}}, kText, kNoHints, kInputName,
     "The output RATS files cannot be written because the unsupported frequency was requested."},
    {{63}, kOutput, kDictionary, {{44, 44}}, kText, kNoHints, kInputName,
     "The output RATS files cannot be written because a date frequency was requested without a date variable to start from: name the date variable with rats-date-var, or give rats-date-var=none with rats-start-date."},
    {{63}, kOutput, kDictionary, {{45, 47}}, kText, kNoHints, kInputName,
     "The output RATS files cannot be written because the start date was defined using unsupported format."},
    {{63}, kOutput, kDictionaryOrData, {{36, 39}}, kCommon, kNoHints, kInputName,
     ""},
    {{67}, kInput, kDictionary, {{302, 302}}, kText, kNoHints, kInputName,
     "GRETL file  %s could not be opened because \nit names a dataset type that is not one of gretl's.\n"},
    {{70}, kInput, kDictionary, {{311, 311}}, kText, kNoHints, kInputName,
     "EViews file  %s could not be transferred because it contains only unsupported objects. The current version of Korrapin can read only numeric and characters series.\n"},
    {{70}, kInput, kDictionary, {{313, 313}}, kText, kNoHints, kInputName,
     "EViews file  %s could not be opened because Korrapin didn't recognized its signature. At the moment only EViews v.6-8 files are supported.\n"},
    {{70}, kInput, kDictionary, {{330, 330}}, kText, kNoHints, kInputName,
     "EViews file  %s could not be opened because Korrapin does not support reading dated irregular workfiles.\n"},
    {{70}, kInput, kDictionary, {{332, 332}}, kText, kNoHints, kInputName,
     "EViews file  %s could not be read because it uses unsupported date frequency.\n"},
    {{71}, kOutput, kDictionary, {{720, 720}}, kText, kNoHints, kOutputName,
     "EViews file  %s could not be written because the input file contains 0 records.\n"},
    {{73}, kInput, kDictionary, {{201, 201}}, kText, kNoHints, kInputName,
     "JSON-stat file  %s could not be transferred because it can not be open.\n"},
    {{73}, kInput, kDictionary, {{302, 302}}, kText, kNoHints, kInputName,
     "JSON-stat file  %s could not be transferred because the current version of Korrapin only supports reading datasets\n"},
    {{73}, kInput, kDictionary, {{305, 305}}, kText, kNoHints, kInputName,
     "JSON-stat file  %s could not be transferred because the current version of Korrapin only supports \"value\" property defined as array, while in this particular case it is defined as object.\n"},
    {{73}, kInput, kDictionary, {{306, 306}}, kText, kNoHints, kInputName,
     "JSON-stat file  %s could not be transferred because \"value\" property is not present in the input dataset.\n"},
    {{73}, kInput, kDictionary, {{307, 307}}, kText, kNoHints, kInputName,
     "JSON-stat file  %s could not be transferred because the current version of Korrapin only supports reading JSON-STAT v.1 datasets\n"},
    {{73}, kInput, kDictionary, {{418, 418}}, kText, kNoHints, kInputName,
     "JSON-stat file  %s could not be transferred because the current version of Korrapin only supports \"metric\" array that contain 1 member\n"},
    {{76}, kInput, kDictionary, {{5, 5}}, kText, kNoHints, kInputName,
     "Not a valid DDI Codebook file."},
    {{80}, kInput, kDictionary, {{280, 280}, {281, 281}}, kText, kNoHints, kInputName,
     "At present time KR does not read Feather files longer than 2 GB (error %d)."},
    {{80}, kInput, kDictionary, {{301, 301}}, kText, kNoHints, kInputName,
     "The signature of the input file was not recognzied. The current version of Korrapin can read only Feather files v.1, written by Feather R package or a compatible one, the transfer has been cancelled."},
    {{80}, kInput, kDictionary, {{326, 326}}, kText, kNoHints, kInputName,
     "The current version of Korrapin can read only Feather files v.1, written by Feather R package or a compatible one, the transfer has been cancelled."},
    {{80}, kInput, kDictionary, {{329, 329}}, kText, kNoHints, kInputName,
     "Reading Feather v.2 file written by Arrow R package or a compatible one is not supported. The current version of Korrapin can read only Feather files v.1, written by Feather R package or a compatible one, the transfer has been cancelled."},
    {{80}, kOutput, kDictionary, {{317, 317}}, kText, kNoHints, kOutputName,
     "Writing Feather files requires optimization of input data. Please enable / perform input data optimiation first."},
    {{81}, kOutput, kDictionary, {{240, 240}}, kText, kNoHints, kInputName,
     "Sorry writing Minitab Worksheets Version 12 and newer is not supported by the current version of Korrapin"},
    {{85, 86}, kInput, kDictionary, {{-381, -381}}, kText, kNoHints, kInputName,
     "Reading of Minitab Worksheet has been stopped since the file is empty."},
    {{85, 86}, kInput, kDictionary, {{-382, -382}, {-495, -495}}, kText, kNoHints, kInputName,
     "Reading of Minitab Worksheet has been stopped since it does not contain any variables available for transfer."},
    {{85, 86}, kInput, kDictionary, {{-496, -496}}, kText, kNoHints, kInputName,
     "Reading of Minitab Worksheet/Project file has been stopped since it does not contain any worksheets available for transfer."},
    {{85, 86}, kInput, kDictionary, {{-700, -695}}, kText, kNoHints, kInputName,
     "Reading of Minitab Worksheet/Project file has been stopped was one or more general properties were not found."},
    {{85, 86}, kInput, kData, {{-381, -381}}, kText, kNoHints, kInputName,
     "Reading of Minitab Worksheet has been stopped since the file is empty."},
    {{85, 86}, kOutput, kData, {{-398, -398}}, kText, kNoHints, kInputName,
     "All records after 10000000 will be excluded from the transfer because Minitab supports only worksheets with up to 10000000 records."},
    {{90}, kOutput, kDictionary, {{312, 315}}, kText, kNoHints, kOutputName,
     "Parquet file  %s could not be written because the size of the row group is too small and has to be increased.\n"},
    {{90}, kOutput, kDictionary, {{316, 316}}, kText, kNoHints, kOutputName,
     "Parquet file  %s could not be written because the user defined number of records in one row group is too big and has to be decreased.\n"},
};

// Formats without an input file object show only the middle text, the code and ")." for these.
constexpr int16_t kBareFormIds[] = {39, 40, 52};

// The array is taken by reference with its length in the type, so the loop covers the four places
// and a change of the length in a row type stops the compilation here instead of reading too
// little or too much.
bool has_id(const int16_t (&ids)[4], int32_t id) {
    // Zero is the filler in rows with fewer than four formats. Without the first test, a format id
    // of 0 would match the filler of such rows and receive the sentence of an unrelated format.
    // With {7, 48, 54, 0}, id 48 matches at the second place and id 0 does not match.
    for (int16_t v : ids)
        if (v != 0 && v == id) return true;
    return false;
}

// Expects direction as 1 or 2. A kBoth row accepts whatever direction is passed, while a one-sided
// row needs the exact number. compose_module_error treats a direction other than 1 as writing when
// it picks the format id, but that leniency does not extend to the one-sided rows.
bool side_matches(Side side, uint32_t direction) {
    return side == kBoth || static_cast<uint32_t>(side) == direction;
}

// Decides whether a row covers the phase in which the error arose. Phases are not limited to 1 and
// 2: any other number, such as 3, still satisfies kNotDictionary and kAnyPhase, whereas kData and
// kDictionaryOrData reject it. Choosing kData instead of kNotDictionary for a row therefore
// decides whether errors raised after the data phase get a sentence.
bool phase_matches(PhaseRule rule, uint32_t phase) {
    switch (rule) {
        case kDictionary: return phase == 1;
        case kData: return phase == 2;
        case kDictionaryOrData: return phase == 1 || phase == 2;
        // Used by the common rows for writing formats 29 and 63. An error there in phase 2 or in a
        // later phase gets the same data sentence, where a kData row would give none for phase 3.
        case kNotDictionary: return phase != 1;
        case kAnyPhase: return true;
    }
    // Reached only by a value outside the enumeration. The switch has no default, which lets a
    // compiler warn when a new rule is added without a case.
    return false;
}

// Tests the ranges in turn, both ends included. For the row {312, 315} the codes 312 to 315 match,
// and 316 falls through to the row that follows it. Negative codes work the same way provided the
// smaller number comes first: {-700, -695} accepts -698, while the ends reversed would accept
// nothing.
bool code_matches(const CodeRange (&codes)[6], int32_t code) {
    for (const CodeRange &r : codes)
        if ((r.low != 0 || r.high != 0) && code >= r.low && code <= r.high) return true;
    return false;
}

// Returns the first row that fits, or null when the table has no sentence for the combination.
// Format 12 has rows for reading but none for writing, for instance, so an error while writing it
// gives null. The result points into a constant table, so it stays valid and must not be freed.
// The error code plays no part here, because it is only printed into the sentence.
const CommonRow *find_common(int32_t id, uint32_t direction, uint32_t phase) {
    for (const CommonRow &row : kCommonRows)
        if (has_id(row.ids, id) && side_matches(row.side, direction) && phase_matches(row.phase, phase)) return &row;
    return nullptr;
}

// Works like find_common with the code as a fourth condition. Format 38, reading, phase 2, code 60
// finds the row for 54 to 62. Code 70 in the same place finds nothing, and the caller then uses
// the common sentence. A kAnyPhase row can also match in a phase for which find_common gives null,
// so a kText row does not need a common one.
const SpecialRow *find_special(int32_t id, uint32_t direction, uint32_t phase, int32_t code) {
    for (const SpecialRow &row : kSpecialRows)
        if (has_id(row.ids, id) && side_matches(row.side, direction) && phase_matches(row.phase, phase) &&
            code_matches(row.codes, code))
            return &row;
    return nullptr;
}

// Appends to a caller's buffer, never past its end, always terminated.
struct Sentence {
    // Borrowed from the caller and never freed here. Making a Sentence writes nothing, so the
    // buffer must be terminated by its owner or by the first add.
    char *buffer;
    size_t size;
    // Bytes written so far, without the terminator. While size is above 0 it stays at or below
    // size - 1, which is what keeps the subtraction in add from wrapping. Code that sets it
    // directly, as compose_module_error does to append to old text, must respect the same limit.
    size_t length = 0;

    // The one place that writes text into the buffer; the other adders come through here, so the
    // limit has to be kept only once. Text that does not fit is cut without a signal to the
    // caller, and later adds then copy zero bytes. The source must not overlap the free part of
    // the buffer, because memcpy is used.
    void add(const char *text, size_t n) {
        // With a size of 0 there is no room even for the terminator, and size - 1 below would wrap
        // to a huge number.
        if (size == 0) return;
        // One byte is set aside for the terminator. With size 10 and length 7 there is room for 2,
        // so "abcd" is cut to "ab", length becomes 9 and the terminator goes into the last byte,
        // index 9.
        size_t room = size - 1 - length;
        if (n > room) n = room;
        std::memcpy(buffer + length, text, n);
        length += n;
        buffer[length] = '\0';
    }
    // The text must not be null, since strlen reads it. This holds for file names and paths too,
    // which arrive here without a test of their own.
    void add(const char *text) { add(text, std::strlen(text)); }
    void add_number(int32_t value) {
        // The longest value, -2147483648, takes 11 characters, so 16 are enough and the error
        // result of to_chars needs no check. to_chars adds no terminator, so the length is passed
        // on from the end pointer. It also ignores the locale, which keeps digit grouping out of
        // the codes.
        char digits[16];
        auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        add(digits, static_cast<size_t>(end - digits));
    }
    // The row's text with its three placeholders filled; the name and the encoding are inserted as
    // they are, never read as placeholders themselves.
    void add_template(const char *text, const char *name, int32_t code, const char *encoding) {
        // Walks the row's text once, copying ordinary characters one at a time. With code 30,
        // "error %d." becomes "error 30.". A placeholder may occur several times and in any order,
        // as in the rows that give the code before the name, which a printf call with fixed
        // arguments could not serve.
        for (const char *p = text; *p != '\0'; ++p) {
            // Reading p[1] is within bounds even at the last character, where it is the
            // terminator. A percent sign at the end, or before any other letter, fails the test
            // and is copied as text. Here %e means the encoding name, not a floating conversion.
            if (p[0] == '%' && (p[1] == 's' || p[1] == 'd' || p[1] == 'e')) {
                if (p[1] == 's') add(name);
                else if (p[1] == 'd') add_number(code);
                else add(encoding);
                // Steps over the letter of the placeholder; the loop's own increment then passes
                // on to the following character. Without it the letter would be printed after the
                // inserted value.
                ++p;
            } else {
                add(p, 1);
            }
        }
    }
};

// Prefers the name held by the open file object and falls back to the path when the file was never
// opened or its object is gone. The result is a borrowed pointer that must be used while the
// transfer state still holds it. When there is no object, the path has to be a valid string,
// because the result goes to Sentence::add.
const char *object_name(const FileObject *f, const char *path) { return f != nullptr ? f->name : path; }

// Applies the name rule of a common row. Special rows do not use it: they choose their file
// through NameSide. For reading, kNameObject and kNameInputObject lead to the same name; the two
// differ only for writing, where the second still names the input file.
const char *common_name(const Environment *env, const CommonRow &row, uint32_t direction) {
    const TransferState &t = env->transfer;
    // Tested first so that these rows show the path even while a file object exists and carries a
    // name of its own.
    if (row.name == kNamePath) return direction == 1 ? t.input_path : t.output_path;
    if (row.name == kNameInputObject || direction == 1) return object_name(t.input_file, t.input_path);
    return object_name(t.output_file, t.output_path);
}

// Writes label, name, middle text and code in that order through the bounded Sentence. It appends
// and does not clear, so the caller empties the buffer beforehand. In a buffer too small for the
// whole sentence the end is lost first, which means the code goes missing before the file name
// does.
void add_common(Sentence &s, const Environment *env, const CommonRow &row, uint32_t direction, int32_t id,
                int32_t code) {
    bool bare = false;
    // The bare form applies only to reading without an input file object, and only for the listed
    // formats. Other formats in that state keep the full form, with the path standing in for the
    // object's name. Writing never takes the bare form, whatever the state of the output file.
    if (direction == 1 && env->transfer.input_file == nullptr)
        for (int16_t v : kBareFormIds) bare = bare || v == id;
    if (!bare) {
        s.add(row.label);
        s.add(common_name(env, row, direction));
    }
    s.add(row.middle);
    s.add_number(code);
    s.add(").");
}

// The line that the file object's error word adds; only these exact words add one.
const char *additional_info(uint32_t error_bits) {
    // Compares the whole error word, not single bits. A word that combines two of these
    // conditions, or carries an extra flag, matches no case and adds no line. Each text begins
    // with a line break because it is appended to a sentence that is already complete.
    switch (error_bits) {
        case kFileErrorRead:
        case kFileErrorGetc:
            return "\nAdditional info: A read error may be caused by a truncated file or by a network problem.";
        case kFileErrorPutc:
        case kFileErrorWrite:
            return "\nAdditional info: A write error may be caused by a full disk or a network problem.";
        case kFileErrorSeek:
            return "\nAdditional info: A seek error may be caused by a truncated file or by a network problem.";
        case kFileErrorOpen:
            return "\nAdditional info: An error opening a file may be because it (or its directory) does not exist or "
                   "cannot be accessed to to a network or permission problem.";
        // Null tells the caller to append nothing. This covers a file without an error as well as
        // words that are not exactly one of the cases above, so a failure that did not come from
        // file access gets no remark about disks or networks.
        default:
            return nullptr;
    }
}

}  // namespace

// Builds the message in a fixed order: a special row if one matches the code, otherwise the common
// sentence, otherwise the text already in the buffer; then the file error line; then the hints.
// The buffer belongs to the caller and is left terminated. hint_mode 1 asks for the support hint,
// and a special row can override it. Besides writing text, the function records the code and marks
// the output file, so calling it a second time is not without effect.
void compose_module_error(Environment *env, uint32_t direction, int32_t code, uint32_t phase, char *destination,
                          int32_t hint_mode, size_t destination_size) {
    TransferState &t = env->transfer;
    const int32_t id = direction == 1 ? t.input_format_id : t.output_format_id;
    // Recorded before the buffer is checked, so a call without a destination still leaves the code
    // for later readers.
    t.last_module_error = code;
    // Returning here also skips the marking of the output file further down. The size test
    // protects the direct writes to destination[0] and the later destination_size - 1, neither of
    // which goes through Sentence.
    if (destination == nullptr || destination_size == 0) return;

    // Governs both hints at the end. It is separate from hint_mode, which affects the support hint
    // only; setting hint_mode to 0 still lets the log hint through.
    bool hints_allowed = true;
    Sentence s{destination, destination_size};

    // Looked up before the special row because two kinds of special row build on it. Null is an
    // ordinary result and is tested wherever the row is used.
    const CommonRow *common = find_common(id, direction, phase);
    // A special row takes priority over the common sentence. Format 63, writing, phase 2, code 37
    // finds a kCommon row: the text is the same as without it, but the hints are switched off.
    // Code 50 in the same place finds no special row and keeps the hints that were asked for.
    if (const SpecialRow *special = find_special(id, direction, phase, code)) {
        // Clears old text before anything is added. It matters when a kCommon or kCommonThen row
        // meets no common row: nothing is written then, and without this line the previous message
        // would remain and look like the answer to this error.
        destination[0] = '\0';
        if (special->kind == kText) {
            // Chosen by the row and not by the direction of the error. It is worked out even for
            // texts without %s, where add_template does not read it.
            const char *name = special->name == kInputName ? object_name(t.input_file, t.input_path)
                                                            : object_name(t.output_file, t.output_path);
            // The encoding may be unknown at the time of the error. An empty string lets %e vanish
            // from the text, where a null pointer would reach strlen.
            const char *encoding = t.file_input_encoding != nullptr ? t.file_input_encoding : "";
            s.add_template(special->text, name, code, encoding);
        } else if (common != nullptr) {
            add_common(s, env, *common, direction, id, code);
            // The row's text follows directly after the common sentence, so it brings its own
            // leading space. Code 150 of format 16 while reading gives the usual sentence ending
            // in "(150)." and then the advice about a damaged file.
            if (special->kind == kCommonThen) s.add(special->text);
        }
        switch (special->hints) {
            // Used where the sentence already explains the cause, such as an unsupported kind of
            // file. It suppresses the support hint and the log hint alike, even if the caller
            // passed hint_mode 1.
            case kNoHints: hints_allowed = false; break;
            // Overrides a caller who asked for the support hint. For code 11 of format 38 with
            // hint_mode 1, the support line is dropped, and the log line still appears when
            // caller_kind is 2.
            case kLogHintOnly: hint_mode = 0; break;
            // Forces the support hint even if the caller passed 0, as for code 781 of format 29.
            // The log line still depends on caller_kind, so this does not guarantee that both
            // lines appear.
            case kBothHints: hint_mode = 1; break;
            case kHintsAsAsked: break;
        }
    } else if (common != nullptr) {
        destination[0] = '\0';
        add_common(s, env, *common, direction, id, code);
    } else {
        // No text for this format, direction and phase: what the buffer holds stays, and the
        // lines below are appended to it.
        s.length = strnlen(destination, destination_size - 1);
        destination[s.length] = '\0';
    }

    // May be null when the failure came before the file was opened. Then there is neither an
    // additional line nor a file to mark, and the rest of the message is built as usual.
    FileObject *file = direction == 1 ? t.input_file : t.output_file;
    if (file != nullptr) {
        // Must run before the incomplete-output flag is merged in below. additional_info compares
        // the entire word, so with the flag added first a plain write error would no longer be
        // recognized and its line would be missing. For the same reason, a second report on the
        // same output file can lack the line that the first one had.
        if (const char *line = additional_info(file->error_bits)) s.add(line);
        // Set on an output file object for errors of any phase, whether or not a sentence was
        // found. The bit is merged with |= so the original cause stays readable in the word. Input
        // files are left unchanged.
        if (direction != 1) file->error_bits |= kFileIncompleteOutput;
    }
    // Looks at hint_mode after a special row may have changed it. Only the value 1 asks for this
    // line; other values behave like 0.
    if (hints_allowed && hint_mode == 1) {
        // The two lines exclude each other: a caller_kind of 0 is told to write an email, and any
        // other kind is pointed to the help form.
        if (caller_kind(env) != 0) {
            s.add("\nPlease complete our help form at ");
            s.add(kSupportFormAddress);
        } else {
            s.add("\nPlease email a complete description of your problem to technical support.");
        }
    }
    // Does not depend on hint_mode, so with hint_mode 0 and a caller_kind of 2 this is the only
    // hint. With hint_mode 1 the same caller gets the help form line first and this one after it.
    // A kNoHints row suppresses both.
    if (hints_allowed && caller_kind(env) == 2)
        s.add("\nPlease check log on the \"Log\" tab. since it may contain additional details.");
}

// Uses the buffer inside the environment, so the text lives as long as the environment does and is
// overwritten by the next report that finds a sentence. For a combination without a sentence, the
// earlier content of the buffer stays and is shown again with the new lines after it. The size
// comes from sizeof, which is right only while message_buffer is an array; as a pointer it would
// give the size of the pointer.
void report_module_error(Environment *env, uint32_t direction, int32_t code, uint32_t phase, int32_t hint_mode) {
    compose_module_error(env, direction, code, phase, env->transfer.message_buffer, hint_mode,
                         sizeof env->transfer.message_buffer);
    // Set after composing, whatever branch was taken, so readers of the message find a terminated
    // text. It is a pointer into the environment and not a copy, so it must not be freed.
    env->transfer.message = env->transfer.message_buffer;
}

}  // namespace kr
