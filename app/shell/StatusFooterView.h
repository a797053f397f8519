#pragma once

#include <functional>
#include <optional>

#include <QWidget>

#include "live/ModelPreloader.h"
#include "shell/StatusFooterContent.h"

class BusyIndicator;
class QLabel;
class QProgressBar;
class QPushButton;
class RefinementProgress;
class SymbolIcon;

// The one-line strip along the bottom of the main window: the speech engine's most relevant background activity
// (StatusFooterContent chooses it). It keeps no state of its own: the host calls update() with the current values
// whenever one of them changes, and "Retry" calls the action the host gave.
//
// Thread rule: GUI thread only.
class StatusFooterView : public QWidget
{
    Q_OBJECT

public:
    static const QColor kSuccessColor;

    /// `retry` runs when the user presses "Retry" (the host starts the model preparation again).
    explicit StatusFooterView(std::function<void()> retry, QWidget* parent = nullptr);

    /// Shows what the inputs call for.
    void update(const ModelPreloader::State& preloader, const RefinementProgress& refinement,
        const std::optional<QString>& preparationStatus, bool isStarting,
        const std::optional<QString>& noteNotice = std::nullopt);

    const StatusFooterContent& content() const { return m_content; }

private:
    void apply(const StatusFooterContent& content);

    std::function<void()> m_retry;
    StatusFooterContent m_content;
    BusyIndicator* m_spinner;
    SymbolIcon* m_mark;
    QLabel* m_text;
    QProgressBar* m_bar;
    QPushButton* m_retryButton;
};
