#pragma once

#include "ScaleSetupWrite.h"

#include <QHash>
#include <QWidget>

class QLabel;
class QLineEdit;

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
    // writer stores one setting; the program uses the settings store's
    // WriteSetting, tests put their own in its place.
    explicit Form1(SettingWriter writer = defaultWriter(), QWidget *parent = nullptr);

    static SettingWriter defaultWriter();

private:
    void applyPreset(const Preset &preset);
    void writeToStore();
    settings::ScaleSettings fieldTexts() const;

    SettingWriter m_writer;
    QLineEdit *m_scaleName = nullptr;
    QHash<QString, QLineEdit *> m_settingFields; // by object name
    QLabel *m_info = nullptr;
};

} // namespace gravlink::setup
