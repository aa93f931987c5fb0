/*
 * Carries each tray operation to the application's thread and there hands it to the back-end in
 * use. The public operations wrap their step in a closure for runOnUiThread, which runs it
 * directly, or queues it and sleeps on a lock and condition variable shared by all waiting
 * callers. createTray picks the back-end, so icon, tip and removal have an effect only after it. A
 * choice travels the other way: the entry's index goes through menuItemAction to the callback
 * given to init.
 */
#include "CAgentTray_mac.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QThread>
#include <condition_variable>
#include <cstring>
#include <memory>

#include "PlugShowLog.h"

namespace PlugShow {

namespace {

constexpr int kIconSide = 16;

// The wait of callers on other threads; the loop's end wakes every one of them.
std::mutex g_waitLock;
std::condition_variable g_waitChanged;
bool g_loopEnded = false;
QCoreApplication* g_watchedApp = nullptr;

// One queued call's state, guarded by g_waitLock. The caller and the queued closure share its
// ownership, so a closure delivered after the caller gave up still finds valid flags.
struct UiCall {
    bool running = false;
    bool done = false;
    bool abandoned = false;
};

// Connects once per application object; without the early return each waiting call would add
// another handler. The direct connection runs the handler inside the emission of aboutToQuit,
// since a queued one would need the very loop that is ending.
void watchLoopEnd(QCoreApplication* app) {
    std::lock_guard<std::mutex> hold(g_waitLock);
    if (g_watchedApp == app) {
        return;
    }
    g_watchedApp = app;
    g_loopEnded = false;
    QObject::connect(
        app, &QCoreApplication::aboutToQuit, app,
        [] {
            std::lock_guard<std::mutex> ended(g_waitLock);
            g_loopEnded = true;
            g_waitChanged.notify_all();
        },
        Qt::DirectConnection);
}

// The file drawn into a transparent 16x16 image; `readable` tells whether there was one.
QPixmap icon16(const char* path, bool* readable) {
    QPixmap pixmap(kIconSide, kIconSide);
    pixmap.fill(Qt::transparent);
    QImage image;
    const bool loaded = path != nullptr && path[0] != '\0' && image.load(QString::fromUtf8(path)) &&
                        !image.isNull();
    if (loaded) {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The image is stretched to the square without keeping its proportions: a 64x32 file is
        // scaled by 1/4 across and 1/2 down.
        painter.drawImage(QRect(0, 0, kIconSide, kIconSide), image);
    }
    if (readable != nullptr) {
        *readable = loaded;
    }
    return pixmap;
}

bool readableIcon(const char* path) {
    QImage image;
    return path != nullptr && path[0] != '\0' && image.load(QString::fromUtf8(path)) &&
           !image.isNull();
}

}  // namespace

bool runOnUiThread(const std::function<void()>& work) {
    QCoreApplication* app = QCoreApplication::instance();
    // The cast is null for a missing application and also for a plain QCoreApplication, which
    // cannot carry widgets.
    if (qobject_cast<QApplication*>(app) == nullptr) {
        PS_LOG_ERROR << "界面程序对象不存在，无法操作托盘";
        return false;
    }
    // Queueing from this thread would deadlock: it would sleep below while being the one that has
    // to run the closure.
    if (QThread::currentThread() == app->thread()) {
        work();
        return true;
    }
    watchLoopEnd(app);
    auto call = std::make_shared<UiCall>();
    {
        std::lock_guard<std::mutex> hold(g_waitLock);
        if (g_loopEnded) {
            return false;
        }
    }
    // `work` lives on this caller's stack: the closure runs it only while the caller waits.
    const std::function<void()>* borrowed = &work;
    QMetaObject::invokeMethod(
        app,
        [call, borrowed] {
            {
                std::lock_guard<std::mutex> hold(g_waitLock);
                if (call->abandoned) {
                    return;
                }
                call->running = true;
            }
            (*borrowed)();
            // The lock is not held while `work` runs, so the aboutToQuit handler and other callers
            // can take it meanwhile.
            std::lock_guard<std::mutex> hold(g_waitLock);
            call->running = false;
            call->done = true;
            g_waitChanged.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> hold(g_waitLock);
    // The loop's end does not release a caller whose work is in progress, since the closure still
    // uses that caller's stack. If quit comes with `running` true, the wait goes on until `done`
    // and the answer is true; with `running` false it ends and the answer is false. The condition
    // is tested before sleeping, so an earlier end is noticed too.
    g_waitChanged.wait(hold, [&] { return call->done || (g_loopEnded && !call->running); });
    if (!call->done) {
        // Set under the lock the closure takes for its own check, so either the closure sees this
        // flag or the caller has seen `running`.
        call->abandoned = true;
        return false;
    }
    return true;
}

// ---- recording back-end

bool RecordingTrayBackend::exists() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_tray.shown;
}

void RecordingTrayBackend::create(const SAgentTrayMenuItem* items, unsigned long count) {
    std::vector<RecordedTray::Entry> entries;
    for (unsigned long i = 0; i < count; ++i) {
        RecordedTray::Entry e;
        // Separators use up a number too: for text, separator, text the entries carry 0, 1 and 2,
        // as in the Qt menu.
        e.tag = i;
        if (items[i].type == TrayMenuSeparator) {
            e.separator = true;
        } else {
            // The bound keeps a text that fills all 30 bytes without a terminator from running on
            // into the next field.
            e.text = std::string(items[i].text, strnlen(items[i].text, sizeof(items[i].text)));
            e.iconPath = std::string(items[i].icon, strnlen(items[i].icon, sizeof(items[i].icon)));
            e.iconReadable = readableIcon(e.iconPath.c_str());
        }
        entries.push_back(std::move(e));
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_tray.shown = true;
    m_tray.entries = std::move(entries);
    m_tray.iconPath.clear();
    m_tray.iconReadable = false;
    m_tray.tip.clear();
    ++m_tray.created;
}

void RecordingTrayBackend::remove() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_tray.shown = false;
    m_tray.entries.clear();
    m_tray.iconPath.clear();
    m_tray.iconReadable = false;
    m_tray.tip.clear();
}

void RecordingTrayBackend::setIcon(const char* path) {
    const bool readable = readableIcon(path);
    std::lock_guard<std::mutex> hold(m_lock);
    m_tray.iconPath = path;
    m_tray.iconReadable = readable;
}

void RecordingTrayBackend::setTips(const char* text) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_tray.tip = text;
}

RecordedTray RecordingTrayBackend::snapshot() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_tray;
}

bool RecordingTrayBackend::choose(unsigned long tag) {
    bool found = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const RecordedTray::Entry& e : m_tray.entries) {
            found = found || (m_tray.shown && !e.separator && e.tag == tag);
        }
    }
    if (!found) {
        return false;
    }
    // m_lock is free again here: the callback may remove or rebuild the item, which locks the same
    // non-recursive mutex.
    return runOnUiThread([tag] { CAgentTray_mac::instance()->menuItemAction(tag); });
}

// ---- Qt back-end

void QtTrayBackend::create(const SAgentTrayMenuItem* items, unsigned long count) {
    m_menu = new QMenu();
    for (unsigned long i = 0; i < count; ++i) {
        if (items[i].type == TrayMenuSeparator) {
            m_menu->addSeparator();
            continue;
        }
        const QString title =
            QString::fromUtf8(items[i].text, static_cast<int>(strnlen(items[i].text, 30)));
        QAction* action = m_menu->addAction(QIcon(icon16(items[i].icon, nullptr)), title);
        action->setData(QVariant::fromValue<qulonglong>(i));
        QObject::connect(action, &QAction::triggered, action,
                         [i] { CAgentTray_mac::instance()->menuItemAction(i); });
    }
    m_icon = new QSystemTrayIcon();
    // A blank icon holds the place until setIcon, because QSystemTrayIcon expects one before it is
    // shown.
    m_icon->setIcon(QIcon(icon16(nullptr, nullptr)));
    m_icon->setContextMenu(m_menu);
    // A click on the icon opens the menu, as a status-bar item does.
    QMenu* menu = m_menu;
    QObject::connect(m_icon, &QSystemTrayIcon::activated, m_menu,
                     [menu](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger) {
                             menu->popup(QCursor::pos());
                         }
                     });
    m_icon->show();
}

// The icon goes first, so it no longer refers to the menu when that is given up. Both pointers end
// null, so a second call does nothing and create may follow while the old menu still awaits
// deletion.
void QtTrayBackend::remove() {
    if (m_icon != nullptr) {
        m_icon->hide();
        m_icon->setContextMenu(nullptr);
        delete m_icon;
        m_icon = nullptr;
    }
    if (m_menu != nullptr) {
        m_menu->hide();
        // Deferred: the removal may come from one of the menu's own actions.
        m_menu->deleteLater();
        m_menu = nullptr;
    }
}

// An unreadable file does not keep the former icon: icon16 then gives a fully transparent one.
void QtTrayBackend::setIcon(const char* path) {
    if (m_icon != nullptr) {
        m_icon->setIcon(QIcon(icon16(path, nullptr)));
    }
}

void QtTrayBackend::setTips(const char* text) {
    if (m_icon != nullptr) {
        m_icon->setToolTip(QString::fromUtf8(text));
    }
}

// ---- the status item

CAgentTray_mac* CAgentTray_mac::instance() {
    static CAgentTray_mac* s_instance = new CAgentTray_mac();
    return s_instance;
}

bool CAgentTray_mac::init(TrayCallback callback) {
    if (callback == nullptr) {
        return false;
    }
    m_callback.store(callback);
    return true;
}

// The closure borrows `items`, which works because the caller waits for it. True tells that the
// closure ran, also when an existing item was kept.
bool CAgentTray_mac::createTray(const SAgentTrayMenuItem* items, unsigned long count) {
    if (items == nullptr || count == 0) {
        return false;
    }
    return _onUiThread([&] {
        if (m_active != nullptr && m_active->exists()) {
            return;
        }
        m_active = QSystemTrayIcon::isSystemTrayAvailable() ? static_cast<TrayBackend*>(&m_qt)
                                                            : &m_recording;
        m_activeName.store(m_active->name());
        PS_LOG_DEBUG << "托盘图标由[" << m_active->name() << "]显示";
        m_active->create(items, count);
    });
}

bool CAgentTray_mac::deleteTray() {
    _onUiThread([&] {
        if (m_active != nullptr) {
            // m_active stays set; exists() now answers false, so a later createTray chooses a
            // back-end afresh.
            m_active->remove();
        }
    });
    return true;
}

bool CAgentTray_mac::setTrayIcon(const char* path) {
    if (path == nullptr) {
        return false;
    }
    return _onUiThread([&] {
        if (m_active != nullptr && m_active->exists()) {
            m_active->setIcon(path);
        }
    });
}

bool CAgentTray_mac::setTrayTips(const char* text) {
    if (text == nullptr) {
        return false;
    }
    return _onUiThread([&] {
        if (m_active != nullptr && m_active->exists()) {
            m_active->setTips(text);
        }
    });
}

void CAgentTray_mac::menuItemAction(unsigned long tag) {
    // Loaded once, so the pointer tested is the pointer called even if init replaces it in
    // between. Choices made before init are dropped.
    TrayCallback callback = m_callback.load();
    if (callback != nullptr) {
        callback(tag);
    }
}

std::string CAgentTray_mac::backendName() const {
    return m_activeName.load();
}

bool CAgentTray_mac::_onUiThread(const std::function<void()>& work) {
    return runOnUiThread(work);
}

}  // namespace PlugShow
