/*
 * Builds the setup window from the layout tables and carries its texts into the settings store.
 * The constructor creates the controls, files them by object name and connects the buttons; after
 * that, clicks drive the work. A preset click overwrites the setting fields and the info text; the
 * write click gathers the field texts and hands them, with the scale's name, to writeScaleSetup.
 * Both paths walk scaleSettingKeys(), which ties a field's object name to a member of
 * ScaleSettings, so a field and its value cannot drift apart.
 */
#include "Form1.h"

#include "FocusedKeyButton.h"
#include "FormControl.h"
#include "FormFonts.h"
#include "FormLayout.h"
#include "Presets.h"
#include "ScaleSetupWrite.h"
#include "SettingsFile.h"
#include "SetupMessage.h"
#include "Twips.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <limits>

namespace gravlink::setup {

namespace {

QLineEdit *makeField(QWidget *parent, const TextFieldEntry &entry, qreal dpiX, qreal dpiY)
{
    // The parent owns the field and deletes it along with itself; callers keep plain pointers.
    auto *field = new QLineEdit(parent);
    // Values of any length go into the store; the line edit's own default
    // limit would cut them silently.
    field->setMaxLength(std::numeric_limits<int>::max());
    forms::placeControl(field, entry, dpiX, dpiY);
    return field;
}

QLabel *makeLabel(QWidget *parent, const LabelEntry &entry, qreal dpiX, qreal dpiY)
{
    auto *label = new QLabel(parent);
    switch (entry.look) {
    case LabelLook::Plain:
        break;
    case LabelLook::DarkRed: {
        // A copy of the palette is changed in one role and set again, so the label's other colours
        // stay as they were.
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, kDarkRed);
        label->setPalette(palette);
        break;
    }
    case LabelLook::Heading:
        label->setFont(forms::sansFont(kHeadingPointSize));
        break;
    }
    // Plain text keeps the runs of blanks the captions line their words up
    // with; rich text would fold them into one.
    forms::placeControl(label, entry.control, dpiX, dpiY);
    return label;
}

QString writeFailedMessage(const QString &error)
{
    // The store's error text names the file and the reason.
    return QStringLiteral("Die Einstellungen konnten nicht gespeichert werden: ") + error;
}

} // namespace

// Qt::Window keeps this a window of its own even when a parent is given; the parent then just owns
// it.
Form1::Form1(settings::SettingsFile &settings, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      m_settings(settings)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Setup: Ostrel-Waage"));
    setFont(forms::dialogFont());

    // A twip is 1/1440 inch, so at 96 dpi the client area of 9600 by 7170 twips comes to 640 by
    // 478 pixels.
    const qreal dpiX = logicalDpiX();
    const qreal dpiY = logicalDpiY();
    // Only the size is set: the window system chooses where a new window
    // goes.
    resize(forms::twipsToPixels(kClientAreaTwips, dpiX, dpiY));

    QHash<QString, QWidget *> byName;
    for (const LabelEntry &entry : labels()) {
        QLabel *label = makeLabel(this, entry, dpiX, dpiY);
        // Works because makeLabel has already run placeControl, which has to set the object name.
        // Without a match m_info would stay null, and applyPreset uses it unchecked.
        if (label->objectName() == QLatin1String(kInfoTextName)) {
            m_info = label;
        }
    }
    // Kept out of m_settingFields, so presets leave the scale's name alone; byName holds it for
    // the tab order.
    m_scaleName = makeField(this, scaleNameField(), dpiX, dpiY);
    byName.insert(m_scaleName->objectName(), m_scaleName);
    for (const settings::ScaleSettingKey &setting : settings::scaleSettingKeys()) {
        const TextFieldEntry entry{setting.setupField, settingFieldPlace(setting.setupField), ""};
        QLineEdit *field = makeField(this, entry, dpiX, dpiY);
        m_settingFields.insert(field->objectName(), field);
        byName.insert(field->objectName(), field);
    }

    for (const ButtonEntry &entry : buttons()) {
        // Return on a focused button presses it, as Space does.
        auto *button = new forms::FocusedKeyButton(this);
        forms::placeControl(button, entry, dpiX, dpiY);
        byName.insert(button->objectName(), button);
        if (button->objectName() == QLatin1String(kWriteButtonName)) {
            QPalette palette = button->palette();
            palette.setColor(QPalette::Button, kWriteFace);
            button->setPalette(palette);
            connect(button, &QPushButton::clicked, this, &Form1::writeToStore);
            continue;
        }
        // The lambda keeps the pointer, not a copy, so the preset must outlive the button. A name
        // without a preset leaves its button with no action.
        if (const Preset *preset = findPreset(entry.name)) {
            connect(button, &QPushButton::clicked, this, [this, preset] { applyPreset(*preset); });
        }
    }

    const auto order = focusOrder();
    // Links neighbours pairwise, hence the start at 1: sixteen names make fifteen calls, from
    // LinkTopic1 to LinkMode1 up to WriteReg to NameOstrel.
    for (std::size_t i = 1; i < order.size(); ++i) {
        setTabOrder(byName.value(QString::fromLatin1(order[i - 1])),
                    byName.value(QString::fromLatin1(order[i])));
    }
    // The name must be one filed in byName, since a missing one would yield a null pointer here.
    byName.value(QString::fromLatin1(kFirstFocusName))->setFocus();
}

void Form1::applyPreset(const Preset &preset)
{
    for (const settings::ScaleSettingKey &setting : settings::scaleSettingKeys()) {
        // The member pointer is applied to preset.fields, as "setting.member" binds before ".*".
        // The lookup finds a field for each key because the constructor built them from the same
        // list.
        m_settingFields.value(QString::fromLatin1(setting.setupField))
            ->setText(preset.fields.*setting.member);
    }
    m_info->setText(preset.info);
    forms::fitCaption(m_info);
}

// The reverse of applyPreset: each field's text goes unchanged into the member its key names,
// empty texts included.
settings::ScaleSettings Form1::fieldTexts() const
{
    settings::ScaleSettings texts;
    for (const settings::ScaleSettingKey &setting : settings::scaleSettingKeys()) {
        texts.*setting.member =
            m_settingFields.value(QString::fromLatin1(setting.setupField))->text();
    }
    return texts;
}

void Form1::writeToStore()
{
    // Taken exactly as typed: a name of blanks is a name, and the store
    // keeps it as it stands.
    const QString scaleName = m_scaleName->text();
    // Stops only a name of no characters: "" ends here with nothing written, while " " goes on to
    // the store. The setting fields are not checked.
    if (scaleName.isEmpty()) {
        showSetupMessage(this,
                         QStringLiteral("Bitte geben Sie den Namen der Waage im Ostrel ein!"));
        return;
    }
    QString error;
    if (!writeScaleSetup(m_settings, scaleName, fieldTexts(), &error)) {
        showSetupMessage(this, writeFailedMessage(error));
        return;
    }
    showSetupMessage(this, QStringLiteral("Registry-Eintrag erfolgreich angelegt!"));
}

} // namespace gravlink::setup
