#include "base/Thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
void* trampoline(void* arg)
{
    std::unique_ptr<Thread> self(static_cast<Thread*>(arg));
    self->run();
    return nullptr;
}
}  // namespace

int Thread::start(std::unique_ptr<Thread> thread)
{
    pthread_t tid;
    int rc = pthread_create(&tid, nullptr, trampoline, thread.get());
    if (rc != 0)
        return rc;
    thread.release();  // the new thread owns it now
    return pthread_detach(tid);
}

int currentThreadId()
{
    static thread_local int id = static_cast<int>(syscall(SYS_gettid));
    return id;
}
