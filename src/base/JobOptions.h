#pragma once

#include "base/String.h"

// The set... options of a connection, read by the burning code. Everything
// but the protocol version is reset by newSession, openSession and
// resetOptions; three defaults depend on the protocol version.
struct JobOptions {
    int protocolVersion = 1;
    String acceptKey;
    int blankTOC = 0;
    String bootImage;
    int burnOffline = 0;
    int closeCD = 1;
    int copies = 1;
    int DAO = 0;
    int DVDVideo = 0;
    int format = 0;
    int HFS = 0;
    int hideContents = 0;
    int joliet = 1;
    int laserOff = 0;
    String medium;
    int overburn = 0;
    int rejectEmptyCD = 0;
    int rejectWithoutUserID = 0;
    int rockRidge = 1;
    int speed = 0;
    int verify = 0;
    String volumeID;
    String writeProtectionKey;
    String writer;

    void reset()
    {
        int version = protocolVersion;
        *this = JobOptions();
        protocolVersion = version;
        int old = version == 1 ? 1 : 0;
        closeCD = joliet = rockRidge = old;
    }
};
