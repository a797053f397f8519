/*
 * Checks the colours the user really sees on the onboarding cards, by grabbing pixels from the X
 * server's screen instead of asking the widgets. The fixture's helpers turn a card or a widget
 * into global coordinates, grab that area and compare colours within a tolerance. The expected
 * colours are worked out from the card's own palette, so the test does not depend on a theme.
 */
#include <cstdlib>

#include <QImage>
#include <QScreen>
#include <QTest>

#include "OnboardingFixture.h"
#include "common/WindowOnX.h"

namespace
{

using Status = PermissionManager::Status;

// The onboarding in a real window on the private X server, read back from the screen.
class OnboardingOnX : public OnboardingTest
{
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE_X_SERVER();
        OnboardingTest::SetUp();
    }

    // Window 0 stands for the whole screen, so the rectangle must be in global coordinates.
    static QImage grab(const QRect& global)
    {
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, global.x(), global.y(), global.width(), global.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // The tolerance bounds the sum over the three channels: with 3, a difference of 1 in each
    // passes, but 4 in a single channel fails.
    static bool near(const QColor& a, const QColor& b, int tolerance)
    {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue())
            <= tolerance;
    }

    // A point of the card's fill: inside its border, left of the badge.
    static QColor fillOnScreen(const PermissionCard& card)
    {
        const QPoint point = card.mapToGlobal(QPoint(6, card.height() / 2));
        return grab(QRect(point, QSize(1, 1))).pixelColor(0, 0);
    }

    static bool anyNear(const QImage& image, const QColor& colour, int tolerance)
    {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (near(image.pixelColor(x, y), colour, tolerance))
                    return true;
            }
        }
        return false;
    }
};

TEST_F(OnboardingOnX, TheCurrentCardIsTintedAndAGrantedCardHasAGreenCheck)
{
    // With the microphone granted, the current step is the second card, leaving the third as an
    // untinted one to compare with.
    script(Status::granted, Status::denied, Status::denied);
    PermissionOnboardingView& view = makeView();
    view.move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(waitForInitialCheck());
    ASSERT_EQ(view.currentStep(), 1);

    const QPalette palette = view.card(1)->palette();
    const QColor window = palette.color(QPalette::Window);
    const QColor accent = palette.color(QPalette::Highlight);
    // Moves 6 % of the way from the window colour to the accent: from 240 to 40 gives 240 - 12 =
    // 228.
    const auto channel = [](int from, int to) { return qRound(from + (to - from) * 0.06); };
    const QColor tint(channel(window.red(), accent.red()), channel(window.green(), accent.green()),
        channel(window.blue(), accent.blue()));
    const QColor plain = palette.color(QPalette::Base);
    // A pixel within 3 of both colours would need them to be at most 6 apart, so beyond that the
    // checks below cannot mistake one for the other.
    ASSERT_FALSE(near(tint, plain, 6));

    // The screen may lag behind the widget's state, so the pixel is grabbed anew until it matches.
    EXPECT_TRUE(testsupport::waitUntil([&] { return near(fillOnScreen(*view.card(1)), tint, 3); }))
        << qPrintable(fillOnScreen(*view.card(1)).name()) << " for " << qPrintable(tint.name());
    EXPECT_TRUE(near(fillOnScreen(*view.card(2)), plain, 3)) << qPrintable(fillOnScreen(*view.card(2)).name());

    QWidget* check = view.card(0)->checkMark();
    ASSERT_TRUE(check->isVisible());
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return anyNear(grab(QRect(check->mapToGlobal(QPoint(0, 0)), check->size())), PermissionCard::kGreen, 30);
    }));
    // The denied card must show no such green anywhere, or the check mark's colour would prove
    // nothing.
    EXPECT_FALSE(anyNear(
        grab(QRect(view.card(1)->mapToGlobal(QPoint(0, 0)), view.card(1)->size())), PermissionCard::kGreen, 30));
}

} // namespace
