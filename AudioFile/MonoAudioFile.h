#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Expected.h"

// An audio file's samples mixed to mono (channels averaged), at the file's own rate; callers that need the
// stream rate check it or resample.
//
// Thread rule: a plain function; any thread.
struct MonoAudioFile
{
    std::vector<float> samples;
    int sampleRate = 0;

    struct Error
    {
        enum class Kind { Unreadable, NoUsableAudio };
        Kind kind = Kind::Unreadable;
        /// For Unreadable: libsndfile's reason.
        std::string reason;
    };

    /// Reads the whole file. NoUsableAudio: no channel, no rate or a negative length.
    static Expected<MonoAudioFile, Error> read(const std::filesystem::path& file);
};
