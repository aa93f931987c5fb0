// Stands in for the display plug-in's worker in the relay tests: starts the framework, the
// user interface's executor (its application on this main thread) and the permission request
// server, then runs the event loop. A test drives it through its control directory
// (RelayControl.h) and looks at its permission dialogs through the commands below; once the
// loop has ended it stays until told "exit", so late requests meet a process without a loop.
//
//   relay_host CONTROL_DIR OPENER APPLICATIONS_ROOT
//
// Commands: "dump" (every permission dialog: visibility, flags, geometry, texts), "grab I
// PATH", "click ok|cancel I", "escape I", "move I X Y", "reshow I", "quit" (ends the loop),
// "exit" (after the loop: ends the process). Texts are UTF-8; line breaks in them as "\n".
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AldrixClient.h"
#include "ILumraUI.h"
#include "ISettingStrorage.h"
#include "ISysGrant.h"
#include "KnownLibraryLeaks.h"
#include "RelayControl.h"

namespace {

template <class I>
I* create(Aldrix::IAldrixUser* user, const char* id) {
    void* p = nullptr;
    if (user->createAldrixInterface(id, &p) != 0) {
        return nullptr;
    }
    return static_cast<I*>(p);
}

std::string escaped(const QString& text) {
    std::string out;
    for (char c : text.toStdString()) {
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out;
}

// In a stable order (Qt lists top-level widgets in no particular one): by title, then by
// the instructions.
std::vector<QWidget*> dialogs() {
    std::vector<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->inherits("lumra::CSysGrantDialog")) {
            found.push_back(w);
        }
    }
    auto key = [](QWidget* w) {
        auto* detail = w->findChild<QTextBrowser*>("tipInfoTextDetail");
        return w->windowTitle() + QChar(0) + (detail != nullptr ? detail->toPlainText() : "");
    };
    std::sort(found.begin(), found.end(), [&](QWidget* a, QWidget* b) { return key(a) < key(b); });
    return found;
}

std::string describe(QWidget* w) {
    std::ostringstream out;
    auto* ok = w->findChild<QPushButton*>("btnOk");
    auto* cancel = w->findChild<QPushButton*>("btnCancel");
    auto* tipTitle = w->findChild<QLabel*>("tipInfoTextTitle");
    auto* detail = w->findChild<QTextBrowser*>("tipInfoTextDetail");
    out << "dialog visible=" << w->isVisible()
        << " ontop=" << w->windowFlags().testFlag(Qt::WindowStaysOnTopHint) << " x=" << w->x()
        << " y=" << w->y() << " w=" << w->width() << " h=" << w->height() << "\n";
    out << "title=" << escaped(w->windowTitle()) << "\n";
    out << "ok=" << (ok != nullptr ? escaped(ok->text()) : "")
        << " visible=" << (ok != nullptr && ok->isVisible()) << "\n";
    out << "cancel=" << (cancel != nullptr ? escaped(cancel->text()) : "")
        << " visible=" << (cancel != nullptr && cancel->isVisible()) << "\n";
    out << "tipTitle=" << (tipTitle != nullptr ? escaped(tipTitle->text()) : "") << "\n";
    out << "detail=" << (detail != nullptr ? escaped(detail->toPlainText()) : "") << "\n";
    if (detail != nullptr) {
        out << "browserHeight=" << detail->height()
            << " documentHeight=" << static_cast<int>(detail->document()->size().height()) << "\n";
    }
    return out.str();
}

// Runs on the user-interface thread.
std::string handleOnUi(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    std::vector<QWidget*> all = dialogs();
    if (verb == "dump") {
        std::string out = "count=" + std::to_string(all.size()) + "\n";
        for (QWidget* w : all) {
            out += describe(w);
        }
        return out;
    }
    size_t index = 0;
    std::string what;
    if (verb == "click") {
        in >> what;
    }
    in >> index;
    if (index >= all.size()) {
        return "no such dialog";
    }
    QWidget* w = all[index];
    if (verb == "grab") {
        std::string path;
        in >> path;
        return w->grab().save(QString::fromStdString(path)) ? "ok" : "failed";
    }
    if (verb == "click") {
        auto* button = w->findChild<QPushButton*>(what == "ok" ? "btnOk" : "btnCancel");
        if (button == nullptr) {
            return "no button";
        }
        button->click();
        return "ok";
    }
    if (verb == "escape") {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(w, &press);
        return "ok";
    }
    if (verb == "move") {
        int x = 0;
        int y = 0;
        in >> x >> y;
        w->move(x, y);
        return "ok";
    }
    if (verb == "reshow") {
        w->hide();
        w->show();
        return "ok";
    }
    return "unknown";
}

void putText(Aldrix::IAldrixUser* user, const char* key, const std::string& value) {
    auto* store = create<Aldrix::ISettingStrorage>(user, "aldrix.ISettingStrorage");
    if (store != nullptr && store->openStrorage("lumra") == 0) {
        store->putBundleValue(key, Aldrix::VT_UTF8, value.c_str(), value.size() + 1, true);
    }
    if (store != nullptr) {
        store->release();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: relay_host CONTROL_DIR OPENER APPLICATIONS_ROOT\n");
        return 2;
    }
    const std::string control = argv[1];
    Aldrix::ErrorCode rc = 0;
    Aldrix::IAldrixUser* user = Aldrix::_createAldrixDynamic(Aldrix::ProcessRole_Worker, &rc);
    if (user == nullptr) {
        std::fprintf(stderr, "createAldrix %x\n", rc);
        return 2;
    }
    putText(user, "ui.link.opener", argv[2]);
    putText(user, "ui.applications.root", argv[3]);
    auto* executor = create<lumra::ILumraUIExcutor>(user, "lumra.ILumraUIExcutor");
    if (executor == nullptr || executor->initUI(user) != 0) {
        return 2;
    }
    auto* server = create<SysGrant::ISysGrantUIServer>(user, "SysGrant.ISysGrantUIServer");
    if (server == nullptr) {
        return 2;
    }
    char code[16];
    std::snprintf(code, sizeof(code), "%x", server->init(user));
    relaytest::writeWhole(control + "/server", code);

    std::atomic<bool> loopEnded{false};
    std::thread commands([&] {
        relaytest::serveCommands(control, [&](const std::string& line) -> std::string {
            if (line.rfind("exit", 0) == 0) {
                return "bye";
            }
            if (line.rfind("quit", 0) == 0) {
                executor->quitUI(user, true);
                return "ok";
            }
            if (loopEnded.load()) {
                return "no loop";
            }
            std::string answer;
            QMetaObject::invokeMethod(
                qApp, [&] { answer = handleOnUi(line); }, Qt::BlockingQueuedConnection);
            return answer;
        });
    });
    executor->execUI(user, false);
    loopEnded.store(true);
    relaytest::writeWhole(control + "/loop-ended", "1");
    commands.join();
    user->release();
    // An ordinary end of the process, dialogs and server sessions still there.
    return 0;
}

// Fontconfig keeps its configuration for the life of the process and frees it only on a
// call nobody makes.
ZQ_KNOWN_LIBRARY_LEAKS("leak:libfontconfig.so\n")
