#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

// A collapsed "Thinking" section that reveals the assistant's reasoning text (plain, selectable) when opened. It
// starts collapsed; its expansion lasts while the widget lives, also while its text grows.
//
// Thread rule: GUI thread only.
class ThinkingDisclosure : public QWidget
{
    Q_OBJECT

public:
    explicit ThinkingDisclosure(const QString& content, QWidget* parent = nullptr);

    void setContent(const QString& content);
    QString content() const;
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

    QToolButton* toggle() const { return m_toggle; }
    QLabel* contentLabel() const { return m_content; }

private:
    QToolButton* m_toggle;
    QLabel* m_content;
    bool m_expanded = false;
};
