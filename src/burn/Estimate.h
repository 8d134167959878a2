#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

struct WriterStatus;

// How long the work on the writers will still take: one guess, made here
// and shown by the status page, /status.json and the writer reports (199).
//
// The thread that holds a writer tells its StepClock what its tool reports
// (so much of so much done); the clock keeps the first and the latest report
// of the step, and the pace between them is the speed so far. The time left
// of a step is what remains of it at that pace; a CD write adds the lead-out
// that cdrecord writes when it fixates the disc, at the same pace. Nothing
// is guessed before a step has reported twice: the tools' own first figures
// (and, in the simulator, the nominal speeds) say nothing about the pace.

// Milliseconds of the steady clock.
long long clockMs();

// What one step of a writer reported, published as a whole.
struct StepSample {
    int state = 0;          // the writer state the step runs in
    long long firstMs = 0;  // the step's first report
    double firstDone = 0;
    long long lastMs = 0;  // its latest report
    double lastDone = 0;
    double total = 0;          // the step's whole amount, in the units of done
    double following = 0;      // work after this step, in the same units at the same pace
    long long expectedMs = 0;  // a step of known length (fixation): its length from firstMs
};

// The progress of the step a writer is in. Written by the writer's holder,
// read by any thread: each report replaces the published sample as a whole.
class StepClock {
public:
    StepClock() = default;
    StepClock(const StepClock&) = delete;
    StepClock& operator=(const StepClock&) = delete;

    // `done` of `total` in writer state `state`, and `following` still to
    // come after this step at its pace. A report that does not continue the
    // step before (another state, another total, less done) begins a new one;
    // one that completes the step leaves its pace as it was.
    void progress(int state, double done, double total, double following = 0);
    // The step before handed over to one of known length that lasts its
    // `following` at the step's pace: the fixation after the write.
    void follow(int state);
    // Forget the step (a new write begins, the writer is free).
    void clear();
    std::shared_ptr<const StepSample> sample() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return value;
    }

private:
    void publish(std::shared_ptr<const StepSample> next)
    {
        std::lock_guard<std::mutex> guard(lock);
        value = std::move(next);
    }

    // Held only to copy or replace the pointer, never while a sample is
    // built. (A lock rather than std::atomic<std::shared_ptr>, whose
    // lock bit the thread checker cannot see.)
    mutable std::mutex lock;
    std::shared_ptr<const StepSample> value;
};

// Milliseconds left of the step in `sample` when the writer is in `state`
// at `nowMs`; -1 when that cannot be told (no sample of that state, no pace
// yet).
long long stepMillisecondsLeft(const StepSample* sample, int state, long long nowMs);

// The estimate of one writer now.
struct WriterEstimate {
    long secondsLeft = -1;  // of the running job; -1 unknown or not running
    long jobSeconds = -1;   // the running job from its start to its estimated end
};
WriterEstimate estimateWriter(const WriterStatus& slot);

// The writers as the start estimate sees them.
struct WriterTimes {
    bool busy = false;       // a job holds the writer: the head of its queue
    long secondsLeft = -1;   // of that job; -1 unknown
    long jobSeconds = -1;    // what each job after it is taken to last; -1 unknown
    std::vector<int> queue;  // the ids in the writer's queue, head first
};

// A job that waits for a writer.
struct WaitingJob {
    int id = 0;
    int rank = 0;              // its smallest place in the queues (1: next)
    std::vector<int> writers;  // the indexes of the writers it waits for
    long startsIn = -1;        // seconds until it is expected to start; -1 unknown
};

// The waiting jobs, by rank and then in the order of the queues, each with
// its estimated start: the writers are free when their running jobs end,
// each job in line goes to the first of its writers that is free when it is
// at the head there, and takes as long as that writer's running job (the
// only measure there is of a job before it runs).
std::vector<WaitingJob> estimateStarts(const std::vector<WriterTimes>& writers);
