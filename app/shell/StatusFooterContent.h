#pragma once

#include <optional>

#include <QString>

#include "live/ModelPreloader.h"
#include "refinement/RefinementProgress.h"

// What the status footer shows: the one most relevant background activity of the speech engine, chosen by a pure
// function of the model preparation, the refinement of the last meeting and the recording controller's values.
// First match wins: what the open note's file met (a failed save, a change or delete outside Orvane); the
// refinement while it runs or shows its outcome; a recording that is starting; the model preparation. A recording's
// failure is not the footer's: it stays in a row of its own (RecordingFailureBanner).
struct StatusFooterContent
{
    enum class Group { Note, Refinement, RecordingPreparation, ModelPreparation };
    enum class Mark { Spinner, Success, Warning };

    Group group = Group::ModelPreparation;
    Mark mark = Mark::Spinner;
    QString text; // shown verbatim, on one line
    std::optional<double> fraction; // the bar's value, 0 to 1; none: no bar
    int barMaximumWidth = 0;
    bool showsRetry = false;

    static constexpr int kRefinementBarWidth = 140;
    static constexpr int kDownloadBarWidth = 120;

    bool operator==(const StatusFooterContent&) const = default;

    /// `noteNotice`: the open note's file's notice (NoteFileSession), if any.
    static StatusFooterContent choose(const ModelPreloader::State& preloader, const RefinementProgress& refinement,
        const std::optional<QString>& preparationStatus, bool isStarting,
        const std::optional<QString>& noteNotice = std::nullopt);
};
