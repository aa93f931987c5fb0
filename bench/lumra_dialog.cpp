// Dialog request round trip on the offscreen platform, 1000 waiting requests per run from one
// thread, each answered programmatically on the user-interface thread:
//   - request: the core's request path (record copy, trigger, queued hand-over to the
//     user-interface thread, wait for the answer), answered on arrival;
//   - dialog: the whole service call (as the display plug-in makes it): the host builds and
//     shows its dialog, which is answered as soon as it is shown;
// against the bare hop the request is built on: a BlockingQueuedConnection call into the same
// event loop from the same thread. All run in one process on the executor's loop, warmed
// first, for seven rounds; in each the hop and the request take turns request by request, the
// first place alternating, and the dialog side follows on its own. The program prints each
// side's p50 and p99 per round and the median of the rounds' ratios to the hop with their
// range.
// Goal: request p50 3x the hop or less. The dialog side is printed for what it costs.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchReporter.h"
#include "ISettingStrorage.h"
#include "LumraBenchSession.h"
#include "core/CLumraCore.h"
#include "executor/CLumraUIExcutorImpl.h"
#include "executor/IUiSession.h"
#include "host/CActionTrigger.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/rpc/IBroadcast.h"
#include "services/CLumraWarnDialogImpl.h"
#include "system/blockedipc.h"
#include "widgets/LumraWidgets.h"

extern "C" Aldrix::ErrorCode createPackage(const char* name, Aldrix::IAldrixPackage** out,
                                           Aldrix::IAldrixUser* user, const char* workdir);

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRequests = 1000;
constexpr int kWarmUp = 200;
constexpr int kRounds = 7;

// Closes every dialog that answers a caller as soon as it is shown, as a user would.
class AutoAnswer : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            auto* dialog = qobject_cast<QDialog*>(watched);
            if (dialog != nullptr && dynamic_cast<lumra::CSynkWindowBase*>(dialog) != nullptr) {
                QMetaObject::invokeMethod(
                    dialog, [dialog] { dialog->close(); }, Qt::QueuedConnection);
            }
        }
        return false;
    }
};

struct Figures {
    double p50 = 0;
    double p99 = 0;
};

Figures figures(std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    return {micros[micros.size() / 2], micros[micros.size() * 99 / 100]};
}

// One dialog request, from the request until its answer came back.
double dialogRequest() {
    lumra::SWarnDialogParam param{};
    param.wait = true;
    param.type = 1;
    param.title = "请求";
    param.text = "对话框请求往返";
    int answer = -1;
    const auto start = Clock::now();
    const Aldrix::ErrorCode rc =
        lumra::CLumraWarnDialogImpl::instance()->showWarnDialog(&param, &answer);
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (rc != 0 || answer < 0) {
        std::fprintf(stderr, "dialog request: %x answer %d\n", rc, answer);
        std::exit(1);
    }
    return micros;
}

// One request through the core's request path, answered on arrival.
double protocolRequest() {
    static const lumra::CLumraCore::Emitter answerOnArrival = [](lumra::SWarnDialogParam*,
                                                                 lumra::CActionTrigger* trigger) {
        QMetaObject::invokeMethod(
            qApp,
            [trigger] {
                {
                    std::lock_guard<std::mutex> hold(trigger->mutex);
                    trigger->result = 0;
                }
                trigger->cv.notify_all();
            },
            Qt::QueuedConnection);
    };
    lumra::SWarnDialogParam param{};
    param.wait = true;
    param.type = 1;
    param.title = "请求";
    param.text = "对话框请求往返";
    int32_t answer = -1;
    const auto start = Clock::now();
    const Aldrix::ErrorCode rc =
        lumra::CLumraCore::instance()->_showDialog(&param, answerOnArrival, &answer, "bench");
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (rc != 0 || answer != 0) {
        std::fprintf(stderr, "request: %x answer %d\n", rc, answer);
        std::exit(1);
    }
    return micros;
}

// One bare hop into the user-interface thread's loop.
double bareHop(QObject* target) {
    int touched = 0;
    const auto start = Clock::now();
    QMetaObject::invokeMethod(
        target, [&touched] { touched = 1; }, Qt::BlockingQueuedConnection);
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (touched != 1) {
        std::exit(1);
    }
    return micros;
}

double median(const std::vector<double>& v) {
    return zqbench::Comparison::medianOf(v);
}

}  // namespace

int main() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char dirTemplate[] = "/tmp/zqbench-lumra-XXXXXX";
    const std::string dir = ::mkdtemp(dirTemplate);
    Aldrix::IAldrixUser* user = zqbench::startUiBenchFramework(dir);
    void* hub = nullptr;
    if (user->createAldrixInterface("rpc.IBroadcastMessageCenter", &hub) == 0) {
        static_cast<Aldrix::rpc::IBroadcastMessageCenter*>(hub)->start(user, nullptr);
    }

    // The section the gateway keeps, as a registered agent has it.
    void* store = nullptr;
    if (user->createAldrixInterface("aldrix.ISettingStrorage", &store) == 0) {
        auto* settings = static_cast<Aldrix::ISettingStrorage*>(store);
        const char name[] = "Korvane Agent";
        if (settings->openStrorage("agent.common.attr") == 0) {
            settings->putBundleValue("agent.product.name", Aldrix::VT_UTF8, name, sizeof(name),
                                     true);
        }
        settings->release();
    }

    zqbench::LumraBenchSession session;
    lumra::CLumraUIExcutorImpl* executor = lumra::CLumraUIExcutorImpl::instance();
    executor->setUiSession(&session);
    Aldrix::IAldrixPackage* package = nullptr;
    if (executor->initUI(user) != 0 || createPackage("lumra", &package, user, "lumra") != 0) {
        std::fprintf(stderr, "the user interface did not start\n");
        return 1;
    }
    AutoAnswer answer;
    qApp->installEventFilter(&answer);
    QObject target;

    struct Side {
        const char* name;
        std::function<double()> once;
        std::vector<Figures> rounds;
    };
    std::vector<Side> sides = {
        {"bare hop", [&] { return bareHop(&target); }, {}},
        {"request", [] { return protocolRequest(); }, {}},
        {"dialog", [] { return dialogRequest(); }, {}},
    };
    // The hop and the request take turns request by request, each going first in turn, so a
    // change in the machine's load falls on both alike. The dialog side leaves painting and
    // deletions behind in the loop, so it runs on its own after them.
    auto runRound = [&](int count) {
        std::vector<std::vector<double>> micros(sides.size());
        for (int i = 0; i < count; ++i) {
            for (size_t k = 0; k < 2; ++k) {
                const size_t side = (i + k) % 2;
                micros[side].push_back(sides[side].once());
            }
        }
        for (int i = 0; i < count; ++i) {
            micros[2].push_back(sides[2].once());
        }
        return micros;
    };
    std::thread driver([&] {
        while (executor->loopState() != lumra::CLumraUIExcutorImpl::LoopState::Running) {
            std::this_thread::yield();
        }
        runRound(kWarmUp);
        std::printf("%-6s %-9s %10s %10s\n", "round", "side", "p50 us", "p99 us");
        for (int r = 0; r < kRounds; ++r) {
            const auto micros = runRound(kRequests);
            for (size_t k = 0; k < sides.size(); ++k) {
                sides[k].rounds.push_back(figures(micros[k]));
                std::printf("%-6d %-9s %10.1f %10.1f\n", r, sides[k].name,
                            sides[k].rounds.back().p50, sides[k].rounds.back().p99);
            }
        }
        executor->quitUI(user, true);
    });
    executor->execUI(user, false);
    driver.join();

    std::printf("\nratio to the bare hop, median of %d rounds of %d requests (range):\n", kRounds,
                kRequests);
    for (size_t k = 1; k < sides.size(); ++k) {
        std::vector<double> p50;
        std::vector<double> p99;
        for (int round = 0; round < kRounds; ++round) {
            p50.push_back(sides[k].rounds[round].p50 / sides[0].rounds[round].p50);
            p99.push_back(sides[k].rounds[round].p99 / sides[0].rounds[round].p99);
        }
        std::printf("  %-8s p50 %7.2fx (%.2f .. %.2f)   p99 %7.2fx (%.2f .. %.2f)\n", sides[k].name,
                    median(p50), *std::min_element(p50.begin(), p50.end()),
                    *std::max_element(p50.begin(), p50.end()), median(p99),
                    *std::min_element(p99.begin(), p99.end()),
                    *std::max_element(p99.begin(), p99.end()));
        if (k == 1) {
            std::printf("           goal p50 <= 3x: %s\n", median(p50) <= 3.0 ? "met" : "NOT met");
        }
    }
    std::filesystem::remove_all(dir);
    std::fflush(stdout);
    // The framework's threads still run: no static destructors under them.
    ::_exit(0);
}
