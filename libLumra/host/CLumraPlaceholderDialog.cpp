/*
 * Builds a framed dialog in code from a request: title bar, message, optional detail rows and one
 * button. The constructor does all the layout work, and done() is the single exit, where the
 * waiting side gets its answer before the base class closes the dialog.
 */
#include "host/CLumraPlaceholderDialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariant>

#include "widgets/CWarnDialogTitleBar.h"

namespace lumra {

namespace {

// A null request string shows as empty text, so callers can pass fields and array elements without
// testing them first.
QString textOf(const char* utf8) {
    return utf8 != nullptr ? QString::fromUtf8(utf8) : QString();
}

}  // namespace

CLumraPlaceholderDialog::CLumraPlaceholderDialog(const char* kind, const SWarnDialogParam& param,
                                                 const QString& buttonText, bool withRows)
    : CLumraQDialogBase(nullptr) {
    setObjectName(QStringLiteral("lumraPlaceholderDialog"));
    setProperty("lumraDialogKind", QString::fromLatin1(kind));
    setProperty("lumraDialogType", param.type);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 14);
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("placeholderPanel"));
    // The sheet sits on the panel and reaches the widgets inside it. The # selectors match object
    // names, so renaming placeholderPanel or placeholderText loses their styling.
    panel->setStyleSheet(QStringLiteral(
        "#placeholderPanel{background:#FFFFFF;border:1px solid #E4E6EB;border-radius:4px;}"
        "QLabel{font-family:\"Microsoft YaHei\";font-size:12px;color:#3C4044;}"
        "#placeholderText{color:#656572;}"
        "QPushButton{font-family:\"Microsoft YaHei\";font-size:12px;min-width:72px;"
        "min-height:26px;background:#2D6CDF;color:#FFFFFF;border:none;border-radius:2px;}"));
    outer->addWidget(panel);
    addShadow(panel);

    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(1, 1, 1, 16);
    column->setSpacing(10);
    auto* titleBar = new CWarnDialogTitleBar(this);
    titleBar->setTitle(param.title != nullptr ? param.title : "");
    column->addWidget(titleBar);

    auto* body = new QVBoxLayout();
    body->setContentsMargins(20, 0, 20, 0);
    body->setSpacing(6);
    auto* text = new QLabel(textOf(param.text), panel);
    text->setObjectName(QStringLiteral("placeholderText"));
    text->setWordWrap(true);
    // Plain text keeps markup literal: a message holding <b> shows those characters instead of
    // turning bold.
    text->setTextFormat(Qt::PlainText);
    body->addWidget(text);
    if (withRows && param.detailKeys != nullptr && param.detailValues != nullptr) {
        for (uint64_t i = 0; i < param.detailCount; ++i) {
            // A key "Path" with the value "/tmp/a" gives the row "Path：/tmp/a"; a null value
            // leaves the part after the colon empty.
            auto* row = new QLabel(
                textOf(param.detailKeys[i]) + QStringLiteral("：") + textOf(param.detailValues[i]),
                panel);
            row->setObjectName(QStringLiteral("detailRow"));
            row->setTextFormat(Qt::PlainText);
            body->addWidget(row);
        }
    }
    column->addLayout(body);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(20, 0, 20, 0);
    buttons->addStretch(1);
    m_button = new QPushButton(buttonText, panel);
    m_button->setObjectName(QStringLiteral("btnOk"));
    buttons->addWidget(m_button);
    column->addLayout(buttons);
    connect(m_button, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });

    // The width is fixed first, so that adjustSize() works out the height for text wrapped to 420
    // pixels.
    setFixedWidth(420);
    adjustSize();
}

// The result reaches only the base class; the answer is 0 for Accepted and Rejected alike. The
// button calls this directly, and QDialog's accept() and reject() end here too.
void CLumraPlaceholderDialog::done(int result) {
    finishSynk(0);
    CLumraQDialogBase::done(result);
}

}  // namespace lumra
