/*
 * Shows a job's progress as a block of lines redrawn in place (bar), as a log of single lines
 * (plain), or not at all (quiet). Upload counts, server lines and writer reports update shared
 * fields such as phase, percent, detail and writers, and redraw() paints the block from them. A
 * new phase resets the figures of the one before. In bar mode drawnLines must match what stands on
 * the terminal, so other text has to go through message(), and finish() takes the block down.
 */
#include "Progress.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "Client.h"
#include "Numbers.h"

namespace {

// A writer report without the " HH:MM:SS" it may end in.
std::string withoutClock(const std::string& state)
{
    size_t n = state.size();
    bool clock = n >= 9 && state[n - 9] == ' ' && state[n - 6] == ':' && state[n - 3] == ':';
    // In a text shorter than 8 characters n - 8 wraps round to a huge value, but clock is then
    // already false and nothing is indexed. "write 00:12:34" gives "write".
    for (size_t k : {n - 8, n - 7, n - 5, n - 4, n - 2, n - 1})
        clock = clock && k < n && std::isdigit(static_cast<unsigned char>(state[k]));
    return clock ? state.substr(0, n - 9) : state;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string megabytes(int64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1048576.0);
    return text;
}

// The words of the job's steps as the server names them, and how they read
// for each operation (an empty text: not worth a line for it).
struct Step {
    const char* word;
    const char* burn;
    const char* blank;
    const char* copy;
    const char* image;
};
const Step steps[] = {
    {"writer reserved", "writer reserved", "writer reserved", "writer reserved", ""},
    {"CD detected", "disc detected", "disc detected", "disc detected", ""},
    {"making image", "making the image", "making the image", "making the image", "making the image"},
    {"image ready", "image ready", "image ready", "image ready", "image ready"},
    {"blanking TOC", "blanking", "blanking", "blanking", "blanking"},
    {"cdrecord started", "writing", "blanking", "writing the copy", "writing"},
    {"cdrdao started", "writing", "blanking", "copying", "writing"},
    {"growisofs started", "writing", "blanking", "writing the copy", "writing"},
    {"dvd-format started", "formatting", "formatting", "formatting", "formatting"},
    {"fixating", "fixating", "fixating", "fixating", "fixating"},
    {"CD was closed", "disc closed", "disc closed", "disc closed", "disc closed"},
    {"verifying", "verifying", "verifying", "verifying", "verifying"},
};

std::string clock(double seconds)
{
    // Rounded to the nearest second: 94.6 gives 1:35, and 3725 gives 1:02:05.
    long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

}  // namespace

Progress::Progress(Mode mode, FILE* out, bool verbose) : mode(mode), out(out), verbose(verbose) {}

Progress::Mode Progress::modeFor(bool quiet)
{
    if (quiet)
        return Mode::quiet;
    const char* term = std::getenv("TERM");
    bool dumb = term == nullptr || std::strcmp(term, "dumb") == 0;
    return ::isatty(STDERR_FILENO) && !dumb ? Mode::bar : Mode::plain;
}

std::string Progress::bar(double p, int width) const
{
    // Clamped before the conversion: the percentage came from the server.
    double shown = p > 0 ? (p < 100 ? p : 100) : 0;
    // With p 37 and width 30 this is 11 marks and 19 blanks. The clamp also keeps width - filled
    // from going negative, which the cast to size_t would turn into a huge length.
    int filled = static_cast<int>(shown * width / 100.0 + 0.5);
    return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), ' ') +
           "]";
}

void Progress::plain(const std::string& text)
{
    if (mode == Mode::plain) {
        std::fprintf(out, "%s\n", text.c_str());
        std::fflush(out);
    }
}

void Progress::upload(int64_t done, int64_t total)
{
    if (mode == Mode::quiet)
        return;
    // False once done reaches total; redraw() then keeps showing the upload line until a phase is
    // set.
    uploading = done < total;
    uploadDone = done;
    uploadTotal = total;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    double rate = seconds > 0 ? static_cast<double>(done) / 1048576.0 / seconds : 0;
    char text[160];
    int pct = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    std::snprintf(text, sizeof text, "upload %d%% (%s of %s MB, %.1f MB/s)", pct, megabytes(done).c_str(),
                  megabytes(total).c_str(), rate);
    if (mode == Mode::plain) {
        if (pct / 10 != lastUploadStep) {
            lastUploadStep = pct / 10;
            plain(text);
        }
        return;
    }
    detail = text;
    redraw();
}

void Progress::message(const std::string& text)
{
    if (mode == Mode::quiet)
        return;
    if (mode == Mode::plain) {
        plain(text);
        return;
    }
    // The block comes down first so that the message ends up above it. With drawnLines at 0,
    // redraw() skips its 100 ms limit and puts the block back at once.
    int lines = drawnLines;
    for (int i = 0; i < lines; ++i)
        std::fprintf(out, "\x1b[1A\x1b[2K");
    drawnLines = 0;
    std::fprintf(out, "%s\n", text.c_str());
    redraw();
}

void Progress::serverLine(const std::string& line)
{
    if (mode == Mode::quiet)
        return;
    if (startsWith(line, "INFO ")) {
        if (infoShown || verbose)
            message(line.substr(5));
        return;
    }
    if (startsWith(line, "CDRECORD ") || startsWith(line, "MKISOFS ") || startsWith(line, "DEZovivuv ")) {
        if (verbose)
            message(line);
        return;
    }
    if (startsWith(line, "HINT ")) {
        std::string hint = line.substr(5);
        for (const Step& s : steps)
            if (hint == s.word) {
                const char* shown = operation == Operation::blank   ? s.blank
                                    : operation == Operation::copy  ? s.copy
                                    : operation == Operation::image ? s.image
                                                                    : s.burn;
                // A known step ends here even when its text is empty, so it does not show up as an
                // unknown hint with verbose.
                if (*shown)
                    setPhase(shown);
                return;
            }
        if (startsWith(hint, "percentDone ")) {
            // A value that is malformed or outside 0 to 100 is dropped, and the last good
            // percentage stays.
            double p = 0;
            if (!parseFraction(std::string_view(hint).substr(12), 0, 100, p))
                return;
            percent = p;
            if (firstFraction < 0) {
                firstFraction = p / 100;
                firstSeen = std::chrono::steady_clock::now();
            }
            int step = static_cast<int>(percent) / 10;
            if (step != lastPercentStep) {
                lastPercentStep = step;
                char text[96];
                std::snprintf(text, sizeof text, "%s %d%%", phase.empty() ? "progress" : phase.c_str(),
                              static_cast<int>(percent));
                std::string extra = pace(p / 100, -1);
                plain(extra.empty() ? text : std::string(text) + " (" + extra + ")");
            }
            redraw();
            return;
        }
        int64_t done = 0, total = 0;
        if (parseTrackMegabytes(hint, done, total)) {
            if (firstMegabytes < 0) {
                firstMegabytes = static_cast<double>(done);
                firstSeen = std::chrono::steady_clock::now();
            }
            // Megabytes go only into detail, so a plain log gets no line for them. A total of 0
            // skips pace() and with it the division.
            detail = std::to_string(done) + " of " + std::to_string(total) + " MB";
            std::string extra =
                total > 0 ? pace(static_cast<double>(done) / static_cast<double>(total), static_cast<double>(done))
                          : "";
            if (!extra.empty())
                detail += ", " + extra;
            redraw();
            return;
        }
        int64_t rank = 0;
        if (startsWith(hint, "rank ") && parseWhole(std::string_view(hint).substr(5), 0, 1000000, rank)) {
            setPhase(rank == 1 ? "waiting: next in the queue"
                               : "waiting: " + std::to_string(rank) + " ahead in the queue");
            return;
        }
        int64_t kb = 0;
        if (startsWith(hint, "KByte ") && parseWhole(std::string_view(hint).substr(6), 0, int64_t(1) << 40, kb)) {
            // The limit of 2^40 leaves room for the multiplication by 1024, which gives at most
            // 2^50.
            detail = megabytes(kb * 1024) + " MB of image";
            redraw();
            return;
        }
        if (verbose)
            message(line);
        return;
    }
    // Status lines: "code [W<n> ]text". The writer report is 199.
    int code = 0;
    std::string text;
    if (splitStatus(line, code, text)) {
        int64_t number = 0;
        std::string_view rest;
        if (code == 199 && parseLeadingWhole(text, 0, 99, number, &rest)) {
            // For the text "3 CD free" number is 3 and rest is " CD free"; the separator is
            // dropped and at most 200 characters are kept. The ending " free" takes the writer off
            // the display.
            std::string state(rest.substr(rest.empty() ? 0 : 1, 200));
            bool idle = state.size() >= 5 && state.compare(state.size() - 5, 5, " free") == 0;
            if (idle) {
                writers.erase(number);
            } else if (writers[number] != state) {
                // The clock at the end (time left of a reservation or a
                // write) changes every second: a plain log gets a line only
                // when the state or its percentage changes.
                bool news = withoutClock(writers[number]) != withoutClock(state);
                // Stored even when only the clock moved, since the bar shows it in full. A writer
                // not seen before compares as an empty text.
                writers[number] = state;
                if (news)
                    plain("writer " + std::to_string(number) + ": " + state);
            }
            redraw();
            return;
        }
        if (verbose)
            message(line);
    }
}

void Progress::setPhase(const std::string& shown)
{
    phase = shown;
    // -1 means "not reported yet": redraw() draws no percentage bar and pace() gives nothing until
    // a report comes in. Clearing uploading below hands the first line of the block to the phase.
    percent = -1;
    lastPercentStep = -1;
    firstFraction = firstMegabytes = -1;
    detail.clear();
    uploading = false;
    plain(phase);
    redraw();
}

// Projects the rate since the first report of the phase onto what is left. From 10 to 30 MB in 10
// s, with fractionDone 0.3, the rate is 2 MB/s, the total 100 MB and the result "2.0 MB/s, 0:35
// left". With megabytesDone below 0 the fraction is used instead, and no rate is shown.
std::string Progress::pace(double fractionDone, double megabytesDone) const
{
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - firstSeen).count();
    double from = megabytesDone >= 0 ? firstMegabytes : firstFraction;
    double now = megabytesDone >= 0 ? megabytesDone : fractionDone;
    // Too short a time gives a wild rate, no advance would divide by zero, and a finished step has
    // nothing left.
    if (seconds < 0.3 || from < 0 || now <= from || fractionDone <= 0 || fractionDone >= 1)
        return "";
    double perSecond = (now - from) / seconds;
    std::string text;
    if (megabytesDone >= 0) {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.1f MB/s, ", perSecond);
        text = rate;
        double totalMegabytes = megabytesDone / fractionDone;
        return text + clock((totalMegabytes - megabytesDone) / perSecond) + " left";
    }
    return clock((1 - fractionDone) / perSecond) + " left";
}

// Takes a writer's state as separate values and fills the same map as the reports in serverLine().
// A p below 0 means that no percentage is known.
void Progress::writerState(int number, const std::string& state, double p)
{
    if (mode == Mode::quiet)
        return;
    if (state == "free" || state.empty()) {
        writers.erase(number);
        writerPace.erase(number);
        redraw();
        return;
    }
    Pace& pace = writerPace[number];
    auto now = std::chrono::steady_clock::now();
    // A change of state starts the measuring again. If the state began without a percentage, the
    // first one to come becomes the base.
    if (pace.state != state) {
        pace = Pace{state, p, now, -1};
    } else if (pace.firstPercent < 0 && p >= 0) {
        pace.firstPercent = p;
        pace.firstSeen = now;
    }
    std::string text = state;
    if (p >= 0) {
        text += " " + std::to_string(static_cast<int>(p)) + "%";
        double seconds = std::chrono::duration<double>(now - pace.firstSeen).count();
        // From 20 to 60 percent in 80 s: 40 * 80 / 40 leaves 80 s, shown as 1:20. p must have
        // risen, or the divisor would be zero.
        if (pace.firstPercent >= 0 && p > pace.firstPercent && p < 100 && seconds >= 0.3)
            text += ", " + clock((100 - p) * seconds / (p - pace.firstPercent)) + " left";
    }
    // Steps of 25 percent: 49 gives 1 and 50 gives 2, so a plain log is not filled with a line for
    // each report.
    int step = p >= 0 ? static_cast<int>(p) / 25 : -1;
    if (mode == Mode::plain && step != pace.lastStep) {
        pace.lastStep = step;
        plain("writer " + std::to_string(number) + ": " + text);
    }
    writers[number] = text;
    redraw();
}

void Progress::redraw()
{
    if (mode != Mode::bar)
        return;
    auto now = std::chrono::steady_clock::now();
    // A redraw at most every 100 ms keeps a fast upload from flooding the terminal.
    if (drawnLines > 0 && now - lastDraw < std::chrono::milliseconds(100))
        return;
    lastDraw = now;
    std::vector<std::string> lines;
    if (uploading || (phase.empty() && uploadTotal > 0)) {
        double p = uploadTotal > 0 ? static_cast<double>(uploadDone) * 100.0 / static_cast<double>(uploadTotal) : 100;
        lines.push_back(bar(p, 30) + " " + detail);
    } else if (!phase.empty()) {
        std::string text = phase;
        if (percent >= 0) {
            char pct[16];
            std::snprintf(pct, sizeof pct, " %3d%%", static_cast<int>(percent));
            text = bar(percent, 30) + pct + " " + phase;
        }
        if (!detail.empty())
            text += "  " + detail;
        lines.push_back(text);
    }
    for (const auto& [number, state] : writers)
        lines.push_back("  writer " + std::to_string(number) + ": " + state);
    // The cursor rests on the line below the block, so each round goes up one line and clears it.
    // The new block may then have fewer lines than the old one.
    for (int i = 0; i < drawnLines; ++i)
        std::fprintf(out, "\x1b[1A\x1b[2K");
    for (const std::string& l : lines)
        std::fprintf(out, "\x1b[2K%s\n", l.c_str());
    drawnLines = static_cast<int>(lines.size());
    std::fflush(out);
}

// Leaves the terminal clear for whatever is printed next. The phase and writer fields stay, so a
// later redraw() would draw the block again.
void Progress::finish()
{
    if (mode != Mode::bar)
        return;
    lastDraw = {};
    for (int i = 0; i < drawnLines; ++i)
        std::fprintf(out, "\x1b[1A\x1b[2K");
    drawnLines = 0;
    std::fflush(out);
}
