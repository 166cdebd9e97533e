#include "ui/lock_keys.h"

#include <QGuiApplication>

// Xlib defines macros (None, Bool, KeyPress, ...) that clash with Qt, so it comes last.
#include <X11/XKBlib.h>

namespace korvel {

namespace {

Display *x11Display()
{
    auto *app = qGuiApp;
    if (!app)
        return nullptr;
    auto *x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

struct IndicatorAtoms {
    Display *display = nullptr;
    Atom caps = 0;
    Atom num = 0;
    Atom scroll = 0;
};

// Interning an atom is a round trip to the server; the names never change for one display.
const IndicatorAtoms &atomsFor(Display *display)
{
    static IndicatorAtoms atoms;
    if (atoms.display != display) {
        atoms.display = display;
        atoms.caps = XInternAtom(display, "Caps Lock", False);
        atoms.num = XInternAtom(display, "Num Lock", False);
        atoms.scroll = XInternAtom(display, "Scroll Lock", False);
    }
    return atoms;
}

bool indicatorOn(Display *display, Atom name)
{
    Bool on = False;
    if (!XkbGetNamedIndicator(display, name, nullptr, &on, nullptr, nullptr))
        return false;
    return on == True;
}

} // namespace

std::optional<LockKeys> readLockKeys()
{
    Display *display = x11Display();
    if (!display)
        return std::nullopt;
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor))
        return std::nullopt;
    const IndicatorAtoms &atoms = atomsFor(display);
    return LockKeys { indicatorOn(display, atoms.caps), indicatorOn(display, atoms.num),
        indicatorOn(display, atoms.scroll) };
}

} // namespace korvel
