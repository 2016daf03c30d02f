#include "gui/common/app_prefs.h"

AppPrefs& appPrefs()
{
    static AppPrefs prefs;
    return prefs;
}
