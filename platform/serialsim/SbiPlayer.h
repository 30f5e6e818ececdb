#pragma once

#include "ScalePlayer.h"

namespace gravlink::serialsim {

// An SBI balance: ESC P prints the weight (16 characters, or 22 with "N" while a tare is
// set), ESC T tares (or zeroes an empty pan), ESC U tares, ESC V and ESC f3_ zero, ESC f4_
// tares. Commands are obeyed silently, as these balances do.
class SbiPlayer final : public ScalePlayer
{
public:
    QByteArray received(QByteArrayView bytes, ScaleState &state) override;
    QByteArray garbage() const override;
    void lineReset() override { m_input.clear(); }

private:
    QByteArray command(const QByteArray &name, ScaleState &state);

    QByteArray m_input; // from ESC on, while a command is incomplete
};

} // namespace gravlink::serialsim
