#pragma once

#include "ScalePlayer.h"

namespace gravlink::serialsim {

// An MT-SICS balance: S (waits for a stable weight), SI, SIR (streams until S, SI or @), T, Z,
// @; anything else is answered ES.
class MtSicsPlayer final : public ScalePlayer
{
public:
    QByteArray received(QByteArrayView bytes, ScaleState &state) override;
    bool streaming() const override { return m_streaming; }
    QByteArray streamRecord(const ScaleState &state) const override;
    QByteArray settled(const ScaleState &state) override;
    QByteArray garbage() const override;
    void lineReset() override { m_input.clear(); }

private:
    QByteArray command(const QByteArray &name, ScaleState &state);

    QByteArray m_input;
    bool m_streaming = false;
    bool m_stableOwed = false; // an S waits for the weight to settle
};

} // namespace gravlink::serialsim
