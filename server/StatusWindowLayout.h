#pragma once

#include "FormControl.h"

#include <QRect>

#include <span>

namespace gravlink {

// What the status window shows and where: every control with its kind, its
// table entry (name, place in twips, caption) and its look. The window
// builds itself from this table; nothing here moves at run time.

// The client area, placed at 3720, 3555 twips from the screen's top-left.
inline constexpr QRect kStatusClientAreaTwips{3720, 3555, 7995, 4290};

enum class StatusControlKind
{
    Label,
    CommandLabel, // the label that holds the command link
    TextField,    // locked, no link
    LinkField,    // a text field that is a link's destination
    CheckBox,
    Button
};

enum class StatusLook
{
    Plain,
    BigRedBold, // the gross weight: 27.75 points, bold, red, centred
    RedBold,    // the unit: 24 points, bold, red, centred
    Big         // scale id and running number: 24 points
};

struct StatusControl
{
    StatusControlKind kind;
    forms::FormControl control;
    StatusLook look;
    bool locked; // text fields: the operator cannot type into it
};

// Every control, in the order the window makes them.
std::span<const StatusControl> statusWindowControls();

// The object names of the controls that take the focus, in the order Tab
// walks them; the first one has the focus when the window is shown.
std::span<const char *const> statusFocusOrder();

} // namespace gravlink
