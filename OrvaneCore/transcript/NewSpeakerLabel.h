#pragma once

#include <QSet>
#include <QString>

#include "transcript/StreamType.h"

// A label for a speaker the meeting does not have yet, in the form the live engine labels the speakers of a
// stream: "<stream>-<number>", or "<stream>-Speaker<number>" when the stream's labels are all of that form (the
// four-speaker live diarizer's). The number is one above the highest either form uses on the stream, so a new
// speaker never takes the number of one that has gone, and the label is one no name in `taken` has.
//
// Thread rule: a plain function on values, any thread.
class NewSpeakerLabel
{
public:
    /// The new label of a speaker of `stream` (a stream's raw value as entries store it; an empty one labels
    /// "Speaker-<number>") beside the names in `taken`: every speaker and enrolled name the meeting knows.
    static QString forStream(const QString& stream, const QSet<QString>& taken);
    static QString forStream(StreamType stream, const QSet<QString>& taken)
    {
        return forStream(rawValue(stream), taken);
    }
};
