// Our side of the engine's binary interface: file streams the engine reads and writes,
// BSTR and variant helpers whose layout must equal the engine's, and the time helpers.
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include "CompressTestUtil.h"
#include "packages/compress/7zip/FileStreams.h"

namespace Aldrix {
namespace compress {
namespace test {
namespace {

// Widens each byte by itself, so it is right for ASCII only; tests with other characters add them
// as wide literals.
std::wstring wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// Lives on the test's stack; counts only to show that the engine balances its references.
class OpenCallback final : public IArchiveOpenCallback {
public:
    // Follows the COM rules: a pointer handed out carries a new reference that the receiver must
    // release, and a refused interface sets the pointer to null.
    HRESULT QueryInterface(const GUID& iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IArchiveOpenCallback) {
            *out = static_cast<IArchiveOpenCallback*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // Reaching zero deletes nothing, because the object belongs to the stack frame that declared
    // it.
    ULONG Release() override { return --refs; }
    HRESULT SetTotal(const uint64_t*, const uint64_t*) override { return S_OK; }
    HRESULT SetCompleted(const uint64_t*, const uint64_t*) override { return S_OK; }

    // Starts at 1 for the test itself; after Close it must be back at that value.
    std::atomic<uint32_t> refs{1};
};

// What one attempt to open an archive showed. rc starts as a failure, so an early return cannot be
// taken for success.
struct OpenResult {
    HRESULT rc = E_FAIL;
    std::set<std::wstring> paths;
    uint32_t streamRefsAfter = 0;  // our stream's count once the engine let go
};

// Opens `path` with the engine's handler `classId` through our stream, reads every item's
// path and closes again.
OpenResult openWithEngine(const GUID& classId, const std::string& path) {
    OpenResult result;
    const ProcTable7z* procs = nullptr;
    // This function returns a value, so the fatal ASSERT macros cannot be used; failures are
    // recorded with EXPECT and then followed by an explicit return.
    EXPECT_EQ(loader().get7zProcTable(&procs), ALDRIX_OK);
    if (procs == nullptr) {
        return result;
    }
    // The plain pointer is kept for isOpen and for reading the count; the holder in the next line
    // owns the object, and raw is valid only as long as it lives.
    auto* raw = new normalFileInStream(wide(path).c_str());
    EnginePtr<IInStream> stream(raw);
    EXPECT_TRUE(raw->isOpen());
    {
        // The archive lives in an inner block so that its reference is gone before the stream's
        // count is read below.
        EnginePtr<IInArchive> archive;
        EXPECT_EQ(procs->CreateObject(&classId, &IID_IInArchive, archive.receive()), S_OK);
        if (!archive) {
            return result;
        }
        // Declared after the archive, so it is destroyed before it. Close must therefore make the
        // engine drop the callback within this block.
        OpenCallback callback;
        // 8388608 bytes: how far into the file the handler may look for the start of an archive.
        const uint64_t maxStart = 8u << 20;
        result.rc = archive->Open(stream.get(), &maxStart, &callback);
        if (result.rc == S_OK) {
            uint32_t count = 0;
            EXPECT_EQ(archive->GetNumberOfItems(&count), S_OK);
            for (uint32_t i = 0; i < count; ++i) {
                PROPVARIANT v{};
                const PROPID kPath = 3;
                EXPECT_EQ(archive->GetProperty(i, kPath, &v), S_OK);
                // Only a text value has a string to read; for other types the bstrVal member would
                // not be valid.
                if (v.vt == VT_BSTR) {
                    result.paths.insert(v.bstrVal);
                }
                // The set holds its own copy of the text by now, so the engine's string can be
                // freed. This is needed on each round, as v is new for each item.
                loader().clearEngineVariant(&v);
            }
        }
        // Close is called after a failed Open too.
        archive->Close();
        EXPECT_EQ(callback.refs.load(), 1u);
    }
    // AddRef returns the new count, so 2 means that only our holder was left. The Release that
    // follows restores it.
    result.streamRefsAfter = raw->AddRef();
    raw->Release();
    return result;
}

class EngineStreams : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running without an engine. It runs before
    // each test of the fixture, so init has to succeed when repeated.
    void SetUp() override { ASSERT_EQ(loader().init(), ALDRIX_OK); }
    zqtest::TempDir dir;
};

TEST_F(EngineStreams, TheEngineReadsArchivesThroughOurStream) {
    std::string zip = makeSampleZip(dir.path());
    runTool({"7z", "a", "-bd", "-t7z", "sample.7z", "a.txt", "b.txt"}, dir.path());

    OpenResult z = openWithEngine(CLSID_CFormatZip, zip);
    EXPECT_EQ(z.rc, S_OK);
    EXPECT_EQ(z.paths, (std::set<std::wstring>{L"a.txt", L"b.txt"}));
    EXPECT_EQ(z.streamRefsAfter, 2u);

    OpenResult s = openWithEngine(CLSID_CFormat7z, dir.file("sample.7z"));
    EXPECT_EQ(s.rc, S_OK);
    EXPECT_EQ(s.paths, (std::set<std::wstring>{L"a.txt", L"b.txt"}));
    EXPECT_EQ(s.streamRefsAfter, 2u);

    // Not an archive: the handler declines. Damaged archives are refused without a crash.
    zqtest::writeFile(dir.file("plain.txt"), std::string(5000, 'x'));
    EXPECT_EQ(openWithEngine(CLSID_CFormatZip, dir.file("plain.txt")).rc, S_FALSE);
    std::string sevenBytes = zqtest::readFile(dir.file("sample.7z"));
    // The first 40 bytes still contain the 32-byte signature header of the 7z format, so the file
    // looks like an archive whose contents are missing.
    zqtest::writeFile(dir.file("cut.7z"), sevenBytes.substr(0, 40));
    OpenResult cut = openWithEngine(CLSID_CFormat7z, dir.file("cut.7z"));
    EXPECT_NE(cut.rc, S_OK);
    EXPECT_EQ(cut.streamRefsAfter, 2u);
    std::string zipBytes = zqtest::readFile(zip);
    // Starts after the 30 fixed bytes of the first local file header, which stays recognisable.
    // XOR with a value other than zero changes each byte it touches, here every third one.
    for (size_t i = 30; i < zipBytes.size(); i += 3) {
        zipBytes[i] = static_cast<char>(zipBytes[i] ^ 0x5A);
    }
    zqtest::writeFile(dir.file("noisy.zip"), zipBytes);
    // The result code is left open for this input; what counts is that the engine returns and
    // gives back its references.
    EXPECT_EQ(openWithEngine(CLSID_CFormatZip, dir.file("noisy.zip")).streamRefsAfter, 2u);
}

TEST_F(EngineStreams, EachStreamAnswersOnlyItsOwnInterfaces) {
    zqtest::writeFile(dir.file("in.bin"), "0123456789");
    auto* in = new normalFileInStream(wide(dir.file("in.bin")).c_str());
    auto* out = new NormalFileOutStream(wide(dir.file("out.bin")).c_str());
    EnginePtr<IInStream> inHold(in);
    EnginePtr<IOutStream> outHold(out);

    const GUID someId = engineInterfaceId(0x06, 0x99);
    const struct {
        IUnknown* stream;
        std::vector<GUID> answered;
        std::vector<GUID> refused;
    } cases[] = {
        {in,
         {IID_IUnknown, IID_ISequentialInStream, IID_IInStream},
         {IID_ISequentialOutStream, IID_IOutStream, IID_IInArchive, IID_IProgress,
          IID_IArchiveOpenCallback, engineInterfaceId(0x03, 0x06), someId}},
        {out,
         {IID_IUnknown, IID_ISequentialOutStream, IID_IOutStream},
         {IID_ISequentialInStream, IID_IInStream, IID_IOutArchive, IID_IProgress,
          engineInterfaceId(0x03, 0x07), someId}},
    };
    for (const auto& c : cases) {
        for (const GUID& id : c.answered) {
            void* p = nullptr;
            ASSERT_EQ(c.stream->QueryInterface(id, &p), S_OK);
            // The interfaces share one address, which makes the cast in the next line valid. That
            // Release gives back the reference added by the query.
            EXPECT_EQ(p, static_cast<void*>(c.stream));
            static_cast<IUnknown*>(p)->Release();
        }
        for (const GUID& id : c.refused) {
            // Starts as a value other than null, so the null below must have been written by the
            // refusing call.
            void* p = reinterpret_cast<void*>(0x1);
            EXPECT_EQ(c.stream->QueryInterface(id, &p), E_NOINTERFACE);
            EXPECT_EQ(p, nullptr);
        }
        EXPECT_EQ(c.stream->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
        // Nothing leaked a reference.
        EXPECT_EQ(c.stream->AddRef(), 2u);
        c.stream->Release();
    }
}

TEST_F(EngineStreams, ReferenceCountsSurviveConcurrentUse) {
    zqtest::writeFile(dir.file("in.bin"), "x");
    auto* in = new normalFileInStream(wide(dir.file("in.bin")).c_str());
    auto* out = new NormalFileOutStream(wide(dir.file("out.bin")).c_str());
    EnginePtr<IInStream> inHold(in);
    EnginePtr<IOutStream> outHold(out);
    std::vector<std::thread> threads;
    // Eight threads make 20000 pairs each on both streams, 160000 per object. A count that is not
    // atomic would be likely to lose updates here. Each thread adds before it releases and the
    // holders keep one reference, so the count cannot reach zero during the run.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([in, out] {
            for (int i = 0; i < 20000; ++i) {
                in->AddRef();
                out->AddRef();
                in->Release();
                out->Release();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(in->AddRef(), 2u);
    EXPECT_EQ(in->Release(), 1u);
    EXPECT_EQ(out->AddRef(), 2u);
    EXPECT_EQ(out->Release(), 1u);
}

TEST_F(EngineStreams, ReadSeekWriteAndResize) {
    zqtest::writeFile(dir.file("in.bin"), "0123456789");
    {
        auto* raw = new normalFileInStream(wide(dir.file("in.bin")).c_str());
        EnginePtr<IInStream> in(raw);
        char buf[16] = {};
        uint32_t got = 0;
        uint64_t pos = 0;
        ASSERT_EQ(in->Read(buf, 4, &got), S_OK);
        EXPECT_EQ(std::string(buf, got), "0123");
        // Origin 1 counts from the current position: 4 bytes were read, and 4 + 2 is 6.
        EXPECT_EQ(in->Seek(2, 1, &pos), S_OK);
        EXPECT_EQ(pos, 6u);
        // Origin 2 counts from the end: 10 - 3 is 7.
        EXPECT_EQ(in->Seek(-3, 2, &pos), S_OK);
        EXPECT_EQ(pos, 7u);
        // Sixteen bytes are asked for and three are left: a short read is a success, and so is the
        // read at the end of the file with 0 bytes. The caller has to look at the count.
        ASSERT_EQ(in->Read(buf, sizeof(buf), &got), S_OK);
        EXPECT_EQ(std::string(buf, got), "789");
        EXPECT_EQ(in->Read(buf, sizeof(buf), &got), S_OK);
        EXPECT_EQ(got, 0u);
        // The pointers for the new position and for the byte count may be null.
        EXPECT_EQ(in->Seek(1, 0, nullptr), S_OK);
        EXPECT_EQ(in->Read(buf, 1, nullptr), S_OK);
        EXPECT_EQ(buf[0], '1');
        // An unknown origin and a position before the start fail with different codes; the second
        // one carries the errno value.
        EXPECT_EQ(in->Seek(0, 3, &pos), STG_E_INVALIDFUNCTION);
        EXPECT_EQ(in->Seek(-100, 0, &pos), hresultFromErrno(EINVAL));
    }
    {
        auto* raw = new NormalFileOutStream(wide(dir.file("out.bin")).c_str());
        EnginePtr<IOutStream> out(raw);
        ASSERT_TRUE(raw->isOpen());
        uint32_t put = 0;
        ASSERT_EQ(out->Write("hello world", 11, &put), S_OK);
        EXPECT_EQ(put, 11u);
        EXPECT_EQ(out->Seek(0, 0, nullptr), S_OK);
        // Overwrites only the first letter, giving "Jello world"; SetSize then cuts it to five
        // characters.
        EXPECT_EQ(out->Write("J", 1, nullptr), S_OK);
        EXPECT_EQ(out->SetSize(5), S_OK);
    }
    // Read after the block has ended, when the holder has let go of the stream.
    EXPECT_EQ(zqtest::readFile(dir.file("out.bin")), "Jello");
    // The mask can be read only by setting it, so it is set to 0 and put back at once.
    mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("out.bin").c_str(), &st), 0);
    // The file is created with 0755 less the mask: with a mask of 022 that is 0755, with 077 it is
    // 0700.
    EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);

    // An existing output is truncated.
    { EnginePtr<IOutStream> again(new NormalFileOutStream(wide(dir.file("out.bin")).c_str())); }
    EXPECT_EQ(zqtest::readFile(dir.file("out.bin")), "");
}

TEST_F(EngineStreams, PathsThatCannotBeUsedOpenNothing) {
    zqtest::writeFile(dir.file("target.txt"), "keep me");
    std::filesystem::create_symlink(dir.file("target.txt"), dir.file("link.txt"));
    // Half of a surrogate pair has no valid UTF-8 form, so no file name can be made from it.
    std::wstring surrogate = wide(dir.path()) + L"/bad\xD800.txt";
    const struct {
        const char* label;
        std::wstring path;
        bool inStreamOpensNothing;  // the input side follows links
    } cases[] = {
        {"missing directory", wide(dir.file("none/x.bin")), true},
        {"link at the end", wide(dir.file("link.txt")), false},
        {"lone surrogate", surrogate, true},
        {"empty", L"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.inStreamOpensNothing) {
            auto* in = new normalFileInStream(c.path.c_str());
            EnginePtr<IInStream> hold(in);
            EXPECT_FALSE(in->isOpen());
            char buf[4];
            // Starts at 7 so that the 0 below must come from the call: a stream that is not open
            // still sets the count.
            uint32_t got = 7;
            EXPECT_EQ(in->Read(buf, sizeof(buf), &got), hresultFromErrno(EBADF));
            EXPECT_EQ(got, 0u);
        }
        auto* out = new NormalFileOutStream(c.path.c_str());
        EnginePtr<IOutStream> hold(out);
        EXPECT_FALSE(out->isOpen());
        uint32_t put = 7;
        EXPECT_EQ(out->Write("x", 1, &put), hresultFromErrno(EBADF));
        EXPECT_EQ(put, 0u);
    }
    // Opening an output truncates it, so the intact text shows that the link was neither followed
    // for opening nor written through.
    EXPECT_EQ(zqtest::readFile(dir.file("target.txt")), "keep me");

    // Text beyond ASCII reaches the file system as UTF-8.
    std::wstring chinese = wide(dir.path()) + L"/\x6D4B\x8BD5.txt";
    { EnginePtr<IOutStream> out(new NormalFileOutStream(chinese.c_str())); }
    // The bytes are U+6D4B and U+8BD5 in UTF-8, three for each character.
    EXPECT_TRUE(std::filesystem::exists(dir.file("\xE6\xB5\x8B\xE8\xAF\x95.txt")));
}

TEST(EngineText, BstrLayoutMatchesTheEngines) {
    BSTR zip = SysAllocString(L"zip");
    ASSERT_NE(zip, nullptr);
    uint32_t prefix = 0;
    // The length is stored in the four bytes before the text and counts bytes without the
    // terminator: 3 characters of 4 bytes make 12.
    std::memcpy(&prefix, reinterpret_cast<char*>(zip) - 4, 4);
    EXPECT_EQ(prefix, 12u);
    EXPECT_EQ(SysStringByteLen(zip), 12u);
    EXPECT_EQ(SysStringLen(zip), 3u);
    EXPECT_EQ(std::wstring(zip), L"zip");
    EXPECT_EQ(zip[3], L'\0');

    // Bytes that are no whole character: the block is zero-filled up to the terminator.
    BSTR odd = SysAllocStringByteLen("abcde", 5);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(SysStringByteLen(odd), 5u);
    // Five bytes contain one whole 4-byte character; the rest is not counted.
    EXPECT_EQ(SysStringLen(odd), 1u);
    const char* bytes = reinterpret_cast<const char*>(odd);
    // Five bytes are filled up to 8, and the 4-byte terminator makes 12. The length is given
    // explicitly because the expected text contains NULs.
    EXPECT_EQ(std::string(bytes, 12), std::string("abcde\0\0\0\0\0\0\0", 12));
    BSTR blank = SysAllocStringLen(nullptr, 2);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank[0], L'\0');
    EXPECT_EQ(SysStringByteLen(blank), 8u);

    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    // 0x3FFFFFFD characters of 4 bytes are 0xFFFFFFF4 bytes, almost the whole 32-bit range before
    // prefix and terminator are added. Such sizes must give null and not a block that is too
    // small.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x3FFFFFFD), nullptr);
    EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFF3), nullptr);
    // A null string counts as an empty one, and freeing it does nothing.
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);

    // The engine frees what we hand it and the reverse: its own helpers must read and free
    // our blocks, and ours its blocks.
    ASSERT_EQ(loader().init(), ALDRIX_OK);
    std::string enginePath = selfDirectory() + "/7z.dylib";
    // RTLD_NOLOAD returns a handle only if the library is already loaded. The test thus talks to
    // the copy that init loaded, and gets null if the path names another file.
    void* engine = ::dlopen(enginePath.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE(engine, nullptr);
    auto engineAlloc = reinterpret_cast<BSTR (*)(const OLECHAR*)>(dlsym(engine, "SysAllocString"));
    auto engineFree = reinterpret_cast<void (*)(BSTR)>(dlsym(engine, "SysFreeString"));
    auto engineLen = reinterpret_cast<uint32_t (*)(BSTR)>(dlsym(engine, "SysStringByteLen"));
    ASSERT_TRUE(engineAlloc && engineFree && engineLen);
    EXPECT_EQ(engineLen(zip), 12u);
    EXPECT_EQ(engineLen(odd), 5u);
    BSTR theirs = engineAlloc(L"Rar5");
    EXPECT_EQ(SysStringByteLen(theirs), 16u);
    // Freeing across the border works only if both sides use the same allocator and place the
    // start of the block equally far before the text.
    SysFreeString(theirs);
    // From here on zip and odd are gone; blank is still ours to free.
    engineFree(zip);
    engineFree(odd);
    SysFreeString(blank);
    ::dlclose(engine);
}

TEST(EngineText, VariantsCopyAndClear) {
    PROPVARIANT text{};
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(L"7z");
    PROPVARIANT copy{};
    copy.vt = VT_BSTR;
    copy.bstrVal = SysAllocString(L"old");  // freed by the copy
    ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
    ASSERT_EQ(copy.vt, VT_BSTR);
    // The text is duplicated, so that each variant can be cleared without leaving the other with a
    // freed string.
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    EXPECT_EQ(std::wstring(copy.bstrVal), L"7z");
    // Copying onto itself must not clear the destination first, as that would free the source
    // text.
    EXPECT_EQ(VariantCopy(&text, &text), S_OK);
    EXPECT_EQ(std::wstring(text.bstrVal), L"7z");

    PROPVARIANT number{};
    number.vt = VT_UI8;
    // All eight bytes differ, so a lost or swapped half would show.
    number.uhVal = 0x1122334455667788ull;
    // The destination holds a string at this point, which the copy has to release before it stores
    // the number.
    ASSERT_EQ(VariantCopy(&copy, &number), S_OK);
    EXPECT_EQ(copy.vt, VT_UI8);
    EXPECT_EQ(copy.uhVal, number.uhVal);

    EXPECT_EQ(VariantClear(&text), S_OK);
    EXPECT_EQ(text.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

// Splits the 64-bit count into the two halves of FILETIME, low half first: 0x100000000 becomes low
// 0 and high 1.
FILETIME fileTime(uint64_t ticks) {
    return FILETIME{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

TEST(EngineTime, CalendarFieldsAndComparisons) {
    const struct {
        // Units of 100 nanoseconds since the start of 1601, as FILETIME defines them.
        uint64_t ticks;
        // The day of the week comes before the day of the month, with Sunday as 0: {2000, 2, 2,
        // 29, ...} is Tuesday, 29 February. The rows cover the zero point, the Unix epoch, the
        // leap day of 2000, and 1 March 2100, a year without a leap day.
        SYSTEMTIME expected;
    } cases[] = {
        {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
        {116444736000000000ull, {1970, 1, 4, 1, 0, 0, 0, 0}},
        {125963012967890000ull, {2000, 2, 2, 29, 12, 34, 56, 789}},
        {157521023990000000ull, {2100, 3, 1, 1, 23, 59, 59, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticks);
        FILETIME ft = fileTime(c.ticks);
        SYSTEMTIME st{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        EXPECT_EQ(std::memcmp(&st, &c.expected, sizeof(st)), 0)
            << st.wYear << "-" << st.wMonth << "-" << st.wDay << " dow " << st.wDayOfWeek << " "
            << st.wHour << ":" << st.wMinute << ":" << st.wSecond << "." << st.wMilliseconds;
    }

    // a is larger only through its high half, while b has the larger low half. Comparing the low
    // halves first would give the wrong order.
    FILETIME a = fileTime(0x100000000ull), b = fileTime(0xFFFFFFFFull), c = fileTime(5);
    EXPECT_EQ(CompareFileTime(&a, &b), 1);
    EXPECT_EQ(CompareFileTime(&b, &a), -1);
    EXPECT_EQ(CompareFileTime(&c, &c), 0);
    EXPECT_EQ(CompareFileTime(&c, &b), -1);
}

TEST(EngineTime, LocalTimeShiftsByTheZoneBias) {
    const char* old = std::getenv("TZ");
    // The text is copied because the setenv below may invalidate the pointer that getenv returned.
    std::string saved = old != nullptr ? old : "";
    ::setenv("TZ", "UTC-8", 1);  // eight hours east, no daylight saving
    ::tzset();
    FILETIME utc = fileTime(125963012967890000ull), local{}, back{};
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    // The old pointer is only tested for null, to tell a variable that was not set from an empty
    // one. The zone is put back before the results are compared.
    if (old != nullptr) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
    uint64_t shifted = (static_cast<uint64_t>(local.dwHighDateTime) << 32) | local.dwLowDateTime;
    // Eight hours are 28800 seconds, or 288000000000 units of 100 nanoseconds, added because the
    // zone lies east of UTC.
    EXPECT_EQ(shifted, 125963012967890000ull + 8ull * 3600 * 10000000);
    EXPECT_EQ(CompareFileTime(&back, &utc), 0);
}

}  // namespace
}  // namespace test
}  // namespace compress
}  // namespace Aldrix
