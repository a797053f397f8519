// chat-panel-bench: the chat views' costs on the GUI thread, offscreen.
// 1. A 20,000-character Markdown reply (headings, lists, code, tables, links) streamed into one assistant row in
//    33 ms ticks of about 100 characters: the row's refresh and the layout and paint that follow, per tick (target
//    under 4 ms).
// 2. Opening the chat panel on a 500-message conversation: from making the panel to its first frame, scrolled to
//    the end (target under 100 ms). The session comes from a real ChatSessionManager talking to a server on
//    127.0.0.1.

#include <algorithm>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "BenchHome.h"
#include "InMemoryApiKeyStore.h"
#include "ManualClock.h"
#include "TestHttpServer.h"
#include "agent/ApiKeyCache.h"
#include "agent/ChatSessionManager.h"
#include "agent/StreamingChatService.h"
#include "chat/ChatConversationView.h"
#include "chat/ChatMessageView.h"
#include "chat/ChatPanelView.h"

namespace
{

// With kTickCharacters at 100 this gives 200 ticks, enough samples for a meaningful 95th
// percentile.
constexpr int kReplyLength = 20000;
constexpr int kTickCharacters = 100;
constexpr int kMessages = 500;
// An odd count makes the median one real opening: the third of five once sorted.
constexpr int kOpenings = 5;

// The block is 292 characters long, so 69 copies make 20,148 and the cut to 20,000 ends the text
// inside the last copy's list. Every run gets the same text.
QString sampleReply()
{
    const QString block = QStringLiteral("## Findings\n\nThe **meeting** covered three points, with `inline code` and "
                                         "a [link](https://example.test).\n\n"
                                         "- first item with *emphasis*\n- second item\n  - nested item\n\n"
                                         "| Name | Value |\n|------|-------|\n| alpha | 1 |\n| beta | 2 |\n\n"
                                         "```\nint main() { return 0; }\n```\n\n> A quote to end the block.\n\n");
    QString text;
    while (text.size() < kReplyLength)
        text += block;
    text.truncate(kReplyLength);
    return text;
}

struct Figures
{
    double mean = 0;
    double median = 0;
    double p95 = 0;
    double max = 0;
};

// Takes its own copy because it sorts. The times must not be empty: the mean divides by the count
// and the maximum reads the last element. For 200 ticks the median is element 100 (the upper of
// the middle two) and p95 element 190; for five openings p95 would equal the maximum.
Figures summarise(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    Figures f;
    for (double t : times)
        f.mean += t;
    f.mean /= double(times.size());
    f.median = times[times.size() / 2];
    f.p95 = times[std::min(times.size() - 1, size_t(double(times.size()) * 0.95))];
    f.max = times.back();
    return f;
}

double milliseconds(const QElapsedTimer& timer)
{
    // Nanoseconds keep the fractions that whole milliseconds would lose against a 4 ms target.
    return double(timer.nsecsElapsed()) / 1e6;
}

void benchStreaming(Clock& clock)
{
    const QString reply = sampleReply();
    // Declared before the list so that it outlives the row, which reads the growing text from it
    // at each refresh.
    ChatMessage message(QStringLiteral("a1"), MessageRole::Assistant, QString(), true, std::nullopt,
        ToolCallStatus::Idle, std::nullopt, std::nullopt, QDateTime::currentDateTimeUtc());
    QWidget list;
    auto* column = new QVBoxLayout(&list);
    auto* row = new ChatMessageView(message, clock, &list);
    column->addWidget(row);
    // The stretch takes the spare height, so the row is not spread over the whole 800 pixels.
    column->addStretch();
    list.resize(640, 800);
    list.show();
    // The first show is dealt with here, or its cost would land in the first tick.
    QCoreApplication::processEvents();

    std::vector<double> ticks;
    for (qsizetype at = 0; at < reply.size(); at += kTickCharacters) {
        message.appendContent(reply.mid(at, kTickCharacters));
        // Started after the append, so a tick counts the view's work and not the growth of the
        // string.
        QElapsedTimer timer;
        timer.start();
        row->refresh();
        // Lays out now instead of when a posted layout request is delivered, which would fall
        // outside the timing; the grab then forces the paint.
        list.layout()->activate();
        (void)list.grab();
        ticks.push_back(milliseconds(timer));
    }
    const Figures f = summarise(ticks);
    std::printf("streamed reply: %d characters in %zu ticks of %d; per tick mean %.2f ms, median %.2f ms, p95 %.2f "
                "ms, max %.2f ms (target under 4 ms)\n",
        kReplyLength, ticks.size(), kTickCharacters, f.mean, f.median, f.p95, f.max);
}

// Needs an active session, which main waits for. Fills it once, then opens a fresh panel on the
// same messages for each run.
void benchOpening(ChatSessionManager& manager, ApiKeyCache& keys, Clock& clock)
{
    ChatSession* session = manager.activeSession();
    // One whole block and the heading and paragraph of the next.
    const QString text = sampleReply().left(400);
    for (int i = 0; i < kMessages; ++i) {
        const bool user = i % 2 == 0;
        session->appendMessage(
            new ChatMessage(QStringLiteral("m%1").arg(i), user ? MessageRole::User : MessageRole::Assistant,
                user ? QStringLiteral("Question %1: what did we decide about the roadmap?").arg(i) : text, false,
                std::nullopt, ToolCallStatus::Idle, std::nullopt, std::nullopt, QDateTime::currentDateTimeUtc()));
    }
    // Whatever the 500 appends posted runs here, not in the first opening.
    QCoreApplication::processEvents();
    std::vector<double> openings;
    for (int run = 0; run < kOpenings; ++run) {
        QElapsedTimer timer;
        timer.start();
        auto panel = std::make_unique<ChatPanelView>(ChatPanelView::Services { manager, keys, clock }, [] {});
        panel->resize(600, 700);
        panel->show();
        panel->layout()->activate();
        QCoreApplication::sendPostedEvents();
        // Comes after the layout and the posted events, so that the end it scrolls to is that of
        // the laid-out conversation.
        panel->conversation()->scrollToEnd();
        (void)panel->grab();
        openings.push_back(milliseconds(timer));
        // Tearing the panel down is not timed, and the events it leaves behind run before the next
        // opening starts.
        panel.reset();
        QCoreApplication::processEvents();
    }
    const Figures f = summarise(openings);
    std::printf("opening the panel on %d messages: median %.1f ms, max %.1f ms over %d openings (target under 100 "
                "ms)\n",
        kMessages, f.median, f.max, kOpenings);
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!useTemporaryHome(home))
        return 1;
    // Must precede the QApplication, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ManualClock clock;

    benchStreaming(clock);

    // A session from a real manager against a server on loopback.
    TestHttpServer server;
    using Reply = TestHttpServer::Reply;
    QSettings().setValue(QStringLiteral("aiEndpoint"), server.baseUrl());
    // The same id stands in the server's paths below; change them together.
    QSettings().setValue(QStringLiteral("chatAgentId"), QStringLiteral("a"));
    server.setReply("POST", "/agents/a/chat/start", Reply::json(200, R"({"sessionId":"s1","status":"starting"})"));
    server.setReply("GET", "/agents/a/chat/s1/status", Reply::json(200, R"({"sessionId":"s1","status":"ready"})"));
    server.setReply("GET", "/events/sessions/s1/events", Reply::stream());
    InMemoryApiKeyStore store(QStringLiteral("sk-bench"));
    ApiKeyCache keys(store);
    StreamingChatService service(keys);
    ChatSessionManager manager(service, keys, clock);
    manager.createNewSession();
    QElapsedTimer wait;
    wait.start();
    // The replies arrive through this thread's event loop, so waiting has to keep it running;
    // after 10 s it gives up.
    while (!manager.activeSession() && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    if (!manager.activeSession()) {
        std::fprintf(stderr, "the session did not start\n");
        return 1;
    }
    benchOpening(manager, keys, clock);
    manager.cleanup();
    // Missed targets do not change the exit code; they are only printed beside the figures.
    return 0;
}
