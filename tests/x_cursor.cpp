// Prints the name of the mouse pointer's cursor on the X display as the X
// server has it ("cross", "left_ptr", "xterm", ...), or "-" for a cursor
// made without a name; the Windows window's test reads the pointer over
// each part of the window with it.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdio>

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "x_cursor: cannot open the display\n");
        return 1;
    }
    XFixesCursorImage* cursor = XFixesGetCursorImage(display);
    if (cursor == nullptr) {
        std::fprintf(stderr, "x_cursor: the X server gives no cursor image\n");
        return 1;
    }
    std::printf("%s\n", cursor->name != nullptr && cursor->name[0] != '\0' ? cursor->name : "-");
    XFree(cursor);
    XCloseDisplay(display);
    return 0;
}
