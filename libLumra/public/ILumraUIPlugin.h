// Module pages of the main window, which outside page libraries supply: the page object a
// library's export "CreatePageObject" hands out, and the event sink the window gives each
// page. Both are string-keyed bundles; the layout of their tables is the contract between the
// window and the libraries.
#pragma once

#include "IAldrix.h"
#include "IDataBundle.h"

class QWidget;

namespace LumraUI {

// The window's event sink for its pages. putBundleValue("hideAvScanFinish", VALUETYPE 5, ...)
// closes the main window (0); a null or empty key gives 0xE0010004; any other key or type, and
// every other bundle operation, 0xE0010001.
class IEventListener : public Aldrix::IDataBundle {
protected:
    ~IEventListener() = default;
};
ALDRIX_INTERFACE_IDS(IEventListener, "IEventListener", "", "lumra.IEventListener")

// One module page. The window puts "cmdLine" and "productName" (VALUETYPE 15), maybe
// "use_oem_resource" (VALUETYPE 0) and "MainWnd" (VALUETYPE 15), and "askClose" (VALUETYPE 5;
// a non-zero result keeps the window open) into it, and asks for its widget each time the
// selection changes. The window never releases a page.
class ILumraUIPlugin : public Aldrix::IDataBundle {
public:
    // The page's widget, made with `parent` on first call and the same one afterwards; null
    // when the page has none. `listener` may be null.
    virtual QWidget* getPageWidget(QWidget* parent, IEventListener* listener) = 0;

protected:
    ~ILumraUIPlugin() = default;
};

// The export every page library carries: a page for the object type `guid`, one reference
// in *page (left untouched when there is none).
using CreatePageObjectFn = Aldrix::ErrorCode (*)(Aldrix::IAldrixUser* user, const char* guid,
                                                 ILumraUIPlugin** page);
inline constexpr char kCreatePageObjectExport[] = "CreatePageObject";

}  // namespace LumraUI
