/*
 * Computes power spectra of real frames with an in-place radix-2 FFT. The constructor fills the
 * twiddle and bit-reversal tables, powerSpectrum copies the input into the caller's scratch
 * buffer, and transform reorders and combines it there, so the object itself stays unchanged.
 */
#include "Fft.h"

#include <cassert>
#include <cmath>
#include <numbers>

namespace diarizer::detail
{

Fft::Fft(std::size_t size)
    : m_size(size)
    , m_twiddles(size / 2)
    , m_bitReversed(size)
{
    assert(size >= 2 && (size & (size - 1)) == 0);
    for (std::size_t k = 0; k < size / 2; ++k) {
        const double angle = -2.0 * std::numbers::pi * double(k) / double(size);
        m_twiddles[k] = { float(std::cos(angle)), float(std::sin(angle)) };
    }
    std::size_t bits = 0;
    while ((std::size_t(1) << bits) < size)
        ++bits;
    // With size 8 there are 3 bits, so index 6 (110) maps to 3 (011).
    for (std::size_t i = 0; i < size; ++i) {
        std::size_t r = 0;
        for (std::size_t b = 0; b < bits; ++b)
            r |= ((i >> b) & 1u) << (bits - 1 - b);
        m_bitReversed[i] = r;
    }
}

void Fft::transform(std::vector<std::complex<float>>& data) const
{
    for (std::size_t i = 0; i < m_size; ++i) {
        const std::size_t r = m_bitReversed[i];
        // Swapping only when r > i handles each pair once; a second swap would undo the first.
        if (r > i)
            std::swap(data[i], data[r]);
    }
    for (std::size_t len = 2; len <= m_size; len <<= 1) {
        const std::size_t half = len / 2;
        const std::size_t step = m_size / len;
        for (std::size_t start = 0; start < m_size; start += len) {
            for (std::size_t k = 0; k < half; ++k) {
                const std::complex<float> t = m_twiddles[k * step] * data[start + k + half];
                // The difference is stored first because both outputs need the old data[start +
                // k].
                data[start + k + half] = data[start + k] - t;
                data[start + k] += t;
            }
        }
    }
}

void Fft::powerSpectrum(
    const float* input, std::size_t count, std::vector<std::complex<float>>& scratch, std::vector<float>& power) const
{
    scratch.assign(m_size, {});
    const std::size_t n = count < m_size ? count : m_size;
    for (std::size_t i = 0; i < n; ++i)
        scratch[i] = { input[i], 0.0f };
    transform(scratch);
    power.resize(m_size / 2 + 1);
    // The input is real, so the bins above size/2 would only mirror these.
    for (std::size_t k = 0; k <= m_size / 2; ++k)
        power[k] = std::norm(scratch[k]);
}

} // namespace diarizer::detail
