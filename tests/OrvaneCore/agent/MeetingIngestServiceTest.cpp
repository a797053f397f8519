/*
 * Runs a whole meeting ingest against a loopback HTTP server and checks the requests sent, the
 * texts shown and the files left in the meeting folder. A harness stores the endpoint and agent in
 * the settings and prepares replies; the service then probes the server, posts the transcript,
 * starts a chat session, polls its status, and opens the event stream beside the prompt. Events
 * played on that stream become summary.json, while ingested.json records how far the run got.
 * Replies and settings have to be in place before the run starts, and events can be sent only once
 * the stream exists. The settings outlive a harness, so each new one writes them again.
 */
#include <functional>
#include <memory>
#include <optional>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "HostileFile.h"
#include "InMemoryApiKeyStore.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "TestHttpServer.h"
#include "Wait.h"
#include "agent/ApiKeyCache.h"
#include "agent/MeetingIngestService.h"
#include "agent/StreamingChatService.h"

namespace
{

using namespace Qt::StringLiterals;
using Reply = TestHttpServer::Reply;
using State = MeetingIngestService::IngestState;

// The "a" in these paths is the agent id that Harness stores, and "s1" is the session id that
// status() answers with. Change them together, or the requests miss the prepared replies.
const QByteArray kIngestPath = "/ingest/meeting";
const QByteArray kStartPath = "/agents/a/chat/start";
const QByteArray kStatusPath = "/agents/a/chat/s1/status";
const QByteArray kMessagePath = "/agents/a/chat/s1/message";
const QByteArray kEventsPath = "/events/sessions/s1/events";
// Put in the folder before a run that should fail and compared byte for byte afterwards, so even a
// rewrite with equal content but other formatting would show.
const QByteArray kOldSummary = R"({"content":"old","format":"markdown","version":1})";

// The text goes into the JSON as it is, so it must need no escaping.
QByteArray status(const char* text)
{
    return QByteArray(R"({"sessionId":"s1","status":")") + text + "\"}";
}

// The text is not escaped here: a line break is passed as "\\n" in C++, travels as the JSON escape
// \n and becomes a real line break only when the client parses the event. A raw line break would
// make the JSON invalid.
QByteArray delta(const char* text)
{
    return QByteArray(R"({"type":"text_delta","data":{"content":")") + text + "\"}}";
}

// Times are in seconds. The id is new on each call, so expectations have to rest on speaker, time
// and text.
TranscriptEntry entry(const QString& speaker, double start, double end, const QString& text)
{
    return { QUuid::createUuid(), speaker, start, end, text, QStringLiteral("Local"), true };
}

// A missing or unreadable file gives the same empty bytes as an empty one, so a test that needs
// the file to be absent checks that with QFile::exists.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One service against the loopback server, with its own key store and meeting folder.
struct Harness
{
    // Passing std::nullopt gives a store without a key; leaving the argument out gives the key
    // "sk".
    explicit Harness(std::optional<QString> key = QStringLiteral("sk"))
        : keys(std::move(key))
    {
        // Shortens the service's waits. Cases that need many polls or the five-minute limit raise
        // the factor again before they run.
        clock.setTimerSpeedUp(20);
        // A case may overwrite the endpoint after construction, so the service must not fix its
        // value when it is constructed. Writing it here again keeps one case's endpoint out of the
        // next harness.
        QSettings().setValue(QStringLiteral("aiEndpoint"), server.baseUrl());
        QSettings().setValue(QStringLiteral("chatAgentId"), QStringLiteral("a"));
        // These defaults carry a run as far as an open but silent stream. A test replaces only the
        // reply it is about, and the run then ends through events sent on the stream.
        server.setReply("POST", kIngestPath, Reply::json(200, "{}"));
        server.setReply("POST", kStartPath, Reply::json(200, status("starting")));
        server.setReply("GET", kStatusPath, Reply::json(200, status("ready")));
        server.setReply("POST", kMessagePath, Reply::json(200, R"({"status":"ok","sessionId":"s1"})"));
        server.setReply("GET", kEventsPath, Reply::stream());
        meeting.id = QStringLiteral("m1");
        meeting.folderURL = QUrl::fromLocalFile(folder.path());
        meeting.displayName = QStringLiteral("Weekly sync");
    }

    QString file(const char* name) const { return QDir(folder.path()).filePath(QLatin1StringView(name)); }
    // Idle does not count as finished. A harness still in Complete or Failed would satisfy the
    // wait in run() without a new run, so loadState() has to come first there.
    bool finished() const { return ingest.state() == State::Complete || ingest.state() == State::Failed; }
    // Both are needed before a script plays: without a stream there is no index 0 to send on, and
    // without the prompt the answer would come before its question.
    bool streamAndMessageSeen() const
    {
        return server.streamCount() > 0 && !server.requestsTo("POST", kMessagePath).isEmpty();
    }
    // Looks at each stream the server has counted, not just the first, so a second one left open
    // is found too.
    bool anyStreamOpen() const
    {
        for (int i = 0; i < server.streamCount(); ++i) {
            if (server.isStreamOpen(i))
                return true;
        }
        return false;
    }

    // Starts a run; once the stream is open and the prompt posted, `script` plays the answer on the stream.
    bool run(const QList<TranscriptEntry>& entries, const std::function<void(TestHttpServer&)>& script = {})
    {
        ingest.ingestAndSummarize(meeting, entries);
        // Without a script this starts as true, so the empty std::function is never called;
        // calling it would throw.
        bool scripted = !script;
        return testsupport::waitUntil([&] {
            if (!scripted && streamAndMessageSeen()) {
                // Set before the call, because the wait evaluates this condition repeatedly: the
                // script plays once, even if it were to run the event loop itself.
                scripted = true;
                script(server);
            }
            return finished();
        });
    }

    // The order matters: the cache refers to the key store, the service to the cache, and the
    // ingest service to the service, the cache and the clock. Members are built from top to bottom
    // and destroyed in reverse, so each reference outlives its user.
    TestHttpServer server;
    ManualClock clock;
    InMemoryApiKeyStore keys;
    ApiKeyCache keyCache { keys };
    StreamingChatService service { keyCache };
    MeetingIngestService ingest { service, keyCache, clock };
    QTemporaryDir folder;
    SavedMeeting meeting;
};

// The successful run from start to end. The entries are given out of time order and the answer has
// blank edges, so sorting and trimming both show in the results.
TEST(MeetingIngestServiceTest, IngestsSummarizesAndStoresTheTrimmedSummary)
{
    Harness h;
    // Keeps the prompt's answer back, so that the events below reach the client while its POST is
    // still pending.
    h.server.holdRequests("POST", kMessagePath);
    QStringList statuses;
    QByteArray ingestedWhileSummarizing;
    QObject::connect(
        &h.ingest, &MeetingIngestService::statusMessageChanged, [&] { statuses.append(h.ingest.statusMessage()); });
    // Reads the file inside the signal, at the moment summarizing begins. This shows that
    // ingested.json is already on disk by then; reading it after the run would show only its final
    // form.
    QObject::connect(&h.ingest, &MeetingIngestService::stateChanged, [&] {
        if (h.ingest.state() == State::Summarizing)
            ingestedWhileSummarizing = readFile(h.file("ingested.json"));
    });

    // The expected order is by start time. The two entries starting at 1 come out as guest, then
    // Host, which fits both their order here and their end times.
    const QList<TranscriptEntry> entries { entry(QStringLiteral("Host"), 3725.9, 3730, QStringLiteral("Wrap up")),
        entry(QStringLiteral("guest"), 1, 2.5, QStringLiteral("Hi\nthere")),
        entry(QStringLiteral("Host"), 1, 3, QStringLiteral("Hello")), entry(QString(), 4, 5, QStringLiteral("...")) };
    h.ingest.ingestAndSummarize(h.meeting, entries);

    // The stream is open while the prompt is still unanswered: a quick answer is read whole.
    ASSERT_TRUE(testsupport::waitUntil([&] { return h.server.streamCount() == 1 && h.server.heldCount() == 1; }));
    // "#" and "Summary" make the count 2, and the next delta brings it to 4. The thinking event
    // between them adds no words and no status text. Trimming removes the outer blanks and line
    // breaks but keeps the double space in "All  agreed.".
    h.server.sendEvent(0, delta("\\n\\n# Summary\\n"));
    h.server.sendEvent(0, R"({"type":"thinking","data":{"thinking":"hm"}})");
    h.server.sendEvent(0, delta("All  agreed.  \\n"));
    h.server.sendEvent(0, R"({"type":"turn_end"})");
    const QByteArray answer = R"({"status":"ok","sessionId":"s1"})";
    // The held request is answered with raw HTTP, so the length must be the exact size of the
    // body: the client uses it to tell where the answer ends.
    h.server.writeHeld(0,
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(answer.size())
            + "\r\n\r\n" + answer);
    ASSERT_TRUE(testsupport::waitUntil([&] { return h.finished(); }));
    ASSERT_EQ(h.ingest.state(), State::Complete) << h.ingest.errorMessageText().toStdString();

    // Reachability: a bare HEAD on the base URL; its 404 counts as an answer.
    const auto heads = h.server.requestsTo("HEAD", "/");
    ASSERT_EQ(heads.size(), 1);
    EXPECT_FALSE(heads[0].hasHeader("Authorization"));

    const auto ingests = h.server.requestsTo("POST", kIngestPath);
    ASSERT_EQ(ingests.size(), 1);
    EXPECT_EQ(ingests[0].header("Authorization"), "Bearer sk");
    EXPECT_EQ(ingests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(ingests[0].header("Accept"), "application/json");
    // In the transcript below, seconds are cut, not rounded, and minutes do not roll over into
    // hours: 3725.9 becomes 3725, which is 62 minutes and 5 seconds, "62:05". An empty speaker
    // leaves its place before the colon empty, and a line break inside a text stays.
    const QJsonObject body = QJsonDocument::fromJson(ingests[0].body).object();
    const QString transcript
        = QStringLiteral("0:01 guest: Hi\nthere\n\n0:01 Host: Hello\n\n0:04 : ...\n\n62:05 Host: Wrap up");
    // QJsonObject returns its keys sorted, so this checks which fields are there, not the order in
    // which they were sent.
    EXPECT_EQ(body.keys(),
        (QStringList { u"durationSeconds"_s, u"participants"_s, u"sourceApp"_s, u"title"_s, u"transcript"_s }));
    EXPECT_EQ(body.value(u"title"_s).toString(), QStringLiteral("Weekly sync"));
    EXPECT_EQ(body.value(u"transcript"_s).toString(), transcript);
    // Host speaks twice but is listed once. The order is case-sensitive: the empty name, then
    // "Host", then "guest", as capitals come before small letters.
    EXPECT_EQ(body.value(u"participants"_s).toArray(),
        (QJsonArray { QJsonObject { { u"name"_s, u""_s } }, QJsonObject { { u"name"_s, u"Host"_s } },
            QJsonObject { { u"name"_s, u"guest"_s } } }));
    // From the earliest start to the latest end: 3730 - 1 = 3729. The length is not counted from
    // zero.
    EXPECT_DOUBLE_EQ(body.value(u"durationSeconds"_s).toDouble(), 3729.0);
    EXPECT_EQ(body.value(u"sourceApp"_s).toString(), QStringLiteral("Orvane"));

    ASSERT_EQ(h.server.requestsTo("POST", kStartPath).size(), 1);
    EXPECT_FALSE(h.server.requestsTo("POST", kStartPath).first().hasBody);
    const QString prompt = QJsonDocument::fromJson(h.server.requestsTo("POST", kMessagePath).first().body)
                               .object()
                               .value(u"message"_s)
                               .toString();
    EXPECT_EQ(prompt, MeetingIngestService::summaryPrompt(QStringLiteral("Weekly sync"), transcript));
    EXPECT_TRUE(prompt.startsWith(
        QStringLiteral("Below is the complete transcript of a meeting titled \"Weekly sync\".\n\nProvide a")));
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("---\nFULL MEETING TRANSCRIPT:\n\n") + transcript));
    // With both arguments empty only the fixed wording is left: 1571 UTF-16 units, and 1577 bytes
    // as UTF-8 because of characters outside ASCII. An edit that changes its length has to update
    // these numbers.
    const QString fixed = MeetingIngestService::summaryPrompt(QString(), QString());
    EXPECT_EQ(fixed.size(), 54 + 1517);
    EXPECT_EQ(fixed.toUtf8().size(), 54 + 1523);

    // The status text clears itself some time after the run has finished, so the list is complete
    // only after this wait.
    ASSERT_TRUE(testsupport::waitUntil([&] { return h.ingest.statusMessage().isEmpty(); }));
    EXPECT_EQ(statuses,
        (QStringList { u"Connecting to server..."_s, u"Sending transcript to Orvane AI..."_s,
            u"Transcript ingested. Generating summary..."_s, u"Generating summary... (2 words)"_s,
            u"Generating summary... (4 words)"_s, u"Saving summary..."_s, u"Summary ready"_s, u""_s }));
    EXPECT_TRUE(h.ingest.isIngested());
    EXPECT_TRUE(h.ingest.hasSummary());
    EXPECT_FALSE(h.anyStreamOpen());

    // The same file is written twice: with false once the transcript is accepted, and with true
    // after the summary is saved. A run that fails in between therefore still counts as ingested.
    EXPECT_EQ(
        QJsonDocument::fromJson(ingestedWhileSummarizing).object().value(u"summaryGenerated"_s), QJsonValue(false));
    const QJsonObject ingested = QJsonDocument::fromJson(readFile(h.file("ingested.json"))).object();
    EXPECT_EQ(ingested.value(u"summaryGenerated"_s), QJsonValue(true));
    EXPECT_EQ(ingested.value(u"ingestedAt"_s).toString(), QStringLiteral("2026-01-15T09:30:00Z"));

    const QByteArray summary = readFile(h.file("summary.json"));
    EXPECT_EQ(QJsonDocument::fromJson(summary).object(),
        (QJsonObject {
            { u"content"_s, u"# Summary\nAll  agreed."_s }, { u"format"_s, u"markdown"_s }, { u"version"_s, 1 } }));
    // Comparing QJsonObjects ignores the order of the fields, so the order in the file is checked
    // on its bytes.
    EXPECT_LT(summary.indexOf("\"content\""), summary.indexOf("\"format\""));
    EXPECT_LT(summary.indexOf("\"format\""), summary.indexOf("\"version\""));
    // Written through a temporary file that is gone afterwards.
    EXPECT_EQ(QDir(h.folder.path()).entryList(QDir::Files | QDir::Hidden),
        (QStringList { u"ingested.json"_s, u"summary.json"_s }));
    EXPECT_EQ(MeetingIngestService::loadSummaryMarkdown(h.meeting), QStringLiteral("# Summary\nAll  agreed."));

    // A finished run blocks the next until the state is loaded again.
    h.ingest.ingestAndSummarize(h.meeting, entries);
    // Gives a wrongly started second run the chance to send its HEAD before the requests are
    // counted.
    testsupport::drainEvents();
    EXPECT_EQ(h.server.requestsTo("HEAD", "/").size(), 1);
    // The state goes back to Idle, while both flags stay true because they are now read from the
    // files of the finished run.
    h.ingest.loadState(h.meeting);
    EXPECT_EQ(h.ingest.state(), State::Idle);
    EXPECT_TRUE(h.ingest.isIngested());
    EXPECT_TRUE(h.ingest.hasSummary());
}

// QString's own comparison works on UTF-16 units and would put U+1F600 first, since 0xD83D is less
// than 0xFF5E. The names therefore need a comparison by code point. One name appears twice to
// check that it is still listed once.
TEST(MeetingIngestServiceTest, ParticipantsAreSortedByCodePoint)
{
    // U+FF5E is below U+1F600 as a code point, above its first UTF-16 unit (U+D83D).
    const QString high = QString::fromUcs4(U"\U0001F600");
    const QString fullwidth = QString::fromUcs4(U"\uFF5E");
    auto body = MeetingIngestService::ingestBody(QStringLiteral("t"),
        { entry(high, 0, 1, u"a"_s), entry(fullwidth, 1, 2, u"b"_s), entry(QStringLiteral("b"), 2, 3, u"c"_s),
            entry(high, 3, 4, u"d"_s) });
    ASSERT_TRUE(body);
    EXPECT_EQ(QJsonDocument::fromJson(*body).object().value(u"participants"_s).toArray(),
        (QJsonArray { QJsonObject { { u"name"_s, u"b"_s } }, QJsonObject { { u"name"_s, fullwidth } },
            QJsonObject { { u"name"_s, high } } }));
}

// The flags and the text come from different evidence: the presence of summary.json is enough for
// both flags, while the text also needs a readable string in "content".
TEST(MeetingIngestServiceTest, LoadStateReadsTheMeetingFiles)
{
    struct Case
    {
        const char* name;
        // No value means that the file is not created, which differs from an empty file.
        std::optional<QByteArray> ingested;
        std::optional<QByteArray> summary;
        bool isIngested;
        bool hasSummary;
        std::optional<QString> markdown;
    };
    // In "flag without file" the flag in ingested.json is enough for hasSummary, though there is
    // no text to load. In "fractional seconds" the date is not accepted and the whole file is
    // dropped with it, so its true flag has no effect either.
    const QList<Case> cases {
        { "nothing", std::nullopt, std::nullopt, false, false, std::nullopt },
        { "summary only", std::nullopt, R"({"content":"x"})", true, true, u"x"_s },
        { "ingested, no summary", R"({"ingestedAt":"2026-01-15T09:30:00Z","summaryGenerated":false})", std::nullopt,
            true, false, std::nullopt },
        { "flag without file", R"({"ingestedAt":"2026-01-15T09:30:00Z","summaryGenerated":true})", std::nullopt, true,
            true, std::nullopt },
        { "fractional seconds", R"({"ingestedAt":"2026-01-15T09:30:00.5Z","summaryGenerated":true})", std::nullopt,
            false, false, std::nullopt },
        { "content not a string", std::nullopt, R"({"content":3,"version":2,"format":"html"})", true, true,
            std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // An ASSERT in a lambda leaves only the lambda, so the case goes on after a failed open.
        // The file closes at the end of the call, which puts the bytes on disk before loadState()
        // reads them.
        const auto put = [&](const char* name, const std::optional<QByteArray>& bytes) {
            if (!bytes)
                return;
            QFile file(h.file(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*bytes);
        };
        put("ingested.json", c.ingested);
        put("summary.json", c.summary);
        h.ingest.loadState(h.meeting);
        EXPECT_EQ(h.ingest.isIngested(), c.isIngested);
        EXPECT_EQ(h.ingest.hasSummary(), c.hasSummary);
        EXPECT_EQ(MeetingIngestService::loadSummaryMarkdown(h.meeting), c.markdown);
        EXPECT_EQ(h.ingest.state(), State::Idle);
    }
}

// What a copied or synced meeting folder can hold at "summary.json" or "ingested.json". A pipe, a link to a device
// or a huge file is refused at once with the reason logged and ready to show (the screen reads these files on the
// GUI thread: waiting on the pipe or reading the device would freeze it), and the meeting loads without it. A link
// to a real file elsewhere is read; a run then replaces each link with a new file and never writes through it.
TEST(MeetingIngestServiceTest, HostileMeetingFilesAreRefusedAtOnceAndReplacedOnWrite)
{
    using testsupport::HostileFile;
    // Valid content with a text of its own, so that a link that is followed can be told from one
    // that is refused, and a write through the link would change these bytes.
    const QByteArray outsideSummary = R"({"content":"theirs","format":"markdown","version":1})";
    const QByteArray outsideIngested = R"({"ingestedAt":"2026-01-01T08:00:00Z","summaryGenerated":false})";
    const HostileFile kinds[]
        = { HostileFile::Fifo, HostileFile::LinkToZero, HostileFile::LinkOutside, HostileFile::Huge };
    for (const char* file : { MeetingIngestService::kSummaryFile, MeetingIngestService::kIngestedFile }) {
        // Compares the characters; comparing the two pointers would depend on where the constant
        // is stored.
        const bool isSummary = QByteArrayView(file) == MeetingIngestService::kSummaryFile;
        // One case at a time, so that a failed step ends its own case only.
        const auto check = [&](const HostileFile kind) {
            SCOPED_TRACE(std::string(file) + " " + testsupport::hostileName(kind));
            Harness h;
            QTemporaryDir elsewhere;
            const QString outside = elsewhere.filePath(QStringLiteral("precious.json"));
            const QByteArray outsideBytes = isSummary ? outsideSummary : outsideIngested;
            {
                // The block closes the file, so its bytes are written before anything reads them
                // through the link.
                QFile out(outside);
                ASSERT_TRUE(out.open(QIODevice::WriteOnly));
                out.write(outsideBytes);
            }
            // The huge file is made one byte larger than the cap, the smallest size that has to be
            // refused.
            const qint64 cap
                = isSummary ? MeetingIngestService::kMaxSummaryBytes : MeetingIngestService::kMaxIngestedBytes;
            ASSERT_TRUE(testsupport::makeHostileFile(kind, h.file(file), outside, cap + 1));

            LogCapture log({ QStringLiteral("orvane.MeetingIngest") });
            // Needs a value before the step below assigns the real one. It starts as an error, so
            // a read that never happened cannot pass for a summary.
            Expected<QString, MeetingIngestService::SummaryReadError> summary
                = makeUnexpected(MeetingIngestService::SummaryReadError {});
            // The service is not used elsewhere meanwhile: this thread waits for the step.
            ASSERT_TRUE(testsupport::finishesWithin(
                [&] {
                    h.ingest.loadState(h.meeting);
                    summary = MeetingIngestService::readSummaryMarkdown(h.meeting);
                },
                kind == HostileFile::Fifo ? h.file(file) : QString()))
                << "the meeting file was waited on or read without end";

            // The pipe and the link to a device share one text, as neither is a regular file; only
            // the size refusal names a limit. The limits are spelled out here, so a changed cap
            // needs a changed text.
            const QString reason = kind == HostileFile::Huge
                ? QString::fromUtf8(file) + (isSummary ? u" is larger than 32 MB"_s : u" is larger than 64 KB"_s)
                : QString::fromUtf8(file) + u" is not a regular file"_s;
            const bool refused = kind != HostileFile::LinkOutside;
            if (isSummary) {
                EXPECT_EQ(h.ingest.ingestedFileProblem(), std::nullopt);
                EXPECT_TRUE(h.ingest.hasSummary()); // the summary tab opens, and says why there is none
                if (refused) {
                    // The error may be read only when there is no value, so this stops the case
                    // before the next lines.
                    ASSERT_FALSE(summary);
                    EXPECT_EQ(summary.error().kind, MeetingIngestService::SummaryReadError::Kind::Refused);
                    EXPECT_EQ(summary.error().message, reason);
                } else {
                    EXPECT_EQ(summary.valueOr(QString()), u"theirs");
                }
            } else {
                // A refused ingested.json leaves the meeting as not ingested. The linked one is
                // read, but its flag is false, so hasSummary is false either way.
                EXPECT_EQ(h.ingest.ingestedFileProblem(), refused ? std::optional(reason) : std::nullopt);
                EXPECT_EQ(h.ingest.isIngested(), !refused);
                EXPECT_FALSE(h.ingest.hasSummary());
            }
            // Read again, as the screen does each time it shows the summary: the refusal is logged once.
            h.ingest.loadState(h.meeting);
            (void)MeetingIngestService::readSummaryMarkdown(h.meeting);
            // Counts the reads before and after the refusal was checked, so two loads and two
            // summary reads together give one log line. A file that is read normally gives none.
            EXPECT_EQ(log.matching(u"Not reading "_s + h.file(file) + u": "_s + reason).size(), refused ? 1 : 0)
                << log.text().toStdString();

            // "Send to Orvane AI": both files are written in the folder, whatever was at their paths before.
            ASSERT_TRUE(h.run({ entry(QStringLiteral("Host"), 0, 2, QStringLiteral("Hello")) }, [](auto& server) {
                server.sendEvent(0, delta("Fresh"));
                server.sendEvent(0, R"({"type":"turn_end"})");
            }));
            ASSERT_EQ(h.ingest.state(), State::Complete) << h.ingest.errorMessageText().toStdString();
            for (const char* written : { MeetingIngestService::kSummaryFile, MeetingIngestService::kIngestedFile }) {
                // isFile() follows links and is true for a link to a regular file, so the link
                // itself has to be ruled out as well.
                const QFileInfo info(h.file(written));
                EXPECT_TRUE(info.isFile() && !info.isSymLink()) << written;
            }
            EXPECT_EQ(MeetingIngestService::loadSummaryMarkdown(h.meeting), u"Fresh"_s);
            EXPECT_EQ(QJsonDocument::fromJson(readFile(h.file("ingested.json"))).object().value(u"summaryGenerated"_s),
                QJsonValue(true));
            // Shows that the run replaced the link and did not write to the file behind it.
            EXPECT_EQ(readFile(outside), outsideBytes);
        };
        for (const HostileFile kind : kinds)
            check(kind);
    }
}

// Every failure: the text shown, and what is left in the meeting folder (an older summary always stays).
// A server that never ends its answer: the client takes each piece before the next is written, so what it took is
// what was sent. It stops at the streamed-text cap with the error shown, closes the stream and tells the server.
TEST(MeetingIngestServiceTest, AnEndlessSummaryStopsAtTheCapWithItsError)
{
    Harness h;
    // The harness prepares no reply for stopping a session, and this test expects that request.
    h.server.setReply("POST", "/agents/a/chat/s1/stop", Reply::json(200, R"({"status":"ok"})"));
    {
        QFile old(h.file("summary.json"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(kOldSummary);
    }
    // One piece is 50,000 characters and 10,000 words. The space at its end keeps the last word
    // apart from the first of the next piece, so the word count grows by exactly 10,000 each time.
    const QByteArray words = QByteArray("word ").repeated(10'000);
    const qsizetype kLimit = StreamingChatService::kMaxStreamedTextLength;
    qsizetype sent = 0;
    int pieces = 0;
    h.ingest.ingestAndSummarize(h.meeting, { entry(QStringLiteral("Host"), 0, 2, QStringLiteral("Hello")) });
    ASSERT_TRUE(testsupport::waitUntil([&] { return h.streamAndMessageSeen(); }));
    // The second condition ends the loop if the cap never takes effect; the check after it then
    // fails instead of the test running forever.
    while (h.ingest.state() != State::Failed && sent <= 4 * kLimit) {
        h.server.sendEvent(0, delta(words.constData()));
        sent += words.size();
        ++pieces;
        const QString shown = QStringLiteral("Generating summary... (%1 words)").arg(pieces * 10'000);
        // The piece that goes over the cap brings no new word count, so the failed state has to
        // end the wait too.
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return h.ingest.statusMessage() == shown || h.ingest.state() == State::Failed; }));
    }
    ASSERT_EQ(h.ingest.state(), State::Failed) << sent << " characters taken";
    EXPECT_EQ(h.ingest.errorMessageText(), u"Summary failed: Reply stopped at 1,000,000 characters"_s);
    // Reaching the limit exactly is still allowed. With 1,000,000 characters, 20 pieces fill it
    // and the 21st ends the run at 1,050,000, which is at most one piece over.
    EXPECT_LE(sent, kLimit + words.size());
    EXPECT_GT(sent, kLimit);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !h.server.isStreamOpen(0); }));
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return !h.server.requestsTo("POST", "/agents/a/chat/s1/stop").isEmpty(); }));
    EXPECT_EQ(readFile(h.file("summary.json")), kOldSummary);
}

// What a run leaves beside the older summary: no ingested.json, one with summaryGenerated false,
// or one with true and a replaced summary.
enum class Left { Nothing, IngestOnly, NewSummary };

// One run that is expected to fail, or to recover from errors. An empty error text means that the
// run has to complete.
struct FailureCase
{
    const char* name;
    std::optional<QString> key;
    // Called after the harness has set its defaults and before the run, so what it sets wins. It
    // is called without a check and must not be empty.
    std::function<void(Harness&)> setUp;
    // Left empty where the run ends before there is a stream to write on.
    std::function<void(TestHttpServer&)> script;
    QString error; ///< the whole text, or its start when it ends in ": "
    Left left;
};

// The case's name in place of its bytes in test output.
void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

// Stands in for an empty std::function, which would throw when called.
void noSetUp(Harness&)
{ }

void doneAndTurnEnd(TestHttpServer& s)
{
    s.sendEvent(0, delta("Done"));
    s.sendEvent(0, R"({"type":"turn_end"})");
}

// A failure up to and including the transcript POST leaves no ingested.json; a later one leaves it
// with summaryGenerated false. In "Timeout" text arrives but no end of turn, so only the time
// limit can end the run; the factor of 2000 brings five minutes down to about 150 ms.
std::vector<FailureCase> failureCases()
{
    return {
        { "NoKey", std::nullopt, noSetUp, {}, u"No API key configured. Open Settings to add one."_s, Left::Nothing },
        { "BadURL", u"sk"_s, [](Harness&) { QSettings().setValue(u"aiEndpoint"_s, u"http://bad host"_s); }, {},
            u"Invalid API endpoint URL. Check Settings."_s, Left::Nothing },
        { "ConnectionRefused", u"sk"_s,
            [](Harness&) {
                // Listening and closing again yields a port that was free a moment ago, so the
                // connection is refused without a fixed port number.
                QTcpServer closed;
                ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
                const quint16 port = closed.serverPort();
                closed.close();
                QSettings().setValue(u"aiEndpoint"_s, QStringLiteral("http://127.0.0.1:%1").arg(port));
            },
            {}, u"Cannot reach server: "_s, Left::Nothing },
        { "Unauthorized401", u"sk"_s,
            [](Harness& h) { h.server.setReply("POST", kIngestPath, Reply::json(401, "{}")); }, {},
            u"Ingest failed: Unauthorized (401) — check your API key"_s, Left::Nothing },
        { "NotFound404", u"sk"_s, [](Harness& h) { h.server.setReply("POST", kIngestPath, Reply::json(404, "{}")); },
            {}, u"Ingest failed: Endpoint not found (404) — check your server URL"_s, Left::Nothing },
        { "ServerError500", u"sk"_s,
            [](Harness& h) { h.server.setReply("POST", kIngestPath, Reply::json(500, "boom")); }, {},
            u"Ingest failed: HTTP 500: boom"_s, Left::Nothing },
        { "SessionFailed", u"sk"_s,
            [](Harness& h) { h.server.setReply("GET", kStatusPath, Reply::json(200, status("failed"))); }, {},
            u"Summary failed: Chat session failed to start"_s, Left::IngestOnly },
        { "ThirtyPollsOfStarting", u"sk"_s,
            [](Harness& h) {
                // The status never leaves "starting", so the run has to use up its polls; the
                // higher speed keeps that short.
                h.clock.setTimerSpeedUp(100);
                h.server.setReply("GET", kStatusPath, Reply::json(200, status("starting")));
            },
            {}, u"Summary failed: Chat session timed out waiting to become ready"_s, Left::IngestOnly },
        { "ThreePollErrors", u"sk"_s,
            [](Harness& h) {
                // Queued replies are used up before the standing one: the first poll succeeds and
                // each later one fails, until the third error ends the run.
                h.server.queueReply("GET", kStatusPath, Reply::json(200, status("starting")));
                h.server.setReply("GET", kStatusPath, Reply::json(500, "down"));
            },
            {}, u"Summary failed: Server is not responding. Check that the Zarvo server is running."_s,
            Left::IngestOnly },
        { "TwoPollErrorsAndASuccess", u"sk"_s,
            [](Harness& h) {
                // After these two errors the harness's standing "ready" answers the third poll,
                // one error short of giving up.
                h.server.queueReply("GET", kStatusPath, Reply::json(500, "down"));
                h.server.queueReply("GET", kStatusPath, Reply::json(500, "down"));
            },
            doneAndTurnEnd, QString(), Left::NewSummary },
        { "StreamError", u"sk"_s, noSetUp,
            [](TestHttpServer& s) {
                // Text that came before the error is not saved: the older summary has to survive
                // unchanged. The aborted case below checks the same.
                s.sendEvent(0, delta("Part"));
                s.sendEvent(0, R"({"type":"error","data":{"message":"model overloaded"}})");
            },
            u"Summary failed: Stream error: model overloaded"_s, Left::IngestOnly },
        { "StreamRefused", u"sk"_s,
            [](Harness& h) { h.server.setReply("GET", kEventsPath, Reply::json(500, "no stream")); }, {},
            u"Summary failed: Stream error: "_s, Left::IngestOnly },
        { "Aborted", u"sk"_s, noSetUp,
            [](TestHttpServer& s) {
                s.sendEvent(0, delta("Part"));
                s.sendEvent(0, R"({"type":"response_aborted"})");
            },
            u"Summary failed: The response was aborted"_s, Left::IngestOnly },
        { "OnlyThinking", u"sk"_s, noSetUp,
            [](TestHttpServer& s) {
                // Thinking does not count as an answer, and the only text is blank and trims to
                // nothing, so a proper end of turn still gives an error.
                s.sendEvent(0, R"({"type":"thinking","data":{"thinking":"hm"}})");
                s.sendEvent(0, delta(" \\n "));
                s.sendEvent(0, R"({"type":"turn_end"})");
            },
            u"Summary failed: The AI returned an empty summary"_s, Left::IngestOnly },
        { "Timeout", u"sk"_s, [](Harness& h) { h.clock.setTimerSpeedUp(2000); },
            [](TestHttpServer& s) { s.sendEvent(0, delta("Part")); },
            u"Summary failed: Summary generation timed out after 5 minutes"_s, Left::IngestOnly },
    };
}

class IngestFailure : public testing::TestWithParam<FailureCase>
{ };

TEST_P(IngestFailure, ShowsItsTextAndKeepsTheFilesAsTheyWere)
{
    const FailureCase& c = GetParam();
    {
        Harness h(c.key);
        c.setUp(h);
        LogCapture log({ QStringLiteral("orvane.MeetingIngest") });
        {
            // Closed at the end of the block, so that loadState() below finds the complete older
            // summary and hasSummary() is true before the run begins.
            QFile old(h.file("summary.json"));
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write(kOldSummary);
        }
        h.ingest.loadState(h.meeting);
        ASSERT_TRUE(h.run({ entry(QStringLiteral("Host"), 0, 2, QStringLiteral("Hello")) }, c.script));

        if (c.error.isEmpty()) {
            EXPECT_EQ(h.ingest.state(), State::Complete) << h.ingest.errorMessageText().toStdString();
        } else {
            EXPECT_EQ(h.ingest.state(), State::Failed);
            const QString shown = h.ingest.errorMessageText();
            // The rest of such a text comes from the network layer or the server and may differ
            // between systems, so only the start is compared, and that something follows it.
            if (c.error.endsWith(QStringLiteral(": ")))
                EXPECT_TRUE(shown.startsWith(c.error) && shown.size() > c.error.size()) << shown.toStdString();
            else
                EXPECT_EQ(shown, c.error);
        }
        // No stream is left open, whichever way the run ended.
        EXPECT_TRUE(testsupport::waitUntil([&] { return !h.anyStreamOpen(); }));

        // A missing file gives an empty object, whose value is undefined and equals neither true
        // nor false, so the checks below also fail when the file is not there.
        const QJsonObject ingested = QJsonDocument::fromJson(readFile(h.file("ingested.json"))).object();
        const QByteArray summary = readFile(h.file("summary.json"));
        switch (c.left) {
        case Left::Nothing:
            EXPECT_FALSE(QFile::exists(h.file("ingested.json")));
            EXPECT_EQ(summary, kOldSummary);
            break;
        case Left::IngestOnly:
            EXPECT_EQ(ingested.value(u"summaryGenerated"_s), QJsonValue(false));
            EXPECT_TRUE(h.ingest.isIngested());
            EXPECT_EQ(summary, kOldSummary);
            break;
        case Left::NewSummary:
            EXPECT_EQ(ingested.value(u"summaryGenerated"_s), QJsonValue(true));
            // Two failed polls followed by a good one must not spoil the run: the new text
            // replaces the older summary.
            EXPECT_EQ(MeetingIngestService::loadSummaryMarkdown(h.meeting), QStringLiteral("Done"));
            // The error count starts again after a success.
            EXPECT_EQ(log.matching(QStringLiteral("Status poll error (")),
                (QStringList {
                    u"Status poll error (1/3): HTTP 500: down"_s, u"Status poll error (2/3): HTTP 500: down"_s }));
            break;
        }
        // A summary from before stays reported after any failure.
        EXPECT_TRUE(h.ingest.hasSummary());
        // Made a std::string to compare characters, as comparing two char pointers would compare
        // addresses. The count shows that the run gives up after exactly 30 polls.
        if (std::string(c.name) == "ThirtyPollsOfStarting") {
            EXPECT_EQ(h.server.requestsTo("GET", kStatusPath).size(), 30);
        }
    }
}

// GoogleTest takes only letters, digits and underscores in these names and needs each to be
// unique, which a new case has to respect.
INSTANTIATE_TEST_SUITE_P(Cases, IngestFailure, testing::ValuesIn(failureCases()),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

} // namespace
