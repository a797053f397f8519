#pragma once

#include <QList>
#include <QWidget>

class SymbolIcon;

// The home screen: a placeholder with a title, a line saying that news will appear here and a column of empty
// wireframe cards where that content is to go. Without cards it is an empty state, with a large faded symbol
// above the texts. It reads no data and has no actions.
//
// Thread rule: GUI thread only.
class HomeView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kCardHeight = 48;
    static constexpr int kCardSpacing = 8;
    static constexpr int kColumnWidth = 480;
    static constexpr int kSymbolSize = 64;

    explicit HomeView(int cardCount, QWidget* parent = nullptr);

    /// The cards, top to bottom.
    const QList<QWidget*>& cards() const { return m_cards; }
    /// The empty state's symbol; none when there are cards.
    SymbolIcon* emptySymbol() const { return m_symbol; }

private:
    QList<QWidget*> m_cards;
    SymbolIcon* m_symbol = nullptr;
};
