#pragma once

#include "base/String.h"
#include "web/HTTPRequest.h"
#include "web/Template.h"

// One page on its way from template to response.
struct PageContext {
    HTTPRequest& request;
    String uri;
    String client;
    String host;  // the server's name for links back to it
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
// Stores the "&"-separated arguments (waiting while another client's are
// still fresh).
void store(const String& client, const String& arguments);
// Inserts the kept arguments before the first "<argument>" when they came
// from this client at most 19 seconds ago.
void insert(const String& client, std::string& page);
// Test hooks: the waiting and freshness times in seconds.
extern int holdSeconds;   // 10
extern int freshSeconds;  // 19
}  // namespace WebStart
