/*
 * Checks the HTML fragments and the JSON that the server builds from plain fact structures, by
 * searching the produced text for exact pieces. Most tests fill a StatusFacts by hand, pass it to
 * a StatusPage function or to statusJson, and compare substrings, so attribute order, spacing and
 * class names count as part of the contract. The i18n markers are expected as they stand, not
 * translated. Facts a test leaves alone keep their defaults, and several expectations rest on
 * that, such as the question marks shown without a store.
 */
#include <gtest/gtest.h>

#include "web/Html.h"
#include "web/StatusPage.h"

namespace {

// Taken from StatusPage itself, so the tests that use it check the order and text of neighbouring
// cells without repeating the cell's attributes.
const std::string cellOpen = StatusPage::cellOpen;

// The name holds angle brackets, so a row built from it must also escape them. States 0, 1 and 4
// read as free, reserved and writing in the expectations below. Owner and times keep their
// defaults until a test sets them.
WriterFacts writer(int number, int state, int percent)
{
    WriterFacts w;
    w.number = number;
    w.name = "SIM <CD-RW> 1";
    w.media = "CD-R, CD-RW";
    w.state = state;
    w.percentDone = percent;
    w.mediumType = "CD-R";
    return w;
}

TEST(StatusPage, WriterRows)
{
    StatusFacts f;
    f.writers.push_back(writer(1, 0, 0));
    f.writers.push_back(writer(2, 4, 42));
    WriterFacts reserved = writer(3, 1, 0);
    reserved.owner = "ann@10.0.0.7";
    reserved.secondsLeft = 3725;
    f.writers.push_back(reserved);
    std::string rows = StatusPage::writers(f).str();
    // Builds a cell as the page should write it. The text goes in unescaped, so callers pass it
    // already escaped; without cls the class attribute is left out altogether.
    auto cell = [](const char* label, const std::string& text, const char* cls = nullptr) {
        return std::string("<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\" data-label=\"<i18n>") + label +
               "</i18n>\"" + (cls ? std::string(" class=\"") + cls + "\"" : "") + ">" + text + "</td>";
    };
    // The free writer's row is compared from its opening to its closing tag, so an added, missing
    // or reordered cell fails here. Empty facts must show as a non-breaking space.
    std::string free = "<tr data-writer=\"1\" class=\"state0\">" + cell("No", "1") +
                       cell("Writer", "SIM &lt;CD-RW&gt; 1") + cell("Media", "CD-R, CD-RW") +
                       cell("State", "<i18n>free</i18n>", "state") + cell("Owner", "&nbsp;", "owner") +
                       cell("Queue", "0", "queued") + cell("Progress", "&nbsp;", "progress") + "</tr>";
    EXPECT_NE(rows.find(free), std::string::npos) << rows;
    EXPECT_NE(rows.find(cell("State", "<i18n>writing</i18n> (cdrecord)", "state")), std::string::npos) << rows;
    EXPECT_NE(rows.find(cell("Progress",
                             "<progress max=\"100\" value=\"42\">42%</progress> <span class=\"percent\">42%</span>",
                             "progress")),
              std::string::npos)
        << rows;
    EXPECT_NE(rows.find(cell("State", "<i18n>reserved</i18n>", "state") + cell("Owner", "ann@10.0.0.7", "owner")),
              std::string::npos);
    // 3725 s are 1 h, 2 min and 5 s. A reserved writer shows the bare time, with neither a
    // percentage nor the word "left".
    EXPECT_NE(rows.find(cell("Progress", "<span class=\"left\">01:02:05</span>", "progress")), std::string::npos);
    // A job under way shows the time it will still take at its pace.
    f.writers[1].secondsLeft = 125;
    EXPECT_NE(StatusPage::writers(f).str().find("42%</span> <span class=\"left\">00:02:05 <i18n>left</i18n></span>"),
              std::string::npos);
    f.showUsers = false;
    EXPECT_EQ(StatusPage::writers(f).str().find("ann@"), std::string::npos);
}

TEST(StatusPage, SizesInKilobytesUpToOneMegabyte)
{
    // Up to and including 1024 the size stays in KB; above that it is divided by 1024 and the rest
    // dropped, so 3000 KB (2.93 MB) reads 2 MB.
    EXPECT_EQ(StatusPage::sizeText(800), "800 KB");
    EXPECT_EQ(StatusPage::sizeText(1024), "1024 KB");
    EXPECT_EQ(StatusPage::sizeText(1025), "1 MB");
    EXPECT_EQ(StatusPage::sizeText(3000), "2 MB");
}

TEST(StatusPage, HistoryRowsEscapeWhatUsersChose)
{
    StatusFacts f;
    HistoryFacts job;
    job.number = 7;
    job.date = "20261221";
    job.time = " 01:02:03";
    job.user = "<b>eve</b>@host";
    job.kb = 3000;
    job.result = "failed: <script>alert(1)</script>";
    f.history.push_back(job);
    std::string table = StatusPage::sessions(f).str();
    EXPECT_EQ(table.find("<script>"), std::string::npos);
    EXPECT_NE(table.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(table.find("&lt;b&gt;eve&lt;/b&gt;@host"), std::string::npos);
    EXPECT_NE(table.find("class=\"size\">2 MB</td>"), std::string::npos);
    // Searching from offset 1 passes over a row that opens the text, so the failed job has to be
    // the first row after it.
    EXPECT_EQ(table.find("<tr class=\"failed\">"), table.find("<tr", 1)) << "a failed job stands out";
    // The table above was built from the copy in f.history; this change reaches only the direct
    // historyRow call.
    job.user = "";
    EXPECT_NE(StatusPage::historyRow(job).indexOf("<i18n>anonymous</i18n>"), -1);
}

TEST(StatusPage, StoreAndConnectionsWithoutAStore)
{
    StatusFacts f;
    f.openConnections = 2;
    f.maxOpenConnections = 20;
    f.maxOpenSessions = 3;
    f.maxMBytesPerSession = 800;
    std::string store = StatusPage::store(f).str();
    // Without a store the number of projects is unknown and shows as a question mark, while the
    // configured limits still appear.
    EXPECT_NE(store.find(cellOpen + "? <i18n>projects</i18n></td>"), std::string::npos) << store;
    EXPECT_NE(store.find(cellOpen + "800 <i18n>MB</i18n> <i18n>per project</i18n></td>"), std::string::npos);
    std::string connects = StatusPage::connects(f).str();
    EXPECT_NE(connects.find(cellOpen + "2</td>" + cellOpen + "20</td>"), std::string::npos);
    EXPECT_NE(connects.find("<i18n>Projects</i18n></td>" + cellOpen + "?</td>" + cellOpen + "3</td>"),
              std::string::npos);
    f.hasStore = true;
    f.spoolSessions = 4;
    f.quotaMB = 4000;
    f.usedMB = 12;
    store = StatusPage::store(f).str();
    EXPECT_NE(store.find(cellOpen + "4000 <i18n>MB</i18n></td>" + cellOpen + "12 <i18n>MB</i18n></td>"),
              std::string::npos);
}

TEST(StatusPage, StatisticsInWholeGigabytes)
{
    StatusFacts f;
    f.sessionsSinceStart = 3;
    f.sessionsBefore = 10;
    f.mbSinceStart = 2047;
    f.mbBefore = 1;
    std::string s = StatusPage::statistics(f).str();
    EXPECT_NE(s.find(cellOpen + "3</td>" + cellOpen + "13</td>"), std::string::npos);
    // The second column is the total, added up in MB before dividing: 2047 / 1024 gives 1, and
    // (2047 + 1) / 1024 gives 2. Dividing each part first would lose the second gigabyte.
    EXPECT_NE(s.find("<i18n>GB written</i18n></td>" + cellOpen + "1</td>" + cellOpen + "2</td>"), std::string::npos);
}

TEST(StatusJson, EscapesAndCarriesTheFacts)
{
    StatusFacts f;
    f.writers.push_back(writer(1, 4, 55));
    f.writers[0].owner = "bob@host";
    f.hasStore = true;
    f.sessionNames.push_back("anonymous-<script>\"x\"\\");
    std::string j = statusJson(f).str();
    EXPECT_NE(j.find("\"percentDone\": 55"), std::string::npos) << j;
    EXPECT_NE(j.find("\"state\": \"writing\""), std::string::npos);
    EXPECT_NE(j.find("\"owner\": \"bob@host\""), std::string::npos);
    // Angle brackets must leave as unicode escapes, the quotes and the final backslash with a
    // backslash before them. The literal doubles each backslash once more for C++.
    EXPECT_NE(j.find("\"anonymous-\\u003cscript\\u003e\\\"x\\\"\\\\\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"store\": {\"sessions\": 0"), std::string::npos);
}

TEST(StatusPage, WaitingJobsWithTheirEstimatedStarts)
{
    StatusFacts f;
    EXPECT_NE(StatusPage::waitingJobs(f).str().find("<i18n>none</i18n>"), std::string::npos);
    // An empty queue is an empty array in the JSON, not null or an absent member.
    EXPECT_NE(statusJson(f).str().find("\"waitingJobs\": []"), std::string::npos);

    WaitingJobFacts next;
    next.number = 201;
    next.rank = 1;
    next.writers = {1, 3};
    next.startsIn = 3725;
    // startsIn stays unset here, which the page must word as not known yet and the JSON must give
    // as null.
    WaitingJobFacts later;
    later.number = 300;
    later.rank = 2;
    later.writers = {3};
    f.waitingJobs = {next, later};
    std::string rows = StatusPage::waitingJobs(f).str();
    EXPECT_NE(rows.find("<tr data-job=\"201\">"), std::string::npos) << rows;
    EXPECT_NE(rows.find(">1, 3</td>"), std::string::npos) << rows;
    EXPECT_NE(rows.find("class=\"start\">01:02:05</td>"), std::string::npos) << rows;
    EXPECT_NE(rows.find("class=\"start\"><i18n>not known yet</i18n></td>"), std::string::npos) << rows;
    EXPECT_EQ(rows.find("<i18n>none</i18n>"), std::string::npos);

    f.writers.push_back(writer(1, 4, 55));
    f.writers[0].timeLeft = 42;
    f.writers.push_back(writer(2, 0, 0));
    std::string j = statusJson(f).str();
    // The closing brace in the pattern pins timeLeft as the last member of a writer's object. The
    // second writer has no timeLeft and must give null.
    EXPECT_NE(j.find("\"timeLeft\": 42}"), std::string::npos) << j;
    EXPECT_NE(j.find("\"timeLeft\": null}"), std::string::npos) << j;
    EXPECT_NE(j.find("\"waitingJobs\": [{\"number\": 201, \"rank\": 1, \"writers\": [1, 3], \"startsIn\": 3725}, "
                     "{\"number\": 300, \"rank\": 2, \"writers\": [3], \"startsIn\": null}]"),
              std::string::npos)
        << j;
}

TEST(Html, EscapesMarkupAndQuotes)
{
    // The ampersand must be replaced before or together with the others; done afterwards, it would
    // turn the entities just written into doubly escaped ones.
    EXPECT_EQ(Html::escape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&#39;");
    EXPECT_EQ(Html::escape("plain"), "plain");
}

}  // namespace
