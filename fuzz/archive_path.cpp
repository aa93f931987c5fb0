// Archives from outside. The item-path rule alone: any name an archive carries yields names
// that stay beneath the target, or a refusal. Then the whole extraction through the 7-Zip
// engine: the input as an archive file, extracted into a target where somebody planted links
// to a directory outside it; whatever the archive holds, nothing is written outside the target,
// no planted link is followed, and no link is made.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "packages/compress/7zip/C7zlibImpl.h"
#include "packages/compress/7zipCallback_mac/ExtractPaths.h"
#include "packages/compress/CZipExtractImpl.h"
#include "support/FuzzFramework.h"

namespace {

namespace fs = std::filesystem;

void checkNames(Aldrix::compress::ItemPathVerdict verdict, const std::vector<std::string>& names) {
    using Aldrix::compress::ItemPathVerdict;
    if (verdict != ItemPathVerdict::kOk) {
        if (!names.empty())
            std::abort();
        return;
    }
    if (names.empty())
        std::abort();
    for (const std::string& name : names) {
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
            name.find('\0') != std::string::npos)
            std::abort();
    }
}

struct Place {
    std::string dir;      // the harness's own directory
    std::string archive;  // the input, as a file
    std::string target;
    std::string outside;  // what the planted links lead to
};

Place setUp() {
    zqfuzz::frameworkUser();
    // The build places its signed copy of the engine beside the harness. Without it every
    // input would be refused before the engine saw it, and the run would test nothing.
    const Aldrix::ErrorCode rc =
        Aldrix::static_single_instance<Aldrix::compress::C7zlibImpl>::get()->init();
    if (rc != Aldrix::ALDRIX_OK) {
        std::fprintf(stderr,
                     "archive_path: the 7-Zip engine beside the harness did not load (0x%08X); "
                     "it must be the build's signed copy\n",
                     static_cast<unsigned>(rc));
        std::abort();
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string dir =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/zqfuzz-archive-XXXXXX";
    if (mkdtemp(&dir[0]) == nullptr) {
        std::abort();
    }
    static std::string s_dir = dir;
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(s_dir, ignored);
    });
    Place p{dir, dir + "/input", dir + "/target", dir + "/outside"};
    fs::create_directories(p.outside);
    std::ofstream(p.outside + "/keep") << "keep";
    return p;
}

// Everything below `root` by path, links not followed.
std::vector<std::string> listing(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        out.push_back(it->path().string());
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> names;
    // The bytes as UTF-8 text, and as the wide characters the engine hands over.
    auto verdict =
        Aldrix::compress::splitItemPathUtf8(reinterpret_cast<const char*>(data), size, &names);
    checkNames(verdict, names);

    std::wstring wide;
    for (size_t i = 0; i + 4 <= size; i += 4) {
        uint32_t c = static_cast<uint32_t>(data[i]) | static_cast<uint32_t>(data[i + 1]) << 8 |
                     static_cast<uint32_t>(data[i + 2]) << 16 |
                     static_cast<uint32_t>(data[i + 3]) << 24;
        wide.push_back(static_cast<wchar_t>(c));
    }
    verdict = Aldrix::compress::splitItemPath(wide.data(), wide.size(), &names);
    checkNames(verdict, names);
    // A refused or accepted name never depends on an absolute or ".." prefix slipping by.
    if (!wide.empty() && wide[0] == L'/' && verdict != Aldrix::compress::ItemPathVerdict::kUnsafe)
        std::abort();

    // The whole extraction into a target holding planted links.
    static const Place p = setUp();
    std::ofstream(p.archive, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    std::error_code ec;
    fs::remove_all(p.target, ec);
    fs::create_directories(p.target + "/sub");
    fs::create_directory_symlink(p.outside, p.target + "/link", ec);
    fs::create_directory_symlink(p.outside, p.target + "/sub/link", ec);
    fs::create_symlink(p.outside + "/keep", p.target + "/keep", ec);
    Aldrix::compress::CZipExtractImpl::instance()->extractZipFileA(
        zqfuzz::frameworkUser(), p.archive.c_str(), p.target.c_str(), nullptr, 64, 4096,
        Aldrix::compress::kNoArchiveSizeLimit);
    if (listing(p.outside) != std::vector<std::string>{p.outside + "/keep"})
        std::abort();
    std::ifstream in(p.outside + "/keep");
    std::string text;
    in >> text;
    if (text != "keep")
        std::abort();
    // Only the input, the target and the place the links lead to are in the harness's place.
    for (const auto& e : fs::directory_iterator(p.dir, ec)) {
        const std::string path = e.path().string();
        if (path != p.archive && path != p.target && path != p.outside)
            std::abort();
    }
    // The extraction made no link of its own; planted ones are still links, or gone.
    for (const std::string& path : listing(p.target)) {
        if (fs::is_symlink(path, ec) && path != p.target + "/link" &&
            path != p.target + "/sub/link" && path != p.target + "/keep")
            std::abort();
    }
    return 0;
}
