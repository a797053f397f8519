#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Expected.h"

// Shared types of the diarization engine: its errors, its speaker segments and results, and its models.
//
// Thread rules: the models are immutable once loaded and may be shared by any number of diarizers on any
// threads (they are held by shared_ptr to const). Loading is a pure function of its input and may run on any
// thread, several at once. Results and segments are plain values.
namespace diarizer
{

namespace detail
{
struct SegmentationModel;
struct EmbeddingModel;
} // namespace detail

struct DiarizerError
{
    enum class Kind {
        ModelsNotLoaded, ///< a diarizer was used before it was initialised with models, or after release
        InvalidModel, ///< a model file is missing, unreadable or malformed
        InvalidAudio, ///< empty input, a sample that is not a finite number, or a wrong sample rate
        FileUnreadable, ///< an audio file cannot be opened or decoded
    };
    Kind kind = Kind::InvalidAudio;
    std::string message;

    /// The user-facing description of the failure.
    const std::string& description() const { return message; }
};

template <typename T> using Result = Expected<T, DiarizerError>;

/// One speaker turn. Times are seconds on the timeline the caller asked for.
struct SpeakerSegment
{
    std::string speakerId;
    float start = 0.0f;
    float end = 0.0f;
    /// The voice embedding of the turn's speaker (kEmbeddingLength values), empty when none was computed.
    std::vector<float> embedding;
};

/// Speaker identifier to voice embedding (kEmbeddingLength values each).
using SpeakerDatabase = std::map<std::string, std::vector<float>>;

/// Speech reported before that a re-clustering gives to another speaker: every turn lying mostly in
/// [start, end) is speakerId's.
struct SpeakerRevision
{
    double start = 0.0;
    double end = 0.0;
    std::string speakerId;
};

struct DiarizationResult
{
    /// Turns in time order.
    std::vector<SpeakerSegment> segments;
    /// One embedding per speaker of the segments; absent when the diarizer computed none.
    std::optional<SpeakerDatabase> speakerDatabase;
    /// Earlier turns that changed speaker, in time order (windowed diarizer with revisions on).
    std::vector<SpeakerRevision> revisions;
};

/// The models of the windowed and offline diarizers and of the embedding extractor.
struct DiarizerModels
{
    std::shared_ptr<const detail::SegmentationModel> segmentation;
    std::shared_ptr<const detail::EmbeddingModel> embedding;
    /// Seconds spent preparing the models.
    double compilationSeconds = 0.0;

    bool isLoaded() const { return segmentation && embedding; }
    /// The version of the embedding these models compute (1 for a model text without one); 0 when not loaded.
    /// Embeddings of different versions do not compare: a vector kept from one is meaningless to another.
    int embeddingVersion() const;
};

/// The models of the streaming diarizer (the same parameter set, loaded on its own).
using StreamingDiarizerModels = DiarizerModels;

/// Loads and validates the models. An empty path means the parameters built into the engine; otherwise the
/// model file at that path (the text format that bench/diarizer writes). Fails with InvalidModel.
Result<DiarizerModels> loadDiarizerModels(const std::filesystem::path& modelFile = {});

/// The embedding version of the parameters built into the engine, read from their header alone.
int builtinEmbeddingVersion();

/// Loads and validates the streaming diarizer's models, as loadDiarizerModels does.
Result<StreamingDiarizerModels> loadStreamingDiarizerModels(const std::filesystem::path& modelFile = {});

} // namespace diarizer
