// Follows who is at the console while the event loop runs: each change of the files that
// name the console user, and a periodic look, compare the console user with the one seen
// last (at first the one the interface started for); a different one (or none) calls the
// handler once per change. User-interface thread.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>

class QFileSystemWatcher;
class QTimer;

namespace lumra {

class IUiSession;

class CConsoleUserWatch : public QObject {
    Q_OBJECT

public:
    // `uid` is the console user seen first.
    CConsoleUserWatch(IUiSession& session, uint32_t uid, std::function<void()> onChange,
                      QObject* parent = nullptr);

private:
    void look();
    void rewatch();

    IUiSession& m_session;
    std::function<void()> m_onChange;
    QFileSystemWatcher* m_files = nullptr;
    QTimer* m_timer = nullptr;
    bool m_had = true;
    uint32_t m_uid = 0;
};

}  // namespace lumra
