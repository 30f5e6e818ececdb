#pragma once

#include "ScaleSettings.h"

#include <QHash>
#include <QWidget>

class QLabel;
class QLineEdit;

namespace gravlink::settings {
class SettingsFile;
}

namespace gravlink::setup {

struct Preset;

// The setup window: the scale's name, its ten link settings, three presets,
// a clear button and the write button. Controls stand at fixed places and
// keep them when the window is resized. The fields start empty; the window
// reads nothing from the store. GUI thread only.
class Form1 : public QWidget
{
    Q_OBJECT

public:
    // The write button stores into `settings`, which must outlive the
    // window.
    explicit Form1(settings::SettingsFile &settings, QWidget *parent = nullptr);

private:
    void applyPreset(const Preset &preset);
    void writeToStore();
    settings::ScaleSettings fieldTexts() const;

    settings::SettingsFile &m_settings;
    QLineEdit *m_scaleName = nullptr;
    QHash<QString, QLineEdit *> m_settingFields; // by object name
    QLabel *m_info = nullptr;
};

} // namespace gravlink::setup
