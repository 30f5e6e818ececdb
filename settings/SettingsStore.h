#pragma once

#include <QString>

namespace gravlink::settings {

// The per-user settings store shared by gravlink and gravconf: text values
// addressed by application, section and key. Names compare without regard
// to letter case; values are kept exactly as written. The file lives at
// settingsFilePath() (see docs/settings-file.md).

// The stored value, or defaultValue when the key, its section or its
// application holds nothing, or when the file cannot be read or parsed.
QString ReadSetting(const QString &application, const QString &section, const QString &key,
                    const QString &defaultValue);

// Stores the value, creating application, section and key where needed.
// Returns false, with a message naming the file and the reason in *error
// (when given), when the value could not be stored; the file is then left
// as it was.
bool WriteSetting(const QString &application, const QString &section, const QString &key,
                  const QString &value, QString *error = nullptr);

// $XDG_CONFIG_HOME/gravlink/settings.conf, with ~/.config in place of an
// unset or empty XDG_CONFIG_HOME. Looked up anew at every call, so that a
// test can point it at a folder of its own.
QString settingsFilePath();

} // namespace gravlink::settings
