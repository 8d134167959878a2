/*
 * Fetches the server's status with an HTTP/1.0 request and turns the JSON body into readable text
 * or a list of writers. fetchStatusJson opens a connection of its own for each call; its result is
 * meant for formatStatus or writerStates, which both read fields through text(). The two treat bad
 * input differently: formatStatus throws JobFailed, while writerStates leaves out what it cannot
 * use.
 */
#include "StatusPage.h"

#include <nlohmann/json.hpp>

#include <sstream>

#include "Client.h"
#include "Connection.h"
#include "Errors.h"
#include "Numbers.h"
#include "Settings.h"

// Goes through the answer in order: status line, header lines up to the blank one, then the body.
// Failures up to the first line become ConnectFailed, so a caller can tell an unreachable server
// from one that answered badly. The Connection is local and ends with the call.
std::string fetchStatusJson(const Settings& settings)
{
    // 16 MiB, the limit handed to readToEnd, far above the few hundred KB expected.
    constexpr size_t maxStatusBytes = 16u << 20;
    Connection link;
    std::string error;
    // The silence limit and TLS are set before open, so that they already apply when the
    // connection is made.
    link.setSilenceLimit(settings.timeout);
    link.useTls(settings.tls, settings.fingerprint);
    if (!link.open(settings.host, settings.port, settings.timeout, error))
        throw ConnectFailed(error);
    std::string request = "GET /status.json HTTP/1.0\r\nHost: " + settings.host + ":" + std::to_string(settings.port) +
                          "\r\nUser-Agent: orvanta\r\nAccept: application/json\r\n\r\n";
    try {
        link.sendBytes(request.data(), request.size());
    } catch (const std::runtime_error& e) {
        throw ConnectFailed(e.what());
    }
    // Turns true once an interrupt has been counted. It is passed to the readLine calls for the
    // head, where any result but a line is an error.
    auto never = [] { return interruptCount > 0; };
    std::string statusLine;
    try {
        if (link.readLine(statusLine, never) != Connection::Read::line)
            throw ConnectFailed("the server closed the connection without an answer");
    } catch (const ServerMisbehaved& e) {
        throw ConnectFailed(e.what());
    }
    // Takes the number after the first blank: "HTTP/1.1 200 OK" gives 200. A first line without
    // the HTTP/ prefix or a code from 100 to 999 is refused, and the error quotes at most 200
    // bytes of it.
    int64_t code = 0;
    size_t blank = statusLine.find(' ');
    if (statusLine.rfind("HTTP/", 0) != 0 || blank == std::string::npos ||
        !parseLeadingWhole(std::string_view(statusLine).substr(blank + 1), 100, 999, code))
        throw JobFailed("not an HTTP answer: " + statusLine.substr(0, 200));
    std::string header;
    // Headers are read just to get past them. Counts 0 to 200 allow 201 reads: 200 headers and the
    // blank line that ends them. The limit keeps a server that sends headers without end from
    // holding the loop.
    for (int count = 0;; ++count) {
        if (count > 200)
            throw ServerMisbehaved("the server's answer has more than 200 header lines");
        if (link.readLine(header, never) != Connection::Read::line)
            throw JobFailed("the answer ended inside its head");
        if (header.empty())
            break;
    }
    // The body runs to the end of the connection (HTTP/1.0). The status of
    // a full server is a few hundred KB.
    std::string body = link.readToEnd(maxStatusBytes);
    if (code != 200)
        throw JobFailed("the server has no status for orvanta (HTTP " + std::to_string(code) + " for /status.json)");
    return body;
}

namespace {

// A missing key and a null both give otherwise. Strings come without their JSON quotes and other
// values as JSON text, so 42 and "42" print alike and callers need not care which type the server
// chose.
std::string text(const nlohmann::json& j, const char* key, const std::string& otherwise = "")
{
    if (!j.contains(key) || j[key].is_null())
        return otherwise;
    if (j[key].is_string())
        return j[key].get<std::string>();
    return j[key].dump();
}

}  // namespace

// Missing parts are left out or printed empty, but a wrong basic shape, such as an array at the
// top, makes the library throw. The text is built in full before it is returned, so a failure
// yields no partial output.
std::string formatStatus(const std::string& body)
{
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        throw JobFailed(std::string("the status is not JSON: ") + e.what());
    }
    std::ostringstream out;
    try {
        out << text(j, "product", "server") << " " << text(j, "version") << "\n";
        out << "Writers:\n";
        for (const auto& w : j.value("writers", nlohmann::json::array())) {
            out << "  " << text(w, "number") << "  " << text(w, "name") << "  " << text(w, "state");
            std::string state = text(w, "state");
            // A free or reserved writer has no step under way, so a percentage sent for it is not
            // shown.
            if (w.contains("percentDone") && state != "free" && state != "reserved")
                out << " " << text(w, "percentDone") << "%";
            // text() makes an absent, null or empty medium look the same, so one test covers all
            // three; the owner below works likewise.
            if (!text(w, "medium").empty())
                out << "  medium " << text(w, "medium");
            if (!text(w, "owner").empty())
                out << "  for " << text(w, "owner");
            // The type is tested before get, which would otherwise throw for text and spoil the
            // whole report over one field.
            if (w.contains("queued") && w["queued"].is_number_integer() && w["queued"].get<int64_t>() > 0)
                out << "  " << w["queued"].get<int64_t>() << " waiting";
            out << "\n";
        }
        if (j.contains("connections"))
            out << "Connections: " << text(j["connections"], "open") << " of " << text(j["connections"], "max") << "\n";
        if (j.contains("sessions") && j["sessions"].is_object()) {
            const auto& s = j["sessions"];
            out << "Sessions: " << text(s, "open", "?") << " of " << text(s, "max");
            if (s.contains("names") && !s["names"].empty()) {
                out << " (";
                bool first = true;
                for (const auto& n : s["names"]) {
                    // Names that are not strings are printed as JSON instead of failing.
                    out << (first ? "" : ", ") << (n.is_string() ? n.get<std::string>() : n.dump());
                    first = false;
                }
                out << ")";
            }
            out << "\n";
        }
        if (j.contains("store") && j["store"].is_object()) {
            const auto& s = j["store"];
            out << "Spool: " << text(s, "usedMB") << " of " << text(s, "quotaMB") << " MB used, " << text(s, "sessions")
                << " sessions\n";
        }
        // Without any jobs the heading is left out too.
        auto jobs = j.value("lastJobs", nlohmann::json::array());
        if (!jobs.empty()) {
            out << "Last jobs:\n";
            for (const auto& h : jobs)
                out << "  " << text(h, "number") << "  " << text(h, "date") << " " << text(h, "time") << "  "
                    << text(h, "user", "-") << "  " << text(h, "sizeKB") << " KB  " << text(h, "result") << "\n";
        }
    } catch (const nlohmann::json::exception& e) {
        throw JobFailed(std::string("the status has an unexpected shape: ") + e.what());
    }
    return out.str();
}

std::vector<WriterState> writerStates(const std::string& body)
{
    std::vector<WriterState> out;
    // The false turns off exceptions: a body that does not parse yields a discarded value, which
    // is not an object and so gives the empty list.
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_object() || !j.contains("writers") || !j["writers"].is_array())
        return out;
    for (const auto& w : j["writers"]) {
        // One unusable entry is skipped and the others still count.
        if (!w.is_object() || !w.contains("number") || !w["number"].is_number_integer())
            continue;
        int64_t number = w["number"].get<int64_t>();
        // The range is checked on 64 bits before the cast to int, so a huge number cannot wrap
        // into a valid one. At most 99 entries are kept, and the texts below are cut, so the
        // result stays small whatever the server sends.
        if (number < 1 || number > 99 || out.size() >= 99)
            continue;
        WriterState s;
        s.number = static_cast<int>(number);
        s.state = text(w, "state").substr(0, 40);
        s.owner = text(w, "owner").substr(0, 200);
        // A percentage that is absent, not a number or outside 0 to 100 leaves the -1 that
        // WriterState starts with.
        if (w.contains("percentDone") && w["percentDone"].is_number()) {
            double p = w["percentDone"].get<double>();
            if (p >= 0 && p <= 100)
                s.percent = p;
        }
        out.push_back(s);
    }
    return out;
}
