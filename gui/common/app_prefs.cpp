/*
 * Builds the shared preferences on first use and names the settings store.
 */
#include "gui/common/app_prefs.h"

AppPrefs& appPrefs()
{
    static AppPrefs prefs;
    return prefs;
}

AppSettings::AppSettings()
    : QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Veltrana"),
                QStringLiteral("LOMBRIX"))
{
}
