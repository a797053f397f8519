#pragma once

#include <pulse/pulseaudio.h>

#include <QString>

class PulseAudioContext;
struct SourceInfo;

namespace audio::detail
{

// A record stream on one output's monitor that drops what it reads, so the output renders only a fragment
// (kFragmentMilliseconds) ahead of what it plays. An output that no stream asks a short latency of (a null sink,
// or a sink whose streams all take the server's long default buffer) renders up to two seconds at once, and a
// capture of a stream that starts meanwhile gets none of that block: its first audio comes once the block has
// played. The hold asks the short latency before any such stream starts.
//
// Thread rule: every member is called on the context's thread; the read callback runs on the main-loop thread
// and only drops what it reads (no allocation, no lock, no QObject).
class SinkLatencyHold
{
public:
    static constexpr int kFragmentMilliseconds = 20;

    SinkLatencyHold(PulseAudioContext& context, const SourceInfo& monitor);
    ~SinkLatencyHold();
    SinkLatencyHold(const SinkLatencyHold&) = delete;
    SinkLatencyHold& operator=(const SinkLatencyHold&) = delete;

    /// Connects the stream and waits until it records; 0 or the PulseAudio error code.
    int open();
    /// Whether the stream still records (it fails when its output goes).
    bool isRecording() const;
    const QString& monitorName() const { return m_monitor; }

private:
    static void readCallback(pa_stream* stream, size_t bytes, void* userdata);
    static void stateCallback(pa_stream* stream, void* userdata);
    void release();

    PulseAudioContext& m_context;
    QString m_monitor;
    pa_sample_spec m_spec;
    pa_stream* m_stream = nullptr;
};

} // namespace audio::detail
