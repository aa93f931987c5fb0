// Drives the staged task plug-in the way the plug-in host does, in a process of its own beside
// the staged framework: loads "plugins/libPlugQuorvex.dylib" (its signature checked), calls
// createPlugin with a user that answers the host's instruction and report services through
// recording stand-ins, runs init and start, hands it one runtime-log task and waits for the
// task's result. Logs go to the tree's own log directory through the framework.
//
//   plugquorvex_probe RECORDS_DIR TASK_ID [--upload-result HEX]
//
// RECORDS_DIR receives "feedback.txt" ("<task id> <status> <detail>" per result),
// "upload.txt" ("<report id> <task_id> <md5> <file name>" per upload), "upload.bin" (the bytes
// of the last upload) and "elapsed_ms" (from the task's delivery to its result). Exit status 0
// once a result came, 1 when none came within two minutes, 2 for a failed set-up step.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "AldrixClientLog.h"
#include "PluginStandins.h"
#include "packages/os/ILoader.h"

namespace {

std::string exeDir() {
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    const std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(0, path.rfind('/') + 1);
}

int fail(const char* step, Aldrix::ErrorCode rc) {
    std::fprintf(stderr, "%s failed: %x\n", step, rc);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: plugquorvex_probe RECORDS_DIR TASK_ID [--upload-result HEX]\n");
        return 2;
    }
    const std::string records = argv[1];
    const int32_t taskId = std::atoi(argv[2]);
    Aldrix::ErrorCode uploadResult = 0;
    if (argc >= 5 && std::string(argv[3]) == "--upload-result") {
        uploadResult = static_cast<Aldrix::ErrorCode>(std::strtoul(argv[4], nullptr, 16));
    }

    Aldrix::ErrorCode rc = 0;
    Aldrix::IAldrixUser* user = Aldrix::_createAldrixDynamic(Aldrix::ProcessRole_Master, &rc);
    if (user == nullptr) {
        return fail("createAldrix", rc);
    }
    auto* standins = new plugtest::PluginStandins(user);
    standins->installDir.set(exeDir());
    // The plug-in's pauses wait for real here.
    void* time = nullptr;
    user->createAldrixInterface("time.ITime", &time);
    standins->time.realPauses(static_cast<Aldrix::time::ITime*>(time));
    standins->report.respondWith(uploadResult);
    standins->report.onUpload([&](const plugtest::Upload& u) {
        std::ofstream(records + "/upload.txt", std::ios::app)
            << std::hex << u.id << std::dec << " " << u.taskId << " " << u.md5 << " "
            << u.path.substr(u.path.rfind('/') + 1) << "\n";
        std::ofstream(records + "/upload.bin", std::ios::binary | std::ios::trunc) << u.bytes;
    });

    void* loaderRaw = nullptr;
    if (user->createAldrixInterface("os.ILoader", &loaderRaw) != 0 || loaderRaw == nullptr) {
        return fail("os.ILoader", 0);
    }
    auto* loader = static_cast<Aldrix::os::loader::ILoader*>(loaderRaw);
    const std::string library = exeDir() + "plugins/libPlugQuorvex.dylib";
    void* handle = loader->loadByPathA(user, library.c_str(), true, &rc);
    if (handle == nullptr) {
        return fail("load", rc);
    }
    auto create = reinterpret_cast<PFN_createPlugin>(
        loader->getFuncAddress(user, handle, "createPlugin", &rc));
    if (create == nullptr) {
        return fail("createPlugin lookup", rc);
    }
    Quorvex::IPlugin* plugin = nullptr;
    if ((rc = create(&standins->user, &plugin)) != 0 || plugin == nullptr) {
        return fail("createPlugin", rc);
    }
    if ((rc = plugin->init()) != 0) {
        return fail("init", rc);
    }
    if ((rc = plugin->start()) != 0) {
        return fail("start", rc);
    }

    auto* task = plugtest::TestInstruction::task(user, 10030, taskId);
    const auto delivered = std::chrono::steady_clock::now();
    rc = plugin->onInstructionArrived(task);
    task->release();
    std::printf("dispatch=%x\n", rc);
    const bool answered = standins->instruction.waitForFeedback(1, std::chrono::minutes(2));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - delivered);
    std::ofstream(records + "/elapsed_ms") << elapsed.count() << "\n";
    {
        std::ofstream out(records + "/feedback.txt");
        for (const plugtest::Feedback& f : standins->instruction.feedback()) {
            out << f.taskId << " " << f.status << " " << f.detail << "\n";
        }
    }
    plugin->stop();
    std::fflush(stdout);
    // The plug-in's pool and the framework live until the process ends, as in the host.
    ::_exit(answered ? 0 : 1);
}
