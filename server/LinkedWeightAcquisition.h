#pragma once

#include "LastResult.h"
#include "ScaleSettings.h"
#include "ServerState.h"
#include "StatusWindow.h"
#include "WeightAcquisition.h"

#include <memory>

namespace gravlink {

class ConnectionIdleWait;
struct ScaleSettingsCache;
namespace settings {
class SettingsFile;
}
class VellApi;

// The weight acquisition over the status window's links: reads the scale
// name from line 1, sets the links up when the name differs from the cached
// one, waits for a new running number where the links are set up for post
// registration, and fills weight, unit, scale id and running number in.
// Works on the status window of the given holder (made at its first use),
// with the link settings of the given file. The library, the state, the
// holder and the file must outlive it. For the server's one thread only;
// never entered twice at once.
class LinkedWeightAcquisition final : public WeightAcquisition
{
public:
    LinkedWeightAcquisition(VellApi &vell, ServerState &state, StatusWindowHolder &window,
                            settings::SettingsFile &settings);
    ~LinkedWeightAcquisition() override;

    // 0: line 1 filled, answer the call. 99: line 1 filled, but the operator
    // asked to end meanwhile. 2: the library had no line 1 (for reading or
    // for update); the error routine has run, the line was not touched, and
    // the call is not answered. Any other value: the caller went away while
    // the call waited for a running number (the library's status, e.g. 5);
    // nothing can be sent, and the server ends as on a failed poll.
    //
    // A field whose link is not live (it failed at the setup, or was lost
    // since) is sent blank. The wait for a running number ends when the
    // notification comes, when the running-number link is lost (reported
    // as the setup reports it failing; the number is then blank), or when
    // the caller closes its connection. A main link that the last setup
    // opened and that has been lost since makes the next call set the links
    // up again, also for a scale name that equals the cached one.
    int16_t AcquireWeight(uint32_t table) override;
    const BlankReasons &blankReasons() const override { return m_blanks; }

    // The answer when line 1 cannot be had. The request handler sends
    // nothing on it and the main loop polls again: the library then answers
    // the waiting call with an error of its own, so neither the caller hangs
    // nor does the station's server end over one bad call.
    static constexpr int16_t kNoLine = 2;
    static constexpr int16_t kEndRequested = 99;

    // How long a scale program may have sent nothing before a reply asks it
    // whether it still answers (LinkField::confirmAlive); kQuietSeconds
    // unless set.
    void setQuietSeconds(int seconds) { m_quietSeconds = seconds; }

private:
    // 0, or the library's status when the caller went away.
    int16_t waitForRunningNumber(StatusWindow &window);

    VellApi &m_vell;
    ServerState &m_state;
    StatusWindowHolder &m_window;
    settings::SettingsFile &m_settings;
    std::unique_ptr<ConnectionIdleWait> m_caller;
    uint32_t m_callerOf = 0;
    unsigned m_liveAfterSetup = 0;      // the main links the last setup left live
    settings::ScaleSettings m_linkedBy; // what the last setup read
    std::unique_ptr<ScaleSettingsCache> m_settingsCache;
    BlankReasons m_blanks{};
    int m_quietSeconds;
    // What each reply field's text became in the line (weight, unit, scale
    // id, running number): a value unchanged since the last call is not
    // formatted again.
    LastResult<QString, QString> m_formatted[4];
};

} // namespace gravlink
