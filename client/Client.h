#pragma once

#include <csignal>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Connection.h"
#include "Progress.h"
#include "Settings.h"

// Ctrl-C presses so far (the handler only counts).
extern volatile std::sig_atomic_t interruptCount;

// The final reply of a command and the lines that came before it.
struct Reply {
    bool ok = false;
    std::string text;                // after "OK " or "ERR "
    std::vector<std::string> lines;  // every other line, in order (none for a job)
};

// What a greeting offers: the features its HINT lines name and the
// protocol generation it speaks ("HINT protocol N"; 0 when it names none).
struct Greeting {
    std::set<std::string> features;
    int protocol = 0;
    int maxCopies = 1;  // "HINT maxCopies N"; a server that names none writes one at a time
};
Greeting parseGreeting(const std::vector<std::string>& lines);

// One conversation with the server, as a careful client holds it: "TAVP"
// at once, the greeting read to its final reply, the newest protocol
// generation both sides know, then the login.
class Client {
public:
    // The newest generation this client speaks: 5 (writer numbers on status lines).
    static constexpr int newestGeneration = 5;

    Client(const Settings& settings, Progress& progress) : settings(settings), progress(progress) {}

    // Connects, greets and logs in; throws ConnectFailed.
    void start();
    // Says goodbye (quit) and closes.
    void finish();

    // Sends one command line and reads to its final reply; lines before it
    // go to the progress display as well as into the reply.
    Reply command(const std::string& line);
    // The same, but an error reply throws JobFailed with the server's text.
    Reply require(const std::string& line);
    // A long job (burn, copy, blank): as command, and a Ctrl-C sends
    // "cancel" once and goes on waiting for the server's answer; a second
    // Ctrl-C gives up at once. Once the server has said anything about the
    // job, its silence is waited out: a burn is never given up for being slow.
    Reply job(const std::string& line);

    // More lines than this before one final reply end the conversation (a
    // job's lines are shown, not kept, and have no such bound).
    static constexpr size_t maxReplyLines = 10000;

    // Called about once a second while a job runs (the display of the
    // writers of a job of several copies).
    void whileJobRuns(std::function<void()> watch) { watcher = std::move(watch); }

    // The final reply of a command whose line (and bytes) were sent directly.
    Reply awaitReply() { return readReply(false); }

    bool hasFeature(const std::string& name) const { return offer.features.count(name) > 0; }
    int maxCopies() const { return offer.maxCopies; }
    int generation() const { return protocol; }
    Connection& connection() { return link; }
    Progress& display() { return progress; }

private:
    Reply readReply(bool isJob);

    const Settings& settings;
    Progress& progress;
    Connection link;
    Greeting offer;
    int protocol = 1;
    int handledInterrupts = 0;
    std::function<void()> watcher;
};

// True for a final reply line ("OK ..." or "ERR ...").
bool isFinalReply(const std::string& line);
// A status line "code [W<n> ]text": its code and text without the writer
// prefix; false for other lines.
bool splitStatus(const std::string& line, int& code, std::string& text);
