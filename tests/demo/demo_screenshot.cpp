// The agent demo's picture of the screen: the whole screen of the X display that DISPLAY names
// (the tray host's bar and any notice on it), saved as a PNG file.
//   demo_screenshot OUT.png
// Exit status 0 once the file is written; 1 when the display cannot be opened or grabbed, or
// the file not written; 2 for a wrong command line.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: demo_screenshot OUT.png\n");
        return 2;
    }
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "demo_screenshot: no DISPLAY\n");
        return 1;
    }
    // The X display itself, whatever platform the caller's environment asks for.
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        std::fprintf(stderr, "demo_screenshot: no screen\n");
        return 1;
    }
    const QPixmap picture = screen->grabWindow(0);
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "demo_screenshot: %s not written\n", argv[1]);
        return 1;
    }
    std::printf("%s %dx%d\n", argv[1], picture.width(), picture.height());
    return 0;
}
