#pragma once

#include <QWidget>

// The band over a note or meeting opened from the search results: a chevron and "Back to search results for
// "<query>"" in blue on a light translucent band. A click anywhere on the band emits clicked().
//
// Thread rule: GUI thread only.
class BackToSearchBanner : public QWidget
{
    Q_OBJECT

public:
    explicit BackToSearchBanner(const QString& query, QWidget* parent = nullptr);

    QString text() const;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    class QLabel* m_label = nullptr;
};
