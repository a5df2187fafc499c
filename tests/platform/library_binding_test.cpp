/*
 * Checks how the xml library and iconv are bound at run time into g_xml_binding, a table that all
 * environments share. Each test sets a library name, loads through an environment and looks at the
 * table, the loaded flag and the error text. Since name and flag belong to the process, tests
 * unload first and the fixture restores both afterwards.
 */
#include "platform/library_binding.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "support/message_capture.h"

namespace kr {
namespace {

using test::MessageEnv;

struct XmlBinding : MessageEnv {
    // The unload needs a live env, so the base class takes the environment down last. A null name
    // drops the one a test has set, and the first test then finds libxml2.so.2 again.
    void TearDown() override {
        xml_unload_library(env);
        xml_set_library_name(nullptr);
        MessageEnv::TearDown();
    }
    // Gives 0 when the library is bound and -1 when it is not; the reason is then read with
    // KR_GetErrorMsg.
    int load() { return guarded(env, -1, [&] { return xml_load_library(env); }); }
};

TEST_F(XmlBinding, BindsEveryEntryOfTheSystemLibrary) {
    // Without this a library bound earlier would turn the load into a no-op and the test would
    // prove nothing.
    xml_unload_library(env);
    ASSERT_EQ(load(), 0) << KR_GetErrorMsg(handle);
    EXPECT_TRUE(xml_library_loaded());
    for (int i = 0; i < kXmlEntryCount; ++i) EXPECT_NE(g_xml_binding.entries[i], nullptr) << i;
    // Two slots share one library function, so the table has more slots than distinct functions.
    EXPECT_EQ(g_xml_binding.entries[kXml_xmlTextReaderHasAttributes],
              g_xml_binding.entries[kXml_xmlTextReaderHasAttributes2]);
    EXPECT_NE(g_xml_binding.mem_free, nullptr);
    EXPECT_NE(g_xml_binding.mem_strdup, nullptr);
    EXPECT_STREQ(xml_library_name(), "libxml2.so.2");
    // A second load is a no-op.
    EXPECT_EQ(load(), 0);
}

TEST_F(XmlBinding, ALibraryLackingOneEntryIsRefusedAndLeavesNothingBound) {
    xml_unload_library(env);
    ASSERT_TRUE(xml_set_library_name(KR_XML_STUB_PARTIAL));
    EXPECT_EQ(load(), -1);
    EXPECT_EQ(std::string(KR_GetErrorMsg(handle)),
              std::string("The function xmlSchemaValidateDoc was not found in ") + KR_XML_STUB_PARTIAL +
                  " library. Usually it happens when you have an older version of library, you have to update it.");
    EXPECT_FALSE(xml_library_loaded());
    // RTLD_NOLOAD opens nothing new: it returns a handle only if the stub is still in the process,
    // and that handle needs its own dlclose.
    void *stub = dlopen(KR_XML_STUB_PARTIAL, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(stub, nullptr);
    void *stub_entry = dlsym(stub, "xmlTextReaderRead");
    // No slot may hold the stub's address, so functions found before the missing one must not stay
    // in the table.
    for (int i = 0; i < kXmlEntryCount; ++i) EXPECT_NE(g_xml_binding.entries[i], stub_entry) << i;
    dlclose(stub);

    // The complete stand-in binds; the failed attempt left nothing behind that stops it.
    ASSERT_TRUE(xml_set_library_name(KR_XML_STUB_FULL));
    EXPECT_EQ(load(), 0) << KR_GetErrorMsg(handle);
    EXPECT_TRUE(xml_library_loaded());
}

TEST_F(XmlBinding, AMissingLibraryNamesTheFile) {
    xml_unload_library(env);
    ASSERT_TRUE(xml_set_library_name("/nonexistent/libxml-missing.so"));
    EXPECT_EQ(load(), -1);
    EXPECT_STREQ(KR_GetErrorMsg(handle), "Cannot load xml library: /nonexistent/libxml-missing.so");
    EXPECT_FALSE(xml_library_loaded());
}

TEST_F(XmlBinding, UnloadingInAnotherEnvironmentOnlyClearsTheFlag) {
    xml_unload_library(env);
    ASSERT_EQ(load(), 0);
    int other = KR_OpenEnvironmentEx(KR_ENV_UNLOAD_XML_AT_CLOSE);
    ASSERT_GE(other, 0);
    xml_unload_library(env_lookup(other));
    EXPECT_FALSE(xml_library_loaded());
    // The library handle is kept per environment while the flag is shared, so env still holds its
    // handle although the flag says nothing is loaded.
    EXPECT_NE(env->transfer.xml_library_handle, nullptr);
    // The next use binds again without error.
    int rc = guarded(env_lookup(other), -1, [&] { return xml_load_library(env_lookup(other)); });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(xml_library_loaded());
    // Unloads while the environment still exists, as env_lookup needs an open one.
    xml_unload_library(env_lookup(other));
    KR_CloseEnvironment(other);
}

TEST_F(XmlBinding, NamesOfMoreThan303BytesAreRefused) {
    EXPECT_TRUE(xml_set_library_name(std::string(303, 'a').c_str()));
    EXPECT_FALSE(xml_set_library_name(std::string(304, 'a').c_str()));
    // The refused name of 304 bytes left the accepted one of 303 in place.
    EXPECT_EQ(std::string(xml_library_name()), std::string(303, 'a'));
}

TEST_F(XmlBinding, IconvIsBoundOnceForManyEnvironments) {
    auto open_fn = g_xml_binding.libiconv_open;
    // The pointer is set although this test has loaded nothing itself; opening and closing
    // environments must neither clear nor replace it.
    ASSERT_NE(open_fn, nullptr);
    for (int i = 0; i < 20; ++i) {
        int h = KR_OpenEnvironmentEx(0);
        ASSERT_GE(h, 0);
        KR_CloseEnvironment(h);
    }
    EXPECT_EQ(g_xml_binding.libiconv_open, open_fn);
    EXPECT_EQ(enc_bind_iconv(env), 0);
    EXPECT_STRNE(g_xml_binding.locale_charset(), "");
}

}  // namespace
}  // namespace kr
