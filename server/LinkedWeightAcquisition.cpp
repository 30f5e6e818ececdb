#include "LinkedWeightAcquisition.h"

#include "BlankExplanation.h"
#include "ConnectionIdleWait.h"
#include "HuDataStructures.h"
#include "LinkLiveness.h"
#include "ScaleLinkSetup.h"
#include "ServerMain.h"
#include "ServerMessageBox.h"
#include "SettingsFile.h"
#include "TextFit.h"
#include "VellApi.h"

#include <QCoreApplication>
#include <QLineEdit>

#include <iterator>

namespace gravlink {

using links::LinkField;

LinkedWeightAcquisition::LinkedWeightAcquisition(VellApi &vell, ServerState &state,
                                                 StatusWindowHolder &window,
                                                 settings::SettingsFile &settings)
    : m_vell(vell), m_state(state), m_window(window), m_settings(settings),
      m_quietSeconds(kQuietSeconds)
{
}

LinkedWeightAcquisition::~LinkedWeightAcquisition() = default;

namespace {

// What a field may put into a reply: only a value that its live link
// brought. The setup blanks a field before it links it anew, so the text of
// a live link is never an earlier link's; a link that is not live sends
// nothing, whatever the window still shows.
QString LiveText(const LinkField &field)
{
    return field.mode() == LinkField::None ? QString() : field.text();
}

// The main links that are live, one bit each: weight, unit, scale id,
// running number, command. Unless `confirmAfterSeconds` is negative, what
// their sockets hold is read first (without waiting), so that a hang-up no
// event pass has read yet counts, and a scale program quiet for that long is
// asked whether it still answers.
unsigned LiveLinks(StatusWindow &window, int confirmAfterSeconds)
{
    LinkField *const links[] = {&window.txtMESSWERT().link(), &window.txtMASSEINHSW().link(),
                                &window.TxtWaagenId().link(), &window.txtGewichtnummer().link(),
                                &window.Label_Execute().link()};
    if (confirmAfterSeconds >= 0) {
        LinkField::catchUp({links[0], links[1], links[2], links[3], links[4]});
        LinkField::confirmAlive({links[0], links[1], links[2], links[3], links[4]},
                                confirmAfterSeconds);
    }
    unsigned live = 0;
    for (unsigned i = 0; i < std::size(links); ++i) {
        if (links[i]->mode() != LinkField::None)
            live |= 1u << i;
    }
    return live;
}

} // namespace

int16_t LinkedWeightAcquisition::waitForRunningNumber(StatusWindow &window)
{
    if (!m_caller || m_callerOf != m_state.ConnectionHandle) {
        m_caller = std::make_unique<ConnectionIdleWait>(m_vell, m_state.ConnectionHandle);
        m_callerOf = m_state.ConnectionHandle;
    }
    // Ends with the notification, and also as soon as it can no longer come
    // (the link is gone) or nobody waits for the answer any more (the caller
    // has gone). "Beenden" does not end it. Sleeps until the next event.
    LinkField &counter = window.txtGewichtnummer().link();
    // While the call waits, a scale program that hangs is found within
    // kQuietSeconds (a shorter interval set on the field stays).
    const int idleSeconds = counter.livenessSeconds();
    counter.setLivenessSeconds(qMin(idleSeconds, kQuietSeconds));
    int16_t gone = 0;
    while (!m_state.CounterNotified) {
        if (counter.mode() != LinkField::Notify) {
            ShowServerMessage(
                QStringLiteral("DDE fehlgeschlagen für laufende Nummer: LinkPostCounter ->") +
                counter.item());
            break;
        }
        if ((gone = m_caller->pauseDuringCall()) != 0)
            break;
    }
    counter.setLivenessSeconds(idleSeconds);
    return gone;
}

int16_t LinkedWeightAcquisition::AcquireWeight(uint32_t table)
{
    m_state.CounterNotified = false;
    m_blanks = {};

    const char *received = m_vell.itGetLine(table, 1);
    if (received == nullptr) {
        OnVellError(m_vell);
        return kNoLine;
    }
    WeightLine line = WeightLineFromBytes(received);

    // The field as received, blanks included, against the trimmed name of the
    // last setup: only a name that fills all ten characters ever matches, so
    // every other name sets the links up anew on each call. The links are set
    // up anew for a matching name as well when a main link that the last
    // setup opened has been lost since (the scale program went away or was
    // restarted), or when no main link is live at all (the last setup found
    // no scale program): the cached name would otherwise keep the station
    // unlinked for good.
    bool setUp = !line.ScaleName.holds(m_state.CurrentScaleName) || !m_window.isCreated();
    if (!setUp) {
        const unsigned live = LiveLinks(m_window.window(), m_quietSeconds);
        setUp = live == 0 || (live & m_liveAfterSetup) != m_liveAfterSetup;
    }
    // Whether what the links' sockets hold has been read just now.
    bool caughtUp = !setUp;
    if (setUp) {
        m_state.CurrentScaleName = TrimBlanks(line.ScaleName.read());
        if (m_state.CurrentScaleName.isEmpty()) {
            ShowServerMessage(
                QStringLiteral("Keine Waage im Packtisch-Customizing (Transaktion PTKONF)"));
            m_state.CurrentScaleName = QStringLiteral("Fehler");
        }
        StatusWindow &window = m_window.window();
        if (window.txtOstrelWaage().text() != m_state.CurrentScaleName)
            window.txtOstrelWaage().setText(m_state.CurrentScaleName);
        if (!m_settingsCache)
            m_settingsCache = std::make_unique<ScaleSettingsCache>(m_settings.path());
        m_linkedBy =
            SetUpScaleLinks(window, m_settings, m_state.CurrentScaleName, m_settingsCache.get());
        if (window.unvisibleValue() == 0) {
            window.show();
        }
        QCoreApplication::processEvents();
        m_liveAfterSetup = LiveLinks(window, -1);
        caughtUp = true;
    }

    StatusWindow &window = m_window.window();
    if (window.txtGewichtnummer().link().mode() == LinkField::Notify) {
        if (const int16_t gone = waitForRunningNumber(window))
            return gone;
        caughtUp = false;
    }
    // Every value of the reply comes from a link known live: the wait may
    // have ended on the running number's link (its notice, or its loss)
    // while the other links' sockets hold data or a hang-up of the same
    // scale program that no event pass has read yet.
    if (!caughtUp) {
        LinkField::catchUp({&window.txtMESSWERT().link(), &window.txtMASSEINHSW().link(),
                            &window.TxtWaagenId().link(), &window.txtGewichtnummer().link()});
    }
    // No value goes out from a scale program that has been quiet for long
    // without asking it first (a call without setup has asked above).
    if (setUp || !caughtUp) {
        LinkField::confirmAlive({&window.txtMESSWERT().link(), &window.txtMASSEINHSW().link(),
                                 &window.TxtWaagenId().link(), &window.txtGewichtnummer().link()},
                                m_quietSeconds);
    }

    char *reply = m_vell.itGupLine(table, 1);
    if (reply == nullptr) {
        OnVellError(m_vell);
        return kNoLine;
    }
    const QString sent[] = {
        m_formatted[0].of(
            LiveText(window.txtMESSWERT().link()),
            [&](const QString &t) { return FitToWidth(CommaToPoint(t), line.GrossWeight.width); }),
        m_formatted[1].of(LiveText(window.txtMASSEINHSW().link()),
                          [&](const QString &t) {
                              return FitToWidth(UpperCaseForLine(t), line.WeightUnit.width);
                          }),
        m_formatted[2].of(LiveText(window.TxtWaagenId().link()),
                          [&](const QString &t) { return FitToWidth(t, line.ScaleId.width); }),
        m_formatted[3].of(LiveText(window.txtGewichtnummer().link()), [&](const QString &t) {
            return FitToWidth(t, line.RunningNumber.width);
        })};
    line.GrossWeight.store(sent[0]);
    line.WeightUnit.store(sent[1]);
    line.ScaleId.store(sent[2]);
    line.RunningNumber.store(sent[3]);
    WeightLineToBytes(line, reply);
    m_blanks = ExplainBlankFields(window, m_linkedBy, {sent[0], sent[1], sent[2], sent[3]},
                                  m_settings.problem());

    return m_state.EndRequested != 0 ? kEndRequested : int16_t{0};
}

} // namespace gravlink
