/* Asks every top-level window named like argv[1] to close, the way a window manager's close
 * button does (WM_DELETE_WINDOW), so the application runs its own close handling. Exits 1
 * when no such window exists. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>
#include <string.h>

/* Walks the window tree depth-first from window and sends a close request to every window whose
   WM_NAME contains name, at any depth; returns 1 if at least one request was sent. */
static int close_matching(Display* display, Window window, const char* name, Atom protocols,
                          Atom delete_window) {
    int closed = 0;
    char* title = NULL;
    /* XFetchName returns zero when no name is set, so unnamed windows are never matched. */
    if (XFetchName(display, window, &title) && title && strstr(title, name)) {
        XEvent event = {0};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        /* The message follows the WM_PROTOCOLS convention: format 32, first long the
           WM_DELETE_WINDOW atom, second a timestamp. */
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long)delete_window;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        /* Counts a sent request, not a window that actually closed. */
        closed = 1;
    }
    if (title) XFree(title);
    Window root, parent, *children = NULL;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; i++)
            closed |= close_matching(display, children[i], name, protocols, delete_window);
        if (children) XFree(children);
    }
    return closed;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: close_window <title part>\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "close_window: cannot open the display\n");
        return 2;
    }
    int closed = close_matching(display, DefaultRootWindow(display), argv[1],
                                XInternAtom(display, "WM_PROTOCOLS", False),
                                XInternAtom(display, "WM_DELETE_WINDOW", False));
    /* Waits until the server has processed the sent events before the connection closes. */
    XSync(display, False);
    XCloseDisplay(display);
    /* Exit codes: 0 some window matched, 1 none matched, 2 bad usage or no display. */
    return closed ? 0 : 1;
}
