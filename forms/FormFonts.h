#pragma once

#include <QFont>

namespace gravlink::forms {

// Both windows were laid out for a narrow 8.25-point dialog font. Debian
// ships neither "MS Sans Serif" nor "Arial"; Liberation Sans has Arial's
// metrics and serves as the plain sans face for both, and its narrow cut is
// the face for a caption that the plain one would not fit into its place.
inline constexpr const char *kSansFamily = "Liberation Sans";
inline constexpr const char *kNarrowFamily = "Liberation Sans Narrow";
inline constexpr qreal kDialogPointSize = 8.25;

// The sans face at the given size.
QFont sansFont(qreal pointSize, bool bold = false);

// The windows' dialog font: the sans face at 8.25 points.
QFont dialogFont();

} // namespace gravlink::forms
