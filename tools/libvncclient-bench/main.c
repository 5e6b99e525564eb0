/* The same benchmark as `quendle-cli bench`, with libvncclient decoding: a peer to measure against.
 * usage: libvncclient-bench [--depth 8|16|24] [--encodings "zrle tight ..."] HOST PORT */
#include <rfb/rfbclient.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

/* libvncclient's callbacks fill these counters; the callbacks here take no data pointer, so the
   counters live at file level. */
static unsigned long long rectangles, pixels, updates;

static void gotUpdate(rfbClient* client, int x, int y, int w, int h) {
    (void)client;
    (void)x;
    (void)y;
    ++rectangles;
    /* Widens w and h before multiplying, so large rectangles do not overflow int. */
    pixels += (unsigned long long)w * (unsigned long long)h;
}

static void finishedUpdate(rfbClient* client) {
    (void)client;
    ++updates;
}

/* Stands in for libvncclient's log functions and discards every message. */
static void quiet(const char* format, ...) { (void)format; }

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    /* Returns monotonic time in seconds, unaffected by changes to the wall clock. */
    return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    int depth = 24;
    const char* encodings = "copyrect tight zlib zrle hextile corre rre raw";
    int i = 1;
    /* Reads options as name-value pairs while an argument starts with "--"; an unknown name is
       skipped together with its value. */
    for (; i + 1 < argc && strncmp(argv[i], "--", 2) == 0; i += 2) {
        if (strcmp(argv[i], "--depth") == 0) depth = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--encodings") == 0) encodings = argv[i + 1];
    }
    if (argc - i != 2) {
        fprintf(stderr, "usage: libvncclient-bench [--depth 8|16|24] [--encodings LIST] HOST PORT\n");
        return 2;
    }
    /* rfbGetClient takes bits per sample, samples per pixel and bytes per pixel. Depth 24 gives 8,
       3, 4; depth 16 gives 5, 3, 2; any other depth gives 2, 3, 1. */
    rfbClient* client = depth == 24 ? rfbGetClient(8, 3, 4) : depth == 16 ? rfbGetClient(5, 3, 2) : rfbGetClient(2, 3, 1);
    client->appData.encodingsString = encodings;
    client->GotFrameBufferUpdate = gotUpdate;
    client->FinishedFrameBufferUpdate = finishedUpdate;
    client->serverHost = strdup(argv[i]);
    client->serverPort = atoi(argv[i + 1]);
    /* Logging stays on only when LIBVNC_LOG is set. */
    if (!getenv("LIBVNC_LOG")) rfbClientLog = rfbClientErr = quiet;
    if (!rfbInitClient(client, NULL, NULL)) {
        fprintf(stderr, "libvncclient could not connect\n");
        return 1;
    }
    /* Decoding time: from the end of the handshake, as quendle-cli bench measures it. */
    const double start = now();
    for (;;) {
        /* Waits up to one second at a time. A result of 0 means nothing arrived and the loop keeps
           waiting; an error, or a message that cannot be handled, ends the run. */
        int n = WaitForMessage(client, 1000000);
        if (n < 0) break;
        if (n > 0 && !HandleRFBServerMessage(client)) break;
    }
    /* The elapsed time includes idle waits between updates. */
    const double seconds = now() - start;
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    /* User plus system CPU time for the whole process, handshake included. */
    const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                       usage.ru_stime.tv_usec / 1e6;
    printf("updates: %llu\nrectangles: %llu\nmegapixels: %.2f\nseconds: %.3f\nmegapixels/s: %.1f\n"
           "cpu seconds: %.3f\npeak memory: %ld KiB\n",
           updates, rectangles, pixels / 1e6, seconds, pixels / 1e6 / seconds, cpu, usage.ru_maxrss);
    rfbClientCleanup(client);
    return 0;
}
