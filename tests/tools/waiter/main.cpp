// A program that waits in every way the burning tools do, for the tests of
// the emulated drive's fast waits: copied under a tool's name it stands for
// that tool. Each argument is CALL:SECONDS; it prints one line per call with
// its result, so a test sees that the call still behaves as it should.
#include <poll.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static timespec timespecOf(double s)
{
    timespec t;
    t.tv_sec = (time_t)s;
    t.tv_nsec = (long)((s - (double)t.tv_sec) * 1e9);
    return t;
}

int main(int argc, char** argv)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return 2;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        size_t colon = arg.find(':');
        if (colon == std::string::npos)
            return 2;
        std::string call = arg.substr(0, colon);
        double s = atof(arg.c_str() + colon + 1);
        long r;
        if (call == "sleep") {
            r = sleep((unsigned)s);
        } else if (call == "usleep") {
            r = usleep((useconds_t)(s * 1e6));
        } else if (call == "nanosleep") {
            timespec t = timespecOf(s), rem{};
            r = nanosleep(&t, &rem);
        } else if (call == "clock") {
            timespec t = timespecOf(s);
            r = clock_nanosleep(CLOCK_MONOTONIC, 0, &t, nullptr);
        } else if (call == "clockabs") {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            timespec t = timespecOf(s);
            t.tv_sec += now.tv_sec;
            t.tv_nsec += now.tv_nsec;
            if (t.tv_nsec >= 1000000000L) {
                ++t.tv_sec;
                t.tv_nsec -= 1000000000L;
            }
            r = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
        } else if (call == "select") {
            timeval tv{(time_t)s, (suseconds_t)((s - (long)s) * 1e6)};
            r = select(0, nullptr, nullptr, nullptr, &tv);
        } else if (call == "poll") {
            r = poll(nullptr, 0, (int)(s * 1000));
        } else if (call == "selectpipe") {
            // A descriptor to watch: a real wait for input, never a timer.
            fd_set set;
            FD_ZERO(&set);
            FD_SET(pipeFds[0], &set);
            timeval tv{(time_t)s, (suseconds_t)((s - (long)s) * 1e6)};
            r = select(pipeFds[0] + 1, &set, nullptr, nullptr, &tv);
        } else if (call == "pollpipe") {
            pollfd p{pipeFds[0], POLLIN, 0};
            r = poll(&p, 1, (int)(s * 1000));
        } else {
            return 2;
        }
        printf("%s %ld\n", call.c_str(), r);
    }
    return 0;
}
