"""The window manager's side of the desktop program's windows, over Xlib (loaded by ctypes)."""

import ctypes
import ctypes.util


def send_close_request(pid):
    """Asks the windows of process `pid` to close, as a window manager's close button does: the
    WM_DELETE_WINDOW client message (through Xlib, loaded by ctypes). Returns how many windows
    were asked."""
    x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    ulong, long_, p = ctypes.c_ulong, ctypes.c_long, ctypes.c_void_p
    x.XOpenDisplay.restype = p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ulong
    x.XDefaultRootWindow.argtypes = [p]
    x.XInternAtom.restype = ulong
    x.XInternAtom.argtypes = [p, ctypes.c_char_p, ctypes.c_int]
    x.XQueryTree.argtypes = [p, ulong, ctypes.POINTER(ulong), ctypes.POINTER(ulong),
                             ctypes.POINTER(ctypes.POINTER(ulong)), ctypes.POINTER(ctypes.c_uint)]
    x.XGetWindowProperty.argtypes = [p, ulong, ulong, long_, long_, ctypes.c_int, ulong,
                                     ctypes.POINTER(ulong), ctypes.POINTER(ctypes.c_int),
                                     ctypes.POINTER(ulong), ctypes.POINTER(ulong),
                                     ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]
    x.XFree.argtypes = [p]
    x.XSendEvent.argtypes = [p, ulong, ctypes.c_int, long_, p]
    x.XFlush.argtypes = [p]
    x.XCloseDisplay.argtypes = [p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ulong), ("send_event", ctypes.c_int),
                    ("display", p), ("window", ulong), ("message_type", ulong),
                    ("format", ctypes.c_int), ("data", long_ * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", long_ * 24)]

    display = x.XOpenDisplay(None)
    if not display:
        raise OSError("no X display")
    try:
        net_wm_pid = x.XInternAtom(display, b"_NET_WM_PID", 0)
        protocols = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
        delete = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        root, parent, count = ulong(), ulong(), ctypes.c_uint()
        children = ctypes.POINTER(ulong)()
        x.XQueryTree(display, x.XDefaultRootWindow(display), ctypes.byref(root), ctypes.byref(parent),
                     ctypes.byref(children), ctypes.byref(count))
        windows = [children[i] for i in range(count.value)]
        if children:
            x.XFree(children)
        asked = 0
        for window in windows:
            kind, fmt, n, after = ulong(), ctypes.c_int(), ulong(), ulong()
            data = ctypes.POINTER(ctypes.c_ubyte)()
            if x.XGetWindowProperty(display, window, net_wm_pid, 0, 1, 0, 0, ctypes.byref(kind), ctypes.byref(fmt),
                                    ctypes.byref(n), ctypes.byref(after), ctypes.byref(data)) != 0 or not data:
                continue
            owner = ctypes.cast(data, ctypes.POINTER(long_))[0] if n.value else None
            x.XFree(data)
            if owner != pid:
                continue
            event = Event()
            event.xclient.type = 33  # ClientMessage
            event.xclient.window = window
            event.xclient.message_type = protocols
            event.xclient.format = 32
            event.xclient.data[0] = delete
            event.xclient.data[1] = 0  # CurrentTime
            x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
            asked += 1
        x.XFlush(display)
        return asked
    finally:
        x.XCloseDisplay(display)
