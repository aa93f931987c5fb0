// The dialog the host builds for a kind whose own dialog is not built yet: its title, its
// text, the detail rows when given, and one button. Every way of closing it answers 0.
#pragma once

#include <QString>

#include "ILumraUI.h"
#include "widgets/LumraWidgets.h"

class QPushButton;

namespace lumra {

class CLumraPlaceholderDialog : public CLumraQDialogBase, public CSynkWindowBase {
    Q_OBJECT

public:
    // `kind` names the dialog it stands for ("threatWarning", "issuedNotice", ...);
    // `withRows` shows the request's detail rows when both arrays are given.
    CLumraPlaceholderDialog(const char* kind, const SWarnDialogParam& param,
                            const QString& buttonText, bool withRows);

    void done(int result) override;

private:
    QPushButton* m_button = nullptr;
};

}  // namespace lumra
