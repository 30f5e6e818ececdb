#pragma once

#include "ScalePlayer.h"

namespace gravlink::serialsim {

// An indicator that streams "ST,GS,+  1.234kg" lines unasked and takes no commands.
class AsciiStreamPlayer final : public ScalePlayer
{
public:
    QByteArray received(QByteArrayView, ScaleState &) override { return {}; }
    bool streaming() const override { return true; }
    QByteArray streamRecord(const ScaleState &state) const override;
    QByteArray garbage() const override;
    void lineReset() override {}
};

} // namespace gravlink::serialsim
