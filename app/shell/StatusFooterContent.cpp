/*
 * Picks the footer's content by testing the sources in order of priority and returning at the
 * first that applies. It only reads its arguments, so equal inputs give equal content, and some
 * content always results: with nothing else to report, the generic model preparation text is used.
 */
#include "shell/StatusFooterContent.h"

#include <QCoreApplication>

StatusFooterContent StatusFooterContent::choose(const ModelPreloader::State& preloader,
    const RefinementProgress& refinement, const std::optional<QString>& preparationStatus, bool isStarting,
    const std::optional<QString>& noteNotice)
{
    if (noteNotice)
        return { Group::Note, Mark::Warning, *noteNotice, {}, 0, false };
    using RefinementKind = RefinementProgress::State::Kind;
    const RefinementKind refinementKind = refinement.state().kind();
    if (refinement.isActive() || refinementKind == RefinementKind::Complete
        || refinementKind == RefinementKind::Failed) {
        // Starts as a spinner without a bar; the branches below change only what the kind needs.
        // Preparing models matches none of them and stays this way.
        StatusFooterContent content { Group::Refinement, Mark::Spinner, refinement.statusText(), {}, 0, false };
        if (refinementKind == RefinementKind::Complete) {
            content.mark = Mark::Success;
        } else if (refinementKind == RefinementKind::Failed) {
            content.mark = Mark::Warning;
        } else if (refinementKind != RefinementKind::PreparingModels) {
            content.fraction = refinement.fraction();
            // Without a known fraction the width is 0 too, so contents without a bar compare
            // equal.
            content.barMaximumWidth = content.fraction ? kRefinementBarWidth : 0;
        }
        return content;
    }
    // Both are needed: a start without a status text falls through to the model preparation.
    if (isStarting && preparationStatus)
        return { Group::RecordingPreparation, Mark::Spinner, *preparationStatus, {}, 0, false };

    switch (preloader.kind()) {
    case ModelPreloader::State::Kind::Idle:
        // Leaves the switch for the generic text at the end.
        break;
    case ModelPreloader::State::Kind::Downloading:
        return { Group::ModelPreparation, Mark::Spinner, preloader.text(), preloader.fraction(),
            preloader.fraction() ? kDownloadBarWidth : 0, false };
    case ModelPreloader::State::Kind::Ready:
        // This struct has no tr() of its own, so the translation context is named explicitly.
        return { Group::ModelPreparation, Mark::Success, QCoreApplication::translate("StatusFooterView", "Ready"), {},
            0, false };
    case ModelPreloader::State::Kind::Failed:
        // The one content that offers Retry.
        return { Group::ModelPreparation, Mark::Warning, preloader.text(), {}, 0, true };
    }
    return { Group::ModelPreparation, Mark::Spinner,
        QCoreApplication::translate("StatusFooterView", "Preparing models..."), {}, 0, false };
}
