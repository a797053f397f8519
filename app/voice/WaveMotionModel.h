#pragma once

// The smoothed level of a waveform view, kept from one drawn frame to the next: each 16 ms step moves it a fifth of
// the way towards the latest reading while recording (a frame that stands for several steps moves it as far as
// they would), and resets it to silence otherwise.
//
// Thread rule: owned by one view; GUI thread only.
class WaveMotionModel
{
public:
    static constexpr double kIdleAmplitude = 0.1;

    /// One frame of `steps` 16 ms steps: the amplitude to draw with.
    double step(float audioLevel, bool isRecording, int steps = 1);
    double smoothedLevel() const { return m_smoothedLevel; }
    /// Seconds from 1 January 2001, 00:00 UTC, in double precision: the views' phases stay smooth for centuries.
    static double frameTime();

private:
    double m_smoothedLevel = 0;
};
