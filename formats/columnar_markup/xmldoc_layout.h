// XML Document files (format 59): one XML document carrying a dataset.
//
// Four layouts are written, chosen by `xml-output-type`:
//  - kr (the default), the format's own: the comment, then
//      <kr_xml xmlns=NS xmlns:xsi=XSI xsi:schemaLocation="NS base.xsd" kr_code_ver_1234566="1234566">
//        <variables num="N">
//          <variable name=".." type="string" type_id="1" size="8">
//            <label>..</label>
//            <values name="set" num="2"><value code="1" label=".."/>..</values>
//          </variable>..
//        </variables>
//        <kr_data><record_data><name1>..</name1>..</record_data>..</kr_data>
//      </kr_xml>
//    with an XML Schema of the document written beside it (base.xsd);
//  - oracle: <ROWSET><ROW><name>..</name>..</ROW>..</ROWSET>;
//  - sas: <TABLE><base><name>..</name>..</base>..</TABLE>, the record element named after the file;
//  - mssql: <ROOT><base name=".." ../>..</ROOT>, values as attributes.
// Row-set layouts carry no dictionary. A missing value is never written: its element or
// attribute is left out. Values: integers in decimal, other numbers as the shortest text of at
// most 15 significant digits, dates "2024-03-07", times "14:05:09", datetimes
// "2024-03-07T14:05:09".
//
// The reader takes the own layout and any row set, also those of other programs (Access
// "dataroot" exports, pandas' to_xml): the root names the layout, the rows are its children and
// a dictionary is inferred from every row.
#pragma once

#include <cstdint>

namespace kr::xmldoc {

// The own namespace: the document's xmlns, the first word of its schemaLocation and the schema's
// targetNamespace.
inline constexpr char kNamespace[] = "http://korrapin.org/xml/kr_xml";
inline constexpr char kXsiNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr char kXsdNamespace[] = "http://www.w3.org/2001/XMLSchema";

// Element and attribute names of the own layout.
inline constexpr char kRootElement[] = "kr_xml";
inline constexpr char kVariablesElement[] = "variables";
inline constexpr char kVariableElement[] = "variable";
inline constexpr char kLabelElement[] = "label";
inline constexpr char kValuesElement[] = "values";
inline constexpr char kValueElement[] = "value";
inline constexpr char kDataElement[] = "kr_data";
inline constexpr char kRecordElement[] = "record_data";
inline constexpr char kVersionAttributeBase[] = "kr_code_ver";
inline constexpr char kVersionValue[] = "1234566";

// Names a variable may not take in the own layout: each is a global element of the schema.
inline constexpr const char *kReservedNames[] = {kRootElement,  kVariablesElement, kVariableElement,
                                                 kLabelElement, kValuesElement,    kValueElement,
                                                 kDataElement,  kRecordElement};

// Roots of the row-set layouts.
inline constexpr char kOracleRoot[] = "ROWSET";
inline constexpr char kOracleRow[] = "ROW";
inline constexpr char kSasRoot[] = "TABLE";
inline constexpr char kMssqlRoot[] = "ROOT";
inline constexpr char kAccessDataRoot[] = "dataroot";
inline constexpr char kAccessSchemeChild[] = "scheme";

// `xml-output-type` values.
enum OutputLayout : int32_t {
    kOutputOwn = 0,
    kOutputOracle = 1,
    kOutputSas = 2,
    kOutputMssql = 3,
    kOutputGeneric = 4,
};

// Layout kinds the reader recognises.
enum LayoutKind : int32_t {
    kLayoutOwn = 0,
    kLayoutOracle = 1,
    kLayoutSasOrMssql = 2,
    kLayoutGeneric = 4,
};

// Where a row holds its values.
enum ValueMode : int32_t {
    kModeNone = 0,
    kModeAttributes = 1,
    kModeChildren = 2,
};

// `xml-autosense-doc-type`: 1 decide from the row, 0 none, 2 child elements, 3 attributes.
enum Autosense : int32_t {
    kAutosenseNone = 0,
    kAutosenseDecide = 1,
    kAutosenseChildren = 2,
    kAutosenseAttributes = 3,
};

// Type words and schema types by type number 0-9.
inline constexpr const char *kTypeWords[] = {"unknown", "string", "byte", "int",  "long",
                                             "float",   "double", "date", "time", "datetime"};
inline constexpr const char *kSchemaTypes[] = {"unknown",  "xs:string", "xs:byte", "xs:int",  "xs:long",
                                               "xs:float", "xs:double", "xs:date", "xs:time", "xs:dateTime"};

// Value texts as written and read.
inline constexpr char kDatePattern[] = "%Y-%0m-%0d";
inline constexpr char kTimePattern[] = "%0H:%0M:%0S";
inline constexpr char kDateTimePattern[] = "%Y-%0m-%0dT%0H:%0M:%0S";
// What is read as a date, a time or both: the forms of "[%Y-%m-%d][%1c][%H:%M:%S][%$c]", tried
// in turn.
inline constexpr const char *kReadPatterns[] = {"%Y-%m-%dT%H:%M:%S[.%N][%$c]", "%Y-%m-%d %H:%M:%S[.%N][%$c]",
                                                "%Y-%m-%d[%$c]", "%H:%M:%S[.%N][%$c]"};

// Bounds of the own layout's dictionary.
inline constexpr int32_t kStringSizeMax = 32767;
inline constexpr int32_t kNameMax = 255;
// Row-set strings are measured up to this width unless `max-string-length` says otherwise.
inline constexpr int32_t kDefaultStringCap = 255;

}  // namespace kr::xmldoc
