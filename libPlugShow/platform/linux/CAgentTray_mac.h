// The status item of the console user's session: one tray icon with a tool tip and a menu,
// reporting the chosen entry's tag (its index in the array that built the menu) through a
// plain callback. Two back-ends share the operations: a QSystemTrayIcon with a QMenu where a
// tray host runs, and a recording one (items, tags, icon and tip kept in memory) where none
// does; the choice is made each time an item is created.
//
// Every operation may be called from any thread. The work runs on the application's thread:
// at once when the caller is that thread, otherwise the caller waits until the event loop ran
// it (before the loop starts it waits for it; once the loop has ended it returns at once).
// Without a QApplication nothing is done and the operation answers false.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "TrayTypes.h"

class QMenu;
class QSystemTrayIcon;

namespace PlugShow {

using TrayCallback = void (*)(unsigned long);

class TrayBackend {
public:
    virtual ~TrayBackend() = default;
    virtual const char* name() const = 0;
    // All on the application's thread.
    virtual bool exists() const = 0;
    virtual void create(const SAgentTrayMenuItem* items, unsigned long count) = 0;
    virtual void remove() = 0;
    virtual void setIcon(const char* path) = 0;
    virtual void setTips(const char* text) = 0;
};

// What the recording back-end shows, as a copy.
struct RecordedTray {
    struct Entry {
        bool separator = false;
        std::string text;
        unsigned long tag = 0;
        std::string iconPath;
        bool iconReadable = false;
    };
    bool shown = false;
    std::vector<Entry> entries;
    std::string iconPath;
    bool iconReadable = false;
    std::string tip;
    // How many items were created so far (a rebuilt item counts again).
    unsigned created = 0;
};

class RecordingTrayBackend : public TrayBackend {
public:
    const char* name() const override { return "recording"; }
    bool exists() const override;
    void create(const SAgentTrayMenuItem* items, unsigned long count) override;
    void remove() override;
    void setIcon(const char* path) override;
    void setTips(const char* text) override;

    RecordedTray snapshot() const;
    // As a user choosing the entry tagged `tag`: the tray's callback runs on the
    // application's thread (false when no item is shown or no entry carries that tag).
    bool choose(unsigned long tag);

private:
    mutable std::mutex m_lock;
    RecordedTray m_tray;
};

class QtTrayBackend : public TrayBackend {
public:
    const char* name() const override { return "qt"; }
    bool exists() const override { return m_icon != nullptr; }
    void create(const SAgentTrayMenuItem* items, unsigned long count) override;
    void remove() override;
    void setIcon(const char* path) override;
    void setTips(const char* text) override;

    // On the application's thread: the item's menu and icon (null without an item).
    QMenu* menu() const { return m_menu; }
    QSystemTrayIcon* icon() const { return m_icon; }

private:
    QSystemTrayIcon* m_icon = nullptr;
    QMenu* m_menu = nullptr;
};

class CAgentTray_mac {
public:
    static CAgentTray_mac* instance();

    // false for a null callback; a later call replaces the callback.
    bool init(TrayCallback callback);
    // false when items is null or count is 0; an item that exists already is kept as it is.
    bool createTray(const SAgentTrayMenuItem* items, unsigned long count);
    bool deleteTray();
    // Icon and tip change nothing while no item exists. false for a null argument.
    bool setTrayIcon(const char* path);
    bool setTrayTips(const char* text);

    // A menu choice, on the application's thread: the callback with the entry's tag.
    void menuItemAction(unsigned long tag);

    // The back-end of the current (or last) item: "qt", "recording", or "" before any.
    std::string backendName() const;
    // The back-ends themselves (they live as long as the process).
    RecordingTrayBackend* recording() { return &m_recording; }
    QtTrayBackend* qt() { return &m_qt; }

private:
    CAgentTray_mac() = default;
    bool _onUiThread(const std::function<void()>& work);

    std::atomic<TrayCallback> m_callback{nullptr};
    RecordingTrayBackend m_recording;
    QtTrayBackend m_qt;
    // Touched on the application's thread only.
    TrayBackend* m_active = nullptr;
    std::atomic<const char*> m_activeName{""};
};

// Runs `work` on the application's thread as described above; false when it did not run.
bool runOnUiThread(const std::function<void()>& work);

}  // namespace PlugShow
