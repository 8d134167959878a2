#pragma once

// The settings of the item table as typed fields. Each row of the table
// (Config::createItems) binds its key to one of these fields, with the
// field's default and validator; code that uses a setting reads the field:
//
//   config().active().portNo, config().active().spoolDir, ...
//
// The fields hold no defaults of their own: the table gives every field its
// value before anything reads it.

#include <variant>

#include "base/String.h"

struct Settings {
    bool anonymousUse{};
    bool atapiRawDeviceSupport{};  // "ATAPIRawDeviceSupport"
    bool audioCDSupport{};
    String binDir{};
    bool burnProof{};
    bool cdrdao{};
    String cdrdaoArgs{};
    String cdrdaoInternalPath{};
    String cdrdaoPath{};
    String cdrdaoSimulationPath{};
    String cdrecordArgs{};
    String cdrecordInternalPath{};
    String cdrecordPath{};
    String cdrecordSimulationPath{};
    bool copySupport{};
    String cssFile{};  // "CSSFile"
    String debug{};
    String defaultFilesDir{};
    int defaultSpeed{};
    int defaultSpeedAudio{};
    int defaultSpeedCdRw{};                 // "defaultSpeedCD-RW"
    String dvdRwFormatPath{};               // "dvd+rw-formatPath"
    String dvdRwFormatSimulationPath{};     // "dvd+rw-formatSimulationPath"
    String dvdRwMediainfoPath{};            // "dvd+rw-mediainfoPath"
    String dvdRwMediainfoSimulationPath{};  // "dvd+rw-mediainfoSimulationPath"
    bool dvdSupport{};                      // "DVDSupport"
    bool ejectOnDone{};
    bool ejectOnReservation{};
    bool exportArchive{};
    String exportDir{};
    int gracetime{};
    String growisofsPath{};
    String growisofsSimulationPath{};
    int historyLength{};
    String httpDir{};
    String logDir{};
    int logLevel{};
    String logoURL{};
    bool managedAccounts{};
    int maxMBytesInSpoolDir{};
    int maxMBytesPerSession{};
    int maxOpenConnections{};
    int maxOpenSessions{};
    String mkisofsArgs{};
    String mkisofsInternalPath{};
    String mkisofsPath{};
    bool mp3Decoding{};  // "MP3decoding"
    String mpg123Path{};
    String ogg123Path{};
    bool oggDecoding{};
    bool overburnSupport{};
    String overburnSupportArgs{};
    bool pam{};  // "PAM"
    String password{};
    int portNo{};
    String projectsDir{};
    int reservedMBytes{};
    int retrySpoiledCopies{};
    String rootGatePath{};
    bool saveImageAs{};
    String setSchedulerPath{};
    bool showUsers{};
    bool simulation{};
    String soxPath{};
    String spoolDir{};
    bool supportForm{};
    int transferLimitMB{};
    String tlsCertificate{};
    String tlsKey{};
    int tlsPortNo{};
    bool tryPatchedCdrecord{};
    bool useBurnFree{};
    bool useUTF8{};
    bool verify{};
    String verifyPath{};
    String verifySimulationPath{};
    String quilletDir{};  // "QuilletDir"
    bool writeProtection{};

    bool operator==(const Settings&) const = default;
};

// The value of one setting, of its row's type.
using SettingValue = std::variant<bool, int, String>;

// "on"/"off" for a boolean, the decimal number for an integer, the text.
String settingText(const SettingValue& value);
