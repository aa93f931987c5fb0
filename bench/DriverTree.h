// Benchmarks that measure the framework from outside run a small driver program against a
// copy of the staged library, one process per sample: the tree it runs in and the way a
// sample is run and read.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace zqbench {

// A temp directory ("/tmp/<prefix>-XXXXXX") holding `driver` beside a copy of the staged
// libAldrix (or of the library the environment variable `libraryVariable` names, for a
// before/after run) and its configuration, as a deliverable finds them. Empty when it cannot
// be made.
inline std::string prepareDriverTree(const char* prefix, const char* driver,
                                     const char* libraryVariable) {
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
        return std::string();
    }
    namespace fs = std::filesystem;
    const fs::path dir = tmpl;
    const fs::path stage = ZQ_STAGE_DIR;
    std::error_code ec;
    fs::copy_file(driver, dir / fs::path(driver).filename(), ec);
    const char* library = std::getenv(libraryVariable);
    if (!ec) {
        fs::copy_file(library != nullptr ? fs::path(library) : stage / "libAldrix.dylib",
                      dir / "libAldrix.dylib", ec);
    }
    if (!ec && fs::exists(stage / "libAldrix.xml")) {
        fs::copy_file(stage / "libAldrix.xml", dir / "libAldrix.xml", ec);
    }
    if (ec) {
        fs::remove_all(dir, ec);
        return std::string();
    }
    return dir.string();
}

// Runs `argv` (no shell) and gives its standard output; false unless it ran and exited 0.
inline bool runForOutput(std::vector<std::string> argv, std::string& output) {
    std::vector<char*> args;
    for (std::string& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    output.clear();
    char buf[256];
    ssize_t n;
    while (rc == 0 && (n = ::read(out[0], buf, sizeof(buf))) > 0) {
        output.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = -1;
    return rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

}  // namespace zqbench
