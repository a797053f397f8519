/*
 * Builds artificial conversations out of synthesized speech, together with the times at which each
 * voice speaks, and stores and reloads those times as RTTM text. A voice list feeds makeMeeting,
 * which has speechOf string sentences into one turn at a time and mixes each turn into a growing
 * sample buffer. The caller's random generator runs through both functions, so the number and
 * order of draws shape the result: one added draw changes what follows it. Times are seconds from
 * the start of the buffer, and neighbouring turns may overlap.
 */
#include "Meetings.h"

#include "SampleRate.h"
#include <algorithm>
#include <fstream>
#include <sstream>

namespace diarbench
{

namespace
{

const char* const kSentences[] = {
    "The quarterly numbers came in higher than we expected, mostly because of the new contracts.",
    "Could you share the slides again, I missed the part about the budget.",
    "I think we should move the release to next week and fix the remaining bugs first.",
    "Yes, that works for me.",
    "Let me check with the design team before we commit to anything.",
    "The customer asked whether the export could include the speaker names.",
    "We tested it on three machines and the results were consistent.",
    "Honestly I am not sure the deadline is realistic.",
    "Good point.",
    "Before we finish, does anyone have questions about the roadmap?",
    "The server migration is scheduled for Saturday morning, around six.",
    "I will send a summary to everyone after the call.",
    "Our main risk is the dependency on the payment provider.",
    "That sounds reasonable, but we need numbers to back it up.",
    "Can we go back to the second item on the agenda?",
    "The prototype already handles recordings of more than two hours.",
    "I agree with the plan, as long as the documentation is updated too.",
    "Who is going to own the follow up with the legal department?",
    "Right, exactly.",
    "The last survey showed that most users want shorter meetings.",
    "We could reuse the component from the previous project and save a few days.",
    "My concern is that the support team has not been trained yet.",
    "Let us take five minutes and then continue with the hiring discussion.",
    "The numbers for Europe look good, Asia is a bit behind.",
    "I can take that one.",
    "If we change the format now, the old files still have to open.",
    "Please keep the notes in the shared folder so everybody can find them.",
    "The interview went well, and the candidate has strong experience with audio.",
    "We are still waiting for the final quote from the vendor.",
    "Okay, thanks everyone, talk to you on Thursday.",
};

// Crosses each language with each variant while one counter runs over all the pairs and picks
// pitch and speed. The pitch list must not be empty, since its size is a divisor.
std::vector<testspeech::Voice> espeakVoices(const std::vector<std::string>& languages,
    const std::vector<std::string>& variants, const std::vector<int>& pitches)
{
    std::vector<testspeech::Voice> voices;
    int i = 0;
    for (const std::string& language : languages) {
        for (const std::string& variant : variants) {
            testspeech::Voice v;
            v.name = language + "+" + variant;
            v.pitch = pitches[std::size_t(i) % pitches.size()];
            // Speeds stay within 145 to 184 and repeat after 40 voices: voice 5 gets 145 + 35 =
            // 180, voice 6 wraps to 145 + 42 % 40 = 147.
            v.wordsPerMinute = 145 + (i * 7) % 40;
            voices.push_back(v);
            ++i;
        }
    }
    return voices;
}

} // namespace

std::vector<testspeech::Voice> trainingVoices()
{
    // Twelve variants are a multiple of the four pitches, so a variant keeps its pitch in all four
    // languages: m1 gets 35 each time.
    return espeakVoices({ "en", "en-gb-scotland", "en-029", "en-gb-x-gbcwmd" },
        { "m1", "m2", "m4", "m6", "f1", "f3", "f5", "klatt", "Andy", "Michael", "iven", "belinda" },
        { 35, 50, 65, 45 });
}

std::vector<testspeech::Voice> evaluationVoices()
{
    // No language or variant here occurs in the training list. A name added to one list must stay
    // out of the other, or the evaluation would no longer run on unheard voices.
    std::vector<testspeech::Voice> voices = espeakVoices({ "en-us", "en-gb-x-rp", "en-gb-x-gbclan" },
        { "m3", "m5", "m7", "f2", "f4", "klatt2", "Annie", "max", "john", "edward" }, { 40, 55, 70, 48 });
    for (const char* name : { "slt", "rms", "awb", "kal16" }) {
        testspeech::Voice v;
        // Has to be set here, as espeakVoices leaves the engine at its default.
        v.engine = testspeech::Voice::Engine::Flite;
        v.name = name;
        voices.push_back(v);
    }
    return voices;
}

std::vector<float> speechOf(const testspeech::Voice& voice, double seconds, std::mt19937& random)
{
    std::vector<float> out;
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kSentences) - 1);
    std::uniform_real_distribution<double> pause(0.1, 0.4);
    // The length is tested before each sentence, so the result can run past the target: with 4 s
    // wanted and 3.8 s in hand, a 5 s sentence is still added whole.
    while (double(out.size()) / kStreamSampleRate < seconds) {
        std::vector<float> s = testspeech::trimSilence(testspeech::synthesize(voice, kSentences[pick(random)]));
        // Without this exit, a voice that yields no sound would keep the loop running forever. The
        // caller gets what was collected so far, possibly nothing.
        if (s.empty())
            break;
        if (!out.empty())
            out.insert(out.end(), std::size_t(pause(random) * kStreamSampleRate), 0.0f);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

Meeting makeMeeting(const std::vector<testspeech::Voice>& voices, double seconds, std::mt19937& random)
{
    Meeting meeting;
    std::uniform_real_distribution<double> turnLength(1.0, 15.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Needs at least one voice: with none, the upper bound would wrap around to a huge index.
    std::uniform_int_distribution<std::size_t> who(0, voices.size() - 1);
    // One past the last voice stands for "nobody has spoken yet" and keeps the first turn from
    // being an overlap.
    std::size_t previous = voices.size();
    double cursor = 0.5;
    while (cursor < seconds) {
        std::size_t speaker = who(random);
        // A repeated draw passes the turn to the next voice, wrapping at the end: with three
        // voices, 2 after 2 becomes 0.
        if (speaker == previous)
            speaker = (speaker + 1) % voices.size();
        // Turn lengths lean short, as in conversation: a third of turns are under 4 s.
        const double wanted = unit(random) < 0.35 ? 1.0 + 3.0 * unit(random) : turnLength(random);
        std::vector<float> turn = speechOf(voices[speaker], wanted, random);
        // A voice without sound ends the meeting early; the turns already placed are kept.
        if (turn.empty())
            break;
        double start = cursor;
        // One draw decides both whether the turn overlaps and how long the pause is. Below 0.12 it
        // starts 0.2 to 0.8 s before the cursor; otherwise a gap of 0.5 gives a pause of 0.15 +
        // 0.6 = 0.75 s.
        const double gap = unit(random);
        if (previous != voices.size() && gap < 0.12)
            start = std::max(0.0, cursor - 0.6 * unit(random) - 0.2); // overlap with the previous turn
        else
            start = cursor + 0.15 + 1.2 * gap;
        const std::size_t offset = std::size_t(start * kStreamSampleRate);
        // The zeros added here become the pause before the turn. The buffer only grows, so samples
        // of an earlier turn are not cut off.
        if (meeting.samples.size() < offset + turn.size())
            meeting.samples.resize(offset + turn.size(), 0.0f);
        // Added rather than assigned, so overlapping voices sound together. At half level, two
        // turns that both peak at 1.0 sum to at most 1.0.
        for (std::size_t i = 0; i < turn.size(); ++i)
            meeting.samples[offset + i] += 0.5f * turn[i];
        const double end = start + double(turn.size()) / kStreamSampleRate;
        meeting.turns.push_back({ voices[speaker].key(), start, end });
        // The cursor is the latest end so far and does not move back, even if an overlapping turn
        // ends first.
        cursor = std::max(cursor, end);
        previous = speaker;
    }
    meeting.samples.resize(meeting.samples.size() + 8000, 0.0f);
    // A faint noise floor, as any real channel has.
    std::normal_distribution<float> noise(0.0f, 0.0005f);
    // Runs after the last turn is mixed, so the noise covers speech, pauses and the added tail
    // alike, once each.
    for (float& s : meeting.samples)
        s += noise(random);
    return meeting;
}

// RTTM holds start and duration, not the end: a turn from 3.5 to 5 is written as "3.5 1.5". Fields
// are split at spaces, so neither the name nor a speaker key may contain one. The result is false
// if the file could not be opened.
bool writeRttm(const std::string& path, const std::string& name, const std::vector<ReferenceTurn>& turns)
{
    std::ofstream out(path);
    for (const ReferenceTurn& t : turns)
        out << "SPEAKER " << name << " 1 " << t.start << ' ' << (t.end - t.start) << " <NA> <NA> " << t.speaker
            << " <NA> <NA>\n";
    return bool(out);
}

std::vector<ReferenceTurn> readRttm(const std::string& path)
{
    std::vector<ReferenceTurn> turns;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string type, file, channel, ortho, stype, speaker;
        double start = 0.0, duration = 0.0;
        // A line counts only if its first eight fields parse, with numbers for start and duration,
        // and its type is SPEAKER; others are skipped silently. The recording name is read but not
        // kept, so turns of several recordings in one file end up in one list. A file that cannot
        // be opened gives an empty list.
        if (fields >> type >> file >> channel >> start >> duration >> ortho >> stype >> speaker && type == "SPEAKER")
            turns.push_back({ speaker, start, start + duration });
    }
    return turns;
}

} // namespace diarbench
