#pragma once

// What mkisofs (genisoimage) says about the image it builds, one message
// line at a time: the size it schedules, its percentages and the extents
// written at the end. growisofs passes these lines on from the mkisofs it
// runs, so its parser reads them through this one as well.
class MkisofsLines {
public:
    // Applies the first rule that fits the line.
    void parseLine(const char* line);

    enum LineKind {
        otherLine = 0,
        extentsWritten = 1,  // "N extents written (M MB)": `number` is N
        sizeLine = 2,        // any other line of a number and a blank: `number`
        percentLine = 3,     // " 12.34% done, estimate finish ...": `percent`
    };
    int lineKind = otherLine;  // what the last line was
    long number = 0;
    double percent = 0;

    long imageSectors = -1;  // "Total extents scheduled to be written = N"
    long extentsDone = -1;   // N of the last "N extents written"
};
