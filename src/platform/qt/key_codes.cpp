#include "platform/qt/key_codes.h"

#include <QGuiApplication>
#include <Qt>

#include <xcb/xcb.h>
// The XKB header names a field `explicit`, which C++ keeps for itself.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit

namespace varnel::qt {

int keyCodeFromX11(unsigned k) {
    // Rows of the main block, in keycode order.
    // clang-format off
    static constexpr int kFrom9To61[] = {
        27,                                                   // 9 Escape
        49, 50, 51, 52, 53, 54, 55, 56, 57, 48, 189, 187, 8,  // 10-22: 1..0 - = Backspace
        9,                                                    // 23 Tab
        81, 87, 69, 82, 84, 89, 85, 73, 79, 80, 219, 221,     // 24-35: Q..P [ ]
        13, 17,                                               // 36 Return, 37 Control
        65, 83, 68, 70, 71, 72, 74, 75, 76, 186, 222, 192,    // 38-49: A..L ; ' `
        16, 220,                                              // 50 Shift, 51 backslash
        90, 88, 67, 86, 66, 78, 77, 188, 190, 191,            // 52-61: Z..M , . /
    };
    if (k >= 9 && k <= 61) return kFrom9To61[k - 9];
    if (k >= 67 && k <= 76) return 112 + static_cast<int>(k - 67);  // F1-F10
    switch (k) {
        case 62: return 16;   // Shift right
        case 63: return 106;  // keypad *
        case 64: return 18;   // Alt
        case 65: return 32;   // Space
        case 66: return 20;   // Caps Lock
        case 77: return 144;  // Num Lock
        case 78: return 145;  // Scroll Lock
        case 79: return 103; case 80: return 104; case 81: return 105; case 82: return 109;
        case 83: return 100; case 84: return 101; case 85: return 102; case 86: return 107;
        case 87: return 97;  case 88: return 98;  case 89: return 99;  case 90: return 96;
        case 91: return 110;  // keypad .
        case 94: return 226;  // the extra key of ISO keyboards
        case 95: return 122;  // F11
        case 96: return 123;  // F12
        case 104: return 13;  // keypad Enter
        case 105: return 17;  // Control right
        case 106: return 111; // keypad /
        case 107: return 44;  // Print
        case 108: return 18;  // Alt right
        case 110: return 36;  // Home
        case 111: return 38;  // Up
        case 112: return 33;  // Page Up
        case 113: return 37;  // Left
        case 114: return 39;  // Right
        case 115: return 35;  // End
        case 116: return 40;  // Down
        case 117: return 34;  // Page Down
        case 118: return 45;  // Insert
        case 119: return 46;  // Delete
        case 127: return 19;  // Pause
        case 133: return 91;  // Super left
        case 134: return 92;  // Super right
        case 135: return 93;  // Menu
        default: return 0;
    }
    // clang-format on
}

int keyCodeFromQtKey(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return key;  // same values as the codes
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return key;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 112 + (key - Qt::Key_F1);
    switch (key) {
        // Shifted digits on a US keyboard.
        case Qt::Key_Exclam: return 49;
        case Qt::Key_At: return 50;
        case Qt::Key_NumberSign: return 51;
        case Qt::Key_Dollar: return 52;
        case Qt::Key_Percent: return 53;
        case Qt::Key_AsciiCircum: return 54;
        case Qt::Key_Ampersand: return 55;
        case Qt::Key_Asterisk: return 56;
        case Qt::Key_ParenLeft: return 57;
        case Qt::Key_ParenRight: return 48;
        // Punctuation keys, plain and shifted.
        case Qt::Key_Minus:
        case Qt::Key_Underscore: return 189;
        case Qt::Key_Equal:
        case Qt::Key_Plus: return 187;
        case Qt::Key_Backslash:
        case Qt::Key_Bar: return 220;
        case Qt::Key_BracketLeft:
        case Qt::Key_BraceLeft: return 219;
        case Qt::Key_BracketRight:
        case Qt::Key_BraceRight: return 221;
        case Qt::Key_Semicolon:
        case Qt::Key_Colon: return 186;
        case Qt::Key_Apostrophe:
        case Qt::Key_QuoteDbl: return 222;
        case Qt::Key_Comma:
        case Qt::Key_Less: return 188;
        case Qt::Key_Period:
        case Qt::Key_Greater: return 190;
        case Qt::Key_Slash:
        case Qt::Key_Question: return 191;
        case Qt::Key_QuoteLeft:
        case Qt::Key_AsciiTilde: return 192;
        // Editing and navigation.
        case Qt::Key_Backspace: return 8;
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return 9;
        case Qt::Key_Return:
        case Qt::Key_Enter: return 13;
        case Qt::Key_Shift: return 16;
        case Qt::Key_Control: return 17;
        case Qt::Key_Alt: return 18;
        case Qt::Key_Pause: return 19;
        case Qt::Key_CapsLock: return 20;
        case Qt::Key_Escape: return 27;
        case Qt::Key_Space: return 32;
        case Qt::Key_PageUp: return 33;
        case Qt::Key_PageDown: return 34;
        case Qt::Key_End: return 35;
        case Qt::Key_Home: return 36;
        case Qt::Key_Left: return 37;
        case Qt::Key_Up: return 38;
        case Qt::Key_Right: return 39;
        case Qt::Key_Down: return 40;
        case Qt::Key_Print: return 44;
        case Qt::Key_Insert: return 45;
        case Qt::Key_Delete: return 46;
        case Qt::Key_Meta: return 91;
        case Qt::Key_Menu: return 93;
        case Qt::Key_NumLock: return 144;
        case Qt::Key_ScrollLock: return 145;
        default: return 0;
    }
}

void askForRepeatsWithoutReleases() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return;
    // Qt has set up XKB on its connection; a request to a missing extension would break it.
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(connection, &xcb_xkb_id);
    if (!xkb || !xkb->present) return;
    const uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    const auto cookie = xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0);
    xcb_discard_reply(connection, cookie.sequence);
    xcb_flush(connection);
}

}  // namespace varnel::qt
