#pragma once

#include <QString>
#include <QWidget>

class BusyIndicator;
class QLabel;

/// What a sheet's Save led to.
enum class SheetSave {
    saved, ///< the change is written; the sheet closes
    waitForMeeting, ///< the meeting is being refined; the sheet keeps its text and saves once it is free
    entryGone, ///< the entry the sheet edits is no longer in the transcript; the sheet keeps its text to copy
    transcriptReplaced, ///< the transcript the sheet's document was made from changed; nothing is written, the
                        ///< sheet keeps its text to copy
};

// The line a correction sheet shows above its buttons while its Save waits for the meeting: a busy indicator and
// "Waiting for the refinement to finish…", or a notice when the save could not be made. Hidden otherwise. The
// sheet locks its editor and Save while waiting; Cancel stays.
//
// Thread rule: GUI thread only.
class SheetSaveWait : public QWidget
{
    Q_OBJECT

public:
    static QString waitingText();
    static QString entryGoneText();
    static QString transcriptReplacedText();

    explicit SheetSaveWait(QWidget* parent = nullptr);

    bool isWaiting() const { return m_waiting; }
    /// Shows what `outcome` leaves the sheet in (hidden for `saved`).
    void show(SheetSave outcome);
    QLabel* label() const { return m_label; }

private:
    BusyIndicator* m_busy;
    QLabel* m_label;
    bool m_waiting = false;
};
