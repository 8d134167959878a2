#include "protocol/VAR4UZIradeva.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <security/pam_appl.h>
#include <string.h>

#include "base/Exception.h"
#include "base/Log.h"

namespace {

std::mutex pamLock;

struct Credentials {
    const char* user;
    const char* password;
};

void freeResponses(struct pam_response* replies, int count)
{
    for (int i = 0; i < count; ++i) {
        if (replies[i].resp) {
            // Replies can hold the password, so the bytes are wiped before free; explicit_bzero is
            // not optimised away as a plain memset could be.
            explicit_bzero(replies[i].resp, std::strlen(replies[i].resp));
            std::free(replies[i].resp);
        }
    }
    std::free(replies);
}

// Answers the password prompt with the password and the user-name prompt
// with the user name; any other kind of message is a conversation error.
// PAM frees the answers, so each is a fresh copy.
int conversation(int count, const struct pam_message** messages, struct pam_response** out, void* data)
{
    if (count <= 0 || messages == nullptr || out == nullptr || data == nullptr)
        return PAM_CONV_ERR;
    const auto* credentials = static_cast<const Credentials*>(data);
    auto* replies =
        static_cast<struct pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(struct pam_response)));
    if (replies == nullptr)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const char* answer = nullptr;
        switch (messages[i]->msg_style) {
            case PAM_PROMPT_ECHO_OFF:
                answer = credentials->password;
                break;
            case PAM_PROMPT_ECHO_ON:
                answer = credentials->user;
                break;
            default:
                freeResponses(replies, count);
                return PAM_CONV_ERR;
        }
        replies[i].resp = ::strdup(answer);
        replies[i].resp_retcode = 0;
        if (replies[i].resp == nullptr) {
            freeResponses(replies, count);
            return PAM_BUF_ERR;
        }
    }
    *out = replies;
    return PAM_SUCCESS;
}

#ifdef PAM_FAIL_DELAY
// The modules' own delay after a failure would be slept with the PAM lock
// held, making every other login wait; failures are slowed down by the
// address they come from instead (PasswordThrottle), without a lock.
void noFailDelay(int, unsigned, void*) {}
#endif

}  // namespace

void VAR4UZIradeva::check(const char* user, const char* password)
{
    std::lock_guard<std::mutex> guard(pamLock);
    Credentials credentials{user, password};
    struct pam_conv conv = {conversation, &credentials};
    pam_handle_t* handle = nullptr;
    int status = pam_start("dorizuver", user, &conv, &handle);
    if (status != PAM_SUCCESS) {
        logWrite(logCommands, "VAR4UZIradeva::check() Error initializing the PAM subsysten !");
        if (handle)
            pam_end(handle, status);
        throw Exception("Cannot initialize PAM subsystem !");
    }
#ifdef PAM_FAIL_DELAY
    pam_set_item(handle, PAM_FAIL_DELAY, reinterpret_cast<const void*>(&noFailDelay));
#endif
    status = pam_authenticate(handle, 0);
    // A correct password alone is not enough: the account itself must be
    // valid (not expired, not locked).
    if (status == PAM_SUCCESS)
        status = pam_acct_mgmt(handle, 0);
    if (status == PAM_SUCCESS) {
        pam_end(handle, 0);
        return;
    }
    String text(pam_strerror(handle, status));
    pam_end(handle, status);
    logWrite(logEvents, String("VAR4UZIradeva::check() PAM Error: ").append(text));
    throw Exception(refused);
}
