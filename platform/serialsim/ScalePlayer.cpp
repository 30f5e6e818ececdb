/*
 * Chooses the player class for a protocol and hands its ownership to the caller, each time as a
 * new object with no input or stream carried over.
 */
#include "ScalePlayer.h"

#include "AsciiStreamPlayer.h"
#include "MtSicsPlayer.h"
#include "SbiPlayer.h"
#include "Weight8217Player.h"

namespace gravlink::serialsim {

std::unique_ptr<ScalePlayer> ScalePlayer::make(gravwedge::ProtocolId id)
{
    switch (id) {
    case gravwedge::ProtocolId::MtSics:
        return std::make_unique<MtSicsPlayer>();
    case gravwedge::ProtocolId::Sbi:
        return std::make_unique<SbiPlayer>();
    case gravwedge::ProtocolId::Weight8217:
        return std::make_unique<Weight8217Player>();
    case gravwedge::ProtocolId::AsciiStream:
        return std::make_unique<AsciiStreamPlayer>();
    case gravwedge::ProtocolId::Generic:
        // Generic has no player, so the caller must be ready for nullptr.
        break;
    }
    return nullptr;
}

} // namespace gravlink::serialsim
