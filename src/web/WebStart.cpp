#include <ctime>
#include <mutex>
#include <unistd.h>

#include "base/Log.h"
#include "web/Html.h"
#include "web/PageContext.h"

namespace WebStart {
int holdSeconds = 10;
int freshSeconds = 19;

namespace {
std::mutex argumentsLock;
String pendingArguments;
String storedBy;
time_t storedAt = 0;
}  // namespace

void store(const String& client, const String& arguments)
{
    std::unique_lock<std::mutex> guard(argumentsLock);
    // One set of arguments at a time: a second start waits until the first
    // one's arguments are old enough that their owner no longer needs them.
    while (!pendingArguments.isEmpty() && ::time(nullptr) - storedAt <= holdSeconds) {
        guard.unlock();
        ::sleep(1);
        guard.lock();
    }
    String text;
    String parts(arguments);
    parts.append("&");
    int from = 0;
    for (int amp = parts.indexOf("&"); amp >= 0; amp = parts.indexOf("&", from)) {
        // The arguments end up inside an XML file the client program trusts;
        // they are escaped so that they stay arguments.
        text.append("<argument>").append(Html::xmlEscape(parts.substring(from, amp))).append("</argument>\n\t\t");
        from = amp + 1;
    }
    pendingArguments = text;
    storedBy = client;
    storedAt = ::time(nullptr);
}

void insert(const String& client, std::string& page)
{
    std::lock_guard<std::mutex> guard(argumentsLock);
    if (pendingArguments.isEmpty() || !storedBy.equals(client) || ::time(nullptr) - storedAt > freshSeconds)
        return;
    size_t at = page.find("<argument>");
    if (at == std::string::npos)
        return;
    page.insert(at, pendingArguments.view());
    logWrite(1, String("Insert args: ").append(pendingArguments));
}
}  // namespace WebStart
