/*
 * Carries the client's side of a conversation made of lines: a command goes out, and lines are
 * read until one is a final reply. start() has to come first, as it opens the link, settles the
 * protocol generation and logs in; finish() ends the conversation. Every command passes through
 * readReply(), which also notices Ctrl-C by comparing interruptCount with the presses already
 * handled. Failures travel as exceptions, while command() and job() hand an error reply back to
 * the caller.
 */
#include "Client.h"

#include <cstdlib>
#include <cstring>

#include "Errors.h"
#include "NameEncoding.h"
#include "Numbers.h"

// A signal handler may write this type while the normal code reads it.
volatile std::sig_atomic_t interruptCount = 0;

bool isFinalReply(const std::string& line)
{
    // The blank is part of the test, so "OKAY" is not final, while a bare "OK" is.
    return line.rfind("OK ", 0) == 0 || line.rfind("ERR ", 0) == 0 || line == "OK" || line == "ERR";
}

bool splitStatus(const std::string& line, int& code, std::string& text)
{
    size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
        ++digits;
    // The size is checked before the character after the digits is looked at. "701 text" passes;
    // "12345 text" and a lone "701" do not.
    if (digits == 0 || digits > 4 || digits >= line.size() || line[digits] != ' ')
        return false;
    code = std::atoi(line.substr(0, digits).c_str());
    text = line.substr(digits + 1);
    // Generation 5 names the writer a status line is about: "W<n> ".
    if (text.size() > 2 && text[0] == 'W') {
        // In "W2 writing" the blank and the first non-digit after the W are both at 2, so the
        // prefix goes. In "Waiting for disc" they are at 7 and 1, so the text stays whole.
        size_t blank = text.find(' ');
        if (blank != std::string::npos && blank > 1 && text.find_first_not_of("0123456789", 1) == blank)
            text = text.substr(blank + 1);
    }
    return true;
}

namespace {

Reply finalOf(const std::string& line, Reply reply)
{
    // Callers pass only lines that isFinalReply() accepted, so anything not starting with "OK" is
    // an error reply.
    reply.ok = line.rfind("OK", 0) == 0;
    size_t blank = line.find(' ');
    reply.text = blank == std::string::npos ? "" : line.substr(blank + 1);
    return reply;
}

}  // namespace

Greeting parseGreeting(const std::vector<std::string>& lines)
{
    Greeting g;
    for (const std::string& l : lines) {
        if (l.rfind("HINT ", 0) != 0)
            continue;
        std::string hint = l.substr(5);
        std::string word = hint.substr(0, hint.find(' '));
        // A greeting names a few dozen features; a flood adds nothing.
        if (g.features.size() < 200 && word.size() <= 64)
            g.features.insert(word);
        int64_t offered = 0;
        // For "HINT protocol 4" the value is "4". A hint without a value, such as "HINT noop",
        // would start one past its end and make substr throw, hence the min.
        std::string_view value = std::string_view(hint).substr(std::min(hint.size(), word.size() + 1));
        if (word == "protocol" && parseWhole(value, 1, 1000, offered))
            g.protocol = static_cast<int>(offered);
        if (word == "maxCopies" && parseWhole(value, 1, 1000, offered))
            g.maxCopies = static_cast<int>(offered);
    }
    return g;
}

void Client::start()
{
    std::string error;
    link.setSilenceLimit(settings.timeout);
    link.useTls(settings.tls, settings.fingerprint);
    if (!link.open(settings.host, settings.port, settings.timeout, error))
        throw ConnectFailed(error);
    try {
        // Without "TAVP" the server waits ten seconds before it greets.
        link.sendLine("TAVP");
        progress.showInfo(false);
        Reply greeting = readReply(false);
        progress.showInfo(true);
        offer = parseGreeting(greeting.lines);
        // An offer of 3 gives 3 and an offer of 7 gives 5, the newest known here. If the hint is
        // there but its number was refused, protocol keeps its initial 1.
        if (offer.protocol > 0)
            protocol = offer.protocol;
        if (!greeting.ok)
            throw ConnectFailed("the server refused the connection: " + greeting.text);
        // A server that names its generation gets at most that one; this
        // server names none and speaks all of them.
        protocol = hasFeature("protocol") ? std::min(protocol, newestGeneration) : newestGeneration;
        Reply set = command("setProtocol " + std::to_string(protocol));
        if (!set.ok)
            throw ConnectFailed("the server does not speak protocol " + std::to_string(protocol) + ": " + set.text);
        if (!settings.user.empty()) {
            std::string password = obtainPassword(settings);
            // A Ctrl-C pressed by the time the password is obtained stops here, before any login
            // is sent.
            if (interruptCount > 0)
                throw ConnectFailed("interrupted");
            Reply login = command("login " + encodeName(settings.user) + " " + encodeName(password));
            std::fill(password.begin(), password.end(), '\0');
            if (!login.ok)
                throw ConnectFailed("login as " + settings.user + " failed: " + login.text);
        } else if (!hasFeature("anonymousUse")) {
            throw ConnectFailed("the server wants a login: give --user or set ORVANTA_USER");
        }
    } catch (const std::runtime_error& e) {
        // These two types pass unchanged; other runtime errors, such as readReply() finding the
        // connection closed, become ConnectFailed with the same message.
        if (dynamic_cast<const ConnectFailed*>(&e) || dynamic_cast<const UsageError*>(&e))
            throw;
        throw ConnectFailed(e.what());
    }
}

void Client::finish()
{
    if (!link.isOpen())
        return;
    // command() is used rather than require(), so an error reply to closeSession does not keep
    // quit from being sent. The link is closed even when either one throws.
    try {
        // Closing the session first lets the next command open it at once:
        // after a bare quit the server may still hold it for a moment.
        command("closeSession");
        command("quit");
    } catch (const std::exception&) {
        // The server may already have closed; nothing is lost.
    }
    link.close();
}

Reply Client::command(const std::string& line)
{
    link.sendLine(line);
    return readReply(false);
}

Reply Client::require(const std::string& line)
{
    Reply r = command(line);
    if (!r.ok)
        throw JobFailed(r.text);
    return r;
}

Reply Client::job(const std::string& line)
{
    // Presses from before the job count as handled, so only a later Ctrl-C cancels it.
    handledInterrupts = interruptCount;
    link.sendLine(line);
    return readReply(true);
}

Reply Client::readReply(bool isJob)
{
    Reply reply;
    bool cancelSent = false;
    bool jobBegun = false;
    size_t lines = 0;
    auto lastWatch = std::chrono::steady_clock::now();
    for (;;) {
        std::string line;
        Connection::Read r = link.readLine(
            line,
            [&] {
                // The watcher runs inside the callback given to readLine(), on this same thread
                // and at least a second apart.
                if (isJob && watcher && std::chrono::steady_clock::now() - lastWatch >= std::chrono::seconds(1)) {
                    lastWatch = std::chrono::steady_clock::now();
                    watcher();
                }
                return interruptCount != handledInterrupts;
            },
            jobBegun);
        if (r == Connection::Read::end)
            throw std::runtime_error(cancelSent ? "the server closed the connection after the cancel"
                                                : "the server closed the connection");
        if (r == Connection::Read::interrupted) {
            // The first press makes the count 1 against 0 handled: it is marked handled and a job
            // gets "cancel". The next makes it 2 against 1, and since cancelSent is set the wait
            // ends with JobFailed. Outside a job the first press already does so.
            handledInterrupts = interruptCount;
            if (!isJob || cancelSent)
                throw JobFailed("interrupted");
            link.sendLine("cancel");
            cancelSent = true;
            progress.message("cancel sent; waiting for the server's answer (Ctrl-C again gives up)");
            continue;
        }
        if (isFinalReply(line))
            return finalOf(line, std::move(reply));
        // Set by the first line of a job that is not final, and left false for other commands.
        jobBegun = isJob;
        progress.serverLine(line);
        if (isJob)
            continue;
        if (++lines > maxReplyLines)
            throw ServerMisbehaved("the server sent more than " + std::to_string(maxReplyLines) +
                                   " lines without a final reply");
        reply.lines.push_back(line);
    }
}
