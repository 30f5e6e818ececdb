#pragma once

#include <QString>

class QWidget;

namespace gravlink::setup {

// The setup tool's only way to tell the operator something: a modal box
// with an OK button, no icon, titled "gravconf", over parent. Returns when
// the operator has closed it. GUI thread only.
void showSetupMessage(QWidget *parent, const QString &text);

} // namespace gravlink::setup
