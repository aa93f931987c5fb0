// One file of a task sent straight to the management server's "logfileUpload" interface as an
// HTTPS multipart form, through the framework's libcurl table; the report service is not
// involved. The agent's identity comes from the settings section "agent.common.attr", the host
// from "framework/gateway.xml", the interface's protocol, port and path from
// "framework/NetConfig.xml" (both beside the running executable), and the server is checked
// against "framework/cacert.pem".
//
// A FileUpload is filled anew before every upload and serves one upload at a time; the upload
// runs on the caller's thread.
#pragma once

#include <cstddef>
#include <string>

#include "IAldrix.h"
#include "UploadRuntimeLogTask.h"

namespace PluginQuorvex {

class FileUpload {
public:
    // `user`: the plug-in's framework user, through which the settings, the install directory
    // and the XML documents are reached (null: the task plug-in's own).
    explicit FileUpload(Aldrix::IAldrixUser* user = nullptr);

    // Uploads `path` with the task id and digest of `content`. 0 when the server answered
    // HTTP 200 with a text containing "success"; the preparation's code when it failed (no
    // network access then); 0xE0011060 when the file cannot be opened as a regular file (no
    // network access either); 0xE0010000 when the transfer failed or the server refused.
    Aldrix::ErrorCode uploadFile(Aldrix::IAldrixUser* user, const std::string& path,
                                 const _TASK_CONTENT& content);

    // libcurl's callbacks: the streamed file part's reads, and the server's answer.
    static size_t read_callback(char* buffer, size_t size, size_t count, void* stream);
    static size_t write_data(char* data, size_t size, size_t count, void* response);

    // What the last preparation found.
    const std::string& host() const { return m_host; }
    const std::string& uploadAddress() const { return m_uploadUrl; }
    const std::string& caBundlePath() const { return m_caPath; }

    // The part of the server's answer that is kept (and logged); the rest is read and dropped.
    static constexpr size_t kMaxResponseBytes = 64 * 1024;

private:
    Aldrix::ErrorCode _init();
    Aldrix::ErrorCode _initUserInfo();
    Aldrix::ErrorCode _initDomain();
    Aldrix::ErrorCode _initCertFilePath();
    Aldrix::ErrorCode _loadHostFromGatewayConfig(Aldrix::IAldrixUser* user,
                                                 const std::string& path);
    Aldrix::ErrorCode _combineDomain(Aldrix::IAldrixUser* user, const std::string& path);
    Aldrix::ErrorCode _uploadFile(Aldrix::IAldrixUser* user, const std::string& path,
                                  const _TASK_CONTENT& content);

    // The plug-in's user given at construction, or the plug-in's own.
    Aldrix::IAldrixUser* _user() const;
    // The directory of the running executable, with its trailing "/"; empty when unknown.
    std::string _installDirectory() const;

    Aldrix::IAldrixUser* m_user = nullptr;
    std::string m_host;
    std::string m_uploadUrl;
    std::string m_caPath;
    std::string m_uuid;
    std::string m_umid;
};

}  // namespace PluginQuorvex
