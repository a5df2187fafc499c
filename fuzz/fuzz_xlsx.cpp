// The Excel 2007 reader over arbitrary bytes. Bytes that begin with the zip signature are read as
// the package itself; any others are cut at each line "====" into the parts of a package (sheet,
// shared strings, styles, workbook, relationships, second sheet), so that the fuzzer works on the
// XML rather than on zip checksums. The package, the dictionary, every record and a second
// reading from the restored position must end with a result or a clear error, never a crash, a
// hang or a read outside the buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/sheets_db/worksheet_reader.h"
#include "korrapin.h"
#include "tests/support/zip_builder.h"

namespace {

std::vector<uint8_t> package_of(const uint8_t *data, size_t size) {
    static const char *const kNames[] = {
        "xl/worksheets/sheet1.xml", "xl/sharedStrings.xml",       "xl/styles.xml",
        "xl/workbook.xml",          "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet2.xml"};
    static const char *const kDefaults[] = {
        "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row><row r=\"2\"><c r=\"A2\" "
        "s=\"1\"><v>1</v></c>"
        "</row></sheetData></worksheet>",
        "<sst uniqueCount=\"1\"><si><t>a</t></si></sst>",
        "<styleSheet><numFmts count=\"1\"><numFmt numFmtId=\"165\" formatCode=\"0.00\"/></numFmts><cellXfs count=\"2\">"
        "<xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>",
        "<workbook xmlns:r=\"r\"><workbookPr date1904=\"1\"/><sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/>"
        "<sheet name=\"B\" sheetId=\"2\" r:id=\"rId2\"/></sheets><definedNames><definedName name=\"DATA\">A!$A$1:$B$3"
        "</definedName></definedNames></workbook>",
        "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" "
        "Target=\"/xl/worksheets/sheet2.xml\"/></Relationships>",
        "<worksheet><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>"};
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<kr::test::ZipEntry> entries;
    size_t at = 0;
    for (size_t i = 0; i < 6; ++i) {
        std::string part = kDefaults[i];
        if (at <= text.size()) {
            const size_t end = text.find("\n====\n", at);
            part = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? text.size() + 1 : end + 6;
            if (part == "-") continue;  // the part left out
            if (part.empty()) part = kDefaults[i];
        }
        entries.push_back({kNames[i], part});
    }
    return kr::test::build_zip(entries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int handle = KR_OpenEnvironment();
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    t.input_format_id = 54;
    std::strcpy(t.input_path, "fuzz.xlsx");
    kr::mem_general_arena_create(env);

    const bool raw = size >= 4 && std::memcmp(data, "PK\x03\x04", 4) == 0;
    const std::vector<uint8_t> package = raw ? std::vector<uint8_t>(data, data + size) : package_of(data, size);
    kr::WorksheetSource source;
    source.data = package.data();
    source.size = static_cast<int64_t>(package.size());
    source.name = "fuzz.xlsx";
    std::vector<unsigned char> record;
    const int opened = kr::guarded(env, -99, [&] { return kr::wks_open_source(env, source); });
    if (opened == 0) {
        t.input_is_worksheet = 1;
        if (size & 1)
            KR_SetOptionStrStr(handle, "concatenate-pages", "y", 0);
        else
            KR_SetOptionStrStr(handle, "concatenate-pages", "n", 0);
        if (size & 2) KR_SetWksRangeWithName(handle, "DATA");
        const int dict = kr::guarded(env, -99, [&] { return kr::wks_read_dict(env); });
        if (dict == 0) {
            const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
            if (laid >= 0 && laid < (1 << 26)) {
                record.assign(static_cast<size_t>(laid) + 8, 0);
                t.record_buffer = record.data();
                t.record_buffer_size = laid;
                kr::wks_save_position(env);
                for (int pass = 0; pass < 2; ++pass) {
                    for (int n = 0; n < 200000; ++n)
                        if (kr::guarded(env, -99, [&] { return kr::wks_read_record(env); }) != 0) break;
                    if (kr::guarded(env, -99, [&] { return kr::wks_restore_position(env); }) != 0) break;
                }
            }
        }
        char label[KR_WKS_TEXT_SIZE];
        for (int n = 0; n < 64 && KR_GetWksLabel(handle, label, KR_WKS_TEXT_SIZE) > 0; ++n) {
        }
    }
    kr::guarded(env, -99, [&] { return kr::wks_close_input(env); });
    t.record_buffer = nullptr;
    kr::release_transfer(env);
    return 0;
}
