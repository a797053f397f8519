/*
 * Words the meeting screen's alerts and implements them as Qt dialogs. Each dialog is shown with
 * open(), so the call returns before the user answers. A confirmed action or a new name is then
 * delivered through a queued call on the application object, once the dialog's own event handling
 * is over; cancelling delivers nothing.
 */
#include "meeting/MeetingDetailPrompter.h"

#include <memory>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "widgets/PlainText.h"

QString MeetingDetailPrompter::reassignAllMessage(const QString& from, const QString& to)
{
    // Both names go into one arg() call, which substitutes in a single pass; with chained calls, a
    // speaker named "%2" would itself be replaced.
    return QStringLiteral("This will reassign every \"%1\" segment to \"%2\". This affects the entire transcript.")
        .arg(from, to);
}

QString MeetingDetailPrompter::renameMessage(const QString& oldSpeaker, const QString& typed)
{
    // Also serves as the live preview in askRename(): "Ana" with nothing typed reads "Ana → ...",
    // and with "Eva" typed it reads "Ana → Eva".
    return oldSpeaker + QStringLiteral(" \u2192 ") + (typed.isEmpty() ? QStringLiteral("...") : typed);
}

QString MeetingDetailPrompter::deleteMessage(const QString& speaker)
{
    return QStringLiteral("This will permanently remove this ") + speaker
        + QStringLiteral(" segment from the transcript.");
}

namespace
{

QMessageBox* messageBox(QWidget* parent, const QString& title, const QString& message)
{
    // The message carries speaker names and texts from the transcript file.
    QMessageBox* box = PlainText::messageBox(parent, QMessageBox::NoIcon, title, title, message);
    // No caller keeps a pointer to the box, so it frees itself on closing.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    return box;
}

// The dialogs' handlers capture nothing of this object, so an answer can still arrive after the
// prompter is destroyed.
class DialogPrompter final : public MeetingDetailPrompter
{
public:
    explicit DialogPrompter(QWidget* parent)
        : m_parent(parent)
    { }

    void showError(const QString& message) override
    {
        QMessageBox* box = messageBox(m_parent, QStringLiteral("Error"), message);
        box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        box->open();
    }

    void confirm(const QString& title, const QString& message, const QString& confirmTitle,
        std::function<void()> onConfirm, const QString& cancelTitle) override
    {
        QMessageBox* box = messageBox(m_parent, title, message);
        // Every confirmation here deletes, discards or rewrites: Return and Escape both take the safe answer.
        QPushButton* cancel = box->addButton(cancelTitle, QMessageBox::RejectRole);
        box->setDefaultButton(cancel);
        box->setEscapeButton(cancel);
        QPushButton* destructive = box->addButton(confirmTitle, QMessageBox::DestructiveRole);
        // Only this button's click leads to onConfirm, so closing the box in another way runs
        // nothing. The queued call copies the callback and targets the application, because the
        // box deletes itself on closing and a call queued on it could be dropped.
        QObject::connect(destructive, &QPushButton::clicked, box, [onConfirm = std::move(onConfirm)] {
            // After the alert has closed, so the action never runs inside its event handling.
            QMetaObject::invokeMethod(
                qApp, [onConfirm] { onConfirm(); }, Qt::QueuedConnection);
        });
        box->open();
    }

    void askRename(const QString& oldSpeaker, std::function<void(const QString&, RenameScope)> onAnswer) override
    {
        auto* dialog = new QDialog(m_parent);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setWindowTitle(QStringLiteral("Rename Speaker"));
        auto* layout = new QVBoxLayout(dialog);
        auto* title = new QLabel(QStringLiteral("Rename Speaker"), dialog);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        auto* message = new QLabel(renameMessage(oldSpeaker, {}), dialog);
        // A speaker name containing markup is shown literally.
        message->setTextFormat(Qt::PlainText);
        auto* field = new QLineEdit(dialog);
        field->setPlaceholderText(QStringLiteral("New name"));
        auto* buttons = new QDialogButtonBox(dialog);
        buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
        // ActionRole emits neither accepted nor rejected, and accepted is left unconnected. Both
        // answers therefore go through their own clicked handlers, which know the scope.
        QPushButton* all = buttons->addButton(QStringLiteral("All Segments"), QDialogButtonBox::ActionRole);
        QPushButton* one = buttons->addButton(QStringLiteral("Just This Segment"), QDialogButtonBox::AcceptRole);
        // Return in the name field presses this button, the narrower of the two scopes.
        one->setDefault(true);
        layout->addWidget(title);
        layout->addWidget(message);
        layout->addWidget(field);
        layout->addWidget(buttons);
        QObject::connect(field, &QLineEdit::textChanged, message,
            [message, oldSpeaker](const QString& typed) { message->setText(renameMessage(oldSpeaker, typed)); });
        QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        const auto answer = [dialog, field, onAnswer](RenameScope scope) {
            // The text is copied before accept(), since the dialog deletes itself once closed and
            // the field goes with it. The queued call then needs only its copies.
            const QString typed = field->text();
            dialog->accept();
            QMetaObject::invokeMethod(
                qApp, [onAnswer, typed, scope] { onAnswer(typed, scope); }, Qt::QueuedConnection);
        };
        QObject::connect(all, &QPushButton::clicked, dialog, [answer] { answer(RenameScope::allSegments); });
        QObject::connect(one, &QPushButton::clicked, dialog, [answer] { answer(RenameScope::thisSegment); });
        dialog->open();
    }

private:
    // Becomes null when the parent is destroyed, so a later prompt opens without a parent instead
    // of using a dangling pointer.
    QPointer<QWidget> m_parent;
};

} // namespace

std::unique_ptr<MeetingDetailPrompter> MeetingDetailPrompter::dialogs(QWidget* parent)
{
    return std::make_unique<DialogPrompter>(parent);
}
