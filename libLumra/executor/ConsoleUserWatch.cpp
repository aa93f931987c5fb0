#include "executor/ConsoleUserWatch.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QStringList>
#include <QTimer>

#include "executor/IUiSession.h"

namespace lumra {

CConsoleUserWatch::CConsoleUserWatch(IUiSession& session, uint32_t uid,
                                     std::function<void()> onChange, QObject* parent)
    : QObject(parent), m_session(session), m_onChange(std::move(onChange)), m_uid(uid) {
    m_files = new QFileSystemWatcher(this);
    rewatch();
    connect(m_files, &QFileSystemWatcher::fileChanged, this, [this] { look(); });
    connect(m_files, &QFileSystemWatcher::directoryChanged, this, [this] { look(); });
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, [this] { look(); });
    m_timer->start(m_session.watchIntervalMs());
}

void CConsoleUserWatch::rewatch() {
    // A file replaced by renaming drops out of the watch; its directory stays watched and
    // the file is taken up again here.
    QStringList wanted;
    for (const std::string& file : m_session.consoleUserFiles()) {
        const QString path = QString::fromStdString(file);
        const QFileInfo info(path);
        if (info.exists()) {
            wanted << path;
        }
        if (info.dir().exists()) {
            wanted << info.absolutePath();
        }
    }
    const QStringList watched = m_files->files() + m_files->directories();
    QStringList missing;
    for (const QString& path : wanted) {
        if (!watched.contains(path) && !missing.contains(path)) {
            missing << path;
        }
    }
    if (!missing.isEmpty()) {
        m_files->addPaths(missing);
    }
}

void CConsoleUserWatch::look() {
    rewatch();
    uint32_t uid = 0;
    const bool has = m_session.consoleUser(&uid);
    if (has == m_had && (!has || uid == m_uid)) {
        return;
    }
    m_had = has;
    m_uid = uid;
    if (m_onChange) {
        m_onChange();
    }
}

}  // namespace lumra
