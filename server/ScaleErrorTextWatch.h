#pragma once

#include "LinkField.h"

#include <QElapsedTimer>
#include <QString>

namespace gravlink {

// The reason a scale program gives for having no weight, where its topic
// serves it as an item `ErrorText` (as gravwedge does) and the scale's
// settings link no error item of their own. Kept as a live link of its own,
// so that a call that sends a blank weight finds the reason at once instead
// of asking for it; taken up only after a reply, never on a call's path.
//
// For the server's one thread; its link is served by the event processing
// of the main loop.
class ScaleErrorTextWatch
{
public:
    ScaleErrorTextWatch();

    // The topic's current ErrorText, trimmed; empty when the watch is not
    // live on `topic` or the scale program says nothing.
    QString reasonFor(const QString &topic) const;
    // Whether the topic's ErrorText has been asked for: the watch is live
    // on it, or the scale program refused it lately. Before that, an empty
    // reasonFor() tells nothing.
    bool asked(const QString &topic) const;

    // Links the watch to `topic` unless it is live there already. A topic
    // whose scale program refused the item (or did not answer) is asked
    // again only after a few minutes, or once another topic was followed.
    // Waits for the scale program's answer: call it after a reply only.
    void follow(const QString &topic);

private:
    links::LinkField m_link;
    QString m_refused;
    QElapsedTimer m_refusedFor;
};

} // namespace gravlink
