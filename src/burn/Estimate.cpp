#include "burn/Estimate.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>

#include "burn/WriterStatus.h"

long long clockMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void StepClock::progress(int state, double done, double total, double following)
{
    long long now = clockMs();
    std::shared_ptr<const StepSample> before = sample();
    auto next = std::make_shared<StepSample>();
    bool continues = before && before->state == state && before->expectedMs == 0 && before->total == total &&
                     done >= before->lastDone;
    if (continues && done >= total) {
        // The report that the step is complete tells nothing of its pace:
        // a tool's progress line is only read once the next one begins, and
        // the last is followed at once by the lines after the step.
        return;
    }
    if (continues) {
        *next = *before;
    } else {
        next->state = state;
        next->firstMs = now;
        next->firstDone = done;
        next->total = total;
    }
    next->lastMs = now;
    next->lastDone = done;
    next->following = following;
    publish(std::move(next));
}

namespace {

// Units per millisecond between the step's first and latest report; 0 when
// there is no pace yet.
double paceOf(const StepSample& s)
{
    if (s.expectedMs != 0 || s.lastMs <= s.firstMs || s.lastDone <= s.firstDone)
        return 0;
    return (s.lastDone - s.firstDone) / static_cast<double>(s.lastMs - s.firstMs);
}

}  // namespace

void StepClock::follow(int state)
{
    std::shared_ptr<const StepSample> before = sample();
    double pace = before ? paceOf(*before) : 0;
    if (pace <= 0 || before->following <= 0) {
        clear();
        return;
    }
    auto next = std::make_shared<StepSample>();
    next->state = state;
    next->firstMs = next->lastMs = clockMs();
    next->expectedMs = std::max(1LL, static_cast<long long>(before->following / pace));
    publish(std::move(next));
}

void StepClock::clear() { publish(nullptr); }

long long stepMillisecondsLeft(const StepSample* s, int state, long long nowMs)
{
    if (s == nullptr || s->state != state)
        return -1;
    if (s->expectedMs > 0)
        return std::max(0LL, s->firstMs + s->expectedMs - nowMs);
    double pace = paceOf(*s);
    if (pace <= 0)
        return -1;
    // A tool that has been silent since its last report is that much nearer
    // the end of its step, but no nearer what follows it.
    double step = (s->total - s->lastDone) / pace - static_cast<double>(nowMs - s->lastMs);
    return static_cast<long long>(std::max(0.0, step) + s->following / pace);
}

WriterEstimate estimateWriter(const WriterStatus& slot)
{
    WriterEstimate e;
    int state = slot.state.load();
    if (state == writerFree || state == writerReserved)
        return e;
    std::shared_ptr<const StepSample> sample = slot.clock.sample();
    long long left = stepMillisecondsLeft(sample.get(), state, clockMs());
    time_t now = ::time(nullptr);
    time_t started = slot.startTime.load();
    if (left >= 0) {
        e.secondsLeft = static_cast<long>((left + 500) / 1000);
    } else {
        // A step that tells its clock nothing (blanking, reading a copy's
        // source): the pace of its percentage since the operation began.
        int percent = slot.percentDone.load();
        long elapsed = started > 0 ? static_cast<long>(now - started) : 0;
        if (percent > 0 && percent < 100 && elapsed > 0)
            e.secondsLeft = elapsed * (100 - percent) / percent;
    }
    if (e.secondsLeft >= 0 && started > 0)
        e.jobSeconds = static_cast<long>(now - started) + e.secondsLeft;
    return e;
}

std::vector<WaitingJob> estimateStarts(const std::vector<WriterTimes>& writers)
{
    size_t n = writers.size();
    std::vector<long> freeAt(n);
    std::vector<size_t> next(n);
    std::vector<WaitingJob> jobs;
    std::map<int, size_t> index;  // id -> place in jobs
    for (size_t w = 0; w < n; ++w) {
        const WriterTimes& t = writers[w];
        freeAt[w] = t.busy ? t.secondsLeft : 0;
        next[w] = t.busy ? 1 : 0;
        for (size_t at = next[w]; at < t.queue.size(); ++at) {
            int id = t.queue[at];
            auto found = index.find(id);
            if (found == index.end()) {
                found = index.emplace(id, jobs.size()).first;
                WaitingJob j;
                j.id = id;
                j.rank = static_cast<int>(at);
                jobs.push_back(j);
            }
            WaitingJob& j = jobs[found->second];
            j.rank = std::min(j.rank, static_cast<int>(at));
            j.writers.push_back(static_cast<int>(w));
        }
    }
    // The writers in the order they become free: each takes the first job in
    // its line that has not started elsewhere.
    for (;;) {
        long best = -1;
        size_t chosen = n;
        for (size_t w = 0; w < n; ++w) {
            const std::vector<int>& q = writers[w].queue;
            while (next[w] < q.size() && jobs[index[q[next[w]]]].startsIn >= 0)
                ++next[w];
            if (next[w] < q.size() && freeAt[w] >= 0 && (best < 0 || freeAt[w] < best)) {
                best = freeAt[w];
                chosen = w;
            }
        }
        if (chosen == n)
            break;
        jobs[index[writers[chosen].queue[next[chosen]]]].startsIn = best;
        ++next[chosen];
        long each = writers[chosen].jobSeconds;
        freeAt[chosen] = each >= 0 ? best + each : -1;
    }
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const WaitingJob& a, const WaitingJob& b) { return a.rank < b.rank; });
    return jobs;
}
