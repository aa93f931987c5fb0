// Stands in for the system's link opener: records who ran it and with what, in
// "records/<pid>" beside its own file (a link to it records beside the file), and ends with 0.
//   uid <real> <effective>, gid <real> <effective>, groups <n>, fds <descriptors it was started
//   with>, HOME, USER, DBUS_SESSION_BUS_ADDRESS, XAUTHORITY, then argc and each argument on a
//   line of its own, hex-encoded so any byte survives.
// Also a program that a D-Bus address names (its standard streams are then the connection).
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Descriptors open in this process, not counting the one that lists them.
int openDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    ::closedir(dir);
    return count - 1;
}

int main(int argc, char** argv) {
    const int fds = openDescriptors();
    char exe[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    std::string self = length > 0 ? std::string(exe, static_cast<size_t>(length)) : argv[0];
    const size_t slash = self.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
    const std::string path = dir + "/records/" + std::to_string(::getpid());
    const std::string temp = path + ".part";
    FILE* out = std::fopen(temp.c_str(), "w");
    if (out == nullptr) {
        return 3;
    }
    const char* home = std::getenv("HOME");
    const char* user = std::getenv("USER");
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* authority = std::getenv("XAUTHORITY");
    std::fprintf(out,
                 "uid %u %u\ngid %u %u\ngroups %d\nfds %d\nHOME %s\nUSER %s\n"
                 "DBUS_SESSION_BUS_ADDRESS %s\nXAUTHORITY %s\nargc %d\n",
                 ::getuid(), ::geteuid(), ::getgid(), ::getegid(), ::getgroups(0, nullptr), fds,
                 home != nullptr ? home : "", user != nullptr ? user : "",
                 bus != nullptr ? bus : "", authority != nullptr ? authority : "", argc);
    for (int i = 1; i < argc; ++i) {
        for (const char* p = argv[i]; *p != '\0'; ++p) {
            std::fprintf(out, "%02x", static_cast<unsigned char>(*p));
        }
        std::fputc('\n', out);
    }
    std::fclose(out);
    // Whole or not at all: the test reads only finished records.
    return std::rename(temp.c_str(), path.c_str()) == 0 ? 0 : 3;
}
