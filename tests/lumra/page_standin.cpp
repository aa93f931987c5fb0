// A stand-in of an outside page library of the main window: its export "CreatePageObject" hands
// out a page for any object type. The page records every value put into it, one line each
// ("<guid> <key> <type> <size>"), in the file ZQ_PAGE_RECORD names, else in "page.record"
// beside the running executable; it answers "askClose" with 1 when its object type contains
// "veto"; its widget is a QLabel named after the object type, none when the type contains
// "nowidget". The widget's first paint is recorded as "<guid> painted <CLOCK_MONOTONIC ns>".
// A test fixture, never product.
#include <time.h>
#include <unistd.h>

#include <QLabel>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "AldrixObject.h"
#include "ILumraUIPlugin.h"

namespace {

using namespace Aldrix;

std::mutex g_recordLock;

std::string recordPath() {
    if (const char* given = std::getenv("ZQ_PAGE_RECORD"); given != nullptr && *given != '\0') {
        return given;
    }
    char exe[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(0, path.rfind('/') + 1) + "page.record";
}

void record(const std::string& line) {
    std::lock_guard<std::mutex> hold(g_recordLock);
    std::ofstream out(recordPath(), std::ios::app);
    out << line << "\n";
}

class PageLabel : public QLabel {
public:
    PageLabel(const std::string& guid, QWidget* parent)
        : QLabel(QString::fromStdString("page " + guid), parent), m_guid(guid) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        QLabel::paintEvent(event);
        if (!m_painted) {
            m_painted = true;
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            record(m_guid + " painted " +
                   std::to_string(static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec));
        }
    }

private:
    std::string m_guid;
    bool m_painted = false;
};

class Page : public CObjectBaseImpl<Page, LumraUI::ILumraUIPlugin> {
public:
    explicit Page(const char* guid) : m_guid(guid != nullptr ? guid : "") {}

    ErrorCode clearBundle() override { return ERR_NOT_IMPL; }
    ErrorCode cloneBundle(IDataBundleBase*, bool) override { return ERR_NOT_IMPL; }
    ErrorCode hasBundleValue(const char*, bool&) override { return ERR_NOT_IMPL; }
    ErrorCode eraseBundleValue(const char*) override { return ERR_NOT_IMPL; }
    ErrorCode getBundleValueType(const char*, VALUETYPE&) override { return ERR_NOT_IMPL; }
    ErrorCode putBundleValue(const char* key, VALUETYPE type, const void* data, size_t length,
                             bool) override {
        if (key == nullptr) {
            return ERR_INVALID_ARG;
        }
        std::string line =
            m_guid + " " + key + " " + std::to_string(type) + " " + std::to_string(length);
        if (type == VT_STRING && data != nullptr && length > 0) {
            const char* text = static_cast<const char*>(data);
            line += " " + std::string(text, strnlen(text, length));
        }
        record(line);
        if (std::strcmp(key, "askClose") == 0 && m_guid.find("veto") != std::string::npos) {
            return 1;
        }
        return ALDRIX_OK;
    }
    ErrorCode getBundleValue(const char*, VALUETYPE, unsigned char*, size_t*) override {
        return ERR_NOT_IMPL;
    }
    ErrorCode getBundleValueCount(size_t&) override { return ERR_NOT_IMPL; }
    ErrorCode getBundleKeyList(IBundleKeyList**) override { return ERR_NOT_IMPL; }

    QWidget* getPageWidget(QWidget* parent, LumraUI::IEventListener* listener) override {
        if (m_guid.find("nowidget") != std::string::npos) {
            return nullptr;
        }
        if (m_widget == nullptr) {
            m_widget = new PageLabel(m_guid, parent);
            m_widget->setObjectName(QString::fromStdString(m_guid));
            if (parent != nullptr) {
                m_widget->setGeometry(20, 20, 400, 40);
            }
        }
        m_listener = listener;
        return m_widget;
    }

    ErrorCode queryInterface(const char* name, void** out) override {
        if (name == nullptr || out == nullptr) {
            return ERR_INVALID_ARG;
        }
        if (std::strcmp(name, "ILumraUIPlugin") == 0 || std::strcmp(name, "IAldrixUnknown") == 0) {
            *out = static_cast<LumraUI::ILumraUIPlugin*>(this);
            addRef();
            return ALDRIX_OK;
        }
        return ERR_NO_INTERFACE;
    }

private:
    std::string m_guid;
    QLabel* m_widget = nullptr;
    LumraUI::IEventListener* m_listener = nullptr;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) ErrorCode CreatePageObject(
    IAldrixUser* user, const char* guid, LumraUI::ILumraUIPlugin** page) {
    if (user == nullptr || guid == nullptr || page == nullptr) {
        return ERR_INVALID_ARG;
    }
    record(std::string(guid) + " created");
    // The window never releases its pages: the library keeps every page it made.
    static auto* s_pages = new std::vector<Page*>();
    auto* made = new Page(guid);
    s_pages->push_back(made);
    void* p = nullptr;
    made->queryInterface("ILumraUIPlugin", &p);
    *page = static_cast<LumraUI::ILumraUIPlugin*>(p);
    return ALDRIX_OK;
}
