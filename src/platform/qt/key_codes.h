// Key events as the keyboard's handlers expect them: Windows virtual-key codes of the
// physical keys of a US layout, whatever layout or shift state produced the character.
#pragma once

namespace varnel::qt {

// X11 keycode (evdev + 8) of a physical key -> virtual-key code, 0 when unknown.
int keyCodeFromX11(unsigned x11KeyCode);
// Qt::Key value -> virtual-key code of the US key that produces it, 0 when unknown.
// Used where no physical key code arrives (offscreen, synthetic events).
int keyCodeFromQtKey(int qtKey);

// On X11, asks the server to repeat a held key as key presses alone. By default it sends
// a release and a press for every repeat, and Qt tells them from a real release only when
// the press has already been read; on a busy machine it sometimes has not, and a held key
// was let go and struck again. Does nothing on other platforms or without XKB.
void askForRepeatsWithoutReleases();

}  // namespace varnel::qt
