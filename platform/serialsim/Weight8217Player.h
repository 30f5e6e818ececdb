#pragma once

#include "ScalePlayer.h"

namespace gravlink::serialsim {

// An 8217-style scale: W answers STX weight CR, or STX ? status CR when there is no valid
// weight; Z zeroes and answers with the status; other letters get the status.
class Weight8217Player final : public ScalePlayer
{
public:
    QByteArray received(QByteArrayView bytes, ScaleState &state) override;
    QByteArray garbage() const override;
    void lineReset() override {}
};

} // namespace gravlink::serialsim
