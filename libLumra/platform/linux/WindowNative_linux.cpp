// Window functions on an X11 display: activating another process's window through the
// window manager's protocol, and window buttons drawn by the window itself.
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QPushButton>
#include <QWidget>
#include <cstring>
#include <memory>
#include <vector>

#include "widgets/WindowNative.h"

namespace lumra {
namespace {

struct XcbConnection {
    xcb_connection_t* c = nullptr;
    ~XcbConnection() {
        if (c != nullptr) {
            xcb_disconnect(c);
        }
    }
};

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return found;
}

// The 32-bit values of `property` on `window`.
std::vector<uint32_t> property32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                 xcb_atom_t type) {
    std::vector<uint32_t> values;
    if (property == XCB_ATOM_NONE) {
        return values;
    }
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 4096), nullptr);
    if (reply != nullptr && reply->format == 32) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

// The top-level windows: the window manager's client list, else the root's children.
std::vector<xcb_window_t> topLevelWindows(xcb_connection_t* c, xcb_window_t root) {
    std::vector<uint32_t> listed =
        property32(c, root, atom(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    if (!listed.empty()) {
        return std::vector<xcb_window_t>(listed.begin(), listed.end());
    }
    std::vector<xcb_window_t> children;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (tree != nullptr) {
        const xcb_window_t* kids = xcb_query_tree_children(tree);
        children.assign(kids, kids + xcb_query_tree_children_length(tree));
    }
    std::free(tree);
    return children;
}

const char* const kButtonNames[3] = {"macTitleClose", "macTitleMinimize", "macTitleZoom"};
const char* const kButtonColours[3] = {"#FF5F57", "#FEBC2E", "#28C840"};
constexpr int kButtonSize = 12;

}  // namespace

void activateApplicationByPid(pid_t pid) {
    if (pid <= 0 || QGuiApplication::platformName() != QLatin1String("xcb")) {
        return;
    }
    XcbConnection x;
    int screenNumber = 0;
    x.c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(x.c)) {
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x.c));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        return;
    }
    const xcb_window_t root = screens.data->root;
    const xcb_atom_t wmPid = atom(x.c, "_NET_WM_PID");
    const xcb_atom_t active = atom(x.c, "_NET_ACTIVE_WINDOW");
    for (xcb_window_t window : topLevelWindows(x.c, root)) {
        const std::vector<uint32_t> owner = property32(x.c, window, wmPid, XCB_ATOM_CARDINAL);
        if (owner.empty() || owner[0] != static_cast<uint32_t>(pid)) {
            continue;
        }
        // Asked of the window manager as a pager would (source 2); raised and focused as
        // well, for a display without one.
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = active;
        message.data.data32[0] = 2;
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(x.c, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(x.c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_set_input_focus(x.c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    }
    // Waits for the server to have taken every request.
    std::free(xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr));
}

void setupMacTitleBar(QWidget* window, const SMacTitleButtons* buttons) {
    if (window == nullptr || buttons == nullptr) {
        return;
    }
    // Set up again: the buttons of an earlier call go.
    delete window->findChild<QWidget*>(QStringLiteral("macTitleButtons"),
                                       Qt::FindDirectChildrenOnly);
    auto* bar = new QWidget(window);
    bar->setObjectName(QStringLiteral("macTitleButtons"));
    bar->setAttribute(Qt::WA_TranslucentBackground);
    int right = 0;
    int bottom = 0;
    for (int i = 0; i < 3; ++i) {
        const SMacTitleButton& entry = buttons->buttons[i];
        auto* button = new QPushButton(bar);
        button->setObjectName(QLatin1String(kButtonNames[i]));
        button->setFixedSize(kButtonSize, kButtonSize);
        button->setFocusPolicy(Qt::NoFocus);
        button->setStyleSheet(QStringLiteral("QPushButton{border:none;border-radius:6px;"
                                             "background:%1;}"
                                             "QPushButton:disabled{background:#D1D1D1;}")
                                  .arg(QLatin1String(kButtonColours[i])));
        button->move(entry.x, entry.y);
        button->setEnabled(entry.enabled);
        button->setVisible(entry.visible);
        right = std::max(right, entry.x + kButtonSize);
        bottom = std::max(bottom, entry.y + kButtonSize);
        QWidget* target = window;
        switch (i) {
            case 0:
                QObject::connect(button, &QPushButton::clicked, target,
                                 [target] { target->close(); });
                break;
            case 1:
                QObject::connect(button, &QPushButton::clicked, target,
                                 [target] { target->showMinimized(); });
                break;
            default:
                QObject::connect(button, &QPushButton::clicked, target, [target] {
                    if (target->isMaximized()) {
                        target->showNormal();
                    } else {
                        target->showMaximized();
                    }
                });
                break;
        }
    }
    bar->setGeometry(0, 0, std::max(right, 0), std::max(bottom, 0));
    bar->raise();
    bar->show();
}

}  // namespace lumra
