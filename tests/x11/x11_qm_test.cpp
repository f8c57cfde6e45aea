// qm itself on the virtual X server A: a program draws, runs flushpage,
// prints a line and waits on standard input while the test reads the
// window back; and the test acting as a previewer that steps qm page by
// page. qm is the binary named by QM_EXE (tests/x11/run_x11 sets it).
// Google Test comes before the X11 headers, whose macros (None, Bool) break
// its templates: a group of its own keeps it first.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Owns one qm process together with the test's ends of its two pipes. A test calls start once, may
// call wait_for, and then calls finish. The destructor covers a test that leaves early, and
// because it kills the process and closes the descriptors, an object is used in place and not
// copied.
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1;  // its standard input and output (with errors)
    std::string output;

    // Starts qm with args; env entries are NAME=value.
    bool start(const std::vector<std::string> &args, const std::vector<std::string> &env)
    {
        const char *qm = std::getenv("QM_EXE");
        if (qm == nullptr)
            return false;
        int pin[2], pout[2];
        if (pipe(pin) != 0 || pipe(pout) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(pin[0], 0);
            // Both output streams share one pipe, so wait_for and the checks on output find error
            // messages as well as printed text.
            dup2(pout[1], 1);
            dup2(pout[1], 2);
            // The child gives up its copy of the write end. While it held one, its standard input
            // would never reach end of file when finish closes in.
            close(pin[1]);
            close(pout[0]);
            for (const std::string &e : env)
                putenv(const_cast<char *>(e.c_str()));
            // The array borrows the characters of qm and args, which stay alive until execv
            // replaces the process image.
            std::vector<char *> argv{const_cast<char *>(qm)};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(qm, argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and stdio buffers
            // inherited from the test process, and finish then returns 127.
            _exit(127);
        }
        close(pin[0]);
        // With the parent's copy of the write end closed, read returns 0 once the child side is
        // closed; wait_for relies on that to notice the end.
        close(pout[1]);
        in = pin[1];
        out = pout[0];
        // True means only that the fork worked. A binary that cannot be executed shows up later as
        // status 127.
        return pid > 0;
    }
    // Reads output until it holds text or the child ends; false on timeout.
    bool wait_for(const std::string &text, int seconds = 60)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // The search covers everything received so far, so text split between two reads, such as
        // "dra" and "wn", is still found, and text that arrived earlier succeeds at once.
        while (output.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            pollfd p{out, POLLIN, 0};
            // The 100 ms limit brings a silent child back to the deadline check instead of
            // blocking in read.
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buf[512];
            const ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0)
                return false;
            output.append(buf, (size_t)n);
        }
        return true;
    }
    // Its exit status, or -1 when it had to be killed.
    int finish(int seconds = 60)
    {
        // Closing the pipe gives a qm that is reading standard input an end of file, so it need
        // not wait for more.
        if (in >= 0)
            close(in);
        in = -1;
        // The search text starts with a control byte so that ordinary output does not match it.
        // Draining comes before waitpid because a child blocked on a full pipe could not exit.
        wait_for("\x01never", seconds);  // drains the output until it closes
        int status = 0;
        // Polls every 100 ms, 600 times for the default 60 seconds. This limit starts after the
        // one for draining, so a stuck child can take about twice the given seconds.
        for (int i = 0; i < seconds * 10; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // Marks the process as reaped, so the destructor does not signal a number the
                // system may have given to another process.
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(100000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
        return -1;
    }
    ~Child()
    {
        // Still positive only when finish did not run, for example after a failed ASSERT returned
        // from the test body.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (in >= 0)
            close(in);
        if (out >= 0)
            close(out);
    }
};

struct QmOnX : ::testing::Test {
    Display *dpy = nullptr;
    std::string display;
    void SetUp() override
    {
        const char *d = std::getenv("QM_X_DISPLAY_A");
        if (d == nullptr || std::getenv("QM_EXE") == nullptr)
            GTEST_SKIP() << "X server A is not running (Xvfb did not start) or QM_EXE is unset";
        display = d;
        // Up to 50 attempts 100 ms apart give the server about five seconds to accept connections.
        for (int i = 0; i < 50 && dpy == nullptr; ++i) {
            dpy = XOpenDisplay(d);
            if (dpy == nullptr)
                usleep(100000);
        }
        ASSERT_NE(dpy, nullptr);
    }
    void TearDown() override
    {
        // Null when SetUp skipped or failed, or when a test closed the connection itself.
        if (dpy != nullptr)
            XCloseDisplay(dpy);
    }
    // Depth-first search from w, returning 0 when no window has the name. XQueryTree lists
    // children bottom to top, so counting down tries the topmost first.
    Window find_named(Window w, const char *name)
    {
        char *n = nullptr;
        if (XFetchName(dpy, w, &n) && n != nullptr) {
            const bool match = std::strcmp(n, name) == 0;
            XFree(n);
            if (match)
                return w;
        }
        Window root, parent, *kids = nullptr;
        unsigned nkids = 0;
        Window found = 0;
        if (XQueryTree(dpy, w, &root, &parent, &kids, &nkids)) {
            for (unsigned i = nkids; i-- > 0 && found == 0;)
                found = find_named(kids[i], name);
            if (kids != nullptr)
                XFree(kids);
        }
        return found;
    }
    // Returns the low 24 bits as 0xRRGGBB, which presumes a visual with that layout. The failure
    // value ~0ul has higher bits set, so it never equals a masked colour.
    unsigned long rgb_at(Drawable d, int x, int y)
    {
        XImage *im = XGetImage(dpy, d, x, y, 1, 1, AllPlanes, ZPixmap);
        if (im == nullptr)
            return ~0ul;
        const unsigned long p = XGetPixel(im, 0, 0);
        XDestroyImage(im);
        return p & 0xffffff;
    }
};

TEST_F(QmOnX, RedSquareInTheWindowAt72Dpi)
{
    struct {
        const char *device;
        const char *resources;  // set on the server first, or null
    } cases[] = {{"x11", "Quillmarker*xResolution: 72\nQuillmarker*yResolution: 72\n"},
                 {"x11alpha", "Quillmarker*xResolution: 72\nQuillmarker*yResolution: 72\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.device);
        XChangeProperty(dpy, DefaultRootWindow(dpy), XA_RESOURCE_MANAGER, XA_STRING, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char *>(c.resources),
                        (int)std::strlen(c.resources));
        // The server must have the resources before qm connects, since Xlib reads this property
        // when a display is opened.
        XSync(dpy, False);
        Child qm;
        ASSERT_TRUE(
            qm.start({"-q", std::string("-sDEVICE=") + c.device, "-dBATCH", "-dNOPAUSE", "-c",
                      "1 0 0 setrgbcolor 0 0 100 100 rectfill flushpage (drawn) = flush "
                      "(%stdin) (r) file read pop pop"},
                     {"DISPLAY=" + display}));
        // The program prints this after flushpage and then blocks in read, so the window stays up
        // while it is examined.
        ASSERT_TRUE(qm.wait_for("drawn")) << qm.output;
        const Window w = find_named(DefaultRootWindow(dpy), "quillmarker");
        ASSERT_NE(w, 0u);
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(dpy, w, &a));
        EXPECT_EQ(a.width, 612);
        EXPECT_EQ(a.height, 792);
        // The bottom-left 100 x 100 pixels are red, the rest white.
        for (auto [x, y] : {std::pair{0, 791}, {99, 692}, {50, 740}})
            EXPECT_EQ(rgb_at(w, x, y), 0xff0000u) << x << "," << y;
        // PostScript counts y from the bottom, so the square fills columns 0 to 99 and rows 692 to
        // 791. Column 100 and row 691 are the first ones outside it.
        for (auto [x, y] : {std::pair{100, 791}, {0, 691}, {611, 0}, {300, 400}})
            EXPECT_EQ(rgb_at(w, x, y), 0xffffffu) << x << "," << y;
        // One byte satisfies the pending read, and the program runs to its end.
        const char go = '\n';
        ASSERT_EQ(write(qm.in, &go, 1), 1);
        EXPECT_EQ(qm.finish(), 0) << qm.output;
        XDeleteProperty(dpy, DefaultRootWindow(dpy), XA_RESOURCE_MANAGER);
        XSync(dpy, False);
    }
}

// The test as a previewer: its window carries the QUILLVIEW property.
struct Previewer : QmOnX {
    Window win = 0;
    Atom PAGE = 0, NEXT = 0, DONE = 0;
    // Must run before qm starts. The closing XSync ensures that the window and its property exist
    // on the server when qm is given the window number.
    void make_window(const char *property)
    {
        win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 612, 792, 0, 0,
                                  WhitePixel(dpy, 0));
        XMapWindow(dpy, win);
        XChangeProperty(dpy, win, XInternAtom(dpy, "QUILLVIEW", False), XA_STRING, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char *>(property),
                        (int)std::strlen(property));
        PAGE = XInternAtom(dpy, "PAGE", False);
        NEXT = XInternAtom(dpy, "NEXT", False);
        DONE = XInternAtom(dpy, "DONE", False);
        XSync(dpy, False);
    }
    // The next PAGE or DONE message, 0 on timeout.
    Atom next_message(XEvent *ev, int seconds = 60)
    {
        // Checks every 50 ms, 1200 times for 60 seconds. Other events are taken off the queue and
        // dropped. No XSelectInput is needed, because ClientMessage events are not governed by an
        // event mask.
        for (int i = 0; i < seconds * 20; ++i) {
            while (XPending(dpy) > 0) {
                XNextEvent(dpy, ev);
                if (ev->type == ClientMessage &&
                    (ev->xclient.message_type == PAGE || ev->xclient.message_type == DONE))
                    return ev->xclient.message_type;
            }
            usleep(50000);
        }
        return 0;
    }
};

TEST_F(Previewer, StepsQmPageByPage)
{
    make_window("0 0 0 0 612 792 72.0 72.0");
    Child qm;
    ASSERT_TRUE(qm.start({"-q", "-sDEVICE=x11", "-dBATCH", "-dNOPAUSE", "-c",
                          "0 0 1 setrgbcolor 0 0 100 100 rectfill showpage "
                          "0 1 0 setrgbcolor 0 0 100 100 rectfill showpage (finished) ="},
                         {"DISPLAY=" + display, "QUILLVIEW=" + std::to_string(win)}));
    const unsigned long colours[2] = {0x0000ff, 0x00ff00};
    for (unsigned long colour : colours) {
        XEvent ev;
        ASSERT_EQ(next_message(&ev), PAGE) << qm.output;
        // The page is complete in the drawable before NEXT.
        EXPECT_EQ((Window)ev.xclient.data.l[1], win);
        // Row 782 lies ten rows above the bottom edge, inside the square, whose colour is blue on
        // the first page and green on the second.
        EXPECT_EQ(rgb_at((Drawable)ev.xclient.data.l[1], 10, 782), colour);
        EXPECT_EQ(qm.output.find("finished"), std::string::npos);
        XEvent next{};
        next.xclient.type = ClientMessage;
        // The PAGE message carries two windows' worth of routing: l[0] is where NEXT is sent, and
        // l[1] is the drawable holding the page.
        next.xclient.window = (Window)ev.xclient.data.l[0];
        next.xclient.message_type = NEXT;
        next.xclient.format = 32;
        // With an empty event mask the server delivers the message to the client that created the
        // destination window.
        XSendEvent(dpy, next.xclient.window, False, 0, &next);
        XFlush(dpy);
    }
    XEvent ev;
    EXPECT_EQ(next_message(&ev), DONE);
    EXPECT_EQ(qm.finish(), 0) << qm.output;
    EXPECT_NE(qm.output.find("finished"), std::string::npos);
}

TEST_F(Previewer, QmWaitingForNextEndsWhenThePreviewerGoes)
{
    make_window("0 0 0 0 612 792 72.0 72.0");
    Child qm;
    ASSERT_TRUE(qm.start({"-q", "-sDEVICE=x11", "-dBATCH", "-dNOPAUSE", "-c",
                          "0 0 100 100 rectfill showpage (finished) ="},
                         {"DISPLAY=" + display, "QUILLVIEW=" + std::to_string(win)}));
    XEvent ev;
    // Waiting for PAGE first makes the connection close after the page was announced and before
    // any NEXT was sent.
    ASSERT_EQ(next_message(&ev), PAGE) << qm.output;
    // The previewer dies: its connection closes and its window goes.
    XCloseDisplay(dpy);
    // Keeps TearDown from closing the same connection twice.
    dpy = nullptr;
    const int rc = qm.finish(30);
    // finish returns -1 when it had to kill qm and also when a signal ended it, so qm has to exit
    // by itself, with an error status.
    EXPECT_NE(rc, -1) << "qm still waited: " << qm.output;
    EXPECT_NE(rc, 0);
    EXPECT_NE(qm.output.find("ioerror"), std::string::npos) << qm.output;
}

TEST_F(Previewer, TenValuesFailTheOpen)
{
    // The other previewer tests pass eight values; the two extra ones here make the property
    // unacceptable.
    make_window("0 0 0 0 612 792 72.0 72.0 1 2");
    Child qm;
    ASSERT_TRUE(qm.start({"-q", "-sDEVICE=x11", "-dBATCH", "-dNOPAUSE", "-c", "showpage"},
                         {"DISPLAY=" + display, "QUILLVIEW=" + std::to_string(win)}));
    EXPECT_NE(qm.finish(), 0);
    EXPECT_NE(qm.output.find("Cannot get quillview property.\n"), std::string::npos) << qm.output;
}

}  // namespace
