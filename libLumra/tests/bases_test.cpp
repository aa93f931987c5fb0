// The dialog bases and window helpers: tool tips, elided labels, dragging title bars, the
// answer mixin, centring, the window buttons, and the title-bar form against its reviewed
// reference image.
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QToolTip>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "LumraTest.h"
#include "host/CActionTrigger.h"
#include "widgets/CWarnDialogTitleBar.h"
#include "widgets/LumraWidgets.h"
#include "widgets/WindowNative.h"

namespace {

using namespace lumratest;

const QString kPrefix =
    QStringLiteral("<style>p { margin: 0 0 0 0 }</style><p style='white-space:nowrap'>");

// The tool tip's text between its fixed prefix and suffix.
QString tipBody(const QWidget& w) {
    QString tip = w.toolTip();
    EXPECT_TRUE(tip.startsWith(kPrefix)) << tip.toStdString();
    EXPECT_TRUE(tip.endsWith(QStringLiteral("</p>"))) << tip.toStdString();
    return tip.mid(kPrefix.size(), tip.size() - kPrefix.size() - 4);
}

// A text exactly `width` pixels wide in `w`'s font, made of two letters of different widths.
QString textOfWidth(const QWidget& w, int width) {
    const QFontMetrics fm = w.fontMetrics();
    for (int wide = 0; wide < 200; ++wide) {
        for (int narrow = 0; narrow < 400; ++narrow) {
            const QString text =
                QString(wide, QLatin1Char('W')) + QString(narrow, QLatin1Char('i'));
            const int got = fm.horizontalAdvance(text);
            if (got == width) {
                return text;
            }
            if (got > width) {
                break;
            }
        }
    }
    return QString();
}

TEST(LumraBases, ToolTipsBreakOnlyWhenWiderThan400Pixels) {
    QLabel label;
    label.setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    const QString exact = textOfWidth(label, 400);
    const QString wider = textOfWidth(label, 401);
    ASSERT_FALSE(exact.isEmpty());
    ASSERT_FALSE(wider.isEmpty());
    lumra::setWrappedToolTip(&label, exact);
    EXPECT_EQ(tipBody(label), exact);
    lumra::setWrappedToolTip(&label, wider);
    const QString body = tipBody(label);
    EXPECT_TRUE(body.contains(QStringLiteral("<br>")));
    QString joined = body;
    EXPECT_EQ(joined.remove(QStringLiteral("<br>")), wider);
    // The first break falls after step characters: text length x 400 / width.
    const int step = static_cast<int>(static_cast<float>(wider.size()) * (400.0f / 401.0f));
    EXPECT_EQ(body.indexOf(QStringLiteral("<br>")), step);

    lumra::setWrappedToolTip(&label, QString());
    EXPECT_EQ(label.toolTip(), kPrefix + QStringLiteral("</p>"));
}

TEST(LumraBases, ToolTipBreaksNeverSplitACharacterReference) {
    QLabel label;
    // Wide enough for many breaks, with references wherever a break may fall.
    QString text;
    for (int i = 0; i < 60; ++i) {
        text += QStringLiteral("a&b<c>\"d'");
    }
    lumra::setWrappedToolTip(&label, text);
    const QString body = tipBody(label);
    ASSERT_TRUE(body.contains(QStringLiteral("<br>")));
    QString joined = body;
    EXPECT_EQ(joined.remove(QStringLiteral("<br>")), text.toHtmlEscaped());
    // A break inside "&amp;", "&lt;", ... would leave a "&" not closed before it.
    EXPECT_FALSE(body.contains(QRegularExpression(QStringLiteral("&[a-z#0-9]*<br>"))))
        << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("a&amp;b")));
}

TEST(LumraBases, ElidedTextKeepsTheWholeTextAsToolTip) {
    QLabel label;
    label.setText(QStringLiteral("unchanged"));
    lumra::setElidedText(&label, QStringLiteral("something else"), 0);
    lumra::setElidedText(&label, QStringLiteral("something else"), -5);
    lumra::setElidedText(nullptr, QStringLiteral("x"), 100);
    EXPECT_EQ(label.text(), QStringLiteral("unchanged"));
    EXPECT_TRUE(label.toolTip().isEmpty());

    const QString whole = QStringLiteral("/home/user/some/path/name.exe");
    lumra::setElidedText(&label, whole, 60);
    EXPECT_NE(label.text(), whole);
    EXPECT_TRUE(label.text().contains(QChar(0x2026)));
    EXPECT_LE(label.fontMetrics().horizontalAdvance(label.text()), 60);
    EXPECT_EQ(tipBody(label), whole.toHtmlEscaped());
}

TEST(LumraBases, TitleBarsDragTheirWindowWithTheLeftButtonOnly) {
    QWidget window;
    window.resize(300, 200);
    window.move(100, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* bar = new lumra::CAbstractTitleBar(&window);
    bar->setGeometry(0, 0, 300, 30);
    bar->show();
    const QPoint start = window.pos();

    QTest::mousePress(bar, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
    QMouseEvent move(QEvent::MouseMove, QPoint(60, 40), bar->mapToGlobal(QPoint(60, 40)),
                     Qt::NoButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
    QTest::mouseRelease(bar, Qt::RightButton, Qt::NoModifier, QPoint(60, 40));
    EXPECT_EQ(window.pos(), start);

    bar->setTargetWindow(nullptr);
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QMouseEvent leftMove(QEvent::MouseMove, QPoint(60, 40), bar->mapToGlobal(QPoint(60, 40)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &leftMove);
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(60, 40));
    EXPECT_EQ(window.pos(), start);

    bar->setTargetWindow(&window);
    const QPoint pressAt = bar->mapToGlobal(QPoint(10, 10));
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QMouseEvent drag(QEvent::MouseMove, QPoint(60, 40), pressAt + QPoint(50, 30), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &drag);
    EXPECT_EQ(window.frameGeometry().topLeft(), start + QPoint(50, 30));
}

TEST(LumraBases, ADialogAnswersOnceAndADestroyedOneHandsOverWhatItHolds) {
    auto trigger = std::make_shared<lumra::CActionTrigger>();
    {
        lumra::CSynkWindowBase synk;
        synk.setTrigger(trigger.get());
        synk.finishSynk(3);
        synk.finishSynk(5);
        EXPECT_FALSE(synk.hasTrigger());
    }
    EXPECT_EQ(trigger->result, 3);

    auto other = std::make_shared<lumra::CActionTrigger>();
    {
        lumra::CSynkWindowBase synk;
        synk.setTrigger(other.get());
        synk.setHeldAnswer(2);
    }
    EXPECT_EQ(other->result, 2);

    // Nobody waits: nothing to hand over, nothing breaks.
    lumra::CSynkWindowBase alone;
    alone.finishSynk(1);
}

TEST(LumraBases, DialogsAreFramelessTranslucentAndCentredOnTheFullScreen) {
    class Dialog : public lumra::CLumraQDialogBase {
    public:
        Dialog() : CLumraQDialogBase(nullptr) {}
    } dialog;
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(dialog.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(QToolTip::font().family(), QStringLiteral("Microsoft Yahei"));

    dialog.resize(301, 201);
    lumra::centerOnScreen(&dialog);
    const QRect screen = dialog.screen()->geometry();
    EXPECT_EQ(dialog.pos(), QPoint(screen.x() + (screen.width() - 301) / 2,
                                   screen.y() + (screen.height() - 201) / 2));
    EXPECT_EQ(dialog.size(), QSize(301, 201));

    lumra::CLumraQWidgetBase window;
    window.resize(200, 100);
    window.show();
    EXPECT_EQ(window.pos(), QPoint(screen.x() + (screen.width() - 200) / 2,
                                   screen.y() + (screen.height() - 100) / 2));
}

TEST(LumraBases, WindowButtonsArePlacedAndActAsTheRecordSays) {
    QWidget window;
    window.resize(400, 300);
    lumra::SMacTitleButtons buttons{
        {{true, true, 12, 9, 11, 8}, {true, false, 32, 9, 31, 8}, {false, true, 52, 9, 51, 8}}};
    lumra::setupMacTitleBar(&window, &buttons);
    lumra::setupMacTitleBar(&window, &buttons);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.findChildren<QWidget*>(QStringLiteral("macTitleButtons")).size(), 1);
    auto* close = window.findChild<QPushButton*>(QStringLiteral("macTitleClose"));
    auto* minimise = window.findChild<QPushButton*>(QStringLiteral("macTitleMinimize"));
    auto* zoom = window.findChild<QPushButton*>(QStringLiteral("macTitleZoom"));
    ASSERT_TRUE(close && minimise && zoom);
    EXPECT_EQ(close->mapTo(&window, QPoint(0, 0)), QPoint(12, 9));
    EXPECT_EQ(minimise->mapTo(&window, QPoint(0, 0)), QPoint(32, 9));
    EXPECT_EQ(close->size(), QSize(12, 12));
    EXPECT_TRUE(close->isVisible() && close->isEnabled());
    EXPECT_TRUE(minimise->isVisible());
    EXPECT_FALSE(minimise->isEnabled());
    EXPECT_FALSE(zoom->isVisible());

    zoom->click();
    EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
    zoom->click();
    EXPECT_FALSE(window.windowState() & Qt::WindowMaximized);
    close->click();
    EXPECT_FALSE(window.isVisible());
}

// Compares `actual` with the reviewed image `name` of the tree: equal size, and at most 1 % of
// the pixels further apart than 48 in any channel (font rasterising varies a little).
}  // namespace

// Shared with the other screen tests of the package.
void expectLooksLike(const QImage& actual, const QString& name) {
    using namespace lumratest;
    const QString reference = QStringLiteral(LUMRA_REFERENCE_DIR "/") + name;
    const QString written = QDir::temp().filePath(QStringLiteral("lumra-actual-") + name);
    if (std::getenv("LUMRA_WRITE_REFERENCES") != nullptr) {
        actual.save(reference);
    }
    const QImage expected = QImage(reference).convertToFormat(QImage::Format_ARGB32);
    const QImage got = actual.convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(expected.isNull()) << reference.toStdString();
    ASSERT_EQ(got.size(), expected.size());
    int differing = 0;
    for (int y = 0; y < got.height(); ++y) {
        for (int x = 0; x < got.width(); ++x) {
            const QRgb a = got.pixel(x, y);
            const QRgb b = expected.pixel(x, y);
            const int d =
                std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                          std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            differing += d > 48 ? 1 : 0;
        }
    }
    const bool close = differing * 100 <= got.width() * got.height();
    if (!close) {
        got.save(written);
    }
    EXPECT_TRUE(close) << differing << " pixels differ; actual image: " << written.toStdString();
}

namespace {

TEST(LumraBases, TheTitleBarFormRendersAsItsReference) {
    QWidget window;
    auto* bar = new lumra::CWarnDialogTitleBar(&window);
    EXPECT_EQ(bar->objectName(), QStringLiteral("warnDialogTitleBar"));
    EXPECT_EQ(bar->size(), QSize(509, 40));
    bar->setTitle("安全提示 Security notice");
    EXPECT_EQ(window.windowTitle(), QStringLiteral("安全提示 Security notice"));
    bar->setTitle(nullptr);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("安全提示 Security notice"));
    EXPECT_FALSE(bar->findChild<QLabel*>(QStringLiteral("titleBarLogo"))->isVisibleTo(bar));
    EXPECT_FALSE(
        bar->findChild<QPushButton*>(QStringLiteral("titleBarCloseButton"))->isVisibleTo(bar));
    window.resize(509, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    expectLooksLike(bar->grab().toImage(), QStringLiteral("warnDialogTitleBar.png"));
}

}  // namespace
