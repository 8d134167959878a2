#include <ctime>
#include <deque>
#include <mutex>

#include "base/Log.h"
#include "web/Html.h"
#include "web/PageContext.h"

namespace WebStart {
int freshSeconds = 19;

namespace {
// The arguments each client address handed over last, oldest first. A start
// never waits for another's: each address has its own, and the oldest
// address is forgotten when too many started within the freshness time.
struct Handed {
    String client;
    String arguments;
    time_t at;
};
std::mutex argumentsLock;
std::deque<Handed> handed;

String argumentElements(const String& arguments)
{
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
    return text;
}

void insertBeforeArguments(std::string& page, const String& elements)
{
    size_t at = page.find("<argument>");
    if (at == std::string::npos)
        return;
    page.insert(at, elements.view());
    logWrite(logErrors, String("Insert args: ").append(elements));
}
}  // namespace

String store(const String& client, const String& arguments)
{
    String elements = argumentElements(arguments);
    std::lock_guard<std::mutex> guard(argumentsLock);
    for (auto it = handed.begin(); it != handed.end(); ++it) {
        if (it->client.equals(client)) {
            handed.erase(it);
            break;
        }
    }
    if (handed.size() >= static_cast<size_t>(keptClients))
        handed.pop_front();
    handed.push_back({client, elements, ::time(nullptr)});
    return elements;
}

void insert(const String& client, std::string& page, const String& ownArguments)
{
    if (!ownArguments.isEmpty()) {
        // A request that brought arguments gets those, whatever a request
        // of the same address stored meanwhile.
        insertBeforeArguments(page, ownArguments);
        return;
    }
    String elements;
    {
        std::lock_guard<std::mutex> guard(argumentsLock);
        for (const Handed& h : handed)
            if (h.client.equals(client) && ::time(nullptr) - h.at <= freshSeconds)
                elements = h.arguments;
    }
    if (!elements.isEmpty())
        insertBeforeArguments(page, elements);
}
}  // namespace WebStart
