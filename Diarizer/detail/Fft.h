#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace diarizer::detail
{

// Radix-2 complex FFT of a fixed power-of-two size, with its twiddles and bit-reversal table computed once.
// An instance is immutable after construction and may be used from several threads at once.
class Fft
{
public:
    explicit Fft(std::size_t size);

    std::size_t size() const { return m_size; }
    /// Power spectrum |X[k]|^2 for k = 0 .. size/2 of the real input (zero-padded or cut to size).
    void powerSpectrum(const float* input, std::size_t count, std::vector<std::complex<float>>& scratch,
        std::vector<float>& power) const;

private:
    void transform(std::vector<std::complex<float>>& data) const;

    std::size_t m_size;
    std::vector<std::complex<float>> m_twiddles;
    std::vector<std::size_t> m_bitReversed;
};

} // namespace diarizer::detail
