/*
 * Feeds the offline, windowed and streaming diarizers input that they must refuse or answer with
 * nothing, and does the same to the model loader. The diarizer tests load models first, except the
 * one that shows work being refused without them. The loading tests write small model files to the
 * temporary folder and pass their paths to loadDiarizerModels. For the version tests,
 * modelFileWith turns each VersionCase into a file, and a version that is accepted must also
 * survive formatModels and parseModels.
 */
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "OfflineDiarizer.h"
#include "SampleRate.h"
#include "StreamingDiarizer.h"
#include "WindowedDiarizer.h"
#include "detail/EmbeddingModel.h"

using namespace diarizer;

TEST(DiarizerInput, UnpreparedDiarizersRefuseWork)
{
    // One second of zeros at the right rate is well-formed input, so the error can come only from
    // the models not being loaded.
    std::vector<float> samples(kStreamSampleRate, 0.0f);
    EXPECT_EQ(OfflineDiarizer().process(samples, kStreamSampleRate).error().kind, DiarizerError::Kind::ModelsNotLoaded);
    WindowedDiarizer windowed;
    EXPECT_EQ(windowed.diarize(samples, kStreamSampleRate, 0.0).error().kind, DiarizerError::Kind::ModelsNotLoaded);
    StreamingDiarizer streaming;
    EXPECT_EQ(streaming.process(samples).error().kind, DiarizerError::Kind::ModelsNotLoaded);
}

TEST(DiarizerInput, MalformedSamplesAreRefusedAndTinyOnesGiveNothing)
{
    OfflineDiarizer offline;
    ASSERT_TRUE(offline.prepareModels().hasValue());
    WindowedDiarizer windowed;
    windowed.initialize(loadDiarizerModels().value());

    // A single bad value in an otherwise valid second must be enough to refuse the whole buffer.
    std::vector<float> withNaN(kStreamSampleRate, 0.1f);
    withNaN[500] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> withInf(kStreamSampleRate, 0.1f);
    withInf[9] = std::numeric_limits<float>::infinity();
    for (const auto& bad : { std::vector<float> {}, withNaN, withInf }) {
        EXPECT_EQ(offline.process(bad, kStreamSampleRate).error().kind, DiarizerError::Kind::InvalidAudio);
        EXPECT_EQ(windowed.diarize(bad, kStreamSampleRate, 0.0).error().kind, DiarizerError::Kind::InvalidAudio);
    }
    // The samples are finite and not empty here, so the rate alone makes the input invalid.
    EXPECT_EQ(offline.process(std::vector<float>(kStreamSampleRate, 0.0f), 44100).error().kind,
        DiarizerError::Kind::InvalidAudio);

    const std::vector<float> tiny(100, 0.2f); // shorter than one 25 ms frame
    auto offlineResult = offline.process(tiny, kStreamSampleRate);
    ASSERT_TRUE(offlineResult.hasValue());
    EXPECT_TRUE(offlineResult->segments.empty());
    auto windowedResult = windowed.diarize(tiny, kStreamSampleRate, 3.0);
    ASSERT_TRUE(windowedResult.hasValue());
    EXPECT_TRUE(windowedResult->segments.empty());

    // The streaming diarizer differs on an empty buffer: the other two refuse it, while this one
    // succeeds and holds no chunk. That is why the outer result and the inner optional are checked
    // separately.
    StreamingDiarizer streaming;
    streaming.initialize(loadStreamingDiarizerModels().value());
    EXPECT_EQ(streaming.process(withNaN).error().kind, DiarizerError::Kind::InvalidAudio);
    auto empty = streaming.process({});
    ASSERT_TRUE(empty.hasValue());
    EXPECT_FALSE(empty.value().has_value());
}

TEST(DiarizerInput, SilenceGivesNoSpeaker)
{
    OfflineDiarizer offline;
    ASSERT_TRUE(offline.prepareModels().hasValue());
    // A sine of amplitude 0.00001 is not exactly zero, so a check for all-zero samples would not
    // catch it; its level has to count as silence too.
    std::vector<float> quiet(kStreamSampleRate * 4);
    for (std::size_t i = 0; i < quiet.size(); ++i)
        quiet[i] = 1e-5f * float(std::sin(double(i) * 0.37));
    for (const auto& samples : { std::vector<float>(kStreamSampleRate * 4, 0.0f), quiet }) {
        auto result = offline.process(samples, kStreamSampleRate);
        ASSERT_TRUE(result.hasValue());
        EXPECT_TRUE(result->segments.empty());
    }
}

TEST(DiarizerModelsLoading, BrokenModelFilesFailWithAReason)
{
    const std::string folder = ::testing::TempDir();
    const std::string truncated = folder + "/truncated.model";
    const std::string wrongDimension = folder + "/wrong.model";
    {
        // The first file announces 10 projection rows and ends before any of them; the second
        // gives a raw dimension of 12 where the first has 123. Both are closed before the loop so
        // that their text is on disk when the loader opens them.
        std::FILE* f = std::fopen(truncated.c_str(), "w");
        std::fputs("orvane-diarizer-model 1\nraw-dimension 123\nprojection-rows 10\ncalibration 0.5\n", f);
        std::fclose(f);
        f = std::fopen(wrongDimension.c_str(), "w");
        std::fputs("orvane-diarizer-model 1\nraw-dimension 12\n", f);
        std::fclose(f);
    }
    // A model file that does not exist gives InvalidModel as well, the same kind as one with bad
    // content.
    for (const std::string& path : { folder + "/missing.model", truncated, wrongDimension }) {
        auto models = loadDiarizerModels(path);
        ASSERT_FALSE(models.hasValue()) << path;
        EXPECT_EQ(models.error().kind, DiarizerError::Kind::InvalidModel);
        EXPECT_FALSE(models.error().description().empty());
    }
    auto builtin = loadDiarizerModels();
    ASSERT_TRUE(builtin.hasValue()) << builtin.error().description();
    EXPECT_TRUE(builtin->isLoaded());
}

namespace
{

struct VersionCase
{
    // Used both in the file name and as the test's name suffix, so it must be unique in the table
    // and hold only characters that GoogleTest accepts in names.
    const char* name;
    std::string header; // what follows the first line of the built-in model text
    std::optional<int> version; // none: refused
};

// The built-in model text with `header` put in after its first line, written to a model file.
std::string modelFileWith(const VersionCase& c)
{
    std::string text = detail::builtinModelText();
    // The insertion point is just past the first newline, so "embedding-version 2\n" becomes the
    // second line and the rest of the model follows unchanged. An empty header leaves the built-in
    // text as it was.
    text.insert(text.find('\n') + 1, c.header);
    const std::string path = ::testing::TempDir() + "/version-" + c.name + ".model";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the caller loads it.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

class EmbeddingVersion : public testing::TestWithParam<VersionCase>
{ };

} // namespace

TEST_P(EmbeddingVersion, IsReadFromTheLineAfterTheHeader)
{
    auto models = loadDiarizerModels(modelFileWith(GetParam()));
    if (!GetParam().version) {
        ASSERT_FALSE(models.hasValue());
        EXPECT_EQ(models.error().kind, DiarizerError::Kind::InvalidModel);
        EXPECT_FALSE(models.error().description().empty());
        return;
    }
    ASSERT_TRUE(models.hasValue()) << models.error().description();
    EXPECT_EQ(models->embeddingVersion(), *GetParam().version);
    // The text form keeps it.
    detail::SegmentationModel segmentation;
    detail::EmbeddingModel reread;
    // Parsing into a fresh model means the version can come only from the formatted text. Case
    // "Two" gives this its force: if the line were dropped in formatting, the version would read
    // back as 1, the value for an absent line.
    ASSERT_EQ(detail::parseModels(detail::formatModels(*models->embedding), segmentation, reread), "");
    EXPECT_EQ(reread.version, *GetParam().version);
}

// An absent line means version 1. "2.5" and "2x" begin with a valid digit, so they show that the
// whole field must be a number, and 99999999999 does not fit a 32-bit int. A repeated line is
// refused even when both copies agree.
INSTANTIATE_TEST_SUITE_P(DiarizerModelsLoading, EmbeddingVersion,
    testing::Values(VersionCase { "Absent", "", 1 }, VersionCase { "One", "embedding-version 1\n", 1 },
        VersionCase { "Two", "embedding-version 2\n", 2 }, VersionCase { "Word", "embedding-version two\n", {} },
        VersionCase { "Zero", "embedding-version 0\n", {} }, VersionCase { "Negative", "embedding-version -1\n", {} },
        VersionCase { "Fraction", "embedding-version 2.5\n", {} },
        VersionCase { "Trailing", "embedding-version 2x\n", {} },
        VersionCase { "TooLarge", "embedding-version 99999999999\n", {} },
        VersionCase { "Missing", "embedding-version\n", {} },
        VersionCase { "Twice", "embedding-version 2\nembedding-version 2\n", {} }),
    [](const testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

// The header alone gives what the whole parse gives; models that were never loaded have no version.
TEST(DiarizerModelsLoading, TheBuiltInVersionIsReadFromItsHeader)
{
    EXPECT_GE(builtinEmbeddingVersion(), 1);
    EXPECT_EQ(loadDiarizerModels()->embeddingVersion(), builtinEmbeddingVersion());
    // Zero cannot be mistaken for a real version, because a file that states 0 is refused.
    EXPECT_EQ(DiarizerModels {}.embeddingVersion(), 0);
}
