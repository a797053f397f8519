#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>

#include "FindInPageFixture.h"

namespace
{

// The find's highlights as the X server shows them: the editor window on the tests' private Xvfb, read back from
// the screen.
class FindHighlightOnX : public FindInPageFixture
{
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE(QGuiApplication::platformName() == u"xcb", "the private X server (Xvfb)");
        setUpWithHighlights();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_view->move(0, 0);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
    }

    /// The page's rectangle of the stored match `index` (a static range: a live one measures it).
    QVariantList matchRect(int index)
    {
        return evaluate(u"(() => { const s = window._orvaneFindRanges["_qs + QString::number(index)
            + u"]; const l = document.createRange(); l.setStart(s.startContainer, s.startOffset); "
              u"l.setEnd(s.endContainer, s.endOffset); const r = l.getBoundingClientRect(); "
              u"return [r.left, r.top, r.width, r.height]; })()"_qs)
            .toList();
    }

    /// The screen's pixels over the stored match `index`.
    QImage matchOnScreen(int index)
    {
        const QVariantList rect = matchRect(index);
        EXPECT_EQ(rect.size(), 4);
        if (rect.size() != 4)
            return {};
        const QPoint topLeft = m_view->webView()->mapToGlobal(QPoint(int(rect[0].toDouble()), int(rect[1].toDouble())));
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, topLeft.x(), topLeft.y(), int(rect[2].toDouble()), int(rect[3].toDouble()))
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    /// The colour most pixels of `image` have: the background behind the glyphs.
    static QColor dominant(const QImage& image)
    {
        QHash<QRgb, int> counts;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ++counts[image.pixel(x, y) & 0xffffff];
        QRgb best = 0;
        int most = -1;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > most)
                std::tie(best, most) = std::pair(it.key(), it.value());
        return QColor(best);
    }

    static bool near(const QColor& a, const QColor& b)
    {
        return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6
            && std::abs(a.blue() - b.blue()) <= 6;
    }
};

TEST_F(FindHighlightOnX, MatchesShowTheHighlightColoursTheCurrentOneDarker)
{
    ASSERT_EQ(find(u"note"_qs), 3);
    // rgba(255, 200, 0, 0.4) over the white page; the current match has rgba(255, 140, 0, 0.7) over that.
    const QColor current(255, 168, 46);
    const QColor other(255, 233, 153);
    ASSERT_TRUE(editortest::waitFor([&] { return near(dominant(matchOnScreen(0)), current); }))
        << qPrintable(dominant(matchOnScreen(0)).name());
    EXPECT_TRUE(near(dominant(matchOnScreen(1)), other)) << qPrintable(dominant(matchOnScreen(1)).name());
    EXPECT_TRUE(near(dominant(matchOnScreen(2)), other)) << qPrintable(dominant(matchOnScreen(2)).name());
    EXPECT_LT(current.lightness(), other.lightness());

    m_view->coordinator()->findNext();
    ASSERT_TRUE(editortest::waitFor([&] { return near(dominant(matchOnScreen(1)), current); }))
        << qPrintable(dominant(matchOnScreen(1)).name());
    EXPECT_TRUE(near(dominant(matchOnScreen(0)), other)) << qPrintable(dominant(matchOnScreen(0)).name());

    // Cleared: the page's white behind the words again.
    const QVariantList rect = matchRect(0);
    ASSERT_EQ(rect.size(), 4);
    m_view->coordinator()->findInPage(QString());
    const QPoint topLeft = m_view->webView()->mapToGlobal(QPoint(int(rect[0].toDouble()), int(rect[1].toDouble())));
    ASSERT_TRUE(editortest::waitFor([&] {
        const QImage shot
            = QGuiApplication::primaryScreen()
                  ->grabWindow(0, topLeft.x(), topLeft.y(), int(rect[2].toDouble()), int(rect[3].toDouble()))
                  .toImage()
                  .convertToFormat(QImage::Format_RGB32);
        return near(dominant(shot), QColor(255, 255, 255));
    }));
}

} // namespace
