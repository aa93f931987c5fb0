// Probe program for start-up scenarios with a main configuration: binds libAldrix the way the
// product's executables do, then runs the scenario named on the command line and prints what
// it saw, one "key=value" per line.
#include <dlfcn.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "AldrixClientLog.h"
#include "OuterProbe.h"
#include "packages/compress/IZlibCompress.h"
#include "packages/compress/cab/ICabExtract.h"
#include "packages/database/ISQLiteDataBase.h"
#include "system/logseam.h"

using namespace Aldrix;

void* lookupWithLibraryForm(const char* symbol, ErrorCode* err);

namespace {

using ErrorsPtr = ALDRIX_PTR(IErrors, IErrors);

std::string libraryBeside() {
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(0, path.rfind('/') + 1) + "libAldrix.dylib";
}

IAldrixUser* start() {
    ErrorCode err = 0;
    IAldrixUser* user = _createAldrixDynamic(ProcessRole_Helper, &err);
    std::printf("create=%x user=%d\n", user != nullptr ? 0u : err, user != nullptr);
    return user;
}

void defaultUserRights() {
    IAldrixUser* def = _getDefaultUserDynamic();
    std::printf("default=%d\n", def != nullptr);
    if (def == nullptr) {
        return;
    }
    for (const char* id : {"log.ILogger", "encoding.IConverter", "aldrix.IErrors"}) {
        void* p = nullptr;
        const ErrorCode rc = def->createAldrixInterface(id, &p);
        std::printf("default %s=%x\n", id, rc);
        if (p != nullptr) {
            static_cast<IAldrixUnknown*>(p)->release();
        }
    }
}

// A value whose computing is counted: a filtered statement must not compute it at all.
const char* counted(int* calls) {
    ++*calls;
    return "";
}

void printConversions() {
    const CStreamLogger* log = CStreamLogger::instance();
    std::printf("utf8=[%s]\n", log->convertToSString("直接", true).c_str());
    // "你好" in GBK.
    std::printf("gbk=[%s]\n", log->convertToSString("\xC4\xE3\xBA\xC3", false).c_str());
}

int bind() {
    const std::string library = libraryBeside();
    IAldrixUser* user = start();
    void* loaded = dlopen(library.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    std::printf("loaded=%d\n", loaded != nullptr);
    if (user != nullptr) {
        ErrorCode again = 0;
        IAldrixUser* second = _createAldrixDynamic(ProcessRole_Helper, &again);
        std::printf("again=%x null=%d\n", again, second == nullptr);
        user->release();
    }
    ErrorCode err = 0;
    void* address = lookupWithLibraryForm("createAldrix", &err);
    std::printf("libform=%x address=%d\n", err, address != nullptr);
    return 0;
}

int config() {
    IAldrixUser* user = start();
    if (user == nullptr) {
        return 1;
    }
    defaultUserRights();
    int debugComputed = 0;
    ZQ_LOG_TRACE << "probe trace line";
    ZQ_LOG_DEBUG << "probe debug line" << counted(&debugComputed);
    ZQ_LOG_ERROR << "probe error line " << std::hex << ERR_INVALID_ARG;
    std::printf("logger=%d debug_computed=%d\n", CStreamLogger::instance()->logger() != nullptr,
                debugComputed);
    // A threshold changed at run time applies to the next statement; a caller's `else` stays
    // with the caller's `if`.
    if (log::ILogger* lg = CStreamLogger::instance()->logger()) {
        int computed = 0;
        bool elseTaken = false;
        lg->setLevel(LOG_LEVEL_DIAGNOSE);
        ZQ_LOG_DIAGNOSE << "probe diagnose line" << counted(&computed);
        lg->setLevel(LOG_LEVEL_ERROR);
        if (computed == 1)
            ZQ_LOG_TRACE << "probe silenced line" << counted(&computed);
        else
            elseTaken = true;
        std::printf("runtime_computed=%d else=%d\n", computed, elseTaken);
    }
    printConversions();

    ErrorCode err = 0;
    ErrorsPtr refused = user->createAldrixInterface_inl<ErrorsPtr>("aldrix.INoSuch", &err);
    std::printf("inl_refused=%x empty=%d\n", err, !refused);
    ErrorsPtr errors = user->createAldrixInterface_inl<ErrorsPtr>();
    std::printf("inl_default=%d\n", static_cast<bool>(errors));
    errors.reset();
    user->release();
    return 0;
}

int early() {
    // An unbound module formats its lines all the same (and drops them).
    int computed = 0;
    ZQ_LOG_ERROR << "early line" << counted(&computed);
    std::printf("early_computed=%d\n", computed);
    IAldrixUser* user = start();
    ZQ_LOG_ERROR << "after line";
    std::printf("logger=%d\n", CStreamLogger::instance()->logger() != nullptr);
    printConversions();
    if (user != nullptr) {
        user->release();
    }
    return 0;
}

// The system layer's lines in a client: none before the framework is loaded (and they must not
// leave the module's logger unbound), then into the module's own log.
int seam() {
    SYS_LOG_ERROR << "seam early line";
    IAldrixUser* user = start();
    if (user == nullptr) {
        return 1;
    }
    SYS_LOG_ERROR << "seam line " << std::hex << ERR_INVALID_ARG;
    sys::logseam::flush();
    std::printf("logger=%d\n", CStreamLogger::instance()->logger() != nullptr);
    user->release();
    return 0;
}

int outer(int argc, char** argv) {
    IAldrixUser* user = start();
    if (user == nullptr) {
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string id = std::string(argv[i]) + ".IOuterProbe";
        // The second request shows whether a failed load is tried again.
        for (int attempt = 0; attempt < 2; ++attempt) {
            void* raw = nullptr;
            const ErrorCode rc = user->createAldrixInterface(id.c_str(), &raw);
            std::printf("outer %s rc=%x\n", argv[i], rc);
            outertest::OuterProbePtr probe(static_cast<outertest::IOuterProbe*>(raw));
            if (probe) {
                char seen[2048] = {};
                size_t len = sizeof(seen);
                probe->describe(seen, &len);
                std::printf("seen %s=%s\n", argv[i], seen);
            }
        }
    }
    user->release();
    return 0;
}

// The distinct files mapped under the name of `path` (a file replaced on disk shows with
// " (deleted)").
int imagesOf(const std::string& path) {
    std::set<std::string> inodes;
    FILE* maps = std::fopen("/proc/self/maps", "re");
    char line[8192];
    while (maps != nullptr && std::fgets(line, sizeof(line), maps) != nullptr) {
        if (std::strstr(line, path.c_str()) != nullptr) {
            char device[32] = {};
            unsigned long inode = 0;
            if (std::sscanf(line, "%*s %*s %*s %31s %lu", device, &inode) == 2) {
                inodes.insert(std::string(device) + ":" + std::to_string(inode));
            }
        }
    }
    if (maps != nullptr) {
        std::fclose(maps);
    }
    return static_cast<int>(inodes.size());
}

// An update replaces libAldrix.dylib with the same signed bytes (a new inode) while the
// process runs: binding again must give the library and default user already in use.
int replace() {
    IAldrixUser* user = start();
    if (user == nullptr) {
        return 1;
    }
    const std::string library = libraryBeside();
    IAldrixUser* before = _getDefaultUserDynamic();
    ErrorCode err = 0;
    void* formBefore = lookupWithLibraryForm("getDefaultUser", &err);

    const std::string copy = library + ".new";
    {
        std::ifstream in(library, std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
    ::chmod(copy.c_str(), 0755);
    const bool replaced = std::rename(copy.c_str(), library.c_str()) == 0;

    IAldrixUser* after = _getDefaultUserDynamic();
    void* formAfter = lookupWithLibraryForm("getDefaultUser", &err);
    std::printf("replaced=%d default=%d default_same=%d libform_same=%d images=%d\n", replaced,
                after != nullptr, after == before, formAfter != nullptr && formAfter == formBefore,
                imagesOf(library));
    user->release();
    return 0;
}

// Whether a library whose file name starts with `name` is mapped into the process.
bool mapped(const char* name) {
    bool found = false;
    FILE* maps = std::fopen("/proc/self/maps", "re");
    char line[8192];
    while (maps != nullptr && std::fgets(line, sizeof(line), maps) != nullptr) {
        const char* file = std::strrchr(line, '/');
        found = found || (file != nullptr && std::strncmp(file + 1, name, std::strlen(name)) == 0);
    }
    if (maps != nullptr) {
        std::fclose(maps);
    }
    return found;
}

void printMapped(const char* when) {
    std::printf("%s sqlite=%d mspack=%d z=%d uuid=%d\n", when, mapped("libsqlite3.so"),
                mapped("libmspack.so"), mapped("libz.so"), mapped("libuuid.so"));
}

// SQLite, libmspack, zlib and libuuid are loaded by their first use: none is mapped once the
// framework runs; a database, a cabinet extraction and a zlib compression each answer
// (0xE001000D when the library cannot be loaded).
int outside(const char* notACabinet, const char* targetDir) {
    IAldrixUser* user = start();
    if (user == nullptr) {
        return 1;
    }
    printMapped("started");
    void* p = nullptr;
    ErrorCode rc = user->createAldrixInterface("database.ISQLiteOpenHelper", &p);
    if (rc == ALDRIX_OK) {
        auto* helper = static_cast<database::ISQLiteOpenHelper*>(p);
        database::ISQLiteDataBase* db = nullptr;
        rc = helper->getWriteableDatabase(user, "probe.db", 1, &db,
                                          database::SQLITE_OPEN_FLAG_READWRITE, true, 1000, 1024,
                                          nullptr);
        if (db != nullptr) {
            const ErrorCode exec = db->execSQL(user, "CREATE TABLE t(a); INSERT INTO t VALUES(1);");
            std::printf("exec=%x\n", exec);
            db->close(user);
            db->release();
        }
        helper->release();
    }
    std::printf("database=%x\n", rc);
    rc = user->createAldrixInterface("compress.IZlibCompress", &p);
    if (rc == ALDRIX_OK) {
        auto* zlib = static_cast<compress::IZlibCompress*>(p);
        const uint8_t text[64] = {'a'};
        uint8_t packed[128] = {};
        size_t length = sizeof(packed);
        rc = zlib->zlibCompressSmallBuffer(text, sizeof(text), packed, &length, 6);
        zlib->release();
    }
    std::printf("zlib=%x\n", rc);
    rc = user->createAldrixInterface("compress.ICabExtract", &p);
    if (rc == ALDRIX_OK) {
        auto* cab = static_cast<compress::ICabExtract*>(p);
        char path[256] = {};
        size_t length = sizeof(path);
        rc = cab->extractCabFileA(notACabinet, targetDir, path, &length);
        cab->release();
    }
    std::printf("cab=%x\n", rc);
    printMapped("used");
    user->release();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    const std::string scenario = argv[1];
    if (scenario == "bind") {
        return bind();
    }
    if (scenario == "config") {
        return config();
    }
    if (scenario == "early") {
        return early();
    }
    if (scenario == "seam") {
        return seam();
    }
    if (scenario == "replace") {
        return replace();
    }
    if (scenario == "outside" && argc == 4) {
        return outside(argv[2], argv[3]);
    }
    if (scenario == "outer") {
        return outer(argc, argv);
    }
    return 3;
}
