// The HTTPS stand-in server (https_standin.py) driven from C++ tests and benchmarks: makes its
// certificates, starts it as a child process on loopback, queues its replies and reads what
// it recorded.
#pragma once

#include <json/json.h>
#include <sys/types.h>

#include <string>

namespace zqtest {

// Writes into `dir`: ca.pem/ca.key (the stand-in's CA), server.pem/.key (SAN 127.0.0.1 and
// localhost), other-ca.pem (an unrelated CA), wrongname.pem/.key (signed by the CA for
// another host), expired.pem/.key (signed by the CA, expired yesterday). EC P-256 keys.
// Whether all were written.
bool makeStandinCertificates(const std::string& dir);

class HttpsStandin {
public:
    HttpsStandin() = default;
    ~HttpsStandin();
    HttpsStandin(const HttpsStandin&) = delete;
    HttpsStandin& operator=(const HttpsStandin&) = delete;

    // Makes a temporary directory with the certificates and starts the server (waits at
    // most 15 s for its ports). Whether it runs; `error` says why not. `management`: the
    // management server's APIs ("/api/<name>") answer their own default replies. The server
    // ends by itself after `lifetimeSeconds`.
    bool start(std::string* error = nullptr, bool management = false, int lifetimeSeconds = 900);
    // Asks the server to stop and reaps it (SIGKILL after 5 s); removes the directory.
    void stop();
    // Sends SIGTERM and waits at most `seconds` for the server to end; whether it ended by
    // itself with status 0. The directory stays until stop().
    bool terminate(int seconds = 5);

    // "https://127.0.0.1:<port><path>" for listener "https", "wrongname", "expired",
    // "wrongca"; "http://..." for "http". `host` replaces 127.0.0.1 (for "localhost").
    std::string url(const std::string& listener, const std::string& path,
                    const std::string& host = "127.0.0.1") const;
    std::string caFile() const { return m_dir + "/ca.pem"; }
    std::string otherCaFile() const { return m_dir + "/other-ca.pem"; }
    const std::string& dir() const { return m_dir; }

    // Control: queue one action for `path` (see https_standin.py), set the default action,
    // clear everything. Whether the server accepted it.
    bool queueReply(const std::string& path, Json::Value action);
    bool queueReply(const std::string& path, int status, const std::string& body);
    bool setDefaultReply(const Json::Value& action);
    bool reset();
    // Update-server mode: GETs answer the files below `dir` (empty: back to the queues and the
    // default reply). Whether the server accepted it.
    bool serveFiles(const std::string& dir);
    // Management server: the next "/api/getTask" answers `task` ({"task_id", "task_type",
    // "task_content"}) with a newer "task_update_time". Whether the server accepted it.
    bool raiseTask(const Json::Value& task);
    // The recorded requests (an array) and the counters per listener (an object).
    Json::Value journal();
    Json::Value stats();

    // Decodes a journal's base64 field.
    static std::string decode64(const Json::Value& text);
    // A request's header value (case-insensitive name), or "" when absent.
    static std::string header(const Json::Value& request, const std::string& name);
    // A request's body as received, and gunzipped when it came gzip-encoded (else as
    // received).
    static std::string body(const Json::Value& request);
    static std::string plainBody(const Json::Value& request);

    // The port of a listener (0 when not running).
    int port(const std::string& listener) const;

private:
    bool control(const std::string& method, const std::string& path, const std::string& body,
                 std::string* reply);

    std::string m_dir;
    Json::Value m_ports;
    pid_t m_pid = -1;
};

}  // namespace zqtest
