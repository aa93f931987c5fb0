// The texts the Linux session stand-in reads to find a session to move into.
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/linux/SessionText_linux.h"

namespace {

using namespace lumra::linuxsession;

TEST(LumraSessionText, TheSessionVariablesOfAnEnvironment) {
    const char raw[] =
        "HOME=/home/a\0DISPLAY=:0\0XAUTHORITY=/run/user/1000/xauth\0DISPLAYX=:9\0"
        "WAYLAND_DISPLAY=wayland-0\0DISPLAY=:1\0=odd\0NOEQUALS\0XDG_RUNTIME_DIR=";
    const std::string environ(raw, sizeof(raw) - 1);
    const auto found = sessionVariables(environ);
    EXPECT_EQ(found, (std::map<std::string, std::string>{{"DISPLAY", ":1"},
                                                         {"WAYLAND_DISPLAY", "wayland-0"},
                                                         {"XAUTHORITY", "/run/user/1000/xauth"},
                                                         {"XDG_RUNTIME_DIR", ""}}));
}

TEST(LumraSessionText, OnlyTheSessionUsersOwnAuthorityFileIsTaken) {
    zqtest::TempDir dir;
    const std::string file = dir.file("authority");
    zqtest::writeFile(file, "cookie");
    ASSERT_EQ(::symlink(file.c_str(), dir.file("link").c_str()), 0);
    const uint32_t me = ::geteuid();
    struct Case {
        std::string path;
        uint32_t sessionUser;
        bool kept;
    };
    // The file is this process's user's: someone else's session may not name it.
    for (const Case& c :
         {Case{file, me, true}, Case{file, me + 1, false}, Case{dir.file("link"), me, false},
          Case{dir.path(), me, false}, Case{dir.file("missing"), me, false},
          Case{"authority", me, false}, Case{"", me, false}}) {
        std::map<std::string, std::string> vars{{"DISPLAY", ":0"}, {"XAUTHORITY", c.path}};
        dropForeignAuthority(vars, c.sessionUser);
        EXPECT_EQ(vars.count("XAUTHORITY"), c.kept ? 1u : 0u) << c.path;
        EXPECT_EQ(vars.count("DISPLAY"), 1u);
    }
}

TEST(LumraSessionText, NumbersOfStatusReleaseAndDisplayNames) {
    uint32_t uid = 0;
    EXPECT_TRUE(realUidOfStatus("Name:\tx\nUid:\t1000\t0\t0\t0\nGid:\t5\n", &uid));
    EXPECT_EQ(uid, 1000u);
    EXPECT_FALSE(realUidOfStatus("Name:\tx\nGid:\t5\n", &uid));
    EXPECT_FALSE(realUidOfStatus("Uid:\t99999999999\n", &uid));

    struct Release {
        const char* text;
        bool ok;
        unsigned major, minor;
    };
    for (const Release& r :
         {Release{"NAME=x\nVERSION_ID=\"12\"\n", true, 12, 0},
          Release{"VERSION_ID=22.04\n", true, 22, 4}, Release{"XVERSION_ID=3\n", false, 0, 0},
          Release{"VERSION_ID=\"\"\n", false, 0, 0}}) {
        unsigned major = 0;
        unsigned minor = 0;
        EXPECT_EQ(osVersionOf(r.text, &major, &minor), r.ok) << r.text;
        EXPECT_EQ(major, r.major) << r.text;
        EXPECT_EQ(minor, r.minor) << r.text;
    }

    struct Display {
        const char* name;
        bool ok;
        const char* host;
        int number;
    };
    for (const Display& d :
         {Display{":0", true, "", 0}, Display{":12.1", true, "", 12},
          Display{"unix:3", true, "unix", 3}, Display{"localhost:10.0", true, "localhost", 10},
          Display{"0", false, "", -1}, Display{":", false, "", -1}, Display{":x", false, "", -1},
          Display{":-1", false, "", -1}, Display{":59536", false, "", -1},
          Display{":1x", false, "", -1},
          // The X library's forms with a path or a protocol: a socket anywhere.
          Display{"/home/u/socket:0", false, "", -1}, Display{"unix:/run/x:0", false, "", -1},
          Display{"tcp/host:0", false, "", -1}}) {
        std::string host;
        int number = -1;
        EXPECT_EQ(parseDisplayName(d.name, &host, &number), d.ok) << d.name;
        EXPECT_EQ(host, d.host) << d.name;
        EXPECT_EQ(number, d.number) << d.name;
    }
}

TEST(LumraSessionText, ABusAddressIsLoggedByItsTransportOnly) {
    for (const auto& c : std::vector<std::pair<std::string, std::string>>{
             {"unixexec:path=/home/u/x,argv0=y", "unixexec"},
             {"nonce-tcp:host=h,port=1", "nonce-tcp"},
             {"autolaunch:", "autolaunch"},
             {"", ""},
             {"no colon", "?"},
             {":path=/x", "?"},
             {"Unix:path=/x", "?"},
             {"a b:c", "?"},
             {std::string(33, 'a') + ":", "?"},
             {std::string("un\0ix:", 6), "?"}}) {
        EXPECT_EQ(busTransportOf(c.first), c.second) << c.first;
    }
}

}  // namespace
