#pragma once

// The search benchmarks' generated library, in parts of one "1x" each (the size of an ordinary full library):
// - 5,000 notes in 60 folders, a third of them one level deeper. Each note has a title of 2 to 5 words and about 600
//   words (400 to 800) in headings, paragraphs of 1 to 5 sentences and bullet items, sentences of 5 to 22 words.
// - 500 meetings of one hour each, a transcript line every 3 to 9 seconds (about 600 lines) of about 2.5 words a
//   second, spoken by 2 to 5 of "Ann Lee", "Bob Stone", "Carla Diaz", "Dev Patel" and "Speaker 5".
// - Words: drawn by a Zipf law (the n-th most common word n times rarer than the first) from a vocabulary of
//   about 3,000: 240 common English and work words, then words made of random syllables, in mixed case at the
//   start of each sentence; an accented or non-Latin word now and then.
// Each further part adds as many notes, folders and meetings again, drawn the same way (with other random words).
// Every file is dated in the past, as a library's files are.

#include <cmath>
#include <random>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "base/JSONValue.h"
#include "notes/BlockNoteFile.h"
#include "transcript/TranscriptEntry.h"

namespace searchlibrary
{

inline constexpr int kNotes = 5000;
inline constexpr int kFolders = 60;
inline constexpr int kMeetings = 500;
inline constexpr int kVocabulary = 3000;

// The most common words first: the Zipf law makes the first ones frequent and the last ones rare.
inline const char* const kCommonWords[] = { "the", "to", "and", "of", "a", "in", "we", "is", "that", "it", "for", "on",
    "with", "this", "be", "are", "so", "have", "i", "you", "not", "at", "as", "can", "will", "do", "but", "if", "our",
    "they", "from", "or", "think", "about", "what", "just", "was", "there", "team", "next", "need", "one", "all",
    "yeah", "like", "get", "more", "week", "then", "up", "out", "by", "should", "plan", "some", "time", "when", "how",
    "new", "make", "people", "know", "good", "right", "work", "also", "first", "now", "which", "where", "going",
    "because", "could", "want", "review", "project", "meeting", "customer", "release", "budget", "design", "launch",
    "follow", "update", "issue", "data", "quarter", "roadmap", "feedback", "priority", "deadline", "numbers", "hiring",
    "product", "support", "ticket", "sales", "migration", "database", "server", "latency", "metrics", "vendor",
    "contract", "invoice", "onboarding", "interview", "candidate", "offer", "salary", "office", "travel", "quarterly",
    "planning", "strategy", "report", "revenue", "growth", "marketing", "campaign", "analytics", "dashboard",
    "pipeline", "testing", "deployment", "security", "compliance", "audit", "legal", "finance", "forecast", "headcount",
    "partner", "workshop", "training", "documentation", "research", "prototype", "feature", "bug", "fix", "sprint",
    "backlog", "estimate", "scope", "risk", "dependency", "milestone", "goal", "target", "progress", "status",
    "blocker", "decision", "action", "item", "owner", "schedule", "calendar", "agenda", "minutes", "notes", "summary",
    "question", "answer", "proposal", "approval", "signoff", "handover", "transition", "architecture", "interface",
    "integration", "platform", "mobile", "desktop", "website", "search", "performance", "memory", "storage", "network",
    "cloud", "cost", "pricing", "discount", "renewal", "churn", "retention", "survey", "interviewing", "recruiting",
    "manager", "director", "engineer", "designer", "analyst", "intern", "contractor", "consultant", "client", "account",
    "region", "europe", "asia", "london", "berlin", "tokyo", "monday", "tuesday", "wednesday", "thursday", "friday",
    "morning", "afternoon", "tomorrow", "yesterday", "january", "march", "june", "september", "december", "lunch",
    "coffee", "kickoff", "retro", "standup", "demo", "offsite", "holiday", "vacation", "budgets", "reviewer",
    "reviewed", "launching", "shipped", "blocked", "delayed", "approved", "rejected", "café", "naïve", "résumé",
    "Zürich", "Müller", "αβγ", "Привет" };

inline const char* const kSyllables[]
    = { "ka", "lo", "mi", "ren", "tos", "va", "qui", "bar", "del", "fen", "gor", "hul", "jin", "kel", "mar", "nov",
          "pra", "sel", "tir", "ul", "wex", "yar", "zon", "be", "cu", "di", "fo", "ga", "ho", "ix" };

inline const char* const kSpeakers[] = { "Ann Lee", "Bob Stone", "Carla Diaz", "Dev Patel", "Speaker 5" };

class Words
{
public:
    explicit Words(unsigned seed)
        : m_random(seed)
    {
        for (const char* word : kCommonWords)
            m_vocabulary.append(QString::fromUtf8(word));
        std::mt19937 names(20261217);
        while (m_vocabulary.size() < kVocabulary) {
            QString word;
            for (int s = 0, n = 2 + int(names() % 3); s < n; ++s)
                word += QString::fromLatin1(kSyllables[names() % std::size(kSyllables)]);
            m_vocabulary.append(word);
        }
        std::vector<double> weights;
        for (int i = 0; i < kVocabulary; ++i)
            weights.push_back(1.0 / (i + 1));
        m_pick = std::discrete_distribution<int>(weights.begin(), weights.end());
    }
    QString sentence(int words)
    {
        QString text;
        for (int i = 0; i < words; ++i) {
            if (i > 0)
                text += u' ';
            text += m_vocabulary[m_pick(m_random)];
        }
        text[0] = text[0].toUpper();
        return text + (between(0, 9) == 0 ? QStringLiteral("?") : QStringLiteral("."));
    }
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

private:
    std::mt19937 m_random;
    QStringList m_vocabulary;
    std::discrete_distribution<int> m_pick;
};

inline JSONValue block(const QString& type, const QString& text)
{
    return JSONValue::object({
        { QStringLiteral("id"), JSONValue::string(QUuid::createUuid().toString(QUuid::WithoutBraces)) },
        { QStringLiteral("type"), JSONValue::string(type) },
        { QStringLiteral("props"),
            JSONValue::object({ { QStringLiteral("textColor"), JSONValue::string(QStringLiteral("default")) } }) },
        { QStringLiteral("content"),
            JSONValue::array({ JSONValue::object({
                { QStringLiteral("type"), JSONValue::string(QStringLiteral("text")) },
                { QStringLiteral("text"), JSONValue::string(text) },
                { QStringLiteral("styles"), JSONValue::object({}) },
            }) }) },
        { QStringLiteral("children"), JSONValue::array({}) },
    });
}

inline void write(const QString& path, const QByteArray& bytes, const QDateTime& modified)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
        file.setFileTime(modified, QFileDevice::FileModificationTime);
    }
}

inline QByteArray note(Words& words)
{
    BlockNoteFile file { 1, words.sentence(words.between(2, 5)), {} };
    const int target = words.between(400, 800);
    int written = 0;
    while (written < target) {
        const int kind = words.between(0, 9);
        if (kind == 0) {
            const int n = words.between(2, 6);
            file.blocks.push_back(block(QStringLiteral("heading"), words.sentence(n)));
            written += n;
        } else if (kind <= 3) {
            const int n = words.between(4, 12);
            file.blocks.push_back(block(QStringLiteral("bulletListItem"), words.sentence(n)));
            written += n;
        } else {
            QString text;
            for (int s = 0, sentences = words.between(1, 5); s < sentences; ++s) {
                const int n = words.between(5, 22);
                text += words.sentence(n) + u' ';
                written += n;
            }
            file.blocks.push_back(block(QStringLiteral("paragraph"), text.trimmed()));
        }
    }
    return *file.toJSON();
}

inline QByteArray transcript(Words& words)
{
    QList<TranscriptEntry> entries;
    const int speakers = words.between(2, 5);
    double at = 0;
    while (at < 3600) {
        const double length = words.between(30, 90) / 10.0;
        TranscriptEntry entry;
        entry.id = QUuid::createUuid();
        entry.speaker = QString::fromLatin1(kSpeakers[words.between(0, speakers - 1)]);
        entry.start = at;
        entry.end = at + length - 0.3;
        entry.text = words.sentence(std::max(1, int(std::lround(length * 2.5))));
        entry.stream = QStringLiteral("Local");
        entry.isFinal = true;
        entries.append(entry);
        at += length;
    }
    return TranscriptEntry::encodeFile(entries);
}

// Adds one 1x share of the library to the notes folder `notesFolder` and the meetings folder `meetingsFolder`: part
// `part` (0 for the first), with its own folders and meetings; gives the bytes written.
inline qint64 generate(const QString& notesFolder, const QString& meetingsFolder, int part)
{
    Words words(20261217u + unsigned(part));
    qint64 bytes = 0;
    const QDateTime start = QDateTime::currentDateTimeUtc().addYears(-3).addDays(part * 200);
    const QDir notes(notesFolder);
    for (int n = 0; n < kNotes; ++n) {
        const int f = n % kFolders;
        QString folder = QStringLiteral("Project %1-%2").arg(part).arg(f);
        if (f % 3 == 0)
            folder += QStringLiteral("/Archive");
        notes.mkpath(folder);
        const QByteArray json = note(words);
        bytes += json.size();
        write(notes.filePath(folder + QStringLiteral("/Note %1.blocknote").arg(n)), json,
            start.addSecs(qint64(n) * 3000));
    }
    const QDir meetings(meetingsFolder);
    for (int m = 0; m < kMeetings; ++m) {
        const QDateTime date = start.addSecs(qint64(m) * 86400 + 3600 * part);
        const QString name = date.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
        meetings.mkpath(name);
        const QByteArray json = transcript(words);
        bytes += json.size();
        write(meetings.filePath(name + QStringLiteral("/transcript.json")), json, date);
    }
    return bytes;
}

} // namespace searchlibrary
