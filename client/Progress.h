#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// What the user sees while orvanta works: on a terminal a few live lines
// (the upload or the job with a bar, and a line per busy writer), redrawn
// in place; otherwise plain lines, one per event, so that a log stays
// readable; with --quiet nothing but errors.
class Progress {
public:
    enum class Mode { bar, plain, quiet };
    // What the job does: the server's step words read accordingly (a
    // blank's cdrecord run is blanking, an image needs no disc).
    enum class Operation { burn, blank, copy, image };
    explicit Progress(Mode mode, FILE* out = stderr, bool verbose = false);
    // The mode for stderr: bar on a terminal, plain otherwise.
    static Mode modeFor(bool quiet);

    void setOperation(Operation op) { operation = op; }
    // Whether the server's INFO lines are shown (the greeting's banner is,
    // only with --verbose).
    void showInfo(bool on) { infoShown = on; }
    void upload(int64_t done, int64_t total);
    // A line from the server other than a final reply.
    void serverLine(const std::string& line);
    // A message for the user (shown in every mode but quiet).
    void message(const std::string& text);
    // The state of one writer of the job, from the status page: a line for
    // it while it is busy, with its percentage, rate and time left.
    void writerState(int number, const std::string& state, double percent);
    // Clears the live lines (before the final result is printed).
    void finish();

private:
    void redraw();
    void setPhase(const std::string& shown);
    // Rate and time left from the megabytes (or the percentage) written so far.
    std::string pace(double fractionDone, double megabytesDone) const;
    void plain(const std::string& text);
    std::string bar(double percent, int width) const;

    Mode mode;
    FILE* out;
    bool verbose;
    int drawnLines = 0;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDraw{};

    // The upload.
    bool uploading = false;
    int64_t uploadDone = 0, uploadTotal = 0;
    int lastUploadStep = -1;
    // The job.
    std::string phase;
    double percent = -1;
    int lastPercentStep = -1;
    std::string detail;
    Operation operation = Operation::burn;
    bool infoShown = true;
    double firstFraction = -1, firstMegabytes = -1;
    std::chrono::steady_clock::time_point firstSeen{};
    std::map<int, std::string> writers;  // number -> state text, from the writer reports
    struct Pace {
        std::string state;
        double firstPercent = -1;
        std::chrono::steady_clock::time_point firstSeen{};
        int lastStep = -1;
    };
    std::map<int, Pace> writerPace;  // number -> how fast its current step goes
};
