// The fixed parts of the workbooks the Excel 2007 writer makes: content types, relationships,
// document properties, the workbook with its one sheet "Data", the styles the cells use and the
// theme. Each begins with the XML declaration and CR LF and has no other line break.
//
// Cell styles (cellXfs index): 0 default; 1 heading, white text on the theme's dark fill, left
// aligned; 2 the same, right aligned; 3 text (numFmtId 49); 4 time (167); 5 date and time (168);
// 6 date (14); 7, 8 and 9 time with one, two and three decimals of a second (169-171). A time
// variable holds elapsed time, so its formats count the hours in brackets: 36 hours show as
// 36:00:00 and -1.5 hours as -01:30:00, where a time-of-day format would wrap at 24 hours.
#include "formats/sheets_db/xlsx_parts.h"

namespace kr {

namespace {

// Stands first in each part's text, where adjacent literals join into one array. XML allows
// nothing ahead of the declaration, so no text may go before it. Positions and counts inside the
// parts are plain text that no code here checks. In kStyles a cell's style number is the position
// of an xf in cellXfs, so a new style goes at the end and raises the count from 10 to 11. fontId
// and fillId count from 0 too: the headings' fillId 2 is the solid fill, after none and gray125.
// Formats 14 and 49 are built into Excel, while 167 to 171 need their numFmt elements.
#define KR_XLSX_DECLARATION "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"

// [Content_Types].xml (1284 bytes)
constexpr char kContentTypes[] =
    KR_XLSX_DECLARATION
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"bin\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.printerSettings\"/>"
    "<Override PartName=\"/xl/theme/theme1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.theme+xml\"/>"
    "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
    "<Override PartName=\"/docProps/app.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
    "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
    "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
    "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
    "</Types>";

// _rels/.rels (588 bytes)
constexpr char kPackageRels[] =
    KR_XLSX_DECLARATION
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties\" Target=\"docProps/app.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
    "</Relationships>";

// docProps/core.xml (593 bytes)
constexpr char kCoreProps[] =
    KR_XLSX_DECLARATION
    "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
    "<dc:creator></dc:creator><cp:lastModifiedBy></cp:lastModifiedBy>"
    "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2006-10-24T03:27:27Z</dcterms:created>"
    "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">2007-03-15T00:53:52Z</dcterms:modified></cp:coreProperties>";

// docProps/app.xml (783 bytes)
constexpr char kAppProps[] =
    KR_XLSX_DECLARATION
    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
    "<Application>Microsoft Excel</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>"
    "<HeadingPairs><vt:vector size=\"2\" baseType=\"variant\"><vt:variant><vt:lpstr>Worksheets</vt:lpstr>"
    "</vt:variant><vt:variant><vt:i4>1</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts>"
    "<vt:vector size=\"1\" baseType=\"lpstr\"><vt:lpstr>Data</vt:lpstr></vt:vector></TitlesOfParts><Company>"
    "</Company><LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc>"
    "<HyperlinksChanged>false</HyperlinksChanged><AppVersion>12.0000</AppVersion></Properties>";

// xl/workbook.xml (580 bytes)
constexpr char kWorkbook[] =
    KR_XLSX_DECLARATION
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<fileVersion appName=\"xl\" lastEdited=\"4\" lowestEdited=\"4\" rupBuild=\"4505\"/>"
    "<workbookPr filterPrivacy=\"0\" defaultThemeVersion=\"123820\"/><bookViews>"
    "<workbookView xWindow=\"120\" yWindow=\"15\" windowWidth=\"15120\" windowHeight=\"8265\"/></bookViews>"
    "<sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets><calcPr calcId=\"124519\"/>"
    "<webPublishing codePage=\"1252\"/></workbook>";

// xl/styles.xml (2244 bytes)
constexpr char kStyles[] =
    KR_XLSX_DECLARATION
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><numFmts count=\"5\">"
    "<numFmt numFmtId=\"167\" formatCode=\"[hh]:mm:ss;@\"/>"
    "<numFmt numFmtId=\"168\" formatCode=\"[$-409]m/d/yy\\ h:mm\\ AM/PM;@\"/>"
    "<numFmt numFmtId=\"169\" formatCode=\"[hh]:mm:ss.0;@\"/>"
    "<numFmt numFmtId=\"170\" formatCode=\"[hh]:mm:ss.00;@\"/>"
    "<numFmt numFmtId=\"171\" formatCode=\"[hh]:mm:ss.000;@\"/></numFmts><fonts count=\"2\"><font>"
    "<sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/><family val=\"2\"/><scheme val=\"minor\"/>"
    "</font><font><sz val=\"11\"/><color theme=\"0\"/><name val=\"Calibri\"/><family val=\"2\"/>"
    "<scheme val=\"minor\"/></font></fonts><fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill><fill><patternFill patternType=\"solid\">"
    "<fgColor theme=\"1\"/></patternFill></fill></fills><borders count=\"1\"><border><left/><right/><top/>"
    "<bottom/><diagonal/></border></borders><cellStyleXfs count=\"1\">"
    "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs><cellXfs count=\"10\">"
    "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"2\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" applyFill=\"1\" applyAlignment=\"1\">"
    "<alignment horizontal=\"left\"/></xf>"
    "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"2\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" applyFill=\"1\" applyAlignment=\"1\">"
    "<alignment horizontal=\"right\"/></xf>"
    "<xf numFmtId=\"49\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"167\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"168\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"169\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"170\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"171\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "<dxfs count=\"0\"/>"
    "<tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" defaultPivotStyle=\"PivotStyleLight16\"/>"
    "</styleSheet>";

// xl/_rels/workbook.xml.rels (698 bytes)
constexpr char kWorkbookRels[] =
    KR_XLSX_DECLARATION
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme\" Target=\"theme/theme1.xml\"/>"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId4\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>"
    "</Relationships>";

// xl/theme/theme1.xml (2117 bytes)
constexpr char kTheme[] =
    KR_XLSX_DECLARATION
    "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Office Theme\">"
    "<a:themeElements><a:clrScheme name=\"Office\"><a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/>"
    "</a:dk1><a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1><a:dk2><a:srgbClr val=\"1F497D\"/>"
    "</a:dk2><a:lt2><a:srgbClr val=\"EEECE1\"/></a:lt2><a:accent1><a:srgbClr val=\"4F81BD\"/></a:accent1>"
    "<a:accent2><a:srgbClr val=\"C0504D\"/></a:accent2><a:accent3><a:srgbClr val=\"9BBB59\"/></a:accent3>"
    "<a:accent4><a:srgbClr val=\"8064A2\"/></a:accent4><a:accent5><a:srgbClr val=\"4BACC6\"/></a:accent5>"
    "<a:accent6><a:srgbClr val=\"F79646\"/></a:accent6><a:hlink><a:srgbClr val=\"0000FF\"/></a:hlink>"
    "<a:folHlink><a:srgbClr val=\"800080\"/></a:folHlink></a:clrScheme><a:fontScheme name=\"Office\">"
    "<a:majorFont><a:latin typeface=\"Cambria\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:majorFont>"
    "<a:minorFont><a:latin typeface=\"Calibri\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:minorFont>"
    "</a:fontScheme><a:fmtScheme name=\"Office\"><a:fillStyleLst><a:solidFill><a:schemeClr val=\"phClr\"/>"
    "</a:solidFill><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill><a:solidFill>"
    "<a:schemeClr val=\"phClr\"/></a:solidFill></a:fillStyleLst><a:lnStyleLst>"
    "<a:ln w=\"9525\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\"><a:solidFill><a:schemeClr val=\"phClr\"/>"
    "</a:solidFill><a:prstDash val=\"solid\"/></a:ln><a:ln w=\"25400\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\">"
    "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill><a:prstDash val=\"solid\"/></a:ln>"
    "<a:ln w=\"38100\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\"><a:solidFill><a:schemeClr val=\"phClr\"/>"
    "</a:solidFill><a:prstDash val=\"solid\"/></a:ln></a:lnStyleLst><a:effectStyleLst><a:effectStyle>"
    "<a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/>"
    "</a:effectStyle></a:effectStyleLst><a:bgFillStyleLst><a:solidFill><a:schemeClr val=\"phClr\"/>"
    "</a:solidFill><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill><a:solidFill>"
    "<a:schemeClr val=\"phClr\"/></a:solidFill></a:bgFillStyleLst></a:fmtScheme></a:themeElements>"
    "<a:objectDefaults/><a:extraClrSchemeLst/></a:theme>";

#undef KR_XLSX_DECLARATION

// Takes the text as a reference to an array, so N is deduced from the literal and no length has to
// be kept by hand when a part is edited. A plain pointer does not match the parameter and fails to
// compile, which keeps a text of unknown length out of the table. The returned XlsxPart only
// points to the name and the text; both must have static storage, as the literals and the arrays
// above do.
template <size_t N>
constexpr XlsxPart part(const char *name, const char (&text)[N]) {
    // N counts the zero byte that ends the literal, and the entry must not contain it, since a
    // zero byte is not legal in XML. An array made from "ab" has N = 3 and gives size 2.
    return {name, text, N - 1};
}

// The names have to agree with those inside the parts. kContentTypes writes them with a leading
// slash, so /xl/styles.xml means the entry xl/styles.xml; targets in kWorkbookRels are relative to
// xl/, so styles.xml means the same entry. xl/worksheets/sheet1.xml and xl/sharedStrings.xml are
// named there as well but have no entry in this table, so a package is complete only when both are
// added to it. A new part needs a larger kXlsxFixedPartCount: one entry too many does not compile,
// while one too few leaves a last entry with null pointers and size 0.
constexpr XlsxPart kParts[kXlsxFixedPartCount] = {
    part("[Content_Types].xml", kContentTypes),
    part("_rels/.rels", kPackageRels),
    part("docProps/core.xml", kCoreProps),
    part("docProps/app.xml", kAppProps),
    part("xl/workbook.xml", kWorkbook),
    part("xl/styles.xml", kStyles),
    part("xl/_rels/workbook.xml.rels", kWorkbookRels),
    part("xl/theme/theme1.xml", kTheme),
};

}  // namespace

// The table has static storage, so the pointer stays valid for the whole run and must not be
// freed. No entry marks the end; a caller counts to kXlsxFixedPartCount. The texts should be
// written by their size, which is already known, and need no search for the zero byte.
const XlsxPart *xlsx_fixed_parts() { return kParts; }

}  // namespace kr
