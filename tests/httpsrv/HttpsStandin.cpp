#include "HttpsStandin.h"

#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace zqtest {

namespace {

size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

bool parseJson(const std::string& text, Json::Value& out) {
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    return Json::parseFromStream(builder, in, &out, &errors);
}

}  // namespace

HttpsStandin::~HttpsStandin() {
    stop();
}

bool HttpsStandin::start(std::string* error, bool management, int lifetimeSeconds) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) {
            *error = why;
        }
        stop();
        return false;
    };
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/zq-standin-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) {
        return fail("mkdtemp failed");
    }
    m_dir = buf.data();
    if (!makeStandinCertificates(m_dir)) {
        return fail("certificates not made");
    }
    // The script is found in the source tree CTest names (benchmarks are told it the same way).
    const char* sourceDir = std::getenv("ZQ_SOURCE_DIR");
    if (sourceDir == nullptr || sourceDir[0] == '\0') {
        return fail("ZQ_SOURCE_DIR is not set");
    }
    const std::string script = std::string(sourceDir) + "/tests/httpsrv/https_standin.py";
    const std::string dirArg = m_dir;
    const std::string lifetimeArg = std::to_string(lifetimeSeconds);
    m_pid = ::fork();
    if (m_pid < 0) {
        return fail("fork failed");
    }
    if (m_pid == 0) {
        ::execl(ZQ_PYTHON3, ZQ_PYTHON3, script.c_str(), "--dir", dirArg.c_str(), "--lifetime",
                lifetimeArg.c_str(), management ? "--management" : static_cast<char*>(nullptr),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Generous: on a starved machine the interpreter alone can take more than 15 s to start.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const std::string portsFile = m_dir + "/ports.json";
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return fail("the stand-in exited at start");
        }
        std::ifstream in(portsFile);
        if (in) {
            std::stringstream text;
            text << in.rdbuf();
            if (parseJson(text.str(), m_ports) && m_ports.isObject()) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fail("no ports within 60 s");
}

void HttpsStandin::stop() {
    if (m_pid > 0) {
        control("POST", "/control/stop", "{}", nullptr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        bool reaped = false;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                reaped = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    if (!m_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
        m_dir.clear();
    }
    m_ports = Json::Value();
}

bool HttpsStandin::terminate(int seconds) {
    if (m_pid <= 0) {
        return false;
    }
    ::kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int HttpsStandin::port(const std::string& listener) const {
    return m_ports.isObject() ? m_ports.get(listener, 0).asInt() : 0;
}

std::string HttpsStandin::url(const std::string& listener, const std::string& path,
                              const std::string& host) const {
    const char* scheme = listener == "http" || listener == "control" ? "http" : "https";
    return std::string(scheme) + "://" + host + ":" + std::to_string(port(listener)) + path;
}

bool HttpsStandin::control(const std::string& method, const std::string& path,
                           const std::string& body, std::string* reply) {
    if (port("control") == 0) {
        return false;
    }
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        return false;
    }
    std::string received;
    const std::string target = url("control", path);
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A control request ends as soon as the stand-in answers; the bound only stops a wait on
    // a stand-in that is gone, and a starved machine can take more than 10 s to answer.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (reply != nullptr) {
        *reply = received;
    }
    return rc == CURLE_OK && status == 200;
}

bool HttpsStandin::queueReply(const std::string& path, Json::Value action) {
    action["path"] = path;
    return control("POST", "/control/reply", Json::FastWriter().write(action), nullptr);
}

bool HttpsStandin::queueReply(const std::string& path, int status, const std::string& body) {
    Json::Value action;
    action["status"] = status;
    action["body"] = body;
    return queueReply(path, action);
}

bool HttpsStandin::setDefaultReply(const Json::Value& action) {
    return control("POST", "/control/default", Json::FastWriter().write(action), nullptr);
}

bool HttpsStandin::raiseTask(const Json::Value& task) {
    return control("POST", "/control/task", Json::FastWriter().write(task), nullptr);
}

bool HttpsStandin::reset() {
    return control("POST", "/control/reset", "{}", nullptr);
}

bool HttpsStandin::serveFiles(const std::string& dir) {
    Json::Value body(Json::objectValue);
    body["dir"] = dir.empty() ? Json::Value() : Json::Value(dir);
    return control("POST", "/control/files", Json::FastWriter().write(body), nullptr);
}

Json::Value HttpsStandin::journal() {
    std::string text;
    Json::Value out(Json::arrayValue);
    if (control("GET", "/control/journal", "", &text)) {
        parseJson(text, out);
    }
    return out;
}

Json::Value HttpsStandin::stats() {
    std::string text;
    Json::Value out(Json::objectValue);
    if (control("GET", "/control/stats", "", &text)) {
        parseJson(text, out);
    }
    return out;
}

std::string HttpsStandin::body(const Json::Value& request) {
    return decode64(request["body_b64"]);
}

std::string HttpsStandin::plainBody(const Json::Value& request) {
    return request.isMember("gunzipped_b64") ? decode64(request["gunzipped_b64"])
                                             : decode64(request["body_b64"]);
}

std::string HttpsStandin::decode64(const Json::Value& text) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string in = text.isString() ? text.asString() : std::string();
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : in) {
        const size_t pos = kAlphabet.find(c);
        if (pos == std::string::npos) {
            continue;
        }
        value = (value << 6) | static_cast<unsigned>(pos);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((value >> bits) & 0xff));
        }
    }
    return out;
}

std::string HttpsStandin::header(const Json::Value& request, const std::string& name) {
    for (const Json::Value& pair : request["headers"]) {
        const std::string key = pair[0].asString();
        if (key.size() == name.size() &&
            ::strncasecmp(key.c_str(), name.c_str(), name.size()) == 0) {
            return pair[1].asString();
        }
    }
    return std::string();
}

}  // namespace zqtest
