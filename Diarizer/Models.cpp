/*
 * Turns model text, built in or read from a file, into the segmentation and embedding models that
 * the diarizers share. Both public loaders go through one helper, so the streaming and windowed
 * modes get the same validation. The embedding version can also be read from the built-in header
 * without parsing the parameters.
 */
#include "DiarizerTypes.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "detail/EmbeddingModel.h"

namespace diarizer
{

namespace
{

// Both models are filled as mutable objects and handed out as pointers to const only after parsing
// succeeds, so a caller never sees a half-read model.
Result<DiarizerModels> load(const std::filesystem::path& modelFile)
{
    const auto started = std::chrono::steady_clock::now();
    std::string text;
    if (modelFile.empty()) {
        text = detail::builtinModelText();
    } else {
        std::ifstream in(modelFile, std::ios::binary);
        if (!in)
            return makeUnexpected(DiarizerError {
                DiarizerError::Kind::InvalidModel, "Cannot read diarizer model " + modelFile.string() });
        std::ostringstream content;
        content << in.rdbuf();
        text = content.str();
    }
    auto segmentation = std::make_shared<detail::SegmentationModel>();
    auto embedding = std::make_shared<detail::EmbeddingModel>();
    const std::string problem = detail::parseModels(text, *segmentation, *embedding);
    // An empty string from the parser means success; any other text becomes the error message.
    if (!problem.empty())
        return makeUnexpected(DiarizerError { DiarizerError::Kind::InvalidModel, problem });
    DiarizerModels models;
    models.segmentation = std::move(segmentation);
    models.embedding = std::move(embedding);
    // Covers getting the text as well as parsing it, because the clock started before the file was
    // opened.
    models.compilationSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return models;
}

} // namespace

int DiarizerModels::embeddingVersion() const
{
    return embedding ? embedding->version : 0;
}

int builtinEmbeddingVersion()
{
    // Read once: the text is fixed for the life of the process.
    static const int version = [] {
        std::istringstream in(detail::builtinModelText());
        int parsed = 0;
        return detail::parseHeader(in, parsed).empty() ? parsed : 0;
    }();
    return version;
}

Result<DiarizerModels> loadDiarizerModels(const std::filesystem::path& modelFile)
{
    return load(modelFile);
}

Result<StreamingDiarizerModels> loadStreamingDiarizerModels(const std::filesystem::path& modelFile)
{
    return load(modelFile);
}

} // namespace diarizer
