/*
 * Holds the fixed tables the setup window is built from: places, captions and focus order. Each
 * table is a static local, so the spans and references handed out stay valid after the call.
 * Object names tie the tables together: focusOrder() repeats the names of the fields and buttons,
 * and settingFieldPlace() finds a field's place by its name, so a renamed control must be changed
 * in each place that spells it.
 */
#include "FormLayout.h"

#include <array>
#include <cstring>

namespace gravlink::setup {

namespace {

// The places of the ten setting fields.
std::span<const TextFieldEntry> settingFields()
{
    // Rows stand 480 twips apart, except around LinkUnit1: the step from 2880 to 3720 leaves room
    // for the "optional:" label at 3240. The array size must match the rows, as a missing row
    // would leave an empty entry that settingFieldPlace() passes to strcmp.
    static const std::array<TextFieldEntry, 10> fields{{
        {"LinkTopic1", QRect(1800, 1320, 1815, 375), ""},
        {"LinkMode1", QRect(1800, 1800, 1815, 375), ""},
        {"LinkVal1", QRect(1800, 2280, 1815, 375), ""},
        {"LinkUnit1", QRect(1800, 2880, 1815, 375), ""},
        {"LinkScaleId1", QRect(1800, 3720, 1815, 375), ""},
        {"LinkPostCounter1", QRect(1800, 4200, 1815, 375), ""},
        {"LinkExecuteObject1", QRect(1800, 4680, 1815, 375), ""},
        {"LinkExecuteArg1", QRect(1800, 5160, 1815, 375), ""},
        {"ErrorNumber1", QRect(1800, 5640, 1815, 375), ""},
        {"LinkErrorText", QRect(1800, 6120, 1815, 375), ""},
    }};
    return fields;
}

} // namespace

const TextFieldEntry &scaleNameField()
{
    static const TextFieldEntry field{"NameOstrel", QRect(4800, 840, 1575, 375), ""};
    return field;
}

// Compares whole names, letter case included: "LinkVal1" gives (1800, 2280, 1815, 375), "linkval1"
// a null rectangle. The constructor of Form1 does not check for that, and such a field would be
// placed without a size.
QRect settingFieldPlace(const char *name)
{
    for (const TextFieldEntry &field : settingFields()) {
        if (std::strcmp(field.name, name) == 0)
            return field.twips;
    }
    return QRect();
}

// Captions of the left column end at 1575 twips, short of the fields at 1800. From Label3 down,
// the 495-twip captions begin 120 twips above their field, as Label4 at 3600 does for LinkScaleId1
// at 3720.
std::span<const LabelEntry> labels()
{
    // The blanks inside the captions are part of them: the forms used them
    // to line the words up.
    static const std::array<LabelEntry, 15> all{{
        {{"Label1", QRect(240, 0, 9255, 735),
          "Dieses Programm, schreibt den Registry-Eintrag, um ein waagenspez. Programm über DDE "
          "mit dem Ostrel-Packtisch-Programm zu verbinden:"},
         LabelLook::Heading},
        {{"Label11", QRect(2280, 840, 2295, 255), "Name der Waage im Ostrel"}, LabelLook::DarkRed},
        {{"LinkTopic", QRect(240, 1320, 1335, 255), "LinkTopic"}, LabelLook::DarkRed},
        {{"LinkMode", QRect(240, 1800, 1335, 255), "LinkMode"}, LabelLook::DarkRed},
        {{"Label2", QRect(240, 2280, 1335, 495), "Bruttogewicht (LinkVal)"}, LabelLook::DarkRed},
        {{"Label3", QRect(240, 2760, 1335, 495), "Einheit      (LinkUnit )"}, LabelLook::DarkRed},
        {{"Label5", QRect(240, 3240, 1335, 255), "optional:"}, LabelLook::Plain},
        {{"Label4", QRect(240, 3600, 1335, 495), "Waagenidentifik. (LinkScaleId)"},
         LabelLook::Plain},
        {{"Label6", QRect(240, 4080, 1335, 495), "Postenzähler (LinkPostCounter)"},
         LabelLook::Plain},
        {{"Label8", QRect(120, 4560, 1455, 495), "   Objekt für Befehle (LinkExecuteObject)"},
         LabelLook::Plain},
        {{"Label7", QRect(240, 5040, 1335, 495), "Befehl 1 (LinkExecuteArg1)"}, LabelLook::Plain},
        {{"Label9", QRect(240, 5520, 1335, 495), "Fehlernummer (LinkErrorNumber)"},
         LabelLook::Plain},
        {{"Label10", QRect(240, 6000, 1335, 495), "Fehlertext (LinkErrorText)"}, LabelLook::Plain},
        {{"Info", QRect(4440, 4440, 4575, 255), "Info:"}, LabelLook::Plain},
        {{kInfoTextName, QRect(4440, 4800, 4575, 735), ""}, LabelLook::Plain},
    }};
    return all;
}

// The name decides what a button does: Form1 connects kWriteButtonName to writing and looks the
// others up with findPreset, so a new name here needs a preset of the same name to have an effect.
std::span<const ButtonEntry> buttons()
{
    static const std::array<ButtonEntry, 5> all{{
        {"Winwedge", QRect(4440, 1320, 4575, 495), "Vorschlag: Winwedge (z.B für Sartoriuswaagen)"},
        {"Bizerba1", QRect(4440, 2160, 4575, 495), "Vorschlag: Bizerba (einfach)"},
        {"Command1", QRect(4440, 2880, 4575, 615), "Vorschlag: Bizerba mit Postenregistrierung"},
        {"Clear", QRect(4440, 3720, 4575, 615), "Vorschlag löschen"},
        {kWriteButtonName, QRect(4440, 5760, 4575, 615), "In Registry übernehmen"},
    }};
    return all;
}

// Each name must belong to a field or button that Form1 builds, since labels are not filed for the
// lookup.
std::span<const char *const> focusOrder()
{
    // The window opens on the first setting; the scale's name is reached
    // last, after the write button.
    static constexpr std::array<const char *, 16> order{
        "LinkTopic1",         "LinkMode1",       "LinkVal1",
        "LinkUnit1",          "LinkScaleId1",    "LinkPostCounter1",
        "LinkExecuteObject1", "LinkExecuteArg1", "ErrorNumber1",
        "LinkErrorText",      "Winwedge",        "Bizerba1",
        "Command1",           "Clear",           kWriteButtonName,
        "NameOstrel"};
    return order;
}

} // namespace gravlink::setup
