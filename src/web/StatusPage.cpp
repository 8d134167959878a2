/*
 * Gathers the server's state into one StatusFacts value and renders it, as table rows for the
 * status page or as JSON. gatherStatus reads the shared state: writer slots, queues, connections,
 * store, history and offline jobs. The table functions and statusJson only format the facts they
 * are given, so they take no locks. The tables contain i18n elements, which have to be translated
 * once the rows are in the page. Missing values are marked in the facts by hasStore, an empty text
 * or a negative time, and the renderers turn them into signs such as "?" or null.
 */
#include "web/StatusPage.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>

#include "base/Exception.h"
#include "base/Log.h"
#include "config/Config.h"
#include "base/ConnectionRegistry.h"
#include "burn/WriterStatus.h"
#include "protocol/Server.h"
#include "records/History.h"
#include "scheduling/OfflineJobs.h"
#include "scheduling/WriterQueues.h"
#include "store/Store.h"
#include "web/Html.h"

namespace {
std::atomic<int> statusNo{0};

// The slot is read without a lock, as its owner writes it: each field is
// one atomic word or a published text.
void readWriterStatus(int index, WriterFacts& w, WriterEstimate& estimate)
{
    WriterStatus& slot = writerStatus().slot(index);
    // Handed back to gatherStatus too, which needs secondsLeft and jobSeconds to predict when
    // waiting jobs start.
    estimate = estimateWriter(slot);
    w.state = slot.state.load();
    w.percentDone = slot.percentDone.load();
    w.mediumType = slot.mediumInfo.mediumType.get();
    if (w.state == writerReserved) {
        // A reserved writer counts down to its deadline. No deadline gives 0, and a passed one a
        // negative number, which clockText shows as 00:00:00.
        time_t deadline = slot.deadline.load();
        w.secondsLeft = deadline > 0 ? static_cast<long>(deadline - ::time(nullptr)) : 0;
    } else if (w.state != writerFree) {
        // timeLeft keeps the estimate as it is, negative when unknown, while secondsLeft cuts it
        // to 0. An estimate of -1 thus gives null for timeLeft in the JSON and no remaining time
        // on the page.
        w.timeLeft = estimate.secondsLeft;
        w.secondsLeft = std::max(0L, estimate.secondsLeft);
    }
    // The connection stays while it holds the writer; its names do not
    // change then (a client that waits for a writer sends no login).
    if (w.state != writerFree) {
        // The cast gives null for a connection that is not a Server, and for none at all; the
        // owner then stays empty.
        if (auto* server = dynamic_cast<const Server*>(slot.connection.load()))
            w.owner = String(server->userName).append("@").append(server->peerName);
    }
}

String escaped(const String& text) { return Html::escape(text); }
}  // namespace

// The first call returns 1. No other data is published along with the number, so relaxed order is
// enough to give each caller a different one.
int nextStatusNo() { return statusNo.fetch_add(1, std::memory_order_relaxed) + 1; }

// Holds writerTableLock until it returns, so a caller must not hold it already. registry.lock is
// taken inside it, and code that needs both has to keep that order. When showUsers is off, the
// owner of a writer and the users of history entries and offline jobs are left empty here, so the
// renderers treat them like missing names.
StatusFacts gatherStatus()
{
    StatusFacts f;
    Config& c = config();
    std::lock_guard<std::mutex> table(c.writerTableLock);
    f.showUsers = c.active().showUsers;
    std::shared_ptr<WriterQueues> queues = writerQueues();
    std::vector<WriterTimes> times;
    for (int i = 0; i < c.writerCount && i < Config::maxWriters; ++i) {
        const WriterRecord& record = c.writers[i];
        WriterFacts w;
        w.number = i + 1;
        w.name = record.displayName;
        w.media = record.mediaList;
        WriterEstimate estimate;
        // A configured writer beyond the last status slot is still listed, with its name and media
        // but default state values.
        if (i < WriterStatusTable::slotCount)
            readWriterStatus(i, w, estimate);
        if (!f.showUsers)
            w.owner = "";
        WriterTimes t;
        // The entries of times and f.writers run in step, one of each per writer. estimateStarts
        // gets only times and names the writers by their index in it.
        t.busy = w.state != writerFree;
        t.secondsLeft = estimate.secondsLeft;
        t.jobSeconds = estimate.jobSeconds;
        if (queues && i < queues->numOfQueues())
            t.queue = queues->snapshot(i);
        // Has to be read before t is moved into times, after which its queue can no longer be
        // relied on.
        w.queued = static_cast<int>(t.queue.size());
        times.push_back(std::move(t));
        f.writers.push_back(std::move(w));
    }
    for (const WaitingJob& job : estimateStarts(times)) {
        WaitingJobFacts waiting;
        waiting.number = job.id;
        waiting.rank = job.rank;
        // The indexes count from 0, the writer numbers shown to users from 1.
        for (int writer : job.writers)
            waiting.writers.push_back(writer + 1);
        waiting.startsIn = job.startsIn;
        f.waitingJobs.push_back(std::move(waiting));
    }
    {
        ConnectionRegistry& registry = connectionRegistry();
        // The inner block releases the registry right after the copy, before the store and the
        // history are read.
        std::lock_guard<std::mutex> guard(registry.lock);
        f.openConnections = registry.openConnections;
    }
    f.maxOpenConnections = c.active().maxOpenConnections;
    f.maxOpenSessions = c.active().maxOpenSessions;
    f.maxMBytesPerSession = c.active().maxMBytesPerSession;
    try {
        // hasStore is set last. If one of these calls throws, it stays false, and the session
        // counts and sizes show as "?" or null, even where some had been read already.
        Store& s = store();
        // Read first, because the number of waiting connections is derived from it: 5 in the
        // session queue with 3 open leave 2 waiting. The lower limit of 0 covers a change between
        // the two readings.
        f.openSessions = s.openSessionCount();
        f.spoolSessions = s.sessionsTotalCount();
        f.quotaMB = s.maxSizeInKBytesValue() / 1024;
        f.usedMB = s.sizeInKBytesTotal() / 1024;
        // The session queue holds the open sessions and, behind them, the
        // connections waiting for a slot.
        f.waitingForSession = std::max(0, s.sessionQueue().size() - f.openSessions);
        f.sessionNames = s.openSessionNames();
        f.hasStore = true;
    } catch (const Exception& e) {
        // A spool directory that cannot be used shows as "?"; the reason is
        // in the log already.
        logWrite(logTracing, String("status: no store: ").append(e.getMessage()));
    }
    for (const HistoryEntry& e : history().newest(c.active().historyLength)) {
        HistoryFacts h;
        h.number = e.number;
        h.date = e.date;
        h.time = e.time;
        h.user = e.user;
        h.kb = static_cast<long>(e.kilobytes);
        h.result = e.result;
        f.history.push_back(std::move(h));
    }
    HistoryTotals totals = history().totals();
    f.sessionsBefore = totals.sessionsBefore;
    f.sessionsSinceStart = totals.sessionsSinceStart;
    f.mbBefore = static_cast<long>(totals.mbBefore);
    f.mbSinceStart = static_cast<long>(totals.mbSinceStart);
    if (!f.showUsers)
        for (HistoryFacts& h : f.history)
            h.user = "";
    for (const OfflineJob& job : ::offlineJobs().onFile()) {
        OfflineJobFacts o;
        o.number = job.id;
        // The directory name is split at its first dash: "u1-disk-2" gives the project "disk-2". A
        // name without a dash is the project as a whole.
        int dash = job.dirName.indexOf("-");
        o.user = f.showUsers ? job.userName : String();
        o.project = dash >= 0 ? job.dirName.substring(dash + 1) : job.dirName;
        o.state = job.state;
        // Starts empty, so that a time localtime_r cannot convert gives an empty text.
        char when[32] = "";
        struct tm local;
        time_t at = job.time;
        if (localtime_r(&at, &local) != nullptr)
            std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
        o.since = when;
        f.offlineJobs.push_back(std::move(o));
    }
    return f;
}

namespace StatusPage {

// The attribute holds a translation key, not a colour; translating the finished page puts the real
// value in.
const char* const cellOpen = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";
const char* const cellClose = "</td>";
namespace {
const char* const cellColour = "\"<i18n>colorTableCellBackground</i18n>\"";

// Takes the content as finished HTML, so a caller has to escape plain text first.
String cell(const String& content) { return String(cellOpen).append(content).append(cellClose); }
String cell(long n) { return String(cellOpen).append(n).append(cellClose); }
}  // namespace

const char* stateWord(int state) { return writerStateWord(state); }

String sizeText(long kb) { return History::sizeText(kb); }

// A negative time counts as 0. 3725 seconds give 01:02:05: 3725 / 3600 is 1, 62 minutes modulo 60
// are 2, and 5 seconds remain.
String clockText(long seconds)
{
    long left = seconds > 0 ? seconds : 0;
    return String::format(16, "%02ld:%02ld:%02ld", left / 3600, left / 60 % 60, left % 60);
}

// A cell that carries its column's name for the narrow layout, where each
// row becomes a card of labelled lines.
String labelled(const char* label, const String& content, const char* cls = nullptr)
{
    // The label is a translation key inside the attribute. The content goes in unescaped, as with
    // cell.
    String td("<td bgcolor=");
    td.append(cellColour).append(" data-label=\"<i18n>").append(label).append("</i18n>\"");
    if (cls != nullptr)
        td.append(" class=\"").append(cls).append("\"");
    return td.append(">").append(content).append(cellClose);
}

String writers(const StatusFacts& facts)
{
    // Indexed by the state number. Places 0 and 1 are empty because free and reserved writers have
    // branches of their own. The last index is 7, so a further state needs both an entry here and
    // a new limit in the test below.
    static const char* const busy[] = {"",
                                       "",
                                       "<i18n>blanking CD-RW</i18n> (cdrecord)",
                                       "<i18n>creating image</i18n> (mkisofs)",
                                       "<i18n>writing</i18n> (cdrecord)",
                                       "<i18n>fixating</i18n> (cdrecord)",
                                       "<i18n>verifying</i18n>",
                                       "<i18n>reading</i18n>"};
    String out;
    for (const WriterFacts& w : facts.writers) {
        out.append("<tr data-writer=\"").append(w.number).append("\" class=\"state").append(w.state).append("\">");
        out.append(labelled("No", String().append(w.number))).append(labelled("Writer", escaped(w.name)));
        out.append(labelled("Media", w.media.isEmpty() ? String("<i18n>reads only</i18n>") : escaped(w.media)));
        String state;
        String progress("&nbsp;");
        if (w.state == 0) {
            state = "<i18n>free</i18n>";
        } else if (w.state == 1) {
            state = "<i18n>reserved</i18n>";
            progress = String("<span class=\"left\">").append(clockText(w.secondsLeft)).append("</span>");
        } else {
            if (w.state > 1 && w.state < 8)
                state = busy[w.state];
            progress = String("<progress max=\"100\" value=\"")
                           .append(w.percentDone)
                           .append("\">")
                           .append(w.percentDone)
                           .append("%</progress> <span class=\"percent\">")
                           .append(w.percentDone)
                           .append("%</span>");
            // An unknown estimate arrives here as 0, so the clock is left out instead of showing
            // 00:00:00.
            if (w.secondsLeft > 0)
                progress.append(" <span class=\"left\">")
                    .append(clockText(w.secondsLeft))
                    .append(" <i18n>left</i18n></span>");
        }
        out.append(labelled("State", state, "state"));
        out.append(
            labelled("Owner", w.owner.isEmpty() || !facts.showUsers ? String("&nbsp;") : escaped(w.owner), "owner"));
        out.append(labelled("Queue", String().append(w.queued), "queued"));
        out.append(labelled("Progress", progress, "progress"));
        out.append("</tr>");
    }
    return out;
}

// Yields nothing, so the marker of this table just disappears from the page.
String cdroms(const StatusFacts&) { return String(); }

String connects(const StatusFacts& facts)
{
    String out("<tr>\n");
    out.append(cell("<i18n>Connections</i18n>"))
        .append(cell(facts.openConnections))
        .append(cell(facts.maxOpenConnections));
    out.append("</tr><tr>\n").append(cell("<i18n>Projects</i18n>"));
    // Without a store only the open count is unknown; the limit comes from the configuration.
    out.append(facts.hasStore ? cell(facts.openSessions) : cell("?")).append(cell(facts.maxOpenSessions));
    out.append("</tr>\n");
    return out;
}

// Gives the cells without the row tags, which sessions adds because it chooses the row's class by
// the result.
String historyRow(const HistoryFacts& job)
{
    String row;
    row.append(labelled("No", String().append(job.number))).append(labelled("Date", escaped(job.date)));
    row.append(labelled("Time", escaped(job.time)));
    row.append(labelled("User", job.user.isEmpty() ? String("<i18n>anonymous</i18n>") : escaped(job.user)));
    row.append(labelled("Size", sizeText(job.kb), "size"));
    row.append(labelled("Result", escaped(job.result), "result"));
    return row;
}

String sessions(const StatusFacts& facts)
{
    String out("<tr bgcolor=\"<i18n>colorTableHeaderBackground</i18n>\">\n");
    out.append("<th><i18n>No</i18n></th><th><i18n>Date</i18n></th><th><i18n>Time</i18n></th>");
    out.append("<th><i18n>User</i18n></th><th><i18n>Size</i18n></th><th><i18n>Result</i18n></th>\n</tr>\n");
    // A job that failed stands out (a success is what the totals count).
    for (const HistoryFacts& job : facts.history)
        out.append(job.result.indexOf("OK") >= 0 ? "<tr>" : "<tr class=\"failed\">")
            .append(historyRow(job))
            .append("</tr>\n");
    return out;
}

String statistics(const StatusFacts& facts)
{
    String out("<tr>");
    out.append(cell("<i18n>Sessions</i18n>")).append(cell(facts.sessionsSinceStart));
    out.append(cell(facts.sessionsBefore + facts.sessionsSinceStart)).append("</tr>\n<tr>");
    out.append(cell("<i18n>GB written</i18n>")).append(cell(facts.mbSinceStart / 1024));
    // Adds the megabytes before dividing, so that the remainders count: 600 before and 600 since
    // the start give 1 GB, where each alone would give 0.
    out.append(cell((facts.mbBefore + facts.mbSinceStart) / 1024)).append("</tr>\n");
    return out;
}

String store(const StatusFacts& facts)
{
    // Shows "?" for the figures that come from the store when it could not be read. The limit per
    // project is configuration and is shown in either case.
    auto number = [&](long n) { return facts.hasStore ? String().append(n) : String("?"); };
    String out("<tr>");
    out.append(cell(number(facts.spoolSessions)
                        .append(facts.spoolSessions == 1 ? " <i18n>project</i18n>" : " <i18n>projects</i18n>")));
    out.append(cell(String().append(facts.maxMBytesPerSession).append(" <i18n>MB</i18n> <i18n>per project</i18n>")));
    out.append("</tr><tr>");
    out.append(cell(number(facts.quotaMB).append(" <i18n>MB</i18n>")));
    out.append(cell(number(facts.usedMB).append(" <i18n>MB</i18n>")));
    out.append("</tr>\n");
    return out;
}

String openSessions(const StatusFacts& facts)
{
    String out;
    for (const String& name : facts.sessionNames) {
        // Split at the first dash, as for offline jobs: "u1-disk-2" shows user u1 and project
        // disk-2. A name without a dash is all project and has an empty user.
        int dash = name.indexOf("-");
        String user = dash >= 0 ? name.substring(0, dash) : String();
        String project = dash >= 0 ? name.substring(dash + 1) : name;
        out.append("<tr>").append(cell(facts.showUsers ? escaped(user) : String("<i18n>anonymous</i18n>")));
        out.append(cell(escaped(project))).append("</tr>\n");
    }
    // This and the next condition build one row together, and 2 is the number of columns above.
    if (facts.sessionNames.empty())
        out.append("<tr>").append("<td colspan=\"2\" bgcolor=").append(cellColour).append(">");
    if (facts.sessionNames.empty())
        out.append("<i18n>none</i18n>").append(cellClose).append("</tr>\n");
    return out;
}

String offlineJobs(const StatusFacts& facts)
{
    String out;
    for (const OfflineJobFacts& job : facts.offlineJobs) {
        out.append("<tr>").append(cell(job.number));
        out.append(cell(job.user.isEmpty() ? String("<i18n>anonymous</i18n>") : escaped(job.user)));
        // The state is escaped and then wrapped, so the escaped word is what the translation gets
        // as its key.
        out.append(cell(escaped(job.project)))
            .append(cell(String("<i18n>").append(escaped(job.state)).append("</i18n>")));
        out.append(cell(escaped(job.since))).append("</tr>\n");
    }
    // The 5 has to match the number of cells in the rows above.
    if (facts.offlineJobs.empty())
        out.append("<tr><td colspan=\"5\" bgcolor=")
            .append(cellColour)
            .append("><i18n>none</i18n>")
            .append(cellClose)
            .append("</tr>\n");
    return out;
}

String waitingJobs(const StatusFacts& facts)
{
    String out;
    for (const WaitingJobFacts& job : facts.waitingJobs) {
        String writers;
        // The text is empty only before the first number, so writers 1 and 3 give "1, 3" without a
        // leading comma.
        for (int w : job.writers)
            writers.append(writers.isEmpty() ? "" : ", ").append(w);
        out.append("<tr data-job=\"")
            .append(job.number)
            .append("\">")
            .append(labelled("No", String().append(job.number)));
        out.append(labelled("Rank", String().append(job.rank), "rank")).append(labelled("Writers", writers));
        // 0 is a known time and shows as 00:00:00; only a negative value means that no start could
        // be estimated.
        out.append(labelled(
            "Starts in", job.startsIn >= 0 ? clockText(job.startsIn) : String("<i18n>not known yet</i18n>"), "start"));
        out.append("</tr>\n");
    }
    if (facts.waitingJobs.empty())
        out.append("<tr><td colspan=\"4\" bgcolor=")
            .append(cellColour)
            .append("><i18n>none</i18n>")
            .append(cellClose)
            .append("</tr>\n");
    return out;
}

}  // namespace StatusPage

// Writes the JSON by hand. Texts from the facts pass through jsonString, which adds the quotes,
// while numbers and null are appended bare. The lists put the comma before each element except the
// first, so empty lists and lists of one element come out valid too.
String statusJson(const StatusFacts& f)
{
    using Html::jsonString;
    String j("{\n  \"product\": \"DORizuver\",\n  \"version\": \"2.6.6\",\n  \"writers\": [");
    for (size_t i = 0; i < f.writers.size(); ++i) {
        const WriterFacts& w = f.writers[i];
        j.append(i ? ",\n" : "\n").append("    {\"number\": ").append(w.number);
        j.append(", \"name\": ").append(jsonString(w.name)).append(", \"media\": ").append(jsonString(w.media));
        // The word comes from writerStateWord and not from the page's i18n texts, so it does not
        // depend on the language of the request.
        j.append(", \"state\": ").append(jsonString(StatusPage::stateWord(w.state)));
        j.append(", \"stateCode\": ").append(w.state).append(", \"percentDone\": ").append(w.percentDone);
        // A free writer reports null, whatever medium type its slot still holds.
        j.append(", \"medium\": ").append(w.state == 0 ? String("null") : jsonString(w.mediumType));
        j.append(", \"owner\": ").append(w.owner.isEmpty() ? String("null") : jsonString(w.owner));
        j.append(", \"queued\": ").append(w.queued).append(", \"secondsLeft\": ").append(w.secondsLeft);
        // secondsLeft cannot tell an unknown rest from 0. timeLeft can, as a negative value
        // becomes null.
        j.append(", \"timeLeft\": ").append(w.timeLeft >= 0 ? String().append(w.timeLeft) : String("null")).append("}");
    }
    j.append(f.writers.empty() ? "],\n" : "\n  ],\n");
    j.append("  \"queues\": {\"waitingForSession\": ").append(f.waitingForSession).append(", \"writers\": [");
    // Repeats the queued counts of the writers list, in the same order.
    for (size_t i = 0; i < f.writers.size(); ++i)
        j.append(i ? ", " : "").append(f.writers[i].queued);
    j.append("]},\n");
    j.append("  \"connections\": {\"open\": ").append(f.openConnections).append(", \"max\": ");
    j.append(f.maxOpenConnections).append("},\n");
    j.append("  \"sessions\": {\"open\": ");
    j.append(f.hasStore ? String().append(f.openSessions) : String("null"));
    j.append(", \"max\": ").append(f.maxOpenSessions).append(", \"names\": [");
    for (size_t i = 0; i < f.sessionNames.size(); ++i)
        j.append(i ? ", " : "").append(jsonString(f.sessionNames[i]));
    j.append("]},\n  \"store\": ");
    // Without a store the whole object is null, so a reader has to test for that before it asks
    // for a member.
    if (f.hasStore) {
        j.append("{\"sessions\": ").append(f.spoolSessions).append(", \"usedMB\": ").append(f.usedMB);
        j.append(", \"quotaMB\": ").append(f.quotaMB).append(", \"maxMBPerSession\": ");
        j.append(f.maxMBytesPerSession).append("},\n");
    } else {
        j.append("null,\n");
    }
    j.append("  \"statistics\": {\"sessionsSinceStart\": ").append(f.sessionsSinceStart);
    j.append(", \"sessionsTotal\": ").append(f.sessionsBefore + f.sessionsSinceStart);
    j.append(", \"gbSinceStart\": ").append(f.mbSinceStart / 1024);
    // Divided after the addition, as in statistics, so that page and JSON give the same total.
    j.append(", \"gbTotal\": ").append((f.mbBefore + f.mbSinceStart) / 1024).append("},\n");
    j.append("  \"offlineJobs\": [");
    for (size_t i = 0; i < f.offlineJobs.size(); ++i) {
        const OfflineJobFacts& o = f.offlineJobs[i];
        j.append(i ? ", " : "").append("{\"number\": ").append(o.number);
        // An empty user becomes null, also where gatherStatus left it out because users are not
        // shown.
        j.append(", \"user\": ").append(o.user.isEmpty() ? String("null") : jsonString(o.user));
        j.append(", \"project\": ").append(jsonString(o.project)).append(", \"state\": ").append(jsonString(o.state));
        j.append(", \"since\": ").append(jsonString(o.since)).append("}");
    }
    j.append("],\n");
    j.append("  \"waitingJobs\": [");
    for (size_t i = 0; i < f.waitingJobs.size(); ++i) {
        const WaitingJobFacts& w = f.waitingJobs[i];
        j.append(i ? ", " : "").append("{\"number\": ").append(w.number).append(", \"rank\": ").append(w.rank);
        j.append(", \"writers\": [");
        for (size_t k = 0; k < w.writers.size(); ++k)
            j.append(k ? ", " : "").append(w.writers[k]);
        // Whole seconds, with null for a start that is not known; 0 stays a number.
        j.append("], \"startsIn\": ")
            .append(w.startsIn >= 0 ? String().append(w.startsIn) : String("null"))
            .append("}");
    }
    j.append("],\n");
    j.append("  \"lastJobs\": [");
    for (size_t i = 0; i < f.history.size(); ++i) {
        const HistoryFacts& h = f.history[i];
        j.append(i ? ",\n" : "\n").append("    {\"number\": ").append(h.number);
        j.append(", \"date\": ").append(jsonString(h.date)).append(", \"time\": ").append(jsonString(h.time));
        j.append(", \"user\": ").append(h.user.isEmpty() ? String("null") : jsonString(h.user));
        j.append(", \"sizeKB\": ").append(h.kb).append(", \"result\": ").append(jsonString(h.result)).append("}");
    }
    // Closes the list and the whole object. Only the line breaks depend on whether there were
    // entries.
    j.append(f.history.empty() ? "]\n}\n" : "\n  ]\n}\n");
    return j;
}
