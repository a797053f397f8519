#pragma once

#include <QPointer>

#include "audio/AudioInputStreamer.h"

// A microphone whose audio the test hands in, for what the test microphone cannot give: an exact number of
// samples, or a given recording. One device, "Scripted Microphone". Lives on the thread of its owner like any
// streamer; feed() may be called from any thread and yields on the streamer's own.
class ScriptedInputStreamer final : public AudioInputStreamer
{
public:
    static AudioDevice device() { return { 7, QStringLiteral("Scripted Microphone"), QStringLiteral("scripted"), 1 }; }

    Expected<AudioBufferStream*, AudioInputStreamerError> start(double) override
    {
        stop();
        m_stream = new AudioBufferStream(this);
        return m_stream.data();
    }
    void stop() override
    {
        if (m_stream)
            m_stream->finish();
        m_stream.clear();
    }
    Expected<void, AudioInputStreamerError> selectDevice(const AudioDevice& device) override
    {
        stop();
        m_currentDevice = device;
        return {};
    }
    QList<AudioDevice> listInputDevices() override { return { device() }; }
    std::optional<AudioDevice> defaultInputDevice() override { return device(); }

    /// Yields `samples` as one mono buffer to the running capture, if any.
    void feed(QList<float> samples)
    {
        QMetaObject::invokeMethod(
            this,
            [this, samples = std::move(samples)] {
                if (m_stream)
                    m_stream->yield(AudioBuffer(AudioFormat {}, samples));
            },
            Qt::QueuedConnection);
    }

private:
    QPointer<AudioBufferStream> m_stream;
};
