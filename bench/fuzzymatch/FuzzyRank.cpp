// fuzzy-rank QUERY [--smith-waterman] [--fzf] < CANDIDATES
//
// Ranks the candidates read from standard input (one a line) against QUERY with FuzzyMatcher::topMatches on one
// thread and prints the 20 best, then "ranked N candidates in T ms". With --fzf it then feeds the same lines to
// `fzf --filter QUERY` (Debian's fzf, run directly, no shell) and prints its time and the ratio of the two.

#include "FuzzyMatcher.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The whole of a file descriptor without stream buffering: mapped when it is a regular file (no copy), else read
// in blocks of at least 1 MiB.
class Input
{
public:
    explicit Input(int fd)
    {
        struct stat info
        { };
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
            void* map = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (map != MAP_FAILED) {
                m_map = map;
                m_text = std::string_view(static_cast<const char*>(map), static_cast<size_t>(info.st_size));
                return;
            }
        }
        size_t used = 0;
        for (;;) {
            if (m_owned.size() == used)
                m_owned.resize(std::max<size_t>(m_owned.size() * 2, used + (1 << 20)));
            const ssize_t n = read(fd, m_owned.data() + used, m_owned.size() - used);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            used += static_cast<size_t>(n);
        }
        m_owned.resize(used);
        m_text = m_owned;
    }
    ~Input()
    {
        if (m_map)
            munmap(m_map, m_text.size());
    }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    std::string_view text() const { return m_text; }

private:
    void* m_map = nullptr;
    std::string m_owned;
    std::string_view m_text;
};

// Runs fzf --filter on the input and returns (wall ms, lines printed), or a negative time when it cannot run.
std::pair<double, size_t> timeFzf(const std::string& query, std::string_view input)
{
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return { -1, 0 };
    const auto begin = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        execlp("fzf", "fzf", "--filter", query.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    std::thread writer([&] {
        size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = write(in[1], input.data() + done, input.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(in[1]);
    });
    size_t lines = 0;
    char chunk[65536];
    ssize_t n = 0;
    while ((n = read(out[0], chunk, sizeof chunk)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            lines += chunk[i] == '\n';
    }
    close(out[0]);
    writer.join();
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = milliseconds(Clock::now() - begin);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127)
        return { -1, 0 };
    return { ms, lines };
}

// The lines of a text (without their newlines; a last line without one counts too), found one by one as
// ranking walks them: no list of lines is built, and every byte is brought in from memory once. Newlines are
// found 64 bytes at a time into a bitmask (SSE2 where there is one), so a line costs a bit scan, not a call.
class Lines
{
public:
    class Iterator
    {
    public:
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;

        Iterator(const char* start, const char* end, size_t* count)
            : m_start(start)
            , m_end(end)
            , m_block(start)
            , m_count(count)
        {
            if (m_start != m_end)
                m_newlines = newlinesIn(m_block);
            findEnd();
        }
        std::string_view operator*() const { return { m_start, static_cast<size_t>(m_lineEnd - m_start) }; }
        Iterator& operator++()
        {
            m_start = m_lineEnd < m_end ? m_lineEnd + 1 : m_end;
            findEnd();
            return *this;
        }
        bool operator!=(const Iterator& other) const { return m_start != other.m_start; }

    private:
        // Bit i: the byte at block + i is a newline; only bytes before the end are read.
        uint64_t newlinesIn(const char* block) const
        {
            const auto left = static_cast<size_t>(m_end - block);
            if (left < 64) {
                uint64_t bits = 0;
                for (size_t i = 0; i < left; ++i)
                    bits |= uint64_t(block[i] == '\n') << i;
                return bits;
            }
#if defined(__SSE2__)
            const __m128i newline = _mm_set1_epi8('\n');
            uint64_t bits = 0;
            for (int i = 0; i < 4; ++i) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i_u*>(block + 16 * i));
                bits |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(x, newline)))) << (16 * i);
            }
            return bits;
#else
            uint64_t bits = 0;
            for (size_t i = 0; i < 64; ++i)
                bits |= uint64_t(block[i] == '\n') << i;
            return bits;
#endif
        }

        void findEnd()
        {
            if (m_start == m_end)
                return;
            while (m_newlines == 0) {
                m_block += 64;
                if (m_block >= m_end) {
                    m_lineEnd = m_end;
                    ++*m_count;
                    return;
                }
                m_newlines = newlinesIn(m_block);
            }
            m_lineEnd = m_block + std::countr_zero(m_newlines);
            m_newlines &= m_newlines - 1;
            ++*m_count;
        }

        const char* m_start;
        const char* m_end;
        const char* m_block; // the 64 bytes m_newlines describes begin here
        uint64_t m_newlines = 0; // newlines of the block not yet reached
        const char* m_lineEnd = nullptr;
        size_t* m_count;
    };

    explicit Lines(std::string_view text)
        : m_text(text)
    { }
    Iterator begin() const
    {
        return { m_text.data(), m_text.data() + m_text.size(), &m_count };
    }
    Iterator end() const
    {
        return { m_text.data() + m_text.size(), m_text.data() + m_text.size(), &m_count };
    }
    /// The lines the last walk went through.
    size_t count() const
    {
        return m_count;
    }

private:
    std::string_view m_text;
    mutable size_t m_count = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzzy-rank QUERY [--smith-waterman] [--fzf] < CANDIDATES\n");
        return 2;
    }
    bool smithWaterman = false;
    bool compareFzf = false;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        smithWaterman = smithWaterman || arg == "--smith-waterman";
        compareFzf = compareFzf || arg == "--fzf";
    }
    const auto processStart = Clock::now();
    const Input stdinInput(0);
    const std::string_view input = stdinInput.text();
    const Lines lines(input);

    const double readMs = milliseconds(Clock::now() - processStart);
    const fuzzymatch::FuzzyMatcher matcher(
        smithWaterman ? fuzzymatch::MatchConfig::smithWaterman() : fuzzymatch::MatchConfig::editDistance());
    const auto query = matcher.prepare(argv[1]);
    const auto begin = Clock::now();
    const auto results = matcher.topMatches(lines, query, 20);
    const double rankMs = milliseconds(Clock::now() - begin);
    const double totalMs = milliseconds(Clock::now() - processStart);

    for (const auto& result : results)
        std::printf("%.4f %-9s %s\n", result.match.score, std::string(description(result.match.kind)).c_str(),
            result.candidate.c_str());
    std::printf("ranked %zu candidates in %.1f ms\n", lines.count(), rankMs);
    if (!compareFzf)
        return 0;

    const auto [fzfMs, fzfLines] = timeFzf(argv[1], input);
    if (fzfMs < 0) {
        std::printf("fzf could not be run (install Debian's fzf package)\n");
        return 1;
    }
    std::printf("fuzzy-rank: %.1f ms reading and ranking (one thread; %.1f ms of it reading)\n", totalMs, readMs);
    std::printf("fzf --filter: %.1f ms for the same lines (%zu matches printed)\n", fzfMs, fzfLines);
    std::printf("ratio fuzzy-rank / fzf: %.2f\n", totalMs / fzfMs);
    return 0;
}
