// From request to first paint of the threat warning (type 1: title, text, three detail rows,
// countdown 20) asked for on a worker thread without waiting, against a QMessageBox with the
// same texts built and shown through the same queued hop into the user-interface thread. Both
// on Qt's offscreen platform in one process on the executor's loop, warmed first; each round
// runs 200 of each, taking turns request by request with the first place alternating; each
// dialog is closed once it painted. Prints each side's median per round and the median of the
// rounds' ratios with their range.
// Goal: 3x the message box or less.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchReporter.h"
#include "LumraBenchSession.h"
#include "core/CLumraCore.h"
#include "executor/CLumraUIExcutorImpl.h"
#include "executor/IUiSession.h"
#include "host/CLumraHostWindow.h"
#include "packages/aldrix/CAldrix.h"
#include "services/CLumraWarnDialogImpl.h"
#include "system/blockedipc.h"

extern "C" Aldrix::ErrorCode createPackage(const char* name, Aldrix::IAldrixPackage** out,
                                           Aldrix::IAldrixUser* user, const char* workdir);

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 200;
constexpr int kWarmUp = 20;
constexpr int kRounds = 7;

const char kTitle[] = "威胁告警";
const char kText[] = "发现威胁文件，建议立即清除";
const char* const kKeys[] = {"文件路径：", "威胁名称：", "处理进程："};
const char* const kValues[] = {"/Users/test/Downloads/invoice.pdf.app", "Trojan.MacOS.Agent.a",
                               "/usr/bin/curl"};

// Notes the first paint of the top-level window of the class awaited, and closes it.
class FirstPaint : public QObject {
public:
    void expect(const char* className) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_className = className;
        m_painted = false;
    }
    Clock::time_point wait() {
        std::unique_lock<std::mutex> hold(m_lock);
        if (!m_cv.wait_for(hold, std::chrono::seconds(30), [this] { return m_painted; })) {
            std::fprintf(stderr, "no paint of %s\n", m_className);
            std::exit(1);
        }
        return m_at;
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !watched->isWidgetType()) {
            return false;
        }
        auto* widget = static_cast<QWidget*>(watched);
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_painted || m_className == nullptr || !widget->isWindow() ||
            !widget->inherits(m_className)) {
            return false;
        }
        m_at = Clock::now();
        m_painted = true;
        m_cv.notify_all();
        QPointer<QWidget> shown(widget);
        QMetaObject::invokeMethod(
            widget,
            [shown] {
                if (shown) {
                    shown->close();
                }
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    const char* m_className = nullptr;
    bool m_painted = false;
    Clock::time_point m_at;
};

FirstPaint* g_paint = nullptr;

double warning() {
    lumra::SWarnDialogParam param{};
    param.type = 1;
    param.position = 5;
    param.title = kTitle;
    param.text = kText;
    param.detailKeys = const_cast<const char**>(kKeys);
    param.detailValues = const_cast<const char**>(kValues);
    param.detailCount = 3;
    param.countDown = 20;
    g_paint->expect("lumra::CWarnDialog");
    const auto start = Clock::now();
    if (lumra::CLumraWarnDialogImpl::instance()->showWarnDialog(&param, nullptr) != 0) {
        std::exit(1);
    }
    return std::chrono::duration<double, std::micro>(g_paint->wait() - start).count();
}

double messageBox() {
    g_paint->expect("QMessageBox");
    const auto start = Clock::now();
    QMetaObject::invokeMethod(
        qApp,
        [] {
            QString details;
            for (int i = 0; i < 3; ++i) {
                details += QString::fromUtf8(kKeys[i]) + QString::fromUtf8(kValues[i]) + "\n";
            }
            auto* box =
                new QMessageBox(QMessageBox::Warning, QString::fromUtf8(kTitle),
                                QString::fromUtf8(kText), QMessageBox::Ok | QMessageBox::Cancel);
            box->setInformativeText(details);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
            box->show();
            box->activateWindow();
        },
        Qt::QueuedConnection);
    return std::chrono::duration<double, std::micro>(g_paint->wait() - start).count();
}

// The offscreen platform warns at every window it sizes; the figures are what this prints.
void quietPlatform(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (!message.contains(QLatin1String("propagateSizeHints"))) {
        std::fprintf(stderr, "%d: %s\n", static_cast<int>(type), qPrintable(message));
    }
}

double median(const std::vector<double>& v) {
    return zqbench::Comparison::medianOf(v);
}

}  // namespace

int main() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qInstallMessageHandler(quietPlatform);
    char dirTemplate[] = "/tmp/zqbench-warn-XXXXXX";
    const std::string dir = ::mkdtemp(dirTemplate);
    Aldrix::IAldrixUser* user = zqbench::startUiBenchFramework(dir);

    zqbench::LumraBenchSession session;
    lumra::CLumraUIExcutorImpl* executor = lumra::CLumraUIExcutorImpl::instance();
    executor->setUiSession(&session);
    Aldrix::IAldrixPackage* package = nullptr;
    if (executor->initUI(user) != 0 || createPackage("lumra", &package, user, "lumra") != 0) {
        std::fprintf(stderr, "the user interface did not start\n");
        return 1;
    }
    FirstPaint paint;
    g_paint = &paint;
    qApp->installEventFilter(&paint);

    std::vector<double> ratios;
    std::thread driver([&] {
        while (executor->loopState() != lumra::CLumraUIExcutorImpl::LoopState::Running) {
            std::this_thread::yield();
        }
        for (int i = 0; i < kWarmUp; ++i) {
            warning();
            messageBox();
        }
        std::printf("%-6s %14s %14s %8s\n", "round", "warning us", "message box us", "ratio");
        for (int r = 0; r < kRounds; ++r) {
            std::vector<double> warnings;
            std::vector<double> boxes;
            for (int i = 0; i < kRuns; ++i) {
                if ((i + r) % 2 == 0) {
                    warnings.push_back(warning());
                    boxes.push_back(messageBox());
                } else {
                    boxes.push_back(messageBox());
                    warnings.push_back(warning());
                }
            }
            const double w = median(warnings);
            const double b = median(boxes);
            ratios.push_back(w / b);
            std::printf("%-6d %14.1f %14.1f %7.2fx\n", r, w, b, w / b);
        }
        executor->quitUI(user, true);
    });
    executor->execUI(user, false);
    driver.join();

    std::printf("\nwarning / message box, median of %d rounds of %d each: %.2fx (%.2f .. %.2f)\n",
                kRounds, kRuns, median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    std::printf("goal <= 3x: %s\n", median(ratios) <= 3.0 ? "met" : "NOT met");
    std::filesystem::remove_all(dir);
    std::fflush(stdout);
    // The framework's threads still run: no static destructors under them.
    ::_exit(0);
}
