#pragma once

#include "BlankReason.h"
#include "ScaleSettings.h"

#include <QString>

namespace gravlink {

class StatusWindow;

// Why the fields of a reply that the status window's links filled are
// blank, from what the request path knows at that moment: the settings the
// last link setup linked by, each field's link (its mode, and why it is not
// live), and the scale program's own error items where the settings link
// them. Asks the scale program nothing. `sent` holds the four fields as
// they go into the line, in the order of ReplyField; a field with
// anything but blanks has no reason. `settingsProblem`: why the settings
// file could not be used (then no scale has settings), empty when it could.
BlankReasons ExplainBlankFields(StatusWindow &window, const settings::ScaleSettings &s,
                                const QString (&sent)[kReplyFieldCount],
                                const QString &settingsProblem = {});

} // namespace gravlink
