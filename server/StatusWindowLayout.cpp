/*
 * Supplies two constant tables: the status window's controls and the Tab order over the ten of
 * them that take the focus. The two are joined only by object name, spelled alike in both, case
 * included, and nothing here checks the match. Renaming, adding or removing a focusable control
 * therefore means editing both tables.
 */
#include "StatusWindowLayout.h"

#include <array>

namespace gravlink {

std::span<const StatusControl> statusWindowControls()
{
    using K = StatusControlKind;
    using L = StatusLook;
    // Places are x, y, width, height in twips, 1440 to the inch. At 96 dpi 15 twips make a pixel,
    // so Label4 comes to 16, 16 and 73 by 25 pixels. The array size must follow the entries: one
    // too few would leave a nameless Label at the end.
    static constexpr std::array<StatusControl, 18> controls{{
        {K::Label, {"Label4", QRect(240, 240, 1095, 375), "Scalename in Ostrel"}, L::Plain, false},
        {K::TextField, {"txtOstrelWaage", QRect(1440, 240, 1095, 375), ""}, L::Plain, true},
        {K::Label, {"label5", QRect(240, 840, 1095, 495), "Registry:"}, L::Plain, false},
        {K::TextField, {"txtOstrelregistry", QRect(1440, 720, 1095, 375), ""}, L::Plain, true},
        {K::CommandLabel,
         {"Label_Execute", QRect(3600, 360, 2295, 735), "Execute-Object:"},
         L::Plain,
         false},
        {K::Label, {"Label1", QRect(120, 1320, 2295, 375), "GrossWeight:"}, L::Plain, false},
        {K::LinkField, {"txtMESSWERT", QRect(120, 1680, 2775, 780), ""}, L::BigRedBold, true},
        {K::Label, {"Einheit", QRect(3120, 1320, 2055, 255), "Unit:"}, L::Plain, false},
        {K::LinkField, {"txtMASSEINHSW", QRect(3120, 1680, 2895, 855), ""}, L::RedBold, true},
        {K::Label,
         {"Label2", QRect(120, 2520, 2535, 255), "Scale-Identification"},
         L::Plain,
         false},
        {K::LinkField, {"TxtWaagenId", QRect(120, 2880, 2775, 735), ""}, L::Big, true},
        {K::Label,
         {"Label3", QRect(3120, 2640, 2775, 255), "Current check number:"},
         L::Plain,
         false},
        {K::LinkField, {"txtGewichtnummer", QRect(3120, 2880, 2895, 735), ""}, L::Big, true},
        {K::Label, {"Error", QRect(120, 3840, 975, 255), "Error:"}, L::Plain, false},
        {K::LinkField, {"Errortext", QRect(1440, 3720, 4575, 495), ""}, L::Plain, true},
        {K::LinkField, {"ErrorId", QRect(6120, 3720, 495, 495), ""}, L::Plain, false},
        // Both lie below the client area: reachable by keyboard only.
        {K::CheckBox, {"chkUnvisible", QRect(0, 4440, 1575, 255), "Unvisible"}, L::Plain, false},
        {K::Button, {"cmdENDE", QRect(2160, 4440, 1695, 495), "Beenden"}, L::Plain, false},
    }};
    return controls;
}

std::span<const char *const> statusFocusOrder()
{
    // A size larger than the list would leave null pointers at its end.
    static constexpr std::array<const char *, 10> order{
        "txtMESSWERT",      "cmdENDE",        "chkUnvisible",      "txtMASSEINHSW", "TxtWaagenId",
        "txtGewichtnummer", "txtOstrelWaage", "txtOstrelregistry", "Errortext",     "ErrorId"};
    return order;
}

} // namespace gravlink
