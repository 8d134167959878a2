#include "base/Thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
void* trampoline(void* arg)
{
    auto* self = static_cast<Thread*>(arg);
    self->run();
    delete self;
    return nullptr;
}
}  // namespace

int Thread::start()
{
    pthread_t tid;
    int rc = pthread_create(&tid, nullptr, trampoline, this);
    if (rc != 0)
        return rc;
    return pthread_detach(tid);
}

int currentThreadId()
{
    static thread_local int id = static_cast<int>(syscall(SYS_gettid));
    return id;
}
