// DDI 3.1 instances with delimited data (format 66): the document shape the writer makes and the
// reader understands.
//
// The document is a ddi:DDIInstance whose resource package holds, in this order: the logical
// product (one logical record), the physical data product (the delimited format, its delimiter,
// and a record layout of one p:DataItem per variable, each naming the variable's identifier in
// p:VariableReference/r:ID), the physical instance (pi:URI naming the data file), the category
// schemes (one l:Category per value label), the code schemes (one l:Code per value label, pointing
// at its category through l:CategoryReference/r:ID and giving the value in l:Value) and the
// variable scheme (one l:Variable per variable, whose `id` repeats the data item's identifier,
// with its name, label and representation; a labelled variable's l:CodeRepresentation points at
// its code scheme through r:CodeSchemeReference/r:ID).
//
// The reader walks the document once and knows the elements only by their qualified names with
// the prefixes r:, l:, p: and pi: (compared without regard to ASCII case); namespace URIs, the
// version and the root are not examined. It resolves references as it meets them, so a data item
// comes before its l:Variable, a category before the codes that use it and a code scheme before the
// variables that reference it, as the writer orders them.
//
// The data file holds one line per record, the fields in variable order, without a names line
// unless p:RecordLayout says namesOnFirstRow="true". Dates, times and datetimes are ISO 8601.
#pragma once

#include <cstdint>

namespace kr::ddi3 {

// Elements and attributes the reader walks by.
inline constexpr char kDataItem[] = "p:DataItem";
inline constexpr char kVariable[] = "l:Variable";
inline constexpr char kCodeSchemeReference[] = "r:CodeSchemeReference";
inline constexpr char kCategory[] = "l:Category";
inline constexpr char kCodeScheme[] = "l:CodeScheme";
inline constexpr char kCode[] = "l:Code";
inline constexpr char kDataFileIdentification[] = "pi:DataFileIdentification";
inline constexpr char kFormat[] = "p:Format";
inline constexpr char kDefaultDelimiter[] = "p:DefaultDelimiter";
inline constexpr char kCharacterSet[] = "p:CharacterSet";
inline constexpr char kArrayBase[] = "p:ArrayBase";
inline constexpr char kRecordLayout[] = "p:RecordLayout";
inline constexpr char kId[] = "r:ID";
inline constexpr char kArrayPosition[] = "p:ArrayPosition";
inline constexpr char kStorageFormat[] = "p:StorageFormat";
inline constexpr char kVariableName[] = "l:VariableName";
inline constexpr char kLabel[] = "r:Label";
inline constexpr char kNumericRepresentation[] = "l:NumericRepresentation";
inline constexpr char kCodeRepresentation[] = "l:CodeRepresentation";
inline constexpr char kTextRepresentation[] = "l:TextRepresentation";
inline constexpr char kDateTimeRepresentation[] = "l:DateTimeRepresentation";
inline constexpr char kCodeSchemeName[] = "l:CodeSchemeName";
inline constexpr char kValue[] = "l:Value";
inline constexpr char kUri[] = "pi:URI";

// p:StorageFormat words; "real" marks a labelled number that keeps its decimals.
inline constexpr char kStorageInteger[] = "integer";
inline constexpr char kStorageReal[] = "real";
inline constexpr char kStorageString[] = "string";
enum StorageKind : int32_t { kStorageNone = 0, kStorageKindInteger = 1, kStorageKindReal = 2, kStorageKindString = 4 };

// Parse patterns of the date-time representations (optional parts in brackets, %c any one
// character, %N a fraction of a second).
inline constexpr char kDateTimePattern[] = "%Y-%m-%d[%c%2H%c%2M%c%2S[.%N]]";
inline constexpr char kDatePattern[] = "%Y-%m-%d";
inline constexpr char kTimePattern[] = "%2H%c%2M%c%2S[.%N]";

// Texts of the writer.
inline constexpr char kElementVersion[] = "1.0.0";
inline constexpr char kLanguage[] = "en-US";
inline constexpr char kUserIdType[] = "11179-IRDI";
inline constexpr char kPlaceholderAgency[] = "NotNeeded";
inline constexpr char kPurpose[] = "Not Specified";
inline constexpr char kFormatDelimited[] = "Delimited";
inline constexpr char kCharacterSetUtf8[] = "UTF-8";
inline constexpr char kSegmentUse[] = "NotRequired";
inline constexpr char kComment[] = "Following section not strictly necessary";
inline constexpr char kDefaultAgency[] = "example.org";

struct Namespace {
    const char *prefix;
    const char *uri;
};
inline constexpr Namespace kNamespaces[] = {
    {"ddi", "ddi:instance:3_1"},
    {"r", "ddi:reusable:3_1"},
    {"dc", "ddi:dcelements:3_1"},
    {"dc2", "http://purl.org/dc/elements/1.1/"},
    {"g", "ddi:group:3_1"},
    {"l", "ddi:logicalproduct:3_1"},
    {"p", "ddi:physicaldataproduct:3_1"},
    {"pi", "ddi:physicalinstance:3_1"},
};

// The representation type of a variable type (1 string ... 9 datetime).
constexpr const char *type_name(int type) {
    switch (type) {
        case 2: case 3: return "Short";
        case 4: return "Long";
        case 5: return "Float";
        case 6: return "Double";
        case 7: return "Date";
        case 8: return "Time";
        case 9: return "DateTime";
        default: return "Text";
    }
}

// Fields the reader cuts: element texts of 512 bytes (510 characters kept) and attributes of 255.
inline constexpr size_t kShortTextLimit = 510;
inline constexpr size_t kNameLimit = 253;
// A user id is written only while agency and identifier together stay within this length.
inline constexpr size_t kUserIdLimit = 1000;
// The platform's path limit, counted in bytes of the UTF-8 path with its terminator.
inline constexpr size_t kPathLimit = 260;

}  // namespace kr::ddi3
