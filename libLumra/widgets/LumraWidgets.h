// What every window of the user interface shares: the frameless dialog and main-window bases,
// the mixin that hands a dialog's answer to a waiting caller, the draggable title bars, the
// replaceable dialog body, and small window helpers. User-interface thread only.
#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <memory>

#include "ILumraUI.h"

class QLabel;

namespace lumra {

struct CActionTrigger;

// The frameless, translucent base of every dialog and of the main window. Made without a
// parent it still becomes a top-level window when shown.
class CLumraQDialogBase : public QDialog {
public:
    explicit CLumraQDialogBase(QWidget* parent);
    // Gives `widget` (the dialog's inner panel) the common drop shadow.
    void addShadow(QWidget* widget);

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// The frameless main-window base; centres itself on its screen when shown.
class CLumraQWidgetBase : public QMainWindow {
public:
    CLumraQWidgetBase();

protected:
    void showEvent(QShowEvent* event) override;
};

// Hands a dialog's answer to the request waiting for it on another thread. Always the second
// base of a dialog, after CLumraQDialogBase. A dialog answers at most once; one that is
// destroyed before it answered hands over the answer it holds, so its caller never hangs.
class CSynkWindowBase {
public:
    CSynkWindowBase() = default;
    ~CSynkWindowBase();
    CSynkWindowBase(const CSynkWindowBase&) = delete;
    CSynkWindowBase& operator=(const CSynkWindowBase&) = delete;

    // Set by the dialog host right after construction; null when nobody waits. The trigger
    // must be owned by a shared pointer (the host's always are): the dialog keeps it alive.
    void setTrigger(CActionTrigger* trigger);
    // Hands `action` to the waiting request, if any, and forgets the request.
    void finishSynk(int action);
    // The answer handed over when the dialog is destroyed without having answered.
    void setHeldAnswer(int action) { m_heldAnswer = action; }
    int heldAnswer() const { return m_heldAnswer; }
    bool hasTrigger() const { return m_trigger != nullptr; }

private:
    std::shared_ptr<CActionTrigger> m_trigger;
    int m_heldAnswer = 0;
};

// A title bar that drags its target window (initially its parent) with the left button.
class CAbstractTitleBar : public QWidget {
public:
    explicit CAbstractTitleBar(QWidget* parent);
    void setTargetWindow(QWidget* window) { m_target = window; }
    QWidget* targetWindow() const { return m_target; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* m_target = nullptr;
    bool m_dragging = false;
    QPoint m_pressPosition;
    QPoint m_windowPosition;
};

// The body a dialog can put in place of its own; built from the dialog request.
class EmbedWidgetControl : public CLumraQDialogBase {
public:
    using CLumraQDialogBase::CLumraQDialogBase;
    virtual void initFromParam(const SWarnDialogParam* param) = 0;
    // Acts on the hosting dialog's confirming button.
    virtual void onConfirm() = 0;
};

// Gives `widget` a drop shadow: offset (0, 4), black at alpha 50, blur radius 20.
void addDropShadow(QWidget* widget);
// Moves `widget` to the centre of its screen's full geometry; its size stays.
void centerOnScreen(QWidget* widget);
// A rich-text tool tip showing all of `text`, broken into lines when wider than 400 pixels.
void setWrappedToolTip(QWidget* widget, const QString& text);
// `text` elided in the middle to `maxWidth` pixels, the whole text as wrapped tool tip. A null
// label or a width of 0 or less does nothing.
void setElidedText(QLabel* label, const QString& text, int maxWidth);

// The application-wide tool-tip font every window base sets.
void applyToolTipFont();

}  // namespace lumra
