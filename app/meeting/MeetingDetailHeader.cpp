/*
 * Shows a meeting's name and day beside two buttons. The constructor copies the folder's URL and
 * path out of the meeting, so nothing refers back to it later. The edit button only forwards its
 * click as a signal for the owner to act on, while the other button is handled here by an
 * asynchronous D-Bus call with a fallback.
 */
#include "meeting/MeetingDetailHeader.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "meeting/MeetingDetailStyle.h"
#include "meetings/SavedMeeting.h"
#include "widgets/SymbolIcon.h"

using MeetingDetailStyle::plainLabel;
using MeetingDetailStyle::withAlpha;

MeetingDetailHeader::MeetingDetailHeader(const SavedMeeting& meeting, QWidget* parent)
    : QWidget(parent)
    , m_folderURL(meeting.folderURL)
    , m_folderPath(meeting.folderPath())
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(12);
    auto* titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(2);
    m_title = plainLabel(meeting.displayName, this);
    QFont titleFont = m_title->font();
    // Scales from the label's own size, so a 10 pt font gives a 14 pt title.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    // A long name wraps rather than pushing the buttons out of the window.
    m_title->setWordWrap(true);
    // The day of the meeting; its time of day and zone are not what the header is for.
    m_date = plainLabel(QLocale().toString(meeting.date.toLocalTime().date(), QLocale::LongFormat), this);
    // The dimmer colour is derived from the label's own text colour rather than a fixed grey, so
    // it suits light and dark themes; it is read once, at construction.
    QPalette secondary = m_date->palette();
    secondary.setColor(QPalette::WindowText, withAlpha(secondary.color(QPalette::WindowText), 0.6F));
    m_date->setPalette(secondary);
    titleBlock->addWidget(m_title);
    titleBlock->addWidget(m_date);
    // The stretch of 1 gives the title block all spare width and keeps the buttons at the right
    // edge.
    layout->addLayout(titleBlock, 1);
    m_editAsDocument = new QPushButton(QStringLiteral("Edit as Document"), this);
    m_editAsDocument->setIcon(
        QIcon(SymbolIcon::pixmap(QStringLiteral("doc.text"), palette().color(QPalette::ButtonText), 14)));
    m_editAsDocument->setToolTip(QStringLiteral("Edit the entire transcript as a single document"));
    connect(m_editAsDocument, &QPushButton::clicked, this, &MeetingDetailHeader::editAsDocumentClicked);
    auto* reveal = new QPushButton(QStringLiteral("Show in File Manager"), this);
    reveal->setIcon(QIcon(SymbolIcon::pixmap(QStringLiteral("folder"), palette().color(QPalette::ButtonText), 14)));
    connect(reveal, &QPushButton::clicked, this, &MeetingDetailHeader::revealFolder);
    layout->addWidget(m_editAsDocument);
    layout->addWidget(reveal);
}

void MeetingDetailHeader::revealFolder()
{
    // The file manager's own call shows the folder selected; without one, the folder is opened.
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    // The argument types have to match the method's signature, a string array followed by a
    // string, hence a list even for one folder.
    call << QStringList { m_folderURL.toString() } << QString();
    // The call is asynchronous so that a slow file manager cannot freeze the window; after 3000 ms
    // without a reply it counts as an error. As a child of the header, the watcher goes with it,
    // and then no fallback opens.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, folder = m_folderPath] {
        if (watcher->isError())
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        // Each click makes its own watcher, which has to be released here; deletion is deferred
        // because the watcher is still emitting this signal.
        watcher->deleteLater();
    });
}
