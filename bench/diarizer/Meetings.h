#pragma once

#include <random>
#include <string>
#include <vector>

#include "SpeechSynth.h"

// Synthetic meetings for the diarizer evaluation: turns of 1 to 15 s from 2 to 4 voices, pauses and some
// overlap, with the reference turns.
namespace diarbench
{

struct ReferenceTurn
{
    std::string speaker;
    double start = 0.0;
    double end = 0.0;
};

struct Meeting
{
    std::vector<float> samples;
    std::vector<ReferenceTurn> turns;
};

/// Voices kept apart for fitting the embedding model (training) and for evaluating it.
std::vector<testspeech::Voice> trainingVoices();
std::vector<testspeech::Voice> evaluationVoices();

/// A stretch of one voice of at least the given seconds (sentences one after another, short pauses).
std::vector<float> speechOf(const testspeech::Voice& voice, double seconds, std::mt19937& random);

/// A meeting of about the given length among the given voices.
Meeting makeMeeting(const std::vector<testspeech::Voice>& voices, double seconds, std::mt19937& random);

bool writeRttm(const std::string& path, const std::string& name, const std::vector<ReferenceTurn>& turns);
std::vector<ReferenceTurn> readRttm(const std::string& path);

} // namespace diarbench
