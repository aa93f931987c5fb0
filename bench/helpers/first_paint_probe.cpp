// The baseline of bench_lumra_first_paint: the least a Qt Widgets program does to put a window
// on the screen. It shows one label and, on the label's first paint, appends
// "probe painted <CLOCK_MONOTONIC ns>" to the file its first argument names, then ends.
#include <time.h>

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <fstream>
#include <string>

namespace {

class Label : public QLabel {
public:
    explicit Label(std::string out) : QLabel(QStringLiteral("page probe")), m_out(std::move(out)) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        QLabel::paintEvent(event);
        if (m_painted) {
            return;
        }
        m_painted = true;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        std::ofstream(m_out, std::ios::app)
            << "probe painted " << static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec
            << "\n";
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }

private:
    std::string m_out;
    bool m_painted = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    QApplication app(argc, argv);
    Label label(argv[1]);
    label.resize(800, 550);
    label.show();
    return app.exec();
}
