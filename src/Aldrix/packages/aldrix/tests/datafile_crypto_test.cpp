// The maker's encrypted data files: packed by the project's tool or crafted here with the
// build's private keys, then opened, checked and refused through the data-file service.
#include <gtest/gtest.h>
#include "DataFilePack.h"
#include "FrameworkUser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "DataFileFormat.h"
#include "DataFileTestSetup.h"
#include "TestSupport.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/aldrix/dataFileCrypto/CDataFileCryptoImpl.h"
#include "packages/crypto/rsa/CRSAImpl.h"

namespace Aldrix {
namespace {

// Tests the service that checks and decrypts data files, in which a 48-byte header and the payload
// are encrypted together in RSA blocks with the private key of the file's type. Files come from
// the packing tool, or are built here so that a single header field can be wrong, and are then
// verified, read into a buffer or written to a file. The codes tell the stages apart: ERR_GENERAL
// when a file cannot be read or decrypted, ERR_NOT_GENUINE when it decrypts but its header does
// not hold. The tests are skipped when the build has no private keys.
IAldrixUser* startFramework() {
    return zqtest::frameworkUser();
}

// Returns the raw digest bytes, not hex: 16 for MD5 and 20 for SHA1, the exact widths of the two
// header slots.
std::string digestOf(const char* name, const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), md, &n, EVP_get_digestbyname(name), nullptr);
    return std::string(reinterpret_cast<char*>(md), n);
}

// The defaults describe a genuine header of type 1, so a test changes just the field it is about.
// A digest set by hand must be 16 or 20 bytes long to fit its slot, and cannot be empty, as empty
// means computed from the payload.
struct Header {
    uint8_t version = datafile::kDataFileVersion;
    uint8_t type = 1;
    uint32_t magic = datafile::kDataFileMagic;
    uint32_t tag = datafile::kDataFileTypeTags[0];
    std::string md5;   // of the payload unless set
    std::string sha1;  // of the payload unless set
};

// Lays out the 48 bytes: version at 0, type at 1, two zero bytes, magic at 4, tag at 8, MD5 at 12
// and SHA1 at 28, which ends at 48.
std::string headerBytes(const Header& h, const std::string& payload) {
    std::string out(datafile::kDataFileHeaderSize, '\0');
    out[0] = static_cast<char>(h.version);
    out[1] = static_cast<char>(h.type);
    for (int i = 0; i < 4; ++i) {
        // Writes the low byte first whatever the host's byte order: 0x11223344 becomes 44 33 22
        // 11.
        out[4 + i] = static_cast<char>((h.magic >> (8 * i)) & 0xFF);
        out[8 + i] = static_cast<char>((h.tag >> (8 * i)) & 0xFF);
    }
    std::string md5 = h.md5.empty() ? digestOf("MD5", payload) : h.md5;
    std::string sha1 = h.sha1.empty() ? digestOf("SHA1", payload) : h.sha1;
    // Replaces 16 bytes by a digest of the same length. Another length would shift the SHA1 slot
    // and change the header's size.
    out.replace(12, 16, md5);
    out.replace(28, 20, sha1);
    return out;
}

class DataFiles : public ::testing::Test {
protected:
    void SetUp() override {
        user = startFramework();
        ASSERT_NE(user, nullptr);
        // Packing and crafting both need the private keys. A skip in SetUp keeps the test body
        // from running, so the tests themselves need not check for the keys.
        if (zqtest::datafile::kPrivateKeys[0][0] == '\0') {
            GTEST_SKIP() << "this build was given public data-file keys only";
        }
    }

    // RSA blocks of `plain` made with the private key of data-file type `keyType`.
    std::string encrypt(int keyType, const std::string& plain) {
        crypto::CRSAImpl* rsa = crypto::CRSAImpl::instance();
        IAldrixUnknown* unk = nullptr;
        EXPECT_EQ(crypto::CRSAKeyImpl::InternalCreateInstance(&unk), ALDRIX_OK);
        // The factory returns the base interface, so the pointer goes down through IRSAKey to the
        // implementation class, on which the key file is imported.
        auto* key = static_cast<crypto::CRSAKeyImpl*>(static_cast<crypto::IRSAKey*>(unk));
        // Data-file types count from 1 and the array from 0, so type 4 uses entry 3.
        EXPECT_EQ(key->importPrivateKeyFromFileA(user, zqtest::datafile::kPrivateKeys[keyType - 1]),
                  ALDRIX_OK);
        size_t len = 0;
        auto data = reinterpret_cast<const unsigned char*>(plain.data());
        // The first call has no output buffer and only obtains the length, so its result is not
        // checked. The second call fills a buffer of that size.
        rsa->privateEncrypt(user, key, data, plain.size(), nullptr, &len, 1);
        std::string out(len, '\0');
        EXPECT_EQ(rsa->privateEncrypt(user, key, data, plain.size(),
                                      reinterpret_cast<unsigned char*>(&out[0]), &len, 1),
                  ALDRIX_OK);
        key->release();
        return out;
    }

    // Header and payload are encrypted as one text. The key is chosen apart from the type the
    // header declares, so a test can make the two disagree.
    std::string craft(const std::string& name, const Header& h, const std::string& payload,
                      int keyType = 1) {
        std::string path = dir.file(name);
        zqtest::writeFile(path, encrypt(keyType, headerBytes(h, payload) + payload));
        return path;
    }

    // The plain text gets its own path next to the packed file, so both can be present in the
    // directory. A failing tool shows its output in the test log.
    std::string pack(int type, const std::string& payload, const std::string& name) {
        std::string plainPath = dir.file(name + ".plain");
        std::string out = dir.file(name);
        auto r = zqtest::packDataFile(plainPath, payload, out, type);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return out;
    }

    // decryptToBufferA as a caller uses it: ask the size, then read.
    ErrorCode read(const std::string& path, DataFileType type, std::string& payload) {
        // The size query is expected to answer ERR_BUFFER_TOO_SMALL. Any other code is the final
        // result, and the caller's payload then stays as it was.
        size_t len = 0;
        ErrorCode rc = service->decryptToBufferA(user, path.c_str(), nullptr, &len, type);
        if (rc != ERR_BUFFER_TOO_SMALL) {
            return rc;
        }
        std::vector<unsigned char> buf(len);
        rc = service->decryptToBufferA(user, path.c_str(), buf.data(), &len, type);
        // The buffer was sized for header and payload, and the second call sets the length to that
        // of the payload alone. It is used only on success; after a failure the payload is
        // emptied.
        payload.assign(reinterpret_cast<char*>(buf.data()), rc == ALDRIX_OK ? len : 0);
        return rc;
    }

    IAldrixUser* user = nullptr;
    // A shared instance, which the fixture does not release.
    CDataFileCryptoImpl* service = CDataFileCryptoImpl::instance();
    zqtest::TempDir dir;
};

TEST_F(DataFiles, FilesPackedByTheToolOpenInEveryForm) {
    std::string payload;
    // Sixty lines make the text much longer than one RSA block, so it has to be joined correctly
    // from several. The non-ASCII value shows that the bytes pass through unchanged.
    for (int i = 0; i < 60; ++i) {
        payload += "<config name=\"key" + std::to_string(i) + "\" value=\"值\"/>\n";
    }
    std::string path = pack(1, payload, "conf.dat");

    bool trusted = false;
    ASSERT_EQ(service->verifyFileTrustA(user, path.c_str(), trusted, DataFileType_XML), ALDRIX_OK);
    EXPECT_TRUE(trusted);

    size_t len = 0;
    EXPECT_EQ(service->decryptToBufferA(user, path.c_str(), nullptr, &len, DataFileType_XML),
              ERR_BUFFER_TOO_SMALL);
    // The size asked for covers the decrypted header as well, 48 bytes more than the payload that
    // is finally returned.
    EXPECT_EQ(len, payload.size() + 48);
    std::vector<unsigned char> buf(len);
    // One byte too few. It would hold the payload itself, yet the call is refused and sets the
    // length back to the full requirement.
    size_t shortLen = payload.size() + 47;
    EXPECT_EQ(
        service->decryptToBufferA(user, path.c_str(), buf.data(), &shortLen, DataFileType_XML),
        ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(shortLen, len);
    ASSERT_EQ(service->decryptToBufferA(user, path.c_str(), buf.data(), &len, DataFileType_XML),
              ALDRIX_OK);
    // On success the length has shrunk from payload plus 48 to the payload alone, so it gives the
    // exact end of the text.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), len), payload);

    std::string target = dir.file("conf.xml");
    ASSERT_EQ(service->decryptToFileA(user, path.c_str(), target.c_str(), DataFileType_XML),
              ALDRIX_OK);
    EXPECT_EQ(zqtest::readFile(target), payload);

    // Widens the path byte by byte, which is right only for an ASCII path.
    std::wstring wpath(path.begin(), path.end());
    trusted = false;
    ASSERT_EQ(service->verifyFileTrustW(user, wpath.c_str(), trusted, DataFileType_XML), ALDRIX_OK);
    EXPECT_TRUE(trusted);

    // The security-rule kind uses its own 2048-bit key.
    std::string rules = pack(4, "rule r { condition: true }", "rules.dat");
    std::string got;
    EXPECT_EQ(read(rules, DataFileType_SecurityRules, got), ALDRIX_OK);
    EXPECT_EQ(got, "rule r { condition: true }");
}

TEST_F(DataFiles, HeadersThatDoNotHoldAreNotGenuine) {
    const std::string payload = "payload of a crafted data file";
    struct Case {
        const char* what;
        Header header;
        std::string payload;
    };
    std::vector<Case> cases;
    Header h;
    // Each case starts from a fresh header and spoils one thing, so a refusal can be traced to
    // that field.
    h.version = 2;
    cases.push_back({"version", h, payload});
    h = Header();
    h.magic ^= 1;
    cases.push_back({"magic", h, payload});
    h = Header();
    // The type byte still says 1 while the tag belongs to the second type: the two must agree.
    h.tag = datafile::kDataFileTypeTags[1];
    cases.push_back({"tag of another type", h, payload});
    h = Header();
    // A real MD5 of a different text: it has the right length and the wrong value, so only a
    // comparison with the payload can reject it.
    h.md5 = digestOf("MD5", payload + "x");
    cases.push_back({"md5", h, payload});
    h = Header();
    h.sha1 = std::string(20, '\0');
    cases.push_back({"sha1", h, payload});
    // The digests are correct for an empty payload, so this file is refused only because nothing
    // follows the header.
    cases.push_back({"no payload", Header(), ""});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = craft("crafted.dat", c.header, c.payload);
        // Starts as true so that the service has to write false.
        bool trusted = true;
        // A file that is not genuine is a completed check: the call returns ALDRIX_OK and the
        // verdict is in the flag.
        EXPECT_EQ(service->verifyFileTrustA(user, path.c_str(), trusted, DataFileType_XML),
                  ALDRIX_OK);
        EXPECT_FALSE(trusted);
        std::string got;
        EXPECT_EQ(read(path, DataFileType_XML, got), ERR_NOT_GENUINE);
        // The target already exists, to show that a refused file leaves its content untouched.
        // Opening the target for writing before the check would empty it.
        std::string target = dir.file("kept.txt");
        zqtest::writeFile(target, "earlier content");
        EXPECT_EQ(service->decryptToFileA(user, path.c_str(), target.c_str(), DataFileType_XML),
                  ERR_NOT_GENUINE);
        EXPECT_EQ(zqtest::readFile(target), "earlier content");
    }

    // The well-formed crafted file is genuine: the cases above fail for their one field.
    std::string good = craft("good.dat", Header(), payload);
    std::string got;
    EXPECT_EQ(read(good, DataFileType_XML, got), ALDRIX_OK);
    EXPECT_EQ(got, payload);
}

TEST_F(DataFiles, TypeMismatches) {
    // Made with the rule key but declaring type 1: read as type 4 the type byte differs.
    std::string declaredXml = craft("declared.dat", Header(), "text", 4);
    bool trusted = true;
    EXPECT_EQ(
        service->verifyFileTrustA(user, declaredXml.c_str(), trusted, DataFileType_SecurityRules),
        ALDRIX_OK);
    EXPECT_FALSE(trusted);
    std::string got;
    EXPECT_EQ(read(declaredXml, DataFileType_SecurityRules, got), ERR_NOT_GENUINE);

    // A real XML file read as another kind: that kind's public key does not decrypt it.
    std::string xml = pack(1, "<a/>", "a.dat");
    // Fails during decryption, before any header can be looked at, hence ERR_GENERAL and not
    // ERR_NOT_GENUINE.
    EXPECT_EQ(read(xml, DataFileType_YaraRules, got), ERR_GENERAL);
    // Here and below, the numbers just above and just below the types 1 to 4. They get their own
    // code although the file itself is good.
    EXPECT_EQ(read(xml, static_cast<DataFileType>(5), got), ERR_DATAFILE_TYPE);
    EXPECT_EQ(read(xml, static_cast<DataFileType>(0), got), ERR_DATAFILE_TYPE);
}

TEST_F(DataFiles, DamagedTruncatedAndForeignFiles) {
    std::string payload(500, 'p');
    std::string packed = zqtest::readFile(pack(1, payload, "p.dat"));
    // Header and payload make 548 bytes, more than four blocks of 128 can hold, so there are five.
    // The offsets and cuts below rely on this block size.
    ASSERT_EQ(packed.size(), 5u * 128);
    std::string got;
    struct Case {
        const char* what;
        std::string bytes;
        ErrorCode expected;
    };
    std::string flipped = packed;
    // Offset 300 lies in the third block, which spans 256 to 383. Flipping a bit guarantees a
    // change whatever the byte was.
    flipped[300] = static_cast<char>(flipped[300] ^ 0x40);
    // Whole blocks still decrypt after a cut at a boundary, but the digests no longer match the
    // shorter payload: ERR_NOT_GENUINE. A cut inside a block, or a text of 47 bytes, one less than
    // a header, gives ERR_GENERAL.
    const Case cases[] = {
        {"one ciphertext byte changed", flipped, ERR_GENERAL},
        {"cut inside a block", packed.substr(0, packed.size() - 5), ERR_GENERAL},
        {"cut at a block boundary", packed.substr(0, packed.size() - 128), ERR_NOT_GENUINE},
        {"first block only", packed.substr(0, 128), ERR_NOT_GENUINE},
        {"genuine blocks shorter than a header", encrypt(1, std::string(47, 'h')), ERR_GENERAL},
        {"plain text", std::string(1000, 'x'), ERR_GENERAL},
        {"empty", std::string(), ERR_GENERAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir.file("case.dat");
        zqtest::writeFile(path, c.bytes);
        EXPECT_EQ(read(path, DataFileType_XML, got), c.expected);
    }
    // A file that does not exist gives the same code as one that cannot be decrypted.
    EXPECT_EQ(read(dir.file("missing.dat"), DataFileType_XML, got), ERR_GENERAL);
}

TEST_F(DataFiles, SizeCapAndArguments) {
    std::string path = dir.file("big.dat");
    // The cap is 5 * 1024 * 1024 = 5242880 bytes.
    zqtest::writeFile(path, std::string(5242880, 'b'));
    std::string got;
    // At the cap the file is read (and then fails to decrypt); one byte more is refused.
    EXPECT_EQ(read(path, DataFileType_XML, got), ERR_GENERAL);
    zqtest::writeFile(path, std::string(5242881, 'b'));
    EXPECT_EQ(read(path, DataFileType_XML, got), ERR_TOO_LARGE);
    bool trusted = true;
    EXPECT_EQ(service->verifyFileTrustA(user, path.c_str(), trusted, DataFileType_XML),
              ERR_TOO_LARGE);
    // A call that fails leaves the flag as it was, here true, so callers must look at the result
    // code before the flag.
    EXPECT_TRUE(trusted);

    std::string good = pack(1, "x", "x.dat");
    // The file needs 1 + 48 = 49 bytes, so a buffer of 100 is large enough and cannot be the
    // reason for the refusals below.
    size_t len = 100;
    unsigned char buf[100];
    EXPECT_EQ(service->decryptToBufferA(nullptr, good.c_str(), buf, &len, DataFileType_XML),
              ERR_INVALID_ARG);
    EXPECT_EQ(service->decryptToBufferA(user, "", buf, &len, DataFileType_XML), ERR_INVALID_ARG);
    EXPECT_EQ(service->decryptToBufferA(user, good.c_str(), buf, nullptr, DataFileType_XML),
              ERR_INVALID_ARG);
    EXPECT_EQ(service->decryptToFileA(user, good.c_str(), "", DataFileType_XML), ERR_INVALID_ARG);
    EXPECT_EQ(service->decryptToFileA(user, good.c_str(), dir.file("no/such/dir").c_str(),
                                      DataFileType_XML),
              ERR_GENERAL);
    EXPECT_EQ(service->verifyFileTrustW(user, nullptr, trusted, DataFileType_XML), ERR_INVALID_ARG);
}

TEST_F(DataFiles, DecryptedFilesReplaceTheTargetAndFifosAreRefused) {
    const std::string path = pack(1, "<r/>", "conf.dat");
    const std::string target = dir.file("conf.xml");
    zqtest::writeFile(target, "old");
    // A second name for the existing file. It keeps the old content if the target is replaced by a
    // new file, and would show the new text if the target were rewritten in place.
    ASSERT_EQ(::link(target.c_str(), dir.file("old").c_str()), 0);
    const std::string victim = dir.file("victim");
    zqtest::writeFile(victim, "not yours");
    ASSERT_EQ(::symlink(victim.c_str(), dir.file("link").c_str()), 0);
    // With a mask of 0 the mode of the new files is the service's own choice. The mask applies to
    // the whole process, so it is restored before the first assertion that could leave the test.
    const mode_t old = ::umask(0);
    const ErrorCode intoFile =
        service->decryptToFileA(user, path.c_str(), target.c_str(), DataFileType_XML);
    const ErrorCode intoLink =
        service->decryptToFileA(user, path.c_str(), dir.file("link").c_str(), DataFileType_XML);
    ::umask(old);
    ASSERT_EQ(intoFile, ALDRIX_OK);
    ASSERT_EQ(intoLink, ALDRIX_OK);
    EXPECT_EQ(zqtest::readFile(target), "<r/>");
    EXPECT_EQ(zqtest::readFile(dir.file("old")), "old");
    // Writing to the link's name must not reach the file it points to.
    EXPECT_EQ(zqtest::readFile(victim), "not yours");
    struct stat st = {};
    // Looks at the name itself without following it: the symbolic link must have been replaced by
    // a regular file.
    ASSERT_EQ(::lstat(dir.file("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The write bits for group and others must be clear even though the mask removed nothing.
    EXPECT_EQ(st.st_mode & 022, 0u);

    // A FIFO under the source name is refused at once, never waited on.
    const std::string fifo = dir.file("fifo.dat");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer appears. The read runs on its own
    // thread so that the test can notice this after ten seconds instead of hanging.
    auto pending = std::async(std::launch::async, [&]() {
        std::string payload;
        return read(fifo, DataFileType_XML, payload);
    });
    // Opening and closing the write end gives a blocked reader its end of file, so the read can
    // return. Without it, fetching the result below would wait for good.
    if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ::close(::open(fifo.c_str(), O_WRONLY));
        ADD_FAILURE() << "the data-file reader waited on a FIFO";
    }
    EXPECT_EQ(pending.get(), ERR_GENERAL);
}

TEST_F(DataFiles, CreatedThroughTheAldrixPackage) {
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(user->createAldrixInterface("aldrix.IDataFileCrypto", &a), ALDRIX_OK);
    ASSERT_EQ(user->createAldrixInterface("aldrix.IDataFileCrypto", &b), ALDRIX_OK);
    // In contrast to the bundles, each creation returns the same shared object.
    EXPECT_EQ(a, b);
    auto* crypto = static_cast<IDataFileCrypto*>(a);
    void* q = nullptr;
    EXPECT_EQ(crypto->queryInterface("IDataFileCrypto", &q), ALDRIX_OK);
    EXPECT_EQ(crypto->queryInterface("IDigest", &q), ERR_NO_INTERFACE);
    // Several references were handed out and only one is given back, yet the count is the fixed
    // singleton value: releasing never destroys this object.
    EXPECT_EQ(crypto->release(), kSingletonRefCount);
}

}  // namespace
}  // namespace Aldrix
