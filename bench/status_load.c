/* Two small programs for the status page benchmark, in one file:
 *
 *   status_load serve PORT FILE      the anchor: an HTTP/1.0 server with a
 *                                    thread per connection, kept for later
 *                                    connections as ours are, that
 *                                    reads the request head and answers with
 *                                    FILE's bytes (a complete response)
 *   status_load load PORT PATH CLIENTS SECONDS
 *                                    CLIENTS threads request PATH one after
 *                                    another for SECONDS; prints
 *                                    "requests N errors E p50 X p99 Y" (ms)
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* Serves one prepared HTTP response over loopback, or measures how quickly such a server answers.
   When serving, serve() loads the whole file before it listens, so the threads running
   acceptAndAnswer only read the response and need no lock for it. When loading, load() sets the
   port, the request and the end time before it starts the clients, which treat them as constants.
   The clients add their results to latencies and errors under lock, and load() sorts and prints
   them after joining the threads. */
static char *response;
static size_t responseLength;

static void *answer(void *arg)
{
    int fd = (int)(long)arg;
    char head[8192];
    size_t got = 0;
    /* One byte stays free for the terminator that strstr needs. The whole head is searched again
       after each read because the blank line may arrive split over two reads. A head that fills
       the buffer, or a peer that stops sending, ends the loop too, and the response is still sent. */
    while (got < sizeof head - 1) {
        ssize_t n = read(fd, head + got, sizeof head - 1 - got);
        if (n <= 0)
            break;
        got += (size_t)n;
        head[got] = 0;
        if (strstr(head, "\r\n\r\n") || strstr(head, "\n\n"))
            break;
    }
    size_t sent = 0;
    /* A write may take only part of the response, so sent marks where the next one goes on. */
    while (sent < responseLength) {
        ssize_t n = write(fd, response + sent, responseLength - sent);
        if (n <= 0)
            break;
        sent += (size_t)n;
    }
    /* The half close marks the end of the response, while reading on takes in whatever the client
       still sends. Closing with unread input could reset the connection and cost the client the
       end of the response. */
    shutdown(fd, SHUT_WR);
    while (read(fd, head, sizeof head) > 0)
        ;
    close(fd);
    return NULL;
}

/* Threads kept as the server keeps its own: each answers a request and goes
 * back to accept; the last one waiting in accept starts another first. */
static int listener;
static int waitingInAccept;

static void *acceptAndAnswer(void *arg)
{
    (void)arg;
    for (;;) {
        __atomic_add_fetch(&waitingInAccept, 1, __ATOMIC_SEQ_CST);
        int c = accept(listener, NULL, NULL);
        /* With one thread waiting, the count drops from 1 to 0 and a successor is started before
           this thread is tied up in answer(). With two waiting it drops to 1 and none is started.
           A failed accept goes through the same count, so the balance holds. */
        if (__atomic_sub_fetch(&waitingInAccept, 1, __ATOMIC_SEQ_CST) == 0) {
            pthread_t t;
            if (pthread_create(&t, NULL, acceptAndAnswer, NULL) == 0)
                pthread_detach(t);
        }
        if (c >= 0)
            answer((void *)(long)c);
    }
    return NULL;
}

static int serve(int port, const char *file)
{
    FILE *f = fopen(file, "rb");
    if (!f) {
        perror(file);
        return 1;
    }
    fseek(f, 0, SEEK_END);
    responseLength = (size_t)ftell(f);
    rewind(f);
    response = malloc(responseLength);
    if (fread(response, 1, responseLength, f) != responseLength)
        return 1;
    fclose(f);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a = {0};
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, (struct sockaddr *)&a, sizeof a) != 0 || listen(s, 511) != 0) {
        perror("bind");
        return 1;
    }
    listener = s;
    /* The calling thread becomes the first of the kept threads, so listener has to be set before
       this call. */
    acceptAndAnswer(NULL);
    return 0;
}

static int loadPort;
static char request[512];
static double endTime;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static double *latencies;
static size_t latencyCount, latencyCapacity;
static long errors;

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

/* Makes one request on a new connection and reads until the server closes it, so the time client()
   measures covers connecting and the whole response. It returns 1 only for a fully sent request
   answered with status 200. */
static int once(void)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {0};
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)loadPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int ok = connect(fd, (struct sockaddr *)&a, sizeof a) == 0;
    if (ok) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ok = write(fd, request, strlen(request)) == (ssize_t)strlen(request);
    }
    char block[65536];
    size_t total = 0;
    int first = 1, status200 = 0;
    while (ok) {
        ssize_t n = read(fd, block, sizeof block);
        if (n <= 0)
            break;
        /* "HTTP/1.0 " takes nine bytes, so the status code is bytes 9 to 11 and needs twelve bytes
           to be present. */
        if (first && n >= 12)
            status200 = memcmp(block + 9, "200", 3) == 0;
        first = 0;
        total += (size_t)n;
    }
    close(fd);
    return ok && status200 && total > 0;
}

static void *client(void *arg)
{
    (void)arg;
    /* The end time is checked between requests only; one begun just before it runs to its end and
       is counted. */
    while (now() < endTime) {
        double start = now();
        int ok = once();
        /* Taken before the lock, so that waiting for other clients does not count as latency. */
        double ms = (now() - start) * 1000;
        pthread_mutex_lock(&lock);
        if (!ok) {
            errors++;
        } else {
            if (latencyCount == latencyCapacity) {
                latencyCapacity = latencyCapacity ? latencyCapacity * 2 : 65536;
                latencies = realloc(latencies, latencyCapacity * sizeof *latencies);
            }
            latencies[latencyCount++] = ms;
        }
        pthread_mutex_unlock(&lock);
    }
    return NULL;
}

static int compare(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    /* Returning the difference as an int would turn 0.4 ms into 0 and make unequal times look
       equal. */
    return x < y ? -1 : x > y;
}

static int load(int port, const char *path, int clients, double seconds)
{
    loadPort = port;
    snprintf(request, sizeof request, "GET %s HTTP/1.0\r\nHost: 127.0.0.1:%d\r\n\r\n", path, port);
    endTime = now() + seconds;
    pthread_t *threads = calloc((size_t)clients, sizeof *threads);
    for (int i = 0; i < clients; i++)
        pthread_create(&threads[i], NULL, client, NULL);
    for (int i = 0; i < clients; i++)
        pthread_join(threads[i], NULL);
    qsort(latencies, latencyCount, sizeof *latencies, compare);
    double p50 = latencyCount ? latencies[latencyCount / 2] : 0;
    /* With 150 samples p50 is element 75 and p99 is element 148 (148.5 cut down). Without samples
       both print as 0. */
    double p99 = latencyCount ? latencies[(size_t)(latencyCount * 0.99)] : 0;
    printf("requests %zu errors %ld p50 %.3f p99 %.3f\n", latencyCount, errors, p50, p99);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "serve") == 0)
        return serve(atoi(argv[2]), argv[3]);
    if (argc == 6 && strcmp(argv[1], "load") == 0)
        return load(atoi(argv[2]), argv[3], atoi(argv[4]), atof(argv[5]));
    fprintf(stderr, "usage: %s serve PORT FILE | load PORT PATH CLIENTS SECONDS\n", argv[0]);
    return 2;
}
