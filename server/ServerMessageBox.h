#pragma once

#include <QString>

namespace gravlink {

// The server's only way to tell the operator something: a modal box with
// an OK button, no icon, titled "Waage". Returns when the operator has
// closed it; window and link events go on being handled meanwhile.
void ShowServerMessage(const QString &text);

} // namespace gravlink
