#pragma once

#include <QSizeF>

class QImage;

// The beam of the waveform views: three glowing curves, each a sum of five sines drifting with time and swelling
// with the amplitude, under a soft band that sweeps right to left every 5 s. Additive on dark backgrounds, normal
// blending on light ones. Everything is computed from the time and the amplitude; nothing is kept.
//
// Thread rule: any thread (it only paints on the image it is given).
class WaveformBeamLayer
{
public:
    struct Geometry
    {
        double level; // the amplitude shaped by the 0.65 power
        double swing; // A: the curves' swing around their centre
        double lineWidth;
        double gap; // between the centres of neighbouring curves
        int samples; // N: segments per curve
        double alpha; // opacity factor
    };

    /// The numbers of a W x H beam; none when either side is 1 or less (nothing is drawn).
    static bool hasGeometry(QSizeF size) { return size.width() > 1 && size.height() > 1; }
    static Geometry geometry(QSizeF size, double amplitude, bool isRecording);

    /// Paints the beam over (0, 0, W, H) of `image` (premultiplied ARGB32; W x H in its device-independent pixels)
    /// at `time` (seconds, double precision).
    static void paint(QImage& image, QSizeF size, double time, double amplitude, bool isRecording, bool isDark);
};
