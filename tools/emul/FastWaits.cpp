// The burning tools' own waits at the world's pace. Against a real drive
// wodim counts down its grace time (20 s more for a track under 300 sectors),
// growisofs sleeps a second after every command it sends with the IMMED bit,
// and all of them poll a busy drive with sleeps. The emulated drive answers
// at once at time scale 0, so those waits are only lost time: here they are
// multiplied by the world's time scale, as every simulated tool scales its
// own. The library is preloaded into the server as well (its children
// inherit it), so only processes running one of the burning tools are
// touched, and only while a simulated world is named; everything else sleeps
// as it asked.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "EmulLog.h"
#include "FastWaits.h"

namespace {

thread_local int driveWork = 0;

}  // namespace

emul::DriveWork::DriveWork() { ++driveWork; }
emul::DriveWork::~DriveWork() { --driveWork; }

namespace {

template <class F>
F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The programs whose waits follow the world (by the name of the running
// executable, so cdrecord and mkisofs arrive as wodim and genisoimage).
const char* const tools[] = {"wodim",         "cdrecord",         "readom", "readcd",      "growisofs",
                             "dvd+rw-format", "dvd+rw-mediainfo", "cdrdao", "genisoimage", "mkisofs"};

// A wait keeps at least this much real time (or all of it when shorter):
// the tool still gives up the processor, and whoever watches it (the server
// reading its output) still gets to run between two of its steps.
constexpr double floorSeconds = 0.001;
// select and poll used as timers pace a report in growisofs (its progress
// line each time the poll returns): they keep a hundredth of their time,
// so that a long write at time scale 0 is not told a thousand times a
// second.
constexpr double pacingShare = 0.01;

// wodim's countdown: a frontend reads the "Last chance to quit" text only
// when the first backspace after it arrives, and may stop wodim then, before
// the write begins. As in the simulated cdrecord, the last second of the
// countdown keeps this much real time however fast the world runs.
constexpr double lastChanceSeconds = 0.3;

struct Program {
    bool tool = false;
    bool wodim = false;
    char name[64] = "";
};

const Program& program()
{
    static const Program p = [] {
        Program r;
        char exe[4096];
        // The syscall itself: the library's own readlink answers for device
        // nodes only, but there is no need to go through it.
        static auto realReadlink = real<ssize_t (*)(const char*, char*, size_t)>("readlink");
        ssize_t n = realReadlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0)
            return r;
        exe[n] = 0;
        const char* base = strrchr(exe, '/');
        base = base ? base + 1 : exe;
        size_t k = strlen(base) < sizeof r.name - 1 ? strlen(base) : sizeof r.name - 1;
        memcpy(r.name, base, k);
        r.name[k] = 0;
        for (const char* t : tools)
            if (strcmp(base, t) == 0)
                r.tool = true;
        r.wodim = strcmp(base, "wodim") == 0 || strcmp(base, "cdrecord") == 0;
        return r;
    }();
    return p;
}

// The world's time scale as the simulated tools read it; 1 (leave the wait
// alone) when the file cannot be read. Read at every
// wait, since `drivesim timescale` may change it while a tool runs.
double worldTimescale(const char* dir)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/timescale", dir);
    static auto realOpen = real<int (*)(const char*, int, ...)>("open");
    int fd = realOpen(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    char text[64];
    ssize_t n = read(fd, text, sizeof text - 1);
    static auto realClose = real<int (*)(int)>("close");
    realClose(fd);
    if (n <= 0)
        return 1;
    text[n] = 0;
    char* end = nullptr;
    double f = strtod(text, &end);
    if (end == text || !std::isfinite(f) || f < 0)
        return 1;
    return f;
}

// wodim's countdown, seen from its output: how many of its one-second sleeps
// are still to come (the last one keeps lastChanceSeconds).
int countdownLeft = 0;
bool countdownHolds = false;

// How long a wait of `seconds` lasts here; `seconds` itself when the wait
// is not ours to shorten. `what` names the call for the trace.
double scaled(double seconds, const char* what, bool pacing = false)
{
    if (driveWork)
        return seconds;
    const char* world = getenv("DORizuverSimulation");
    if (!world || !*world)
        return seconds;
    const Program& p = program();
    static bool toldUntouched = false;
    if (!p.tool) {
        if (!toldUntouched) {
            toldUntouched = true;
            emul::log("wait %s %.3f s of %s left alone: not a burning tool", what, seconds, p.name);
        }
        return seconds;
    }
    double ts = worldTimescale(world);
    bool last = false;
    if (p.wodim && countdownLeft > 0 && seconds == 1.0)
        last = --countdownLeft == 0 && countdownHolds;
    if (ts >= 1) {
        emul::log("wait %s %.3f s of %s left alone (timescale %g)", what, seconds, p.name, ts);
        return seconds;
    }
    double s = seconds * ts;
    double least = pacing && seconds * pacingShare > floorSeconds ? seconds * pacingShare : floorSeconds;
    if (s < least)
        s = seconds < least ? seconds : least;
    if (last && s < lastChanceSeconds)
        s = lastChanceSeconds;
    emul::log("wait %s %.3f s of %s shortened to %.3f s (timescale %g)%s", what, seconds, p.name, s, ts,
              last ? ", last second of the countdown" : "");
    return s;
}

timespec toTimespec(double s)
{
    timespec t;
    t.tv_sec = (time_t)s;
    t.tv_nsec = (long)((s - (double)t.tv_sec) * 1e9);
    if (t.tv_nsec >= 1000000000L) {
        ++t.tv_sec;
        t.tv_nsec -= 1000000000L;
    }
    if (t.tv_nsec < 0)
        t.tv_nsec = 0;
    return t;
}

double seconds(const timespec& t) { return (double)t.tv_sec + (double)t.tv_nsec / 1e9; }

// Sleeps `want` seconds of the tool's time as `actual` real ones; on an
// interruption, `rem` gets the part of the tool's time not slept. Returns 0
// or an error number, as clock_nanosleep does.
int sleepScaled(clockid_t clock, double want, double actual, timespec* rem)
{
    static auto realClockNanosleep = real<int (*)(clockid_t, int, const timespec*, timespec*)>("clock_nanosleep");
    timespec req = toTimespec(actual), left{};
    int r = realClockNanosleep(clock, 0, &req, &left);
    if (r == EINTR && rem) {
        double part = actual > 0 ? seconds(left) / actual : 0;
        *rem = toTimespec(want * part);
    }
    return r;
}

bool setsEmpty(int nfds, const fd_set* r, const fd_set* w, const fd_set* e)
{
    for (int fd = 0; fd < nfds && fd < FD_SETSIZE; ++fd)
        if ((r && FD_ISSET(fd, r)) || (w && FD_ISSET(fd, w)) || (e && FD_ISSET(fd, e)))
            return false;
    return true;
}

bool noDescriptors(const pollfd* fds, nfds_t n)
{
    for (nfds_t i = 0; i < n; ++i)
        if (fds[i].fd >= 0)
            return false;
    return true;
}

}  // namespace

extern "C" {

unsigned int sleep(unsigned int secs)
{
    double actual = scaled(secs, "sleep");
    if (actual == secs) {
        static auto realSleep = real<unsigned int (*)(unsigned int)>("sleep");
        return realSleep(secs);
    }
    timespec rem{};
    if (sleepScaled(CLOCK_REALTIME, secs, actual, &rem) == EINTR) {
        errno = EINTR;
        return (unsigned)std::ceil(seconds(rem));
    }
    return 0;
}

int usleep(useconds_t usec)
{
    double want = usec / 1e6;
    double actual = scaled(want, "usleep");
    if (actual == want) {
        static auto realUsleep = real<int (*)(useconds_t)>("usleep");
        return realUsleep(usec);
    }
    int r = sleepScaled(CLOCK_REALTIME, want, actual, nullptr);
    if (r) {
        errno = r;
        return -1;
    }
    return 0;
}

int nanosleep(const timespec* req, timespec* rem)
{
    static auto realNanosleep = real<int (*)(const timespec*, timespec*)>("nanosleep");
    if (!req || req->tv_nsec < 0 || req->tv_nsec >= 1000000000L || req->tv_sec < 0)
        return realNanosleep(req, rem);
    double want = seconds(*req);
    double actual = scaled(want, "nanosleep");
    if (actual == want)
        return realNanosleep(req, rem);
    int r = sleepScaled(CLOCK_MONOTONIC, want, actual, rem);
    if (r) {
        errno = r;
        return -1;
    }
    return 0;
}

int clock_nanosleep(clockid_t clock, int flags, const timespec* req, timespec* rem)
{
    static auto realClockNanosleep = real<int (*)(clockid_t, int, const timespec*, timespec*)>("clock_nanosleep");
    if (!req || req->tv_nsec < 0 || req->tv_nsec >= 1000000000L)
        return realClockNanosleep(clock, flags, req, rem);
    double want = seconds(*req);
    if (flags & TIMER_ABSTIME) {
        timespec now;
        if (clock_gettime(clock, &now) != 0)
            return realClockNanosleep(clock, flags, req, rem);
        want -= seconds(now);
        if (want <= 0)
            return realClockNanosleep(clock, flags, req, rem);
    }
    double actual = scaled(want, "clock_nanosleep");
    if (actual == want)
        return realClockNanosleep(clock, flags, req, rem);
    // An absolute deadline has no remainder to report.
    return sleepScaled(clock, want, actual, (flags & TIMER_ABSTIME) ? nullptr : rem);
}

// select and poll given no descriptor to watch are timers.
int select(int nfds, fd_set* r, fd_set* w, fd_set* e, timeval* timeout)
{
    static auto realSelect = real<int (*)(int, fd_set*, fd_set*, fd_set*, timeval*)>("select");
    if (!timeout || !setsEmpty(nfds, r, w, e) || timeout->tv_sec < 0 || timeout->tv_usec < 0)
        return realSelect(nfds, r, w, e, timeout);
    double want = (double)timeout->tv_sec + (double)timeout->tv_usec / 1e6;
    if (want <= 0)
        return realSelect(nfds, r, w, e, timeout);
    double actual = scaled(want, "select", true);
    if (actual == want)
        return realSelect(nfds, r, w, e, timeout);
    timespec rem{};
    int err = sleepScaled(CLOCK_MONOTONIC, want, actual, &rem);
    if (err) {
        timeout->tv_sec = rem.tv_sec;
        timeout->tv_usec = rem.tv_nsec / 1000;
        errno = err;
        return -1;
    }
    // Linux leaves the time not waited in the timeout: none.
    timeout->tv_sec = 0;
    timeout->tv_usec = 0;
    if (r)
        FD_ZERO(r);
    if (w)
        FD_ZERO(w);
    if (e)
        FD_ZERO(e);
    return 0;
}

int poll(pollfd* fds, nfds_t n, int timeout)
{
    static auto realPoll = real<int (*)(pollfd*, nfds_t, int)>("poll");
    if (timeout <= 0 || !noDescriptors(fds, n))
        return realPoll(fds, n, timeout);
    double want = timeout / 1e3;
    double actual = scaled(want, "poll", true);
    if (actual == want)
        return realPoll(fds, n, timeout);
    int err = sleepScaled(CLOCK_MONOTONIC, want, actual, nullptr);
    if (err) {
        errno = err;
        return -1;
    }
    for (nfds_t i = 0; i < n; ++i)
        fds[i].revents = 0;
    return 0;
}

// wodim flushes its standard output at each step of the countdown, so the
// text it is about to hand over tells where the countdown starts and how
// long it is.
int fflush(FILE* f)
{
    static auto realFflush = real<int (*)(FILE*)>("fflush");
    if (f && program().wodim && f->_IO_write_ptr > f->_IO_write_base) {
        const char* b = f->_IO_write_base;
        size_t len = (size_t)(f->_IO_write_ptr - f->_IO_write_base);
        static const char mark[] = "Last chance to quit, starting ";
        const char* at = static_cast<const char*>(memmem(b, len, mark, sizeof mark - 1));
        if (at) {
            const char* in = static_cast<const char*>(memmem(at, len - (size_t)(at - b), " in ", 4));
            int n = 0;
            char number[32] = "";
            if (in) {
                size_t k = (size_t)(b + len - in);
                memcpy(number, in, k < sizeof number - 1 ? k : sizeof number - 1);
            }
            if (sscanf(number, " in %d seconds", &n) == 1 && n > 0) {
                countdownLeft = n;
                countdownHolds = n >= 2;
            }
        }
    }
    return realFflush(f);
}

}  // extern "C"

const char* emul::programName() { return program().name; }
