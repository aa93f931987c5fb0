// The system's link opener replaced by the fake opener program for a test: a copy in a
// directory of its own that the console user can reach, named by the opener setting while the
// object lives, and the records of every run.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LumraTest.h"
#include "executor/CLumraUIExcutorImpl.h"
#include "widgets/UrlOpener.h"

namespace lumratest {

namespace fs = std::filesystem;

// A copy of the fake opener in a directory of its own that the console user can reach; the
// opener setting points at it while the object lives.
class FakeOpener {
public:
    FakeOpener() {
        ::chmod(m_dir.path().c_str(), 0755);
        path = m_dir.file("opener");
        fs::copy_file(zqtest::testPath("LUMRA_FAKE_OPENER"), path);
        ::chmod(path.c_str(), 0755);
        fs::create_directory(m_dir.file("records"));
        ::chmod(m_dir.file("records").c_str(), 01777);
        putText(lumra::kOpenerSection, lumra::kOpenerKey, path);
    }
    ~FakeOpener() { eraseValue(lumra::kOpenerSection, lumra::kOpenerKey); }

    struct Record {
        uint32_t uid = 0;
        uint32_t euid = 0;
        uint32_t gid = 0;
        int fds = -1;
        std::string home;
        std::string user;
        std::string bus;
        std::string authority;
        std::vector<std::string> args;
    };
    std::vector<Record> records() const {
        std::vector<Record> out;
        for (const auto& entry : fs::directory_iterator(m_dir.file("records"))) {
            if (entry.path().extension() == ".part") {
                continue;
            }
            std::ifstream in(entry.path());
            Record r;
            std::string word;
            int argc = 0;
            uint32_t egid = 0;
            int groups = 0;
            in >> word >> r.uid >> r.euid >> word >> r.gid >> egid >> word >> groups;
            in >> word >> r.fds;
            in >> word;
            in.get();
            std::getline(in, r.home);
            in >> word;
            in.get();
            std::getline(in, r.user);
            for (std::string* value : {&r.bus, &r.authority}) {
                in >> word;
                in.get();
                std::getline(in, *value);
            }
            in >> word >> argc;
            for (int i = 1; i < argc; ++i) {
                std::string hex;
                in >> hex;
                std::string arg;
                for (size_t k = 0; k + 1 < hex.size(); k += 2) {
                    arg.push_back(static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
                }
                r.args.push_back(arg);
            }
            out.push_back(r);
        }
        return out;
    }
    bool waitForRecords(size_t count) const {
        return uiWait([&] { return records().size() >= count; });
    }

    std::string path;

private:
    zqtest::TempDir m_dir;
};

// The console user the opener runs as, when this machine can show it; why not otherwise.
inline std::string whyNoUidCheck() {
    if (::geteuid() != 0) {
        return "the tests do not run as root, so the opener cannot run as another user";
    }
    if (::getpwuid(lumra::CLumraUIExcutorImpl::instance()->consoleUserId()) == nullptr) {
        return "the scripted console user has no account on this machine";
    }
    return std::string();
}

}  // namespace lumratest
