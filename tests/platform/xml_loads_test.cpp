// The loader scopes of the XML library: a thread's scope decides what its parses may load from
// outside the document, scopes nest, and parses outside every scope (on this thread or another)
// load as the library would have without us.
#include "platform/xml_loads.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "core/errors.h"
#include "platform/library_binding.h"
#include "support/message_capture.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

using ReadMemoryFn = void *(*)(const char *, int, const char *, const char *, int);
using RootFn = void *(*)(void *);
using ContentFn = char *(*)(void *);
using FreeDocFn = void (*)(void *);

constexpr int kNoEntNoErrors = (1 << 1) | (1 << 5) | (1 << 6);

struct XmlLoadsTest : test::MessageEnv {
    test::TempDir dir;
    std::string document;

    void SetUp() override {
        MessageEnv::SetUp();
        ASSERT_EQ(guarded(env, -1, [&] { return xml_load_library(env); }), 0) << KR_GetErrorMsg(handle);
        std::ofstream(dir.file("secret.txt")) << "SECRET";
        document = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + dir.file("secret.txt") +
                   "\">]><r>x&e;</r>";
    }
    // The root's text of the document parsed with entities substituted.
    std::string parse() const {
        auto read = reinterpret_cast<ReadMemoryFn>(g_xml_binding.entries[kXml_xmlReadMemory]);
        void *doc = read(document.data(), static_cast<int>(document.size()), "in.xml", nullptr, kNoEntNoErrors);
        if (doc == nullptr) return "(not parsed)";
        char *text = reinterpret_cast<ContentFn>(g_xml_binding.entries[kXml_xmlNodeGetContent])(
            reinterpret_cast<RootFn>(g_xml_binding.entries[kXml_xmlDocGetRootElement])(doc));
        std::string out = text != nullptr ? text : "";
        g_xml_binding.mem_free(text);
        reinterpret_cast<FreeDocFn>(g_xml_binding.entries[kXml_xmlFreeDoc])(doc);
        return out;
    }
};

TEST_F(XmlLoadsTest, TheInnermostScopeOfTheThreadDecides) {
    EXPECT_EQ(parse(), "xSECRET");  // outside every scope, as the library loads by itself
    {
        const XmlLoadScope nothing(XmlLoads::nothing);
        EXPECT_EQ(parse(), "x");
        {
            const XmlLoadScope files(XmlLoads::local_files);
            EXPECT_EQ(parse(), "xSECRET");
        }
        EXPECT_EQ(xml_loads_now(), XmlLoads::nothing);
        EXPECT_EQ(parse(), "x");
        // Another thread, outside any scope of its own, is not held by this one.
        std::string other;
        std::thread([&] { other = parse(); }).join();
        EXPECT_EQ(other, "xSECRET");
    }
    EXPECT_EQ(xml_loads_now(), XmlLoads::unchanged);
    EXPECT_EQ(parse(), "xSECRET");
}

}  // namespace
}  // namespace kr
