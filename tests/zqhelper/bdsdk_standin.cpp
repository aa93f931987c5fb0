// The scan engine's update SDK as zqHelper sees it: "libupdatesdk.dylib" exporting
// BDUpdSdkCreate and BDUpdSdkDestroy, whose service begins with a pointer to a three-entry
// table (set an option, PerformUpdate, PerformInstall). It records every call, in order, as
// one line each in the file that ZQ_BDSDK_RECORD names, and plays the scenario that
// ZQ_BDSDK_SCENARIO names (JSON, every member optional):
//   "options":  {"<number>": code}   what setting an option answers (default 0)
//   "events":   [ {"event": n, ...} ] what PerformUpdate reports, in order:
//                 40 with "name": the callback gets the name, the file is written into the
//                    option-699 directory;
//                 50/60/70 with "size", 90 with "count" (absent: null data);
//                 80-82 with "name" (absent: null), sent "times" times, or without "times"
//                    again and again while the callback answers 1 (at most 100 times);
//                 any other event with null data
//   "update":   PerformUpdate's code (default 0)
//   "install":  PerformInstall's code (default 0); it writes "install.marker" into the
//               option-699 directory first
// Record lines: "create", "option <n> <value>" (texts as given, integers by value, the
// callback as "callback", its context as "context"), "event <n> <data> -> <answer>",
// "update -> <code>", "install -> <code>", "destroy".
#include <json/json.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

struct Service;
struct Table {
    int32_t (*setOption)(Service*, int32_t, const void*);
    int32_t (*performUpdate)(Service*);
    int32_t (*performInstall)(Service*);
};
using Callback = int (*)(int, void*, void*);

struct Service {
    const Table* table = nullptr;
    Callback callback = nullptr;
    void* context = nullptr;
    std::string localPath;
    Json::Value scenario;
};

void record(const std::string& line) {
    const char* path = std::getenv("ZQ_BDSDK_RECORD");
    if (path != nullptr && path[0] != '\0') {
        std::ofstream(path, std::ios::app) << line << "\n";
    }
}

Json::Value loadScenario() {
    Json::Value v(Json::objectValue);
    const char* path = std::getenv("ZQ_BDSDK_SCENARIO");
    if (path == nullptr) {
        return v;
    }
    std::ifstream in(path);
    Json::CharReaderBuilder builder;
    std::string errors;
    Json::parseFromStream(builder, in, &v, &errors);
    return v.isObject() ? v : Json::Value(Json::objectValue);
}

int32_t setOption(Service* s, int32_t option, const void* value) {
    std::string shown;
    switch (option) {
        case 600:
        case 695:
        case 699:
        case 700:
            shown = value != nullptr ? static_cast<const char*>(value) : "<null>";
            if (option == 699) {
                s->localPath = shown;
            }
            break;
        case 602:
            s->callback = reinterpret_cast<Callback>(const_cast<void*>(value));
            shown = "callback";
            break;
        case 603:
            s->context = const_cast<void*>(value);
            shown = "context";
            break;
        default:
            shown =
                value != nullptr ? std::to_string(*static_cast<const int32_t*>(value)) : "<null>";
            break;
    }
    record("option " + std::to_string(option) + " " + shown);
    return s->scenario["options"].get(std::to_string(option), 0).asInt();
}

int call(Service* s, int event, void* data, const std::string& shown) {
    const int answer = s->callback != nullptr ? s->callback(event, data, s->context) : -1;
    record("event " + std::to_string(event) + " " + shown + " -> " + std::to_string(answer));
    return answer;
}

int32_t performUpdate(Service* s) {
    for (const Json::Value& e : s->scenario["events"]) {
        const int event = e["event"].asInt();
        if (event == 40 && e.isMember("name")) {
            const std::string name = e["name"].asString();
            std::ofstream(s->localPath + name) << "data of " << name;
            call(s, event, const_cast<char*>(name.c_str()), name);
        } else if ((event == 50 || event == 60 || event == 70) && e.isMember("size")) {
            uint64_t size = e["size"].asUInt64();
            call(s, event, &size, std::to_string(size));
        } else if (event == 90 && e.isMember("count")) {
            int32_t count = e["count"].asInt();
            call(s, event, &count, std::to_string(count));
        } else if (event >= 80 && event <= 82) {
            const bool named = e.isMember("name");
            std::string name = e["name"].asString();
            char* data = named ? &name[0] : nullptr;
            const std::string shown = named ? name : "<null>";
            if (e.isMember("times")) {
                for (int i = 0; i < e["times"].asInt(); ++i) {
                    call(s, event, data, shown);
                }
            } else {
                for (int i = 0; i < 100 && call(s, event, data, shown) == 1; ++i) {
                }
            }
        } else {
            call(s, event, nullptr, "<null>");
        }
    }
    const int32_t code = s->scenario.get("update", 0).asInt();
    record("update -> " + std::to_string(code));
    return code;
}

int32_t performInstall(Service* s) {
    std::ofstream(s->localPath + "install.marker") << "installed";
    const int32_t code = s->scenario.get("install", 0).asInt();
    record("install -> " + std::to_string(code));
    return code;
}

const Table kTable = {setOption, performUpdate, performInstall};

}  // namespace

extern "C" __attribute__((visibility("default"))) Service* BDUpdSdkCreate() {
    record("create");
    Service* s = new Service();
    s->table = &kTable;
    s->scenario = loadScenario();
    return s;
}

extern "C" __attribute__((visibility("default"))) void BDUpdSdkDestroy(Service* s) {
    record("destroy");
    delete s;
}
