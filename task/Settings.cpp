/*
 * Holds the program's one settings object and restores its defaults field by field, because
 * atomics and mutexes cannot be copied as a whole. A thread reading during a reset can therefore
 * see some fields already reset and others not.
 */
#include "task/Settings.h"

TSettings& Settings()
{
    static TSettings settings;
    return settings;
}

void ResetSettings()
{
    // A fresh object takes its values from the member initializers, so the defaults are written in
    // one place only.
    const TSettings defaults;
    TSettings& s = Settings();
    s.TaskFileExt.Set(defaults.TaskFileExt.Get());
    s.Level = defaults.Level.load();
    s.NumOfThread = defaults.NumOfThread.load();
    s.Filetype = defaults.Filetype.load();
    s.PageLink = defaults.PageLink.load();
    s.PicAnyWhere = defaults.PicAnyWhere.load();
    s.SysCookies = defaults.SysCookies.load();
    s.RefuseCookiesUrl = defaults.RefuseCookiesUrl.load();
    s.CookiesUrl.Set(defaults.CookiesUrl.Get());
    s.NoStatic = defaults.NoStatic.load();
    s.NoError = defaults.NoError.load();
    s.AutoUpdate = defaults.AutoUpdate.load();
    s.HomeUrl.Set(defaults.HomeUrl.Get());
    s.Language.Set(defaults.Language.Get());
    s.LatestVersionMsg.Set(defaults.LatestVersionMsg.Get());
    s.FallbackHomeUrl.Set(defaults.FallbackHomeUrl.Get());
    s.MakerPublicKey.Set(defaults.MakerPublicKey.Get());
}
