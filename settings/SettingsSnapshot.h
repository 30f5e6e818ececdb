#pragma once

#include "SettingsDocument.h"

namespace gravlink::settings::detail {

// The settings file as it is on disk now: the cached parse while the file
// is unchanged, else the file read and parsed anew. nullptr when the file
// cannot be read or parsed (said once on stderr); reads then give their
// defaults. The document stays valid until the next call into the store.
// Several lookups on one snapshot see one version of the file.
const SettingsDocument *currentSettings();

} // namespace gravlink::settings::detail
