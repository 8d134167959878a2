/* The anchors of the benchmarks: the plainest programs that do the same job
 * as the server on the same machine, so that a benchmark can say how close
 * the server comes to what the machine can do.
 *
 *   anchor sink PORT DIR COUNT BLOCK   accepts COUNT connections, one thread
 *       each, copies each one's bytes into DIR/anchor-N with BLOCK-byte reads
 *       and writes, answers "OK\n" at its end and exits.
 *   anchor greet PORT GREETING         a thread-per-connection server: after
 *       the first line it sends the bytes of the file GREETING, then answers
 *       every line with "OK " and ends the connection after "quit" (half
 *       close, then drain, like the server).
 *   anchor files PORT DIR              a thread-per-connection server of
 *       "putFile NAME LENGTH MODE TIME" lines, each followed by its bytes:
 *       makes the file's directory (when it is not the last file's), creates
 *       the file, writes it, sets its mode and time and answers "OK file
 *       stored"; "quit" is answered "OK " and ends the connection.
 *   anchor connect PORT COUNT          COUNT connections one after the other,
 *       each sending "TAVP", "noop" and "quit" and reading to the end; prints
 *       the seconds taken.
 *   anchor pipe PORT                   connects to PORT, copies standard input
 *       into the connection a megabyte at a time, half-closes it and waits
 *       for the peer to close.
 *   anchor image PORT SESSION OUT      the client of createImage: logs in as
 *       bench, opens SESSION, asks for its image and writes the sectors that
 *       follow the "701" lines into OUT, a megabyte at a time; prints the
 *       seconds taken.
 *
 * Listening modes print "ready" on standard output once they listen. The
 * servers (greet, files) give each connection a thread of its own and keep
 * the threads for later connections, as the server does.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static const char* sinkDir;
static size_t sinkBlock;
static char* greeting;
static size_t greetingLength;

static void die(const char* what)
{
    perror(what);
    exit(1);
}

static int listenOn(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (bind(fd, (struct sockaddr*)&a, sizeof a) != 0)
        die("bind");
    if (listen(fd, 64) != 0)
        die("listen");
    printf("ready\n");
    fflush(stdout);
    return fd;
}

// Threads kept as the server keeps its own: each accepts a connection and
// serves it, then goes back to accept; the last one waiting in accept starts
// another before it serves, so every connection still has a thread of its
// own and no connection pays for a thread's creation when one is idle.
static int poolListener;
static void* (*poolServe)(void*);
static int waitingInAccept;

static void* pooled(void* arg);

static void startPooled(void)
{
    pthread_t t;
    if (pthread_create(&t, NULL, pooled, NULL) == 0)
        pthread_detach(t);
}

static void* pooled(void* arg)
{
    (void)arg;
    for (;;) {
        __atomic_add_fetch(&waitingInAccept, 1, __ATOMIC_SEQ_CST);
        int c = accept(poolListener, NULL, NULL);
        if (__atomic_sub_fetch(&waitingInAccept, 1, __ATOMIC_SEQ_CST) == 0)
            startPooled();
        if (c >= 0)
            poolServe((void*)(long)c);
    }
    return NULL;
}

// Serves every connection with one(fd) on the kept threads, for good.
static void serveEach(int listener, void* (*one)(void*))
{
    poolListener = listener;
    poolServe = one;
    pooled(NULL);
}

static int writeAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return -1;
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

struct SinkJob {
    int fd;
    int index;
};

static void* sinkOne(void* arg)
{
    struct SinkJob* job = arg;
    char path[4096];
    snprintf(path, sizeof path, "%s/anchor-%d", sinkDir, job->index);
    int out = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0)
        die("open");
    char* block = malloc(sinkBlock);
    for (;;) {
        ssize_t n = read(job->fd, block, sinkBlock);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (writeAll(out, block, (size_t)n) != 0)
            die("write");
    }
    close(out);
    writeAll(job->fd, "OK\n", 3);
    close(job->fd);
    free(block);
    return NULL;
}

static int sink(int port, int count)
{
    int l = listenOn(port);
    pthread_t* threads = calloc((size_t)count, sizeof *threads);
    struct SinkJob* jobs = calloc((size_t)count, sizeof *jobs);
    for (int i = 0; i < count; ++i) {
        jobs[i].fd = accept(l, NULL, NULL);
        jobs[i].index = i;
        if (jobs[i].fd < 0)
            die("accept");
        pthread_create(&threads[i], NULL, sinkOne, &jobs[i]);
    }
    for (int i = 0; i < count; ++i)
        pthread_join(threads[i], NULL);
    return 0;
}

/* Reads one line into line (without LF); 0 at the end of input. */
static int readLine(int fd, char* buf, size_t* have, char* line, size_t max)
{
    for (;;) {
        char* lf = memchr(buf, '\n', *have);
        if (lf) {
            size_t n = (size_t)(lf - buf);
            if (n >= max)
                n = max - 1;
            memcpy(line, buf, n);
            line[n] = 0;
            size_t used = (size_t)(lf - buf) + 1;
            memmove(buf, buf + used, *have - used);
            *have -= used;
            return 1;
        }
        if (*have >= 4096)
            *have = 0;
        ssize_t r = read(fd, buf + *have, 4096 - *have);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return 0;
        *have += (size_t)r;
    }
}

static void* greetOne(void* arg)
{
    int fd = (int)(long)arg;
    char buf[4096], line[1024];
    size_t have = 0;
    int first = 1;
    while (readLine(fd, buf, &have, line, sizeof line)) {
        if (first) {
            first = 0;
            writeAll(fd, greeting, greetingLength);
            continue;
        }
        writeAll(fd, "OK \n", 4);
        if (strcmp(line, "quit") == 0)
            break;
    }
    shutdown(fd, SHUT_WR);
    while (read(fd, buf, sizeof buf) > 0) {
    }
    close(fd);
    return NULL;
}

static int greet(int port, const char* file)
{
    FILE* f = fopen(file, "rb");
    if (f == NULL)
        die("greeting");
    struct stat st;
    fstat(fileno(f), &st);
    greetingLength = (size_t)st.st_size;
    greeting = malloc(greetingLength + 1);
    if (fread(greeting, 1, greetingLength, f) != greetingLength)
        die("greeting");
    fclose(f);
    serveEach(listenOn(port), greetOne);
    return 0;
}

static const char* filesDir;

/* mkdir -p of dir (which ends without a slash). */
static void makeDirectories(char* dir)
{
    if (mkdir(dir, 0700) == 0 || errno == EEXIST)
        return;
    char* slash = strrchr(dir, '/');
    if (slash == NULL || slash == dir)
        return;
    *slash = 0;
    makeDirectories(dir);
    *slash = '/';
    mkdir(dir, 0700);
}

/* Exactly n bytes into dest: first what buf holds, then from the socket. */
static int takeBytes(int fd, char* buf, size_t* have, char* dest, size_t n)
{
    size_t from = *have < n ? *have : n;
    memcpy(dest, buf, from);
    memmove(buf, buf + from, *have - from);
    *have -= from;
    while (from < n) {
        ssize_t r = read(fd, dest + from, n - from);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -1;
        from += (size_t)r;
    }
    return 0;
}

static void* filesOne(void* arg)
{
    int fd = (int)(long)arg;
    char buf[4096], line[1024], path[4096], lastDir[4096] = "";
    size_t have = 0, capacity = 1 << 20;
    char* data = malloc(capacity);
    while (readLine(fd, buf, &have, line, sizeof line)) {
        char name[1024];
        long length, mode, when;
        if (strcmp(line, "quit") == 0) {
            writeAll(fd, "OK \n", 4);
            break;
        }
        if (sscanf(line, "putFile %1023s %ld %lo %ld", name, &length, &mode, &when) != 4 || length < 0 ||
            (size_t)length > capacity) {
            writeAll(fd, "ERR\n", 4);
            break;
        }
        if (takeBytes(fd, buf, &have, data, (size_t)length) != 0)
            break;
        snprintf(path, sizeof path, "%s/%s", filesDir, name);
        char* slash = strrchr(path, '/');
        *slash = 0;
        if (strcmp(path, lastDir) != 0) {
            makeDirectories(path);
            snprintf(lastDir, sizeof lastDir, "%s", path);
        }
        *slash = '/';
        int out = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out < 0 || writeAll(out, data, (size_t)length) != 0)
            die("file");
        fchmod(out, (mode_t)mode);
        struct timespec times[2] = {{when, 0}, {when, 0}};
        futimens(out, times);
        close(out);
        writeAll(fd, "OK file stored\n", 15);
    }
    free(data);
    shutdown(fd, SHUT_WR);
    while (read(fd, buf, sizeof buf) > 0) {
    }
    close(fd);
    return NULL;
}

static int files(int port, const char* dir)
{
    filesDir = dir;
    serveEach(listenOn(port), filesOne);
    return 0;
}

static int connectLoop(int port, int count)
{
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    static const char request[] = "TAVP\nnoop\nquit\n";
    char buf[65536];
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (int i = 0; i < count; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, (struct sockaddr*)&a, sizeof a) != 0)
            die("connect");
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        writeAll(fd, request, sizeof request - 1);
        /* Counts the lines that begin with "OK": column is the position in
         * the current line, 1 after a line-initial 'O'. */
        int oks = 0, column = 0, sawO = 0;
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) {
            for (ssize_t k = 0; k < n; ++k) {
                char ch = buf[k];
                if (ch == '\n') {
                    column = 0;
                    continue;
                }
                if (column == 0)
                    sawO = ch == 'O';
                else if (column == 1 && sawO && ch == 'K')
                    ++oks;
                ++column;
            }
        }
        if (oks < 2) {
            fprintf(stderr, "connection %d: %d replies\n", i, oks);
            return 1;
        }
        close(fd);
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    printf("%.6f\n", (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9);
    return 0;
}

static int connectTo(int port)
{
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, (struct sockaddr*)&a, sizeof a) != 0)
        die("connect");
    return fd;
}

static int pipeTo(int port)
{
    int fd = connectTo(port);
    size_t size = 1 << 20;
    char* block = malloc(size);
    for (;;) {
        ssize_t n = read(0, block, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (writeAll(fd, block, (size_t)n) != 0)
            die("send");
    }
    shutdown(fd, SHUT_WR);
    while (read(fd, block, size) > 0) {
    }
    close(fd);
    free(block);
    return 0;
}

/* The client reads a megabyte at a time and takes the lines and sectors
 * out of its buffer, as a client that keeps up with the stream would. */
static int image(int port, const char* session, const char* outPath)
{
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    int fd = connectTo(port);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int out = open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0)
        die("open");
    char request[1024];
    snprintf(request, sizeof request, "TAVP\nsetProtocol 4\nlogin bench secret\nopenSession %s\ncreateImage\nquit\n",
             session);
    writeAll(fd, request, strlen(request));
    size_t capacity = 1 << 20, held = 0, have = 0, at = 0;
    char* data = malloc(capacity);
    char* in = malloc(capacity);
    long sectors = 0, want = 0; /* want: bytes of a sector still to come */
    int oks = 0, finished = 0;
    while (!finished) {
        if (at > 0) {
            memmove(in, in + at, have - at);
            have -= at;
            at = 0;
        }
        ssize_t r = read(fd, in + have, capacity - have);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        have += (size_t)r;
        while (at < have && !finished) {
            if (want > 0) {
                size_t n = have - at < (size_t)want ? have - at : (size_t)want;
                if (held + n > capacity) {
                    if (writeAll(out, data, held) != 0)
                        die("write");
                    held = 0;
                }
                memcpy(data + held, in + at, n);
                held += n;
                at += n;
                want -= (long)n;
                continue;
            }
            char* lf = memchr(in + at, '\n', have - at);
            if (lf == NULL)
                break;
            *lf = 0;
            const char* line = in + at;
            at = (size_t)(lf - in) + 1;
            if (strncmp(line, "701 ", 4) == 0) {
                want = 2048;
                ++sectors;
            } else if (strncmp(line, "ERR", 3) == 0) {
                fprintf(stderr, "%s\n", line);
                return 1;
            } else if (strncmp(line, "OK", 2) == 0 && ++oks == 5) {
                if (strcmp(line, "OK cdrecord success") != 0) {
                    fprintf(stderr, "%s\n", line);
                    return 1;
                }
                finished = 1;
            }
        }
    }
    if (writeAll(out, data, held) != 0)
        die("write");
    close(out);
    close(fd);
    free(data);
    free(in);
    if (!finished) {
        fprintf(stderr, "the image ended early after %ld sectors\n", sectors);
        return 1;
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    printf("%.6f %ld\n", (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9, sectors);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc >= 6 && strcmp(argv[1], "sink") == 0) {
        sinkDir = argv[3];
        sinkBlock = (size_t)atol(argv[5]);
        return sink(atoi(argv[2]), atoi(argv[4]));
    }
    if (argc >= 4 && strcmp(argv[1], "greet") == 0)
        return greet(atoi(argv[2]), argv[3]);
    if (argc >= 4 && strcmp(argv[1], "files") == 0)
        return files(atoi(argv[2]), argv[3]);
    if (argc >= 4 && strcmp(argv[1], "connect") == 0)
        return connectLoop(atoi(argv[2]), atoi(argv[3]));
    if (argc >= 3 && strcmp(argv[1], "pipe") == 0)
        return pipeTo(atoi(argv[2]));
    if (argc >= 5 && strcmp(argv[1], "image") == 0)
        return image(atoi(argv[2]), argv[3], argv[4]);
    fprintf(stderr, "usage: anchor sink PORT DIR COUNT BLOCK | greet PORT FILE | files PORT DIR | connect PORT COUNT"
                    " | pipe PORT | image PORT SESSION OUT\n");
    return 2;
}
