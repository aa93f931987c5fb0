// The libcurl procedure table: the record, the loader every deliverable compiles, and the two
// va_list slots, which must behave exactly as libcurl's variadic calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "NetTestSupport.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/aldrix/CAldrixUser.h"
#include "packages/net/CNetBaseLoader.h"
#include "packages/net/download/CLibCurlImpl.h"

namespace Aldrix::net::test {
namespace {

using download::CLibCurlImpl;
using download::ILibCurl;

template <class F>
const void* addr(F* fn) {
    return reinterpret_cast<const void*>(fn);
}

TEST(LibCurlTable, RecordBeforeAndAfterInit) {
    zqtest::frameworkUser();
    CLibCurlImpl fresh;
    _CURL_PROC_TABLE table;
    std::memset(&table, 0xAB, sizeof(table));
    ASSERT_EQ(fresh.getCurlProcTable(zqtest::frameworkUser(), table), ALDRIX_OK);
    EXPECT_EQ(table.size, 2056u);
    EXPECT_EQ(table.reserved, 0u);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(table.slot[i], nullptr) << i;
    }

    std::memset(&table, 0xAB, sizeof(table));
    EXPECT_EQ(fresh.init(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(fresh.getCurlProcTable(nullptr, table), ERR_INVALID_ARG);
    EXPECT_EQ(table.size, 0xABABABABu);

    ASSERT_EQ(fresh.init(zqtest::frameworkUser()), ALDRIX_OK);
    ASSERT_EQ(fresh.getCurlProcTable(zqtest::frameworkUser(), table), ALDRIX_OK);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(table.slot[i] != nullptr, i < 48) << i;
    }
    // Spot checks of the slot order.
    EXPECT_EQ(table.slot[0], addr(&curl_easy_cleanup));
    EXPECT_EQ(table.slot[4], addr(&curl_easy_init));
    EXPECT_EQ(table.slot[10], addr(&curl_easy_setopt));
    EXPECT_EQ(table.slot[15], addr(&curl_formadd));
    EXPECT_EQ(table.slot[23], addr(&curl_global_init));
    EXPECT_EQ(table.slot[43], addr(&curl_slist_append));
    EXPECT_EQ(table.slot[47], addr(&curl_version_info));
}

TEST(LibCurlTable, PackageObjectIsOneForTheProcess) {
    auto* a = zqtest::createThrough<ILibCurl>("net.download.ILibCurl");
    auto* b = zqtest::createThrough<ILibCurl>("net.download.ILibCurl");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->release(), 20000u);
    for (const char* name : {"ILibCurl", "download.ILibCurl", "net.download.ILibCurl",
                             "IAldrixUnknown", "aldrix.IAldrixUnknown"}) {
        void* p = nullptr;
        EXPECT_EQ(a->queryInterface(name, &p), ALDRIX_OK) << name;
    }
    void* p = nullptr;
    EXPECT_EQ(a->queryInterface("net.ILibCurl", &p), ERR_NO_INTERFACE);
    EXPECT_EQ(zqtest::createThrough<IAldrixUnknown>("net.http.INetUploadTask"), nullptr);
}

TEST(LibCurlTable, LoaderBindsThroughItsUserAndRetriesAfterARefusal) {
    zqtest::frameworkUser();
    CNetBaseLoader loader;
    EXPECT_EQ(loader.getCurlProcAddress(CURL_PROC_curl_easy_init), nullptr);  // no user

    // The default user may not create the table until the configuration permits it.
    IAldrixUser* defaultUser = CAldrixDefaultUser::getDefaultUser();
    ASSERT_NE(defaultUser, nullptr);
    loader.setUser(defaultUser);
    EXPECT_EQ(loader.getCurlProcAddress(CURL_PROC_curl_easy_init), nullptr);
    EXPECT_FALSE(loader._init());
    CAldrixDefaultUser::instance()->setPermittedInterface("net.download.ILibCurl");
    EXPECT_EQ(loader.getCurlProcAddress(CURL_PROC_curl_easy_init), addr(&curl_easy_init));

    CNetBaseLoader second;
    second.setUser(zqtest::frameworkUser());
    CNetBaseLoader& loader2 = second;
    EXPECT_EQ(loader2.getCurlProcAddress(static_cast<CURL_PROC_INDEX>(256)), nullptr);
    EXPECT_EQ(loader2.getCurlProcAddress(static_cast<CURL_PROC_INDEX>(-1)), nullptr);
    EXPECT_EQ(loader2.getCurlProcAddress(CURL_PROC_curl_version_info), addr(&curl_version_info));
    EXPECT_EQ(loader2.getCurlProcAddress(static_cast<CURL_PROC_INDEX>(48)), nullptr);
    EXPECT_EQ(loader2.getCurlProcAddress(static_cast<CURL_PROC_INDEX>(255)), nullptr);
    loader.setUser(nullptr);
    loader2.setUser(nullptr);
}

TEST(LibCurlTable, FreeFunctionsWithoutTheTableOrWithoutAHandle) {
    zqtest::frameworkUser();
    CNetBaseLoader* loader = netBaseLoader();
    loader->setUser(nullptr);
    curl_httppost* first = nullptr;
    curl_httppost* last = nullptr;
    long code = 0;
    EXPECT_EQ(Curl_easy_setopt(nullptr, CURLOPT_VERBOSE, 0L), CURLE_FAILED_INIT);
    EXPECT_EQ(Curl_easy_getinfo(nullptr, CURLINFO_RESPONSE_CODE, &code), CURLE_FAILED_INIT);
    EXPECT_EQ(Curl_formadd(&first, &last, CURLFORM_COPYNAME, "a", CURLFORM_END), CURL_FORMADD_NULL);

    loader->setUser(CAldrix::instance()->superUser());
    EXPECT_EQ(Curl_easy_setopt(nullptr, CURLOPT_VERBOSE, 0L), CURLE_BAD_FUNCTION_ARGUMENT);
}

// One option of each argument type, set through slot 11 and through curl_easy_setopt: the
// results agree, bad values included.
TEST(LibCurlTable, SetoptSlotAnswersAsTheVariadicCall) {
    zqtest::frameworkUser();
    netBaseLoader()->setUser(CAldrix::instance()->superUser());
    static const char kPem[] = "not a certificate";
    curl_blob blob{const_cast<char*>(kPem), sizeof(kPem) - 1, CURL_BLOB_COPY};
    curl_write_callback writer = [](char*, size_t s, size_t n, void*) { return s * n; };
    CURL* a = curl_easy_init();
    CURL* b = curl_easy_init();
    auto same = [&](const char* what, int slotRc, CURLcode directRc) {
        EXPECT_EQ(slotRc, static_cast<int>(directRc)) << what;
    };
    same("long", Curl_easy_setopt(a, CURLOPT_VERBOSE, 0L),
         curl_easy_setopt(b, CURLOPT_VERBOSE, 0L));
    same("long out of range", Curl_easy_setopt(a, CURLOPT_SSLVERSION, 999L),
         curl_easy_setopt(b, CURLOPT_SSLVERSION, 999L));
    same("long negative", Curl_easy_setopt(a, CURLOPT_PROXYTYPE, -1L),
         curl_easy_setopt(b, CURLOPT_PROXYTYPE, -1L));
    same("object", Curl_easy_setopt(a, CURLOPT_URL, "http://127.0.0.1/"),
         curl_easy_setopt(b, CURLOPT_URL, "http://127.0.0.1/"));
    same("function", Curl_easy_setopt(a, CURLOPT_WRITEFUNCTION, writer),
         curl_easy_setopt(b, CURLOPT_WRITEFUNCTION, writer));
    same("off_t", Curl_easy_setopt(a, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(5)),
         curl_easy_setopt(b, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(5)));
    same("off_t negative",
         Curl_easy_setopt(a, CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(-5)),
         curl_easy_setopt(b, CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(-5)));
    same("blob", Curl_easy_setopt(a, CURLOPT_CAINFO_BLOB, &blob),
         curl_easy_setopt(b, CURLOPT_CAINFO_BLOB, &blob));
    same("unknown", Curl_easy_setopt(a, static_cast<CURLoption>(9999), 1L),
         curl_easy_setopt(b, static_cast<CURLoption>(9999), 1L));
    curl_easy_cleanup(a);
    curl_easy_cleanup(b);
}

size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

class LibCurlSlots : public WithStandin {};

// A whole HTTPS request configured only through slot 11: every argument type must arrive
// intact for it to succeed (the CA comes as a blob, the body length as curl_off_t).
TEST_F(LibCurlSlots, RequestConfiguredThroughTheSetoptSlot) {
    netBaseLoader()->setUser(CAldrix::instance()->superUser());
    const std::string ca = zqtest::readFile(standin().caFile());
    curl_blob caBlob{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_COPY};
    const std::string url = standin().url("https", "/slots");
    const char body[] = "hello world";
    std::string reply;
    CURL* h = curl_easy_init();
    ASSERT_EQ(Curl_easy_setopt(h, CURLOPT_URL, url.c_str()), CURLE_OK);
    ASSERT_EQ(Curl_easy_setopt(h, CURLOPT_PROXY, ""), CURLE_OK);
    ASSERT_EQ(Curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &caBlob), CURLE_OK);
    ASSERT_EQ(Curl_easy_setopt(h, CURLOPT_POSTFIELDS, body), CURLE_OK);
    ASSERT_EQ(Curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(5)),
              CURLE_OK);
    ASSERT_EQ(Curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect), CURLE_OK);
    ASSERT_EQ(Curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply), CURLE_OK);
    ASSERT_EQ(Curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L), CURLE_OK);
    ASSERT_EQ(curl_easy_perform(h), CURLE_OK);
    long status = 0;
    EXPECT_EQ(Curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status), CURLE_OK);
    EXPECT_EQ(status, 200);
    curl_easy_cleanup(h);
    EXPECT_EQ(reply, "{\"code\":0}");
    Json::Value journal = standin().journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(zqtest::HttpsStandin::decode64(journal[0]["body_b64"]), "hello");
}

// A form built through slot 16 with every length option at its libcurl type, plus a caller's
// own option array, as the stand-in receives it.
TEST_F(LibCurlSlots, FormBuiltThroughTheFormSlot) {
    netBaseLoader()->setUser(CAldrix::instance()->superUser());
    static const char kBuffer[] = "buffer-bytes";
    curl_httppost* first = nullptr;
    curl_httppost* last = nullptr;
    curl_forms array[] = {{CURLFORM_COPYNAME, "array"},
                          {CURLFORM_COPYCONTENTS, "from array"},
                          {CURLFORM_END, nullptr}};
    ASSERT_EQ(
        Curl_formadd(&first, &last, CURLFORM_COPYNAME, "named", CURLFORM_NAMELENGTH, 3L,
                     CURLFORM_COPYCONTENTS, "truncated", CURLFORM_CONTENTSLENGTH, 5L, CURLFORM_END),
        CURL_FORMADD_OK);
    ASSERT_EQ(Curl_formadd(&first, &last, CURLFORM_COPYNAME, "big", CURLFORM_PTRCONTENTS,
                           "0123456789", CURLFORM_CONTENTLEN, static_cast<curl_off_t>(4),
                           CURLFORM_CONTENTTYPE, "text/x-test", CURLFORM_END),
              CURL_FORMADD_OK);
    ASSERT_EQ(Curl_formadd(&first, &last, CURLFORM_COPYNAME, "buf", CURLFORM_BUFFER, "b.bin",
                           CURLFORM_BUFFERPTR, kBuffer, CURLFORM_BUFFERLENGTH, 6L, CURLFORM_END),
              CURL_FORMADD_OK);
    ASSERT_EQ(Curl_formadd(&first, &last, CURLFORM_ARRAY, array, CURLFORM_END), CURL_FORMADD_OK);

    const std::string url = standin().url("http", "/form");
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_HTTPPOST, first);
    std::string reply;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    ASSERT_EQ(curl_easy_perform(h), CURLE_OK);
    curl_easy_cleanup(h);
    curl_formfree(first);

    Json::Value parts = standin().journal()[0]["parts"];
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0]["name"].asString(), "nam");
    EXPECT_EQ(zqtest::HttpsStandin::decode64(parts[0]["data_b64"]), "trunc");
    EXPECT_EQ(parts[1]["name"].asString(), "big");
    EXPECT_EQ(parts[1]["content_type"].asString(), "text/x-test");
    EXPECT_EQ(zqtest::HttpsStandin::decode64(parts[1]["data_b64"]), "0123");
    EXPECT_EQ(parts[2]["filename"].asString(), "b.bin");
    EXPECT_EQ(zqtest::HttpsStandin::decode64(parts[2]["data_b64"]), "buffer");
    EXPECT_EQ(parts[3]["name"].asString(), "array");
    EXPECT_EQ(zqtest::HttpsStandin::decode64(parts[3]["data_b64"]), "from array");
}

TEST(LibCurlTable, FormSlotRefusesAsTheVariadicCall) {
    zqtest::frameworkUser();
    netBaseLoader()->setUser(CAldrix::instance()->superUser());
    curl_forms nested[] = {{CURLFORM_ARRAY, nullptr}, {CURLFORM_END, nullptr}};
    struct Outcome {
        int slot;
        CURLFORMcode direct;
    };
    curl_httppost* f1 = nullptr;
    curl_httppost* l1 = nullptr;
    curl_httppost* f2 = nullptr;
    curl_httppost* l2 = nullptr;
    const Outcome outcomes[] = {
        {Curl_formadd(&f1, &l1, CURLFORM_COPYNAME, "a", CURLFORM_ARRAY, nested, CURLFORM_END),
         curl_formadd(&f2, &l2, CURLFORM_COPYNAME, "a", CURLFORM_ARRAY, nested, CURLFORM_END)},
        {Curl_formadd(&f1, &l1, CURLFORM_COPYNAME, "a", CURLFORM_ARRAY,
                      static_cast<curl_forms*>(nullptr), CURLFORM_END),
         curl_formadd(&f2, &l2, CURLFORM_COPYNAME, "a", CURLFORM_ARRAY,
                      static_cast<curl_forms*>(nullptr), CURLFORM_END)},
        {Curl_formadd(&f1, &l1, CURLFORM_COPYCONTENTS, "no name", CURLFORM_END),
         curl_formadd(&f2, &l2, CURLFORM_COPYCONTENTS, "no name", CURLFORM_END)},
        {Curl_formadd(&f1, &l1, CURLFORM_COPYNAME, "a", CURLFORM_COPYNAME, "b", CURLFORM_END),
         curl_formadd(&f2, &l2, CURLFORM_COPYNAME, "a", CURLFORM_COPYNAME, "b", CURLFORM_END)},
    };
    for (size_t i = 0; i < sizeof(outcomes) / sizeof(outcomes[0]); ++i) {
        EXPECT_EQ(outcomes[i].slot, static_cast<int>(outcomes[i].direct)) << i;
        EXPECT_NE(outcomes[i].slot, CURL_FORMADD_OK) << i;
    }
    curl_formfree(f1);
    curl_formfree(f2);
}

}  // namespace
}  // namespace Aldrix::net::test
