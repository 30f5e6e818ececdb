#pragma once

#include <QPushButton>

namespace gravlink::forms {

// A push button that Return and Enter press while it has the focus, as
// Space does: so a focused button behaves on the desktops the windows were
// laid out for. A plain QPushButton outside a dialog ignores those two keys.
// For the GUI thread.
class FocusedKeyButton : public QPushButton
{
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

} // namespace gravlink::forms
