#pragma once

#include <QString>

namespace gravlink {

// The address and port of the peer of a connected socket, as "10.0.0.7:51234"
// or "[::1]:51234"; empty when the descriptor is no connected socket of an
// internet family.
QString CallerAddress(int socketDescriptor);

} // namespace gravlink
