/*
 * Tests the matcher from query preparation through scoring to ranked lists. The first tests pin
 * derived query values and the score and kind of single candidates. The later ones compare two
 * ways to the same answer: the plain score is the reference, and the ranking path, which takes a
 * floor and may give up early, must return that score or nothing, and nothing only when the plain
 * score does not exceed the floor. Ranked lists are checked likewise against the full sort,
 * including the order of ties. Random inputs use fixed seeds, so a failure there can be repeated.
 */
#include "FuzzyMatcher.h"
#include "detail/Scoring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>

using namespace fuzzymatch;

namespace
{
const FuzzyMatcher& matcher()
{
    // One instance serves all tests that use the default edit-distance settings. It is built on
    // the first call.
    static const FuzzyMatcher m(MatchConfig::editDistance());
    return m;
}

std::optional<ScoredMatch> score(std::string_view candidate, std::string_view query)
{
    return matcher().score(candidate, query);
}

// Floors for the ranking path: -infinity and a floor below every score run its shortcuts on every phase.
constexpr double kFloors[] = { -std::numeric_limits<double>::infinity(), -1e300, 0.2, 0.5, 0.8, 0.9, 0.95, 0.99 };

// Equal to the bit: the same kind and the same score, negative zero and NaN patterns included.
bool sameMatch(const ScoredMatch& a, const ScoredMatch& b)
{
    return a.kind == b.kind && std::bit_cast<uint64_t>(a.score) == std::bit_cast<uint64_t>(b.score);
}

MatchConfig withBudget(int64_t maxEd)
{
    // Changes only the edit budget of the default preset. The minimum score is fixed at 0.3.
    auto ed = EditDistanceConfig::defaultPreset();
    ed.maxEditDistance = maxEd;
    return MatchConfig { 0.3, MatchingAlgorithm::editDistance(ed) };
}
} // namespace

TEST(FuzzyQuery, Preparation)
{
    const auto empty = matcher().prepare("");
    EXPECT_TRUE(empty.lowercased().empty());
    EXPECT_EQ(empty.charBitmask(), 0u);
    EXPECT_TRUE(empty.trigrams().empty());
    EXPECT_FALSE(empty.containsSpaces());
    EXPECT_EQ(empty.effectiveMaxEditDistance(), 1);
    // The minimum length is the query's length less its budget, 0 − 1 here, so it can be negative
    // and then excludes no candidate.
    EXPECT_EQ(empty.minCandidateLength(), -1);

    // Case and accents are folded during preparation, so these spellings must give the same bytes
    // and the same character mask.
    EXPECT_EQ(matcher().prepare("ABC").lowercased(), matcher().prepare("abc").lowercased());
    EXPECT_EQ(matcher().prepare("Café").lowercased(), matcher().prepare("cafe").lowercased());
    EXPECT_EQ(matcher().prepare("Café").charBitmask(), matcher().prepare("cafe").charBitmask());

    struct Budget
    {
        int64_t length, budget, minLength, tolerance;
    };
    // The budget is 1 up to four bytes, 2 from five and 3 from thirteen, and the minimum length is
    // length − budget, such as 13 − 3 = 10. The mask tolerance is 0 up to three bytes and equals
    // the budget from four on.
    for (const Budget& b : { Budget { 1, 1, 0, 0 }, { 2, 1, 1, 0 }, { 3, 1, 2, 0 }, { 4, 1, 3, 1 }, { 5, 2, 3, 2 },
             { 7, 2, 5, 2 }, { 12, 2, 10, 2 }, { 13, 3, 10, 3 }, { 20, 3, 17, 3 } }) {
        const auto q = matcher().prepare(std::string(static_cast<size_t>(b.length), 'x'));
        EXPECT_EQ(q.effectiveMaxEditDistance(), b.budget) << b.length;
        EXPECT_EQ(q.minCandidateLength(), b.minLength) << b.length;
        EXPECT_EQ(q.bitmaskTolerance(), b.tolerance) << b.length;
    }
    // The only three-byte window of "a b" holds a space and gives no trigram. "aaaa" has two
    // windows, but they are equal and are kept once.
    EXPECT_TRUE(matcher().prepare("a b").trigrams().empty());
    EXPECT_EQ(matcher().prepare("aaaa").trigrams().size(), 1u);

    const FuzzyMatcher sw(MatchConfig::smithWaterman());
    EXPECT_EQ(sw.prepare("ab").maxSmithWatermanScore(), 62);
    // A query without spaces gets no atoms and is scored as a whole.
    EXPECT_TRUE(sw.prepare("ab").atoms().empty());
    // An atom is an offset and a length in the query, so cd starts at 3. With several atoms the
    // maximum is their sum, 62 + 62 = 124.
    EXPECT_EQ(sw.prepare("ab cd").atoms(), (std::vector<QueryAtom> { { 0, 2 }, { 3, 2 } }));
    EXPECT_EQ(sw.prepare("ab cd").maxSmithWatermanScore(), 124);
    EXPECT_EQ(sw.prepare("ab  cd").atoms(), (std::vector<QueryAtom> { { 0, 2 }, { 4, 2 } }));
    EXPECT_EQ(sw.prepare("ab ").atoms(), (std::vector<QueryAtom> { { 0, 2 } }));
    // With a single atom the trailing space still counts towards the maximum, which is 88 and not
    // the 62 of "ab".
    EXPECT_EQ(sw.prepare("ab ").maxSmithWatermanScore(), 88);
    // Leading, doubled and trailing spaces produce no empty atoms, and offsets still refer to the
    // unsplit query: foo at 2, bar at 7.
    EXPECT_EQ(sw.prepare("  foo  bar ").atoms(), (std::vector<QueryAtom> { { 2, 3 }, { 7, 3 } }));
    EXPECT_EQ(sw.prepare("").maxSmithWatermanScore(), 0);
    // Atoms and the Smith-Waterman maximum are left empty and 0 when the matcher works by edit
    // distance.
    EXPECT_TRUE(matcher().prepare("ab cd").atoms().empty());
    EXPECT_EQ(matcher().prepare("ab cd").maxSmithWatermanScore(), 0);

    // The two matchers differ only in their minimum score, yet their prepared queries are unequal:
    // a query is tied to the settings it was prepared with.
    const FuzzyMatcher other(MatchConfig { 0.5, MatchConfig::editDistance().algorithm });
    EXPECT_NE(other.prepare("abc"), matcher().prepare("abc"));
    EXPECT_EQ(matcher().prepare("caf\xC3\xA9"), matcher().prepare("caf\xC3\xA9"));
}

TEST(FuzzyMatcher, EditDistanceWorkedExamples)
{
    // An empty query matches everything with a full score, whereas an empty candidate matches no
    // query that has text.
    EXPECT_EQ(score("anything", ""), (ScoredMatch { 1.0, MatchKind::exact }));
    EXPECT_FALSE(score("", "abc"));
    EXPECT_EQ(score("CAFÉ", "cafe"), (ScoredMatch { 1.0, MatchKind::exact }));

    const FuzzyMatcher budget1(withBudget(1));
    // A swapped start of a longer text must not be reported as a prefix match, though another kind
    // or no match would do. When the candidate is no longer than the query, the same swap does
    // count as a prefix.
    EXPECT_FALSE(budget1.score("acb long text", "abc").has_value()
        && budget1.score("acb long text", "abc")->kind == MatchKind::prefix);
    const auto typo = budget1.score("acb", "abc");
    ASSERT_TRUE(typo);
    EXPECT_EQ(typo->kind, MatchKind::prefix);

    // Exact prefix of a longer candidate: the length penalty with 90 % of it given back (at most 0.15).
    const auto prefix = score("meeting notes", "meeting");
    ASSERT_TRUE(prefix);
    EXPECT_EQ(prefix->kind, MatchKind::prefix);
    // The candidate is 13 − 7 = 6 bytes longer. The penalty is 0.018, a tenth of it remains, and
    // the score is 0.9982.
    EXPECT_NEAR(prefix->score, 1.0 - 0.1 * 0.003 * 6, 1e-12);

    const auto wholeWord = score("my meeting notes", "meeting");
    const auto inWord = score("my premeetingx notes", "meeting");
    ASSERT_TRUE(wholeWord && inWord);
    EXPECT_EQ(wholeWord->kind, MatchKind::substring);
    // Both texts contain the query unbroken, so the difference comes from standing as a whole word
    // and from the shorter text.
    EXPECT_GT(wholeWord->score, inWord->score);

    // No stretch of this text reads "meet", but its letters occur in order at 0, 3, 6 and 9, and
    // such a match is reported as a substring.
    const auto scattered = score("m_xe_xe_xt", "meet");
    ASSERT_TRUE(scattered);
    EXPECT_EQ(scattered->kind, MatchKind::substring);

    const auto acronym = score("get request handler", "grh");
    ASSERT_TRUE(acronym);
    EXPECT_EQ(acronym->kind, MatchKind::acronym);
    EXPECT_NEAR(acronym->score, 0.95, 1e-12);
    // Two letters must not be reported as an acronym, even when they are the initials of all the
    // words.
    EXPECT_FALSE(score("get handler", "gh").has_value() && score("get handler", "gh")->kind == MatchKind::acronym);

    std::string longCandidate;
    // The filler puts xray at byte 100, past the 64 positions that a 64-bit boundary mask can
    // describe, so word starts must be found there by other means.
    for (int i = 0; i < 20; ++i)
        longCandidate += "word ";
    longCandidate += "xray yoke zulu";
    const auto late = score(longCandidate, "xyz");
    ASSERT_TRUE(late);
    EXPECT_EQ(late->kind, MatchKind::acronym);
}

TEST(FuzzyMatcher, OneByteQueries)
{
    // The length penalty for nine bytes beyond the query. A match at the start keeps only a tenth
    // of it, 1 − 0.0027 = 0.9973.
    const double p = 0.003 * 9;
    const auto first = score("abcdefghij", "a");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, MatchKind::prefix);
    EXPECT_NEAR(first->score, 1 - 0.1 * p, 1e-12);
    const auto inner = score("xxaxx", "a");
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->kind, MatchKind::substring);
    // Away from the start the penalty applies in full: four extra bytes give 1 − 0.012 = 0.988.
    EXPECT_NEAR(inner->score, 1.0 - 0.003 * 4, 1e-12);
    EXPECT_FALSE(score("", "a"));
    EXPECT_EQ(score("A", "a"), (ScoredMatch { 1.0, MatchKind::exact }));
    EXPECT_FALSE(score("b", "a"));
    // The accented letter takes two bytes but folds to one, so it is an exact match for a one-byte
    // query.
    EXPECT_EQ(score("É", "e"), (ScoredMatch { 1.0, MatchKind::exact }));
    EXPECT_FALSE(score("x\xC3", "e")); // a lead byte at the end is not read past
}

TEST(FuzzyMatcher, TwoByteQueryTakesTheFullPipeline)
{
    const auto q = matcher().prepare("ab");
    EXPECT_TRUE(q.trigrams().empty());
    EXPECT_EQ(q.effectiveMaxEditDistance(), 1);
    EXPECT_EQ(q.bitmaskTolerance(), 0);
    EXPECT_EQ(q.minCandidateLength(), 1);
    // A typo passes only against two bytes (a swap keeps the query's characters for the bitmask test).
    EXPECT_TRUE(score("ba", "ab"));
    EXPECT_FALSE(score("bazz", "ab"));
}

TEST(FuzzyMatcher, TopMatchesEqualsFullSort)
{
    // Short texts over eight characters produce many equal scores, so the comparison below also
    // covers how ties are ordered.
    std::mt19937 rng(3);
    std::vector<std::string> candidates;
    for (int i = 0; i < 400; ++i) {
        std::string c;
        for (int k = 0, n = 3 + int(rng() % 12); k < n; ++k)
            c += "abcde _/"[rng() % 8];
        candidates.push_back(c);
    }
    for (const char* query : { "ab", "abc", "a", "bad", "cab e" }) {
        const auto all = matcher().matches(candidates, query);
        // A limit of 1000 exceeds the 400 candidates and must return all matches, without padding.
        for (int64_t limit : { 1, 5, 20, 1000 }) {
            const auto top = matcher().topMatches(candidates, query, limit);
            ASSERT_EQ(top.size(), std::min<size_t>(all.size(), size_t(limit))) << query;
            for (size_t i = 0; i < top.size(); ++i) {
                EXPECT_EQ(top[i].candidate, all[i].candidate) << query << " limit " << limit << " at " << i;
                EXPECT_EQ(top[i].match, all[i].match);
            }
        }
        // The comparison is reversed, so sorted here means best first.
        EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const auto& a, const auto& b) { return a > b; }));
    }
    EXPECT_TRUE(matcher().topMatches(candidates, "ab", 0).empty());
}

TEST(FuzzyMatcher, NaNScoresSortLast)
{
    // A NaN length penalty gives NaN scores to every exact-prefix match; ranking must stay well defined.
    auto ed = EditDistanceConfig::defaultPreset();
    // Comparisons with NaN are false, so sorting by a bare less-than would break the ordering
    // rules that sort algorithms rely on.
    ed.lengthPenalty = std::nan("");
    const FuzzyMatcher m(MatchConfig { -1, MatchingAlgorithm::editDistance(ed) });
    const std::vector<std::string> candidates { "abc long", "abc", "xabc", "abc other", "abc" };
    const auto all = m.matches(candidates, "abc");
    ASSERT_FALSE(all.empty());
    bool seenNaN = false;
    // Once a NaN has appeared, no number may follow it.
    for (const auto& r : all) {
        if (std::isnan(r.match.score))
            seenNaN = true;
        else
            EXPECT_FALSE(seenNaN) << "a number after a NaN score";
    }
    const auto top = m.topMatches(candidates, "abc", 2);
    ASSERT_EQ(top.size(), 2u);
    // The exact candidates do not depend on the length penalty and score 1.0. A NaN must not keep
    // them out of a short list, even though "abc long" comes first in the input.
    EXPECT_EQ(top[0].match.score, 1.0);
}

TEST(FuzzyMatcher, BufferRecordsUsage)
{
    auto buffer = matcher().makeBuffer();
    const auto q = matcher().prepare("meeting");
    matcher().score("a long candidate text", q, buffer);
    // The high-water marks count bytes, 21 for this candidate and 7 for the query, and a single
    // scoring counts as one call.
    EXPECT_EQ(buffer.highWaterCandidateLength, 21);
    EXPECT_EQ(buffer.highWaterQueryLength, 7);
    EXPECT_EQ(buffer.callsSinceLastCheck, 1);
}

// Ranking skips the scoring of candidates that provably cannot beat the lowest kept match. On path-like text
// with every kind of match and a spread of configurations, that shortcut must change no result: each call with
// a floor gives the plain score, or nothing when the plain score does not exceed the floor; and topMatches
// keeps giving exactly the head of the full sort.
TEST(FuzzyMatcher, RankingShortcutChangesNoResult)
{
    std::mt19937 rng(11);
    const char* const pieces[] = { "/usr", "/lib", "share", "libstdc++", "pulse", "audio", "Xorg", ".conf", "_", "-",
        "x86_64", "doc", "mtg", "MeetingTranscript", "\xC3\xA9t\xC3\xA9", "\xCE\x91\xCE\xB2", "3", " ", "sTd", "c" };
    std::vector<std::string> candidates;
    for (int i = 0; i < 1500; ++i) {
        std::string c;
        for (int k = 0, n = 1 + int(rng() % 24); k < n; ++k)
            c += pieces[rng() % std::size(pieces)];
        candidates.push_back(c);
    }
    // Large bonuses, free gaps, a tiny length penalty and an acronym weight above 1 lift scores
    // well beyond the defaults. An upper bound that assumed default values would then be too low
    // and drop candidates wrongly.
    auto tuned = EditDistanceConfig::defaultPreset();
    tuned.wordBoundaryBonus = 0.4;
    tuned.consecutiveBonus = 0.3;
    tuned.firstMatchBonus = 0.5;
    tuned.lengthPenalty = 0.0005;
    tuned.acronymWeight = 1.4;
    tuned.gapPenalty = GapPenalty::linear(0.0);
    const MatchConfig configs[] = { MatchConfig::editDistance(), MatchConfig::fzfAligned(),
        MatchConfig { 0.1, MatchingAlgorithm::editDistance(tuned) } };
    const char* const queries[] = { "pulseaudio", "libstdc", "mtg", "xorgconf", "lsc", "usrsharedoc", "st", "etea",
        "aduio", "x86_64-libstdc-share" };
    int64_t skipped = 0;
    for (const auto& config : configs) {
        const FuzzyMatcher m(config);
        for (const char* text : queries) {
            const auto query = m.prepare(text);
            // One buffer serves all candidates and both paths, so anything left over from an
            // earlier call that affected a score would show up as a difference.
            auto buffer = m.makeBuffer();
            for (const auto& candidate : candidates) {
                const ByteSpan bytes(reinterpret_cast<const uint8_t*>(candidate.data()), candidate.size());
                const auto plain = m.score(candidate, query, buffer);
                // Each floor stands for the score of the lowest kept match. Minus infinity rules
                // out nothing, so there the path must return every plain match.
                for (const double floor : kFloors) {
                    const auto shortcut = detail::scoreDispatch(bytes, query, buffer, floor);
                    if (shortcut) {
                        ASSERT_TRUE(plain) << text << " / " << candidate;
                        ASSERT_TRUE(sameMatch(*shortcut, *plain)) << text << " / " << candidate;
                    } else if (plain) {
                        // Equality is allowed: a score that only reaches the floor does not beat
                        // it.
                        ASSERT_LE(plain->score, floor) << text << " / " << candidate;
                        // Counts only candidates that do match and were dropped because of the
                        // floor, which shows that the shortcut was used and not just harmless.
                        ++skipped;
                    }
                }
            }
            const auto all = m.matches(candidates, query);
            for (const int64_t limit : { 1, 3, 20 }) {
                // The full sort decides the expected order, ties included, so a shortcut that
                // dropped the wrong one of two equal candidates would be caught here.
                const auto top = m.topMatches(candidates, query, limit);
                ASSERT_EQ(top.size(), std::min<size_t>(all.size(), size_t(limit))) << text;
                for (size_t i = 0; i < top.size(); ++i) {
                    EXPECT_EQ(top[i].candidate, all[i].candidate) << text << " limit " << limit << " at " << i;
                    EXPECT_EQ(top[i].match, all[i].match);
                }
            }
        }
    }
    EXPECT_GT(skipped, 10000); // the shortcut did take effect, often
}

namespace
{
// Paths of this machine's /usr, up to `perRoot` from each of a few folders of different kinds, in the order the
// file system lists them.
std::vector<std::string> realPaths(size_t perRoot)
{
    namespace fs = std::filesystem;
    std::vector<std::string> paths;
    for (const char* root : { "/usr/bin", "/usr/include", "/usr/lib", "/usr/share" }) {
        // Errors go to this variable instead of being thrown. A missing folder contributes no
        // paths, and an error during the walk ends that folder and moves on to the next.
        std::error_code error;
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
        size_t taken = 0;
        for (; !error && it != fs::recursive_directory_iterator() && taken < perRoot; it.increment(error), ++taken)
            paths.push_back(it->path().string());
    }
    return paths;
}
} // namespace

// The ranking path over real path lists: every candidate's result equals the reference path's to the bit (or is
// provably below the floor), and topMatches gives exactly the head of a stable sort of the reference results.
TEST(FuzzyMatcher, RankingEqualsReferenceOnRealPaths)
{
    const auto paths = realPaths(1000);
    // Each folder gives at most 1000 paths, so passing this check takes at least two of them.
    ASSERT_GT(paths.size(), 1000u);
    const char* const queries[] = { "pulseaudio", "libstdc", "mtg", "xorgconf", "usrsharedoc", "qt6core", "lsc", "st",
        "zlib", "gtkwidget", "pythn3", "x86_64-linux-gnu" };
    for (const auto& config : { MatchConfig::editDistance(), MatchConfig::fzfAligned() }) {
        const FuzzyMatcher m(config);
        for (const char* text : queries) {
            const auto query = m.prepare(text);
            auto buffer = m.makeBuffer();
            // Collected in input order from plain scores only, so it owes nothing to the ranking
            // path it is compared with.
            std::vector<MatchResult> reference;
            for (const auto& path : paths) {
                const ByteSpan bytes(reinterpret_cast<const uint8_t*>(path.data()), path.size());
                const auto plain = m.score(path, query, buffer);
                if (plain)
                    reference.push_back(MatchResult { path, *plain });
                for (const double floor : { -std::numeric_limits<double>::infinity(), 0.5, 0.9 }) {
                    const auto ranked = detail::scoreDispatch(bytes, query, buffer, floor);
                    if (ranked) {
                        ASSERT_TRUE(plain && sameMatch(*ranked, *plain)) << text << " / " << path;
                    } else {
                        ASSERT_TRUE(!plain || plain->score <= floor) << text << " / " << path;
                    }
                }
            }
            // The stable sort keeps equal scores in input order, which makes that the tie order
            // required of topMatches and matches.
            std::stable_sort(reference.begin(), reference.end(),
                [](const MatchResult& a, const MatchResult& b) { return rankedBefore(a.match.score, b.match.score); });
            for (const int64_t limit : { 1, 20, 200 }) {
                const auto top = m.topMatches(paths, query, limit);
                ASSERT_EQ(top.size(), std::min<size_t>(reference.size(), size_t(limit))) << text;
                for (size_t i = 0; i < top.size(); ++i) {
                    EXPECT_EQ(top[i].candidate, reference[i].candidate) << text << " limit " << limit << " at " << i;
                    EXPECT_TRUE(sameMatch(top[i].match, reference[i].match)) << text << " at " << i;
                }
            }
            const auto all = m.matches(paths, query);
            // Sizes must agree before the loop, as it indexes both lists with the same i.
            ASSERT_EQ(all.size(), reference.size()) << text;
            for (size_t i = 0; i < all.size(); ++i)
                EXPECT_TRUE(all[i].candidate == reference[i].candidate && sameMatch(all[i].match, reference[i].match))
                    << text << " at " << i;
        }
    }
}

// A prepared candidate scores as its raw bytes do: every result with a floor equals the plain score to the bit, or
// is left out only when the plain score does not exceed the floor. Over mixed case, every kind of folded
// character, texts past the pre-filters' lengths, and lowered bytes read both in place and from a padded copy.
TEST(FuzzyMatcher, PreparedCandidatesScoreAsTheirBytes)
{
    std::mt19937 rng(29);
    const char* const pieces[] = { "Budget", "review", "HIRING", "roadmap ", "Ann Lee: ", ". ", "caf\xC3\xA9",
        "\xC3\x89t\xC3\xA9", "\xCE\x91\xCE\xB2\xCE\xB3", "\xD0\x9F\xD1\x80\xD0\xB8", "\xE2\x80\x99s", "\xC2\xA0",
        "x86_64", "qUaRtErLy", "`", "-", " ", "z", "\xCC\x81", "MeetingNotes" };
    std::vector<std::string> candidates;
    // Every tenth text has 1 to 3 pieces, every other seventh 60 to 139, and the rest 2 to 31.
    for (int i = 0; i < 1200; ++i) {
        std::string c;
        // Mostly sentence-sized, some past 128 and 512 bytes, and a few of one to three pieces.
        const int n = i % 10 == 0 ? 1 + int(rng() % 3) : i % 7 == 0 ? 60 + int(rng() % 80) : 2 + int(rng() % 30);
        for (int k = 0; k < n; ++k)
            c += pieces[rng() % std::size(pieces)];
        candidates.push_back(c);
    }
    for (const auto& config : { MatchConfig::editDistance(), MatchConfig::fzfAligned(),
             MatchConfig { 0.3, MatchingAlgorithm::editDistance(EditDistanceConfig::defaultPreset()) } }) {
        const FuzzyMatcher m(config);
        for (const char* text : { "budget", "reveiw", "ann lee", "bud", "cafe", "ete", "qrtly", "roadmap review",
                 "\xCE\xB1\xCE\xB2", "x86", "zzzzqx", "b", "meeting notes budget" }) {
            const auto query = m.prepare(text);
            // The plain score gets a buffer of its own, so the ranker cannot benefit from values
            // the reference left behind, nor disturb them.
            auto plainBuffer = m.makeBuffer();
            auto buffer = m.makeBuffer();
            // The ranker is kept for the whole candidate list, so whatever it remembers from one
            // candidate must not change the score of the next.
            detail::Ranker ranker(query, buffer);
            for (const auto& candidate : candidates) {
                const ByteSpan raw(reinterpret_cast<const uint8_t*>(candidate.data()), candidate.size());
                const auto plain = m.score(candidate, query, plainBuffer);
                // Padding 0 leaves nothing to read after the lowered text, while 128 zero bytes of
                // room allow wider reads in place. Both must give the same scores.
                for (const size_t padding : { size_t(0), size_t(128) }) {
                    // This storage has to live as long as prepared is used, and it is made anew
                    // for each padding.
                    std::vector<uint8_t> lowered(candidate.size() + padding, 0);
                    PreparedCandidate prepared = prepareCandidate(raw, MutableByteSpan(lowered.data(), lowered.size()));
                    // readable counts from the start of the lowered text and includes the padding.
                    // It must not exceed the storage, or the scorer could read past its end.
                    prepared.readable = prepared.lowered.size() + padding;
                    for (const double floor : kFloors) {
                        // The same prepared candidate is scored against every floor in turn, so
                        // scoring must not alter it in a way that changes later results.
                        const auto ranked = ranker.scoreAbove(prepared, floor);
                        if (ranked) {
                            ASSERT_TRUE(plain && sameMatch(*ranked, *plain)) << text << " / " << candidate;
                        } else {
                            ASSERT_TRUE(!plain || plain->score <= floor) << text << " / " << candidate;
                        }
                    }
                }
            }
        }
    }
}
