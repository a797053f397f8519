#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

struct SavedMeeting;
class QLabel;
class QPushButton;

// The top of a meeting's screen: its title (wrapped when long) over its day, then "Edit as Document" and
// "Show in File Manager", which shows the meeting's folder selected in the file manager (or opens it where the
// file manager cannot be asked).
//
// Thread rule: GUI thread only.
class MeetingDetailHeader : public QWidget
{
    Q_OBJECT

public:
    MeetingDetailHeader(const SavedMeeting& meeting, QWidget* parent);

    QLabel* title() const { return m_title; }
    QLabel* date() const { return m_date; }
    QPushButton* editAsDocumentButton() const { return m_editAsDocument; }

signals:
    void editAsDocumentClicked();

private:
    void revealFolder();

    QUrl m_folderURL;
    QString m_folderPath;
    QLabel* m_title = nullptr;
    QLabel* m_date = nullptr;
    QPushButton* m_editAsDocument = nullptr;
};
