// The SAS user-format import and the extended-attribute read over sources made from arbitrary
// bytes: the first byte chooses the source (a format catalog, a transport CNTLOUT member, a CPORT
// library read for its catalog or its CNTLOUT dataset, a list file of sources, or an attribute
// companion), the rest is the file. A small transport dataset naming user formats is the input.
// Whatever the bytes, the dictionary read must end with a result, never a crash or a hang.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/option_slots.h"
#include "fuzz/fuzz_bytes.h"
#include "korrapin.h"
#include "tests/support/xpt_builder.h"

namespace {

void put(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

std::string input_dataset() {
    using kr::test::XptVar;
    kr::test::XptMember m;
    auto var = [](const char *name, bool numeric, const char *format) {
        XptVar v;
        v.name = name;
        v.numeric = numeric;
        v.format = format;
        return v;
    };
    m.vars = {var("SEX", false, "$SEX"), var("AGE", true, "AGEGRP"), var("Q", true, "YESNO")};
    m.rows = {{"M", kr::test::ibm(30), kr::test::ibm(1)}};
    return kr::test::XptBuilder(5).member(m).build();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static const std::string input = input_dataset();
    const kr::fuzz::ScratchFolder scratch("fuzz-sas-import");
    const std::string &dir = scratch.path();
    put(dir + "/data.xpt", reinterpret_cast<const uint8_t *>(input.data()), input.size());
    const int mode = data[0] % 6;
    ++data, --size;
    static const char *const kNames[6] = {"f.sas7bcat", "f.xpt", "f.stc", "g.stc", "f.loc", "f.sas7bxat"};
    const std::string source = dir + "/" + kNames[mode];
    if (mode == 4) {
        // A list may name only files of this directory: a line with a separator is dropped, and
        // the others are put under the directory (the fuzzer's working directory stays as it is,
        // since libFuzzer reads its corpus by relative paths).
        std::string list, line;
        for (size_t i = 0; i <= size; ++i) {
            const char c = i < size ? static_cast<char>(data[i]) : '\n';
            line += c;
            if (c != '\n') continue;
            if (line.find('/') == std::string::npos && line.find('\\') == std::string::npos) list += dir + "/" + line;
            line.clear();
        }
        put(source, reinterpret_cast<const uint8_t *>(list.data()), list.size());
    } else {
        put(source, data, size);
    }

    const int h = KR_OpenEnvironmentEx(0);
    if (h < 0) return 0;
    KR_SetDictOption(h, 1, 2, "\1");
    KR_SetDictOption(h, 1, 3, "\1");
    if (mode == 5) {
        KR_SetOption(h, kr::kOptReadSasExtAttr, 1, nullptr);
        KR_SetOption(h, kr::kOptReadExtAttrName, 0, source.c_str());
    } else {
        KR_SetOption(h, kr::kOptReadSasFormats, 1, nullptr);
        KR_SetOption(h, kr::kOptReadFormatName, 0, source.c_str());
        if (mode == 3) KR_SetOption(h, kr::kOptUdfDataMember, 0, "SAS_FMTS");
    }
    if (KR_OpenInputFile(h, 12, (dir + "/data.xpt").c_str()) == 0) KR_ReadDict(h);
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
    return 0;
}
