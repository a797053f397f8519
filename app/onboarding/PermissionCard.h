#pragma once

#include <QColor>
#include <QWidget>

#include "audio/PermissionManager.h"
#include "onboarding/PermissionStep.h"

class BusyIndicator;
class QGraphicsOpacityEffect;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVariantAnimation;
class SymbolIcon;

// One step of the permission onboarding: the icon badge, the title (with "Optional" for an optional step) and the
// subtitle, and a trailing area chosen by the status: a spinner while unknown, a green check when granted, the
// request button (and "Skip" for the optional step) on the current card while missing, nothing otherwise. The card
// is highlighted in the accent colour while it is current and its permission is missing; the highlight eases in
// and out over animationDuration(), and a new trailing area fades in over the same time.
//
// Thread rule: GUI thread only.
class PermissionCard : public QWidget
{
    Q_OBJECT

public:
    using Status = PermissionManager::Status;
    enum class Trailing { progress, check, buttons, nothing };

    static constexpr int kCornerRadius = 12;
    static constexpr int kBadgeSize = 44;
    static inline const QColor kGreen { 0x34, 0xc7, 0x59 };

    explicit PermissionCard(const PermissionStep& step, QWidget* parent = nullptr);

    void setStatus(Status status);
    Status status() const { return m_status; }
    void setCurrent(bool current);
    bool isCurrent() const { return m_current; }
    /// Current, with its permission denied or not determined.
    bool isHighlighted() const;
    Trailing trailing() const;
    void setAnimationDuration(int milliseconds) { m_animationDuration = milliseconds; }
    int animationDuration() const { return m_animationDuration; }

    /// The card's fill as painted now (the highlight animation included).
    QColor fillColour() const;
    QPushButton* requestButton() const { return m_request; }
    /// None for a required step.
    QPushButton* skipButton() const { return m_skip; }
    QWidget* checkMark() const;

signals:
    void requested();
    void skipped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void addBadge(QHBoxLayout* row);
    void addText(QHBoxLayout* row);
    void addTrailing(QHBoxLayout* row);
    void makeAnimations();
    void refresh();
    QColor blendOverWindow(const QColor& colour, qreal opacity) const;

    PermissionStep m_step;
    Status m_status = Status::unknown;
    bool m_current = false;
    int m_animationDuration = 250;
    qreal m_highlight = 0; // 0 plain, 1 highlighted
    QVariantAnimation* m_animation;
    QWidget* m_badge;
    SymbolIcon* m_icon;
    QStackedWidget* m_trailing;
    QGraphicsOpacityEffect* m_trailingOpacity;
    QVariantAnimation* m_trailingFade;
    BusyIndicator* m_progress;
    SymbolIcon* m_check;
    QPushButton* m_request;
    QPushButton* m_skip = nullptr;
};
