#pragma once

#include "FormControl.h"

#include <QColor>
#include <QRect>
#include <QSize>

#include <span>

namespace gravlink::setup {

// What the setup window shows and where: every control with its object
// name, its place in twips (left, top, width, height) and its caption. The
// window builds itself from these tables; nothing here moves at run time.

inline constexpr QSize kClientAreaTwips{9600, 7170};

// Text colour of the labels at the settings that every scale needs.
inline constexpr QColor kDarkRed{192, 0, 0};
// Face of the write button.
inline constexpr QColor kWriteFace{192, 64, 0};
// The heading's size, in the windows' sans face.
inline constexpr qreal kHeadingPointSize = 13.5;

// A text field: empty at start, so its caption is empty.
using TextFieldEntry = forms::FormControl;

enum class LabelLook
{
    Plain,
    DarkRed,
    Heading
};

struct LabelEntry
{
    forms::FormControl control;
    LabelLook look;
};

using ButtonEntry = forms::FormControl;

// The field of the scale's name, which becomes the section the settings are
// written under.
const TextFieldEntry &scaleNameField();

// The place of the setting field of that name (settings::scaleSettingKeys()
// names the ten fields); a null rectangle for a name that is none.
QRect settingFieldPlace(const char *name);

// Every label, the info text InfoContens among them (its caption is empty
// until a preset fills it).
std::span<const LabelEntry> labels();

// The preset buttons, the clear button and the write button.
std::span<const ButtonEntry> buttons();

inline constexpr const char *kInfoTextName = "InfoContens";
inline constexpr const char *kWriteButtonName = "WriteReg";
inline constexpr const char *kFirstFocusName = "LinkTopic1";

// The object names of the controls that take the focus, in the order Tab
// walks them; it wraps round from the last to the first.
std::span<const char *const> focusOrder();

} // namespace gravlink::setup
