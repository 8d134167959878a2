#pragma once

#include "base/String.h"

// What the verifier's (DEZovivuv's) lines say, one line at a time: the
// megabytes compared so far, the differences it found, its last word, and
// with -readISOHeader the preparer text of the ISO header. A plain object:
// whoever reads the verifier feeds it.
class VerifierLines {
public:
    // Applies the first rule that fits the line.
    void parseLine(const char* line);

    enum LineKind {
        otherLine = 0,
        progress = 1,   // "N MB, ...": `mbVerified` is N
        errorLine = 2,  // "error: ...": one difference more
        preparerLine = 3,
    };
    int lineKind = otherLine;  // what the last line was
    int mbVerified = 0;
    int errors = 0;
    String lastLine;  // the last line that is no progress
    String preparer;  // "preparer ID = <text>"
};
