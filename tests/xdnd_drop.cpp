// Drops one file or folder on an X window the way a file manager does, with
// the XDND protocol: enter, position, drop, the file's URI handed over as
// text/uri-list, and the target's finished message awaited.
//
//   xdnd_drop WINDOW X Y PATH
//
// WINDOW is the target's top-level window (as xdotool finds it), X and Y the
// point of the drop on the screen. Exit status 0 when the target took the
// drop, 1 when it refused it or did not answer within 10 s.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Travels in the top byte of the second data word of XdndEnter: 5 << 24 is 0x05000000. The low bit
// stays 0, which tells the target that the offered types fit in the message itself, with no longer
// list to fetch.
constexpr long kVersion = 5;

std::string uriOf(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char byte : path) {
        // Where char is signed, a byte above 127 would be negative and c >> 4 would index before
        // kHex.
        const auto c = static_cast<unsigned char>(byte);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '_' || c == '.' ||
                           c == '~';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    // Lines of text/uri-list end in CR LF, even a single one.
    return uri + "\r\n";
}

}  // namespace

int main(int argc, char** argv) {
    // Status 2 keeps a wrong call apart from a refused drop, which gives 1.
    if (argc != 5) {
        std::fprintf(stderr, "usage: xdnd_drop WINDOW X Y PATH\n");
        return 2;
    }
    // Base 0 takes the window id in decimal or as 0x hex.
    const Window target = std::strtoul(argv[1], nullptr, 0);
    const long x = std::strtol(argv[2], nullptr, 10);
    const long y = std::strtol(argv[3], nullptr, 10);
    const std::string data = uriOf(argv[4]);

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "xdnd_drop: cannot open the display\n");
        return 1;
    }
    const auto atom = [display](const char* name) { return XInternAtom(display, name, False); };
    const Atom selection = atom("XdndSelection");
    const Atom uriList = atom("text/uri-list");
    const Atom actionCopy = atom("XdndActionCopy");
    // Never mapped: it serves as the selection's owner and as the address to which the target
    // sends its answers.
    const Window source =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    // Comes before XdndEnter because the target may ask for the data as soon as it hears of the
    // drag.
    XSetSelectionOwner(display, selection, source, CurrentTime);

    // The first data word is the source window in each message; l1 to l4 fill the rest. The flush
    // matters most for XdndLeave, after which main returns with no further Xlib call.
    const auto send = [&](const char* message, long l1, long l2, long l3, long l4) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = atom(message);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(source);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        XSendEvent(display, target, False, NoEventMask, &event);
        XFlush(display);
    };
    send("XdndEnter", kVersion << 24, static_cast<long>(uriList), 0, 0);
    // The point is packed into one word, x above the low 16 bits and y in them: 100, 50 gives
    // 6553650. A negative y would overwrite the bits of x.
    send("XdndPosition", 0, (x << 16) | y, CurrentTime, static_cast<long>(actionCopy));

    enum class Stage { positioned, dropped } stage = Stage::positioned;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // XNextEvent blocks while the queue is empty, which would defeat the deadline, so the loop
        // sleeps 10 ms and looks again.
        if (XPending(display) == 0) {
            struct timespec pause {
                0, 10'000'000
            };
            nanosleep(&pause, nullptr);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionRequest) {
            // The target reads the URI, at the enter or at the drop.
            const XSelectionRequestEvent& request = event.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            // None tells the requestor that the conversion failed; it stands for any target type
            // but text/uri-list.
            reply.xselection.property = None;
            // The property is written before the notify goes out, so the data is there when the
            // requestor reads it.
            if (request.target == uriList) {
                XChangeProperty(display, request.requestor, request.property, uriList, 8,
                                PropModeReplace,
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
                reply.xselection.property = request.property;
            }
            XSendEvent(display, request.requestor, False, NoEventMask, &reply);
            XFlush(display);
        } else if (event.type == ClientMessage &&
                   event.xclient.message_type == atom("XdndStatus")) {
            // A target may send several status messages; only the first is acted on, so XdndDrop
            // goes out once.
            if (stage != Stage::positioned) continue;
            // Bit 0 of the second word is the target's acceptance.
            if ((event.xclient.data.l[1] & 1) == 0) {
                std::fprintf(stderr, "xdnd_drop: the window does not take the drop\n");
                send("XdndLeave", 0, 0, 0, 0);
                return 1;
            }
            send("XdndDrop", 0, CurrentTime, 0, 0);
            stage = Stage::dropped;
        } else if (event.type == ClientMessage &&
                   event.xclient.message_type == atom("XdndFinished")) {
            XCloseDisplay(display);
            return 0;
        }
    }
    std::fprintf(stderr, "xdnd_drop: no answer from the window within 10 s\n");
    return 1;
}
