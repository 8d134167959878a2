#pragma once

#include "base/String.h"
#include "web/HTTPRequest.h"
#include "web/Template.h"

// One page on its way from template to response.
struct PageContext {
    HTTPRequest& request;
    String uri;
    String client;
    String host;        // the server's name for links back to it
    int interval = -1;  // refresh interval of the status page; -1: none
    bool formApplied = false;
    bool supportError = false;
    String formError;  // why a posted configuration page was not saved
    Template page;
};

// The fillers of the pages with parts of their own.
namespace Pages {
void about(PageContext& context);
void status(PageContext& context);
void configText(PageContext& context);
void configPage(PageContext& context);
// The shared parts and the markers every page may carry.
void common(PageContext& context);
}  // namespace Pages

// The About page as a whole.
String aboutPage();

// The Web Start arguments of the last ".jnlp?a&b" request, kept for the
// plain request of the same client that follows it.
namespace WebStart {
// Keeps the "&"-separated arguments as this client address's, in place of
// any it handed over before, and returns them as the page's elements. No
// request waits for another's.
String store(const String& client, const String& arguments);
// Inserts argument elements before the first "<argument>": ownArguments
// when the request brought some (store's result), else those this client
// address handed over at most 19 seconds ago.
void insert(const String& client, std::string& page, const String& ownArguments);
// Client addresses whose arguments are kept; the oldest is dropped beyond.
constexpr int keptClients = 256;
// Test hook: the freshness time in seconds.
extern int freshSeconds;  // 19
}  // namespace WebStart
