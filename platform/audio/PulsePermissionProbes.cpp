/*
 * Answers two permission questions by trying the PulseAudio operations behind them, over a
 * connection that lives only for the call. The microphone check goes on from the server's lists to
 * a real recording attempt, while the screen recording check stops at the lists and the name of
 * the default output's monitor. Each failed step leaves early with denied and logs a line under
 * the probe's label, so the log shows which step decided.
 */
#include "PulsePermissionProbes.h"

#include <optional>

#include "PulseAudioContext.h"
#include "PulseCaptureStream.h"
#include "base/Logging.h"

namespace
{

using Status = PermissionManager::Status;

Status deniedBecause(const char* probe, const char* what, int error)
{
    qCInfo(lcPermissions, "%s: %s: PulseAudio error %d (%s)", probe, what, error, pa_strerror(error));
    return Status::denied;
}

} // namespace

Status PulsePermissionProbes::microphone()
{
    constexpr const char* kProbe = "Microphone probe";
    PulseAudioContext context;
    if (const int error = context.ensureConnected())
        return deniedBecause(kProbe, "the sound server could not be reached", error);
    const auto server = context.serverInfo();
    if (!server)
        return deniedBecause(kProbe, "the sound server did not answer", server.error());
    const auto sources = context.sources();
    if (!sources)
        return deniedBecause(kProbe, "the sound server did not list its sources", sources.error());

    // A monitor records what an output plays: it is no input device.
    std::optional<SourceInfo> input;
    // The first usable source is the fallback and the default replaces it wherever it stands in
    // the list: with inputs A, B and default B, A is taken first, then B. If the default is a
    // monitor, A stays.
    for (const SourceInfo& source : *sources) {
        if (source.isMonitor || source.channels < 1)
            continue;
        if (!input || source.name == server->defaultSourceName)
            input = source;
    }
    if (!input) {
        qCInfo(lcPermissions, "%s: the sound server has no input device", kProbe);
        return Status::denied;
    }

    PulseCaptureStream::Options options;
    options.device = input->name;
    options.dontMove = true;
    // No output stream is needed, since only the result of open() counts. Declared after the
    // context, the capture is destroyed before the context it refers to.
    PulseCaptureStream capture(context, options, nullptr);
    const int error = capture.open();
    capture.close();
    if (error)
        return deniedBecause(kProbe, "the sound server refused a capture", error);
    return Status::granted;
}

Status PulsePermissionProbes::screenRecording()
{
    constexpr const char* kProbe = "Screen recording probe";
    PulseAudioContext context;
    if (const int error = context.ensureConnected())
        return deniedBecause(kProbe, "the sound server could not be reached", error);
    const auto streams = context.playbackStreams();
    if (!streams)
        return deniedBecause(kProbe, "the sound server did not list its playback streams", streams.error());
    const auto server = context.serverInfo();
    if (!server)
        return deniedBecause(kProbe, "the sound server did not answer", server.error());
    const auto sources = context.sources();
    if (!sources)
        return deniedBecause(kProbe, "the sound server did not list its sources", sources.error());
    if (!defaultSinkMonitorName(*server, *sources).isEmpty())
        return Status::granted;
    qCInfo(lcPermissions, "%s: the default output has no monitor", kProbe);
    return Status::denied;
}
