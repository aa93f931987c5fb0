// How the relay tests drive their stand-in programs: the test writes a command line as
// "<dir>/cmd.<n>" (n counting from 1), the program answers in "<dir>/ans.<n>", both written
// whole (a temporary name, then a rename). Header-only, shared by both sides.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace relaytest {

inline bool writeWhole(const std::string& path, const std::string& text) {
    const std::string temp = path + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            return false;
        }
        out << text;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

inline bool readWhole(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

// The program's side: runs `handle` on each command as it comes, until it answers "bye" or
// `keepGoing` turns false.
inline void serveCommands(
    const std::string& dir, const std::function<std::string(const std::string&)>& handle,
    const std::function<bool()>& keepGoing = [] { return true; }) {
    for (unsigned n = 1; keepGoing();) {
        std::string line;
        const std::string cmd = dir + "/cmd." + std::to_string(n);
        if (!readWhole(cmd, &line)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        const std::string answer = handle(line);
        writeWhole(dir + "/ans." + std::to_string(n), answer);
        ++n;
        if (answer == "bye") {
            return;
        }
    }
}

// The test's side.
class Controller {
public:
    Controller(std::string dir, std::chrono::milliseconds wait)
        : m_dir(std::move(dir)), m_wait(wait) {}
    // The answer to `line`; "timeout" when none came within the controller's wait.
    std::string ask(const std::string& line) {
        const unsigned n = ++m_count;
        writeWhole(m_dir + "/cmd." + std::to_string(n), line);
        const auto deadline = std::chrono::steady_clock::now() + m_wait;
        std::string answer;
        while (!readWhole(m_dir + "/ans." + std::to_string(n), &answer)) {
            if (std::chrono::steady_clock::now() > deadline) {
                return "timeout";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return answer;
    }

private:
    std::string m_dir;
    std::chrono::milliseconds m_wait;
    unsigned m_count = 0;
};

}  // namespace relaytest
