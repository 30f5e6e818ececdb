#include "LinkedWeightAcquisition.h"

#include "HuDataStructures.h"
#include "ScaleLinkSetup.h"
#include "ServerMain.h"
#include "ServerMessageBox.h"
#include "TextFit.h"
#include "VellApi.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLineEdit>

namespace gravlink {

using links::LinkField;

LinkedWeightAcquisition::LinkedWeightAcquisition(VellApi &vell, ServerState &state,
                                                 StatusWindowHolder &window)
    : m_vell(vell), m_state(state), m_window(window)
{
}

LinkedWeightAcquisition::~LinkedWeightAcquisition() = default;

int16_t LinkedWeightAcquisition::AcquireWeight(uint32_t table)
{
    m_state.CounterNotified = false;

    const char *received = m_vell.itGetLine(table, 1);
    if (received == nullptr) {
        OnVellError(m_vell);
        return kNoLine;
    }
    WeightLine line = WeightLineFromBytes(received);

    // The field as received, blanks included, against the trimmed name of the
    // last setup: only a name that fills all ten characters ever matches, so
    // every other name sets the links up anew on each call.
    if (line.ScaleName.read() != m_state.CurrentScaleName) {
        m_state.CurrentScaleName = TrimBlanks(line.ScaleName.read());
        if (m_state.CurrentScaleName.isEmpty()) {
            ShowServerMessage(
                QStringLiteral("Keine Waage im Packtisch-Customizing (Transaktion PTKONF)"));
            m_state.CurrentScaleName = QStringLiteral("Fehler");
        }
        StatusWindow &window = m_window.window();
        window.txtOstrelWaage().setText(m_state.CurrentScaleName);
        SetUpScaleLinks(window, m_state.CurrentScaleName);
        if (window.unvisibleValue() == 0) {
            window.show();
        }
        QCoreApplication::processEvents();
    }

    StatusWindow &window = m_window.window();
    if (window.txtGewichtnummer().link().mode() == LinkField::Notify) {
        // Only the notification ends the wait: no time limit, and "Beenden"
        // does not end it. Sleeps until the next event instead of spinning.
        while (!m_state.CounterNotified) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }

    char *reply = m_vell.itGupLine(table, 1);
    if (reply == nullptr) {
        OnVellError(m_vell);
        return kNoLine;
    }
    line.GrossWeight.store(FitToWidth(CommaToPoint(window.txtMESSWERT().link().text()), 15));
    line.WeightUnit.store(FitToWidth(UpperCaseForLine(window.txtMASSEINHSW().link().text()), 3));
    line.ScaleId.store(FitToWidth(window.TxtWaagenId().link().text(), 20));
    line.RunningNumber.store(FitToWidth(window.txtGewichtnummer().link().text(), 20));
    WeightLineToBytes(line, reply);

    return m_state.EndRequested != 0 ? kEndRequested : int16_t{0};
}

} // namespace gravlink
