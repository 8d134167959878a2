#pragma once

#include "base/String.h"

// The system's mail program, for the account mails and the error mails.

// False for an address that must not reach the mail program: an empty one,
// or one with a control character (a decoded line end would become more
// header lines).
bool isMailableAddress(const String& address);

// Runs "mail" (found on PATH) directly, without a shell: the subject and the
// recipient are separate arguments, the recipient after "--" so that an
// address starting with "-" stays an address, and the body goes to its
// standard input. Waits for it; true when it exits with status 0.
bool sendMail(const String& recipient, const String& subject, const String& body);
