// The window program's preferences: one process-wide record, read from the
// settings store at start and written back when the main window closes.
#pragma once
#include <cstdint>

#include <QSettings>
#include <QString>

struct AppPrefs {
    bool showTips = true;
    bool showHex = true;
    int defaultSpec = 0;  // 0 ask the user, 1 Standard, 2 CableLabs
    QString inputDirectory;
    QString outputDirectory;
    std::int16_t videoWidth = 430;
    std::int16_t videoHeight = 600;
    std::int16_t audioWidth = 430;
    std::int16_t audioHeight = 600;
    std::int16_t programWidth = 416;
    std::int16_t programHeight = 500;
    std::int16_t transportWidth = 430;
    std::int16_t transportHeight = 500;
    // Which groups of each form start expanded, bit n for group n; kept with
    // the settings like the sizes.
    std::uint32_t videoGroups = 13;
    std::uint32_t audioGroups = 13;
    std::uint32_t programGroups = 1;
    std::uint32_t transportGroups = 1;
};

AppPrefs& appPrefs();

// The program's settings store in the platform's native format, under the
// one organisation and application name the program has.
class AppSettings : public QSettings {
public:
    AppSettings();
};
