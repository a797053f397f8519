/*
 * Tests the footer in two layers: the pure choice of what to show, and the widget that shows it.
 * The choice takes the preloader, refinement, recording start and note states and returns one
 * content value, which the table compares as a whole. The widget tests feed the same kinds of
 * state through update() and then look at child widgets or at rendered pixels. The icon tests at
 * the end check the tinted marks pixel by pixel, since their shape and colour have no other
 * visible result.
 */
#include "shell/StatusFooterView.h"

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

#include "common/AppTestSupport.h"

#include "refinement/RefinementProgress.h"
#include "widgets/SymbolIcon.h"

namespace
{

using Content = StatusFooterContent;
using Group = StatusFooterContent::Group;
using Mark = StatusFooterContent::Mark;
using Preloader = ModelPreloader::State;
using Refinement = RefinementProgress::State;

struct FooterCase
{
    const char* name;
    Preloader preloader;
    Refinement refinement;
    // Counts only together with isStarting: the table has a case for each one without the other,
    // and both fall back to the model state.
    std::optional<QString> preparationStatus;
    bool isStarting;
    Content expected;
    // Defaulted, so that only the case about unsaved notes has to name it.
    std::optional<QString> noteNotice = {};
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure
// instead of the struct's raw bytes.
void PrintTo(const FooterCase& footerCase, std::ostream* out)
{
    *out << footerCase.name;
}

class StatusFooterChoice : public testing::TestWithParam<FooterCase>
{ };

// Passes the row's inputs through choose() and compares every field of the result at once, so a
// wrong mark, fraction or retry flag fails as surely as a wrong text.
TEST_P(StatusFooterChoice, FirstMatchWins)
{
    RefinementProgress refinement;
    refinement.setState(GetParam().refinement);
    EXPECT_EQ(Content::choose(GetParam().preloader, refinement, GetParam().preparationStatus, GetParam().isStarting,
                  GetParam().noteNotice),
        GetParam().expected);
}

// Serves as both input and expected output, which shows that the preparation text is passed on
// unchanged.
const QString kStarting = QStringLiteral("Starting\u2026");

// The rows fix the order of precedence: a note notice beats refinement, refinement beats a
// starting recording, and that beats the model state. "RefinementPreparing", for instance, has a
// failed preloader and a starting recording as well, yet refinement wins. Only a failed preloader
// that is itself on show offers the retry; "RefinementFailedHidesRetry" has both failures and
// offers none. A row without a fraction has a width of 0, as in "TranscribingWithoutTotal", where
// a total of 0 yields no fraction. Row names become test names, so they may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, StatusFooterChoice,
    testing::Values(FooterCase { "JustLaunched", Preloader::idle(), Refinement::idle(), {}, false,
                        { Group::ModelPreparation, Mark::Spinner, u"Preparing models..."_s, {}, 0, false } },
        FooterCase { "DownloadingWithoutFraction", Preloader::downloading(u"Checking ASR assets..."_s),
            Refinement::idle(), {}, false,
            { Group::ModelPreparation, Mark::Spinner, u"Checking ASR assets..."_s, {}, 0, false } },
        FooterCase { "DownloadingWithFraction",
            Preloader::downloading(u"Downloading speech recognition model..."_s, 0.25), Refinement::idle(), {}, false,
            { Group::ModelPreparation, Mark::Spinner, u"Downloading speech recognition model..."_s, 0.25, 120,
                false } },
        FooterCase { "Ready", Preloader::ready(), Refinement::idle(), {}, false,
            { Group::ModelPreparation, Mark::Success, u"Ready"_s, {}, 0, false } },
        FooterCase { "FailedOffersRetry", Preloader::failed(u"Failed to download diarization models: gone"_s),
            Refinement::idle(), {}, false,
            { Group::ModelPreparation, Mark::Warning, u"Failed to download diarization models: gone"_s, {}, 0, true } },
        FooterCase { "StartingRecording", Preloader::ready(), Refinement::idle(), kStarting, true,
            { Group::RecordingPreparation, Mark::Spinner, kStarting, {}, 0, false } },
        FooterCase { "StartingWithoutText", Preloader::ready(), Refinement::idle(), {}, true,
            { Group::ModelPreparation, Mark::Success, u"Ready"_s, {}, 0, false } },
        FooterCase { "TextWithoutStarting", Preloader::ready(), Refinement::idle(), kStarting, false,
            { Group::ModelPreparation, Mark::Success, u"Ready"_s, {}, 0, false } },
        FooterCase { "RefinementPreparing", Preloader::failed(u"x"_s), Refinement::preparingModels(), kStarting, true,
            { Group::Refinement, Mark::Spinner, u"Preparing refinement models..."_s, {}, 0, false } },
        FooterCase { "Diarizing", Preloader::failed(u"x"_s), Refinement::diarizing(u"Remote"_s, 2, 2), {}, false,
            { Group::Refinement, Mark::Spinner, u"Diarizing Remote audio (2/2)..."_s, 0.2, 140, false } },
        FooterCase { "TranscribingWithoutTotal", Preloader::ready(), Refinement::transcribing(u"Local"_s, 1, 0), {},
            false, { Group::Refinement, Mark::Spinner, u"Transcribing Local audio (1/0)..."_s, {}, 0, false } },
        FooterCase { "Compressing", Preloader::ready(), Refinement::compressingAudio(), {}, false,
            { Group::Refinement, Mark::Spinner, u"Compressing audio to Opus..."_s, 0.9, 140, false } },
        FooterCase { "CompleteStays", Preloader::failed(u"x"_s), Refinement::complete(12, 30), {}, false,
            { Group::Refinement, Mark::Success, u"Refinement complete: 12 segments (was 30)"_s, {}, 0, false } },
        FooterCase { "RefinementFailedHidesRetry", Preloader::failed(u"x"_s), Refinement::failed(u"no audio"_s), {},
            false, { Group::Refinement, Mark::Warning, u"Refinement failed: no audio"_s, {}, 0, false } },
        // Text that is in no file matters most: it shows over every background activity.
        FooterCase { "NoteNoticeBeforeAll", Preloader::failed(u"x"_s), Refinement::diarizing(u"Remote"_s, 2, 2), {},
            false, { Group::Note, Mark::Warning, u"\u201cTrip\u201d is not saved: disk full."_s, {}, 0, false },
            u"\u201cTrip\u201d is not saved: disk full."_s }),
    [](const testing::TestParamInfo<FooterCase>& info) { return std::string(info.param.name); });

TEST(StatusFooterView, RetryCallsTheActionOnceAndGoesWithTheFirstNewState)
{
    int retries = 0;
    // The callback holds a reference to the counter, which is therefore declared first and
    // outlives the footer.
    StatusFooterView footer([&] { ++retries; });
    RefinementProgress refinement;
    footer.update(Preloader::failed(u"Failed to download diarization models: gone"_s), refinement, {}, false);
    footer.resize(600, 40);
    // isVisible() is true only when the parents are shown too, so the checks below need the footer
    // on screen.
    footer.show();
    auto* retry = footer.findChild<QAbstractButton*>();
    ASSERT_TRUE(retry);
    ASSERT_TRUE(retry->isVisible());
    EXPECT_EQ(retry->text(), QStringLiteral("Retry"));

    retry->click();
    EXPECT_EQ(retries, 1);
    // A download with no fraction: the button has to go at once, and there is no progress to show
    // a bar for.
    footer.update(Preloader::downloading(u"Checking ASR assets..."_s), refinement, {}, false);
    EXPECT_FALSE(retry->isVisible());
    EXPECT_FALSE(footer.findChild<QProgressBar*>()->isVisible());

    // Now a fraction is known, so the bar appears, no wider than the 120 the table gives for model
    // downloads.
    footer.update(Preloader::downloading(u"Downloading speech recognition model..."_s, 0.5), refinement, {}, false);
    auto* bar = footer.findChild<QProgressBar*>();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_LE(bar->width(), 120);
}

// On screen: the green mark, and "Ready" just to its right.
TEST(StatusFooterView, ReadyBesideGreenPixels)
{
    StatusFooterView footer({});
    RefinementProgress refinement;
    footer.update(Preloader::ready(), refinement, {}, false);
    footer.resize(500, 40);
    footer.show();
    // The picture is in device pixels, while widget positions are in logical ones; the ratio below
    // converts between them. RGB32 drops the alpha channel, so pixels can be compared directly.
    const QImage shot = footer.grab().toImage().convertToFormat(QImage::Format_RGB32);

    const QColor green = StatusFooterView::kSuccessColor;
    // The margin of 40 in each channel also accepts pixels slightly blended at the mark's edges.
    const auto isGreen = [&](QRgb pixel) {
        return qAbs(qRed(pixel) - green.red()) < 40 && qAbs(qGreen(pixel) - green.green()) < 40
            && qAbs(qBlue(pixel) - green.blue()) < 40;
    };
    // Stays -1 if no green is found; the count check below then fails before the position is used
    // for the text.
    int greenCount = 0, greenRight = -1;
    const qreal ratio = shot.devicePixelRatio();
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (isGreen(shot.pixel(x, y))) {
                ++greenCount;
                // Converted to logical units to match textLeft: at a ratio of 2, device column 41
                // becomes 20.
                greenRight = std::max(greenRight, int(x / ratio));
            }
        }
    }
    EXPECT_GT(greenCount, 20);

    QLabel* text = nullptr;
    for (QLabel* label : footer.findChildren<QLabel*>()) {
        // A SymbolIcon is found as a QLabel too, so the mark itself has to be passed over to reach
        // the text.
        if (!qobject_cast<SymbolIcon*>(label) && label->isVisible())
            text = label;
    }
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), QStringLiteral("Ready"));
    const int textLeft = text->mapTo(&footer, QPoint(0, 0)).x();
    EXPECT_GT(textLeft, greenRight);
    EXPECT_LE(textLeft - greenRight, 16);
    // The text's own pixels are there: darker than the background, inside its box.
    const QRgb background = shot.pixel(int((textLeft + text->width() + 30) * ratio), shot.height() / 2);
    // The background is sampled at mid-height, 30 logical pixels past the label's right end, where
    // no text is drawn. Any pixel that differs from it counts as ink.
    int inked = 0;
    for (int y = text->mapTo(&footer, QPoint(0, 0)).y(); y < text->mapTo(&footer, QPoint(0, text->height())).y(); ++y) {
        // Walks the width of the text and not of the label, which may be wider. One device pixel
        // is sampled for each logical one.
        for (int x = textLeft; x < textLeft + text->fontMetrics().horizontalAdvance(text->text()); ++x) {
            if (shot.pixel(int(x * ratio), int(y * ratio)) != background)
                ++inked;
        }
    }
    EXPECT_GT(inked, 10);
}

} // namespace

namespace
{

// The marks come from the icon theme, tinted; a symbol the theme lacks is drawn, in the same colour.
TEST(SymbolIcon, ThemeIconsTintedElseDrawn)
{
    EXPECT_TRUE(SymbolIcon::hasThemeIcon(u"checkmark.circle.fill"_s));
    EXPECT_TRUE(SymbolIcon::hasThemeIcon(u"exclamationmark.triangle.fill"_s));
    // The first name takes the theme path and the second the drawn one; both must meet the same
    // colour limits.
    for (const QString& symbol : { u"checkmark.circle.fill"_s, u"no.such.symbol"_s }) {
        const QImage image = SymbolIcon::pixmap(symbol, Qt::red, 16).toImage();
        int red = 0, other = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Fully transparent pixels lie outside the shape and say nothing about its tint.
                if (pixel.alpha() == 0)
                    continue;
                (pixel.red() > 200 && pixel.green() < 40 && pixel.blue() < 40 ? red : other)++;
            }
        }
        EXPECT_GT(red, 30) << symbol.toStdString();
        // Blended edge pixels may miss the strict red test, so some others are allowed: with 60
        // red pixels, up to 29.
        EXPECT_LT(other, red / 2) << symbol.toStdString();
    }
}

// The banner's chevrons come from the theme: the one that folds points up, the other one down.
TEST(SymbolIcon, ChevronsPointUpAndDown)
{
    EXPECT_TRUE(SymbolIcon::hasThemeIcon(u"chevron.up"_s));
    EXPECT_TRUE(SymbolIcon::hasThemeIcon(u"chevron.down"_s));
    // How wide the ink is in its top and in its bottom row: a chevron is narrow at its point, a dot at both ends.
    auto spreads = [](const QString& symbol) {
        const QImage image = SymbolIcon::pixmap(symbol, Qt::black, 16).toImage();
        QList<int> widths;
        for (int y = 0; y < image.height(); ++y) {
            // These starting values mark an empty row: right stays -1 until a pixel with ink is
            // met.
            int left = image.width(), right = -1;
            for (int x = 0; x < image.width(); ++x) {
                // Pixels at or below half opacity are left out, so faint smoothing does not widen
                // a row.
                if (image.pixelColor(x, y).alpha() > 128) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
            // Blank rows are skipped, which makes the first and last entries the shape's own top
            // and bottom rows, whatever margin the icon has.
            if (right >= 0)
                widths.append(right - left + 1);
        }
        // An image without ink gives two zeros; first() and last() must not be called on an empty
        // list, and 0 against 0 + 4 still fails the checks below.
        return widths.isEmpty() ? std::pair(0, 0) : std::pair(widths.first(), widths.last());
    };
    const auto [upTop, upBottom] = spreads(u"chevron.up"_s);
    // A margin of four pixels tells a chevron from a shape of even width: a point 2 wide needs a
    // base of at least 6.
    EXPECT_GE(upBottom, upTop + 4);
    const auto [downTop, downBottom] = spreads(u"chevron.down"_s);
    EXPECT_GE(downTop, downBottom + 4);
}

} // namespace
