/*
 * Builds the AI page, fills it from the stored settings and the key cache, and turns its buttons
 * into saves, deletions and a connection test. Save and test outcomes each pass through one
 * setter, setSaveStatus() or setTestStatus(), which stores the status and redraws its row. What is
 * visible or enabled is recomputed by updateControls() from the fields, the offered key, the
 * existing-key flag and the cache. Code that changes one of those members therefore has to reach
 * updateControls() afterwards, usually by way of setSaveStatus(). The keyring and the network
 * answer through callbacks, so typing can go on while an answer is pending.
 */
#include "settings/AISettingsTab.h"

#include <utility>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "agent/ApiKeyCache.h"
#include "agent/KeyedRequest.h"
#include "agent/StreamingChatService.h"
#include "base/Clock.h"
#include "base/Logging.h"
#include "base/SettingsKeys.h"
#include "settings/SettingsForm.h"
#include "widgets/BusyIndicator.h"
#include "widgets/SymbolIcon.h"

namespace
{

// A stored value of any type shows as its text; only an absent key shows the fallback.
QString storedText(const Setting<QString>& setting)
{
    // contains() is asked first so that a key stored as an empty text is shown empty; testing the
    // value for emptiness instead would bring the fallback back after the user had cleared the
    // field.
    const QSettings settings;
    return settings.contains(setting.name()) ? settings.value(setting.name()).toString() : setting.fallback;
}

QLabel* hint(const QString& text, QWidget* parent)
{
    QLabel* label = SettingsForm::captionIn(text, SettingsForm::secondaryColor(parent), parent);
    label->setFont(SettingsForm::captionFont(label->font()));
    return label;
}

// A busy indicator (if any), a symbol and a label that wraps below the buttons.
void addOutcomeRow(QVBoxLayout* section, QWidget* indicator, QLabel* symbol, QLabel* label)
{
    // The row is created without a parent and is adopted by the section in addLayout() below; the
    // widgets already have the page as parent from their creation.
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    // The test row passes no indicator, so only the save row shows progress.
    if (indicator)
        row->addWidget(indicator, 0, Qt::AlignTop);
    row->addWidget(symbol, 0, Qt::AlignTop);
    label->setWordWrap(true);
    // Ignored lets the label shrink below the width of its text, so a long error cannot widen the
    // page. Height-for-width then makes the layout give it as many lines as the wrapped text
    // needs.
    QSizePolicy wrapping(QSizePolicy::Ignored, QSizePolicy::Preferred);
    wrapping.setHeightForWidth(true);
    label->setSizePolicy(wrapping);
    row->addWidget(label, 1);
    section->addLayout(row);
}

} // namespace

// The network manager is a child of the page, so it and the replies it owns go away together with
// the page.
AISettingsTab::AISettingsTab(ApiKeyCache& keys, Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_keys(keys)
    , m_clock(clock)
    , m_network(new QNetworkAccessManager(this))
{
    QVBoxLayout* page = SettingsForm::pageLayout(this);
    QVBoxLayout* section = SettingsForm::addSection(page, this);
    section->addWidget(SettingsForm::headline(tr("AI Configuration"), this));
    section->addWidget(SettingsForm::caption(tr("Enter your API key for AI-powered features. The key is securely "
                                                "stored in the system keyring and never leaves this device except "
                                                "when making API requests."),
        this));

    // These three create the widgets that the setters and updateControls() use without a null
    // check, so they come before the connections and the first status calls.
    addFields(section);
    addActions(section);
    addOutcomes(section);
    page->addStretch(1);

    // The cache reports key changes itself, so the session note follows the cache even when the
    // change did not start on this page.
    connect(&m_keys, &ApiKeyCache::keyChanged, this, &AISettingsTab::updateControls);
    connect(m_key, &QLineEdit::textChanged, this, &AISettingsTab::updateControls);
    connect(m_endpoint, &QLineEdit::textChanged, this, &AISettingsTab::updateControls);
    // These calls bring the page to its first state: key masked, both outcome rows hidden, buttons
    // matching the fields. They need every part to exist already.
    setShowKey(false);
    setSaveStatus({});
    setTestStatus({});
    // Comes last because its answer writes into the key field and refreshes the controls, which
    // must be built and connected by then.
    loadExistingKey();
}

// The endpoint, the agent and the key, each with its title and a hint or a button after it.
void AISettingsTab::addFields(QVBoxLayout* section)
{
    auto* fields = new QGridLayout;
    fields->setHorizontalSpacing(8);
    // Column 0 holds the title, column 1 the field and column 2 the optional trailing widget. The
    // lambda captures by reference, which is fine because it is called only inside this function.
    const auto addRow = [&](int row, const QString& title, QWidget* field, QWidget* trailing) {
        auto* label = new QLabel(title, this);
        label->setTextFormat(Qt::PlainText);
        fields->addWidget(label, row, 0);
        fields->addWidget(field, row, 1);
        if (trailing)
            fields->addWidget(trailing, row, 2);
    };
    // The stored text goes in through the constructor, before textChanged is connected, so filling
    // the field does not call updateControls() while the buttons are still null.
    m_endpoint = new QLineEdit(storedText(SettingsKeys::kAgentEndpoint), this);
    m_endpoint->setPlaceholderText(QStringLiteral("https://agents.example.com/v1"));
    addRow(0, tr("Endpoint URL"), m_endpoint, hint(tr("Base URL ending in /v1"), this));
    m_agent = new QLineEdit(storedText(SettingsKeys::kChatAgent), this);
    addRow(1, tr("Chat Agent ID"), m_agent, hint(tr("Used for AI Chat sessions"), this));
    m_key = new QLineEdit(this);
    m_key->setEchoMode(QLineEdit::Password);
    m_showKey = new QToolButton(this);
    m_showKey->setAutoRaise(true);
    // Passes the opposite of the current flag; setShowKey() stores it, so each click toggles.
    connect(m_showKey, &QToolButton::clicked, this, [this] { setShowKey(!m_showKeyText); });
    addRow(2, tr("API Key"), m_key, m_showKey);
    section->addLayout(fields);
}

void AISettingsTab::addActions(QVBoxLayout* section)
{
    // The buttons have a row of their own and the outcomes wrap below them: a long message (a transport error, the
    // keyring's advice) never pushes a button out of the page.
    auto* actions = new QHBoxLayout;
    // The leading stretch takes the spare width and keeps the buttons at the right edge.
    actions->addStretch(1);
    m_delete = new QPushButton(tr("Delete Key"), this);
    connect(m_delete, &QPushButton::clicked, this, &AISettingsTab::deleteKey);
    actions->addWidget(m_delete);
    m_test = new QPushButton(tr("Test Connection"), this);
    connect(m_test, &QPushButton::clicked, this, &AISettingsTab::testConnection);
    actions->addWidget(m_test);
    m_save = new QPushButton(tr("Save"), this);
    // Inside a dialog, Return presses the default button, which here is Save.
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, &AISettingsTab::save);
    actions->addWidget(m_save);
    section->addLayout(actions);
}

// What saving and testing said, and the way to keep the key for this run only.
void AISettingsTab::addOutcomes(QVBoxLayout* section)
{
    m_saving = new BusyIndicator(this);
    // Multiplying before dividing matters for an integer size: 16 * 7 / 10 gives 11, while 7 / 10
    // alone would give 0.
    m_saving->setFixedSize(BusyIndicator::kSmallSize * 7 / 10, BusyIndicator::kSmallSize * 7 / 10);
    m_saveSymbol = new QLabel(this);
    m_saveLabel = SettingsForm::captionIn({}, palette().color(QPalette::WindowText), this);
    addOutcomeRow(section, m_saving, m_saveSymbol, m_saveLabel);
    // This button and its hint appear only while m_offeredKey holds a key; updateControls()
    // switches both together.
    m_keepForSession = new QPushButton(tr("Keep Key Until Orvane Quits"), this);
    connect(m_keepForSession, &QPushButton::clicked, this, &AISettingsTab::keepKeyForSession);
    m_keepHint = hint(tr("In memory only: the key is never written to disk."), this);
    auto* keepRow = new QHBoxLayout;
    keepRow->addWidget(m_keepForSession);
    keepRow->addWidget(m_keepHint);
    keepRow->addStretch(1);
    section->addLayout(keepRow);
    m_testSymbol = new QLabel(this);
    m_testLabel = SettingsForm::captionIn({}, palette().color(QPalette::WindowText), this);
    addOutcomeRow(section, nullptr, m_testSymbol, m_testLabel);
    m_sessionNote = SettingsForm::caption(tr("The API key is kept in memory until Orvane quits: no keyring service "
                                             "is running to store it."),
        this);
    section->addWidget(m_sessionNote);
}

AISettingsTab::~AISettingsTab() = default;

void AISettingsTab::loadExistingKey()
{
    m_keys.load();
    // An answer without a key returns early, leaving the field and the existing-key flag
    // untouched.
    m_keys.whenLoaded(this, [this](const std::optional<QString>& key) {
        if (!key)
            return;
        // setText() already triggers updateControls(), but with the flag still at its old value.
        // The explicit call after the flag is set is what makes Delete Key appear.
        m_key->setText(*key);
        m_hasExistingKey = true;
        updateControls();
    });
}

void AISettingsTab::save()
{
    setSaveStatus({ Status::Kind::busy, {} });
    // An offer belongs to the save that failed; this attempt makes a new one only if it too finds
    // no keyring service.
    m_offeredKey.reset();
    // The endpoint and the agent never depend on the keyring: a desktop without one can still name its server.
    QSettings settings;
    SettingsKeys::kAgentEndpoint.write(settings, m_endpoint->text());
    SettingsKeys::kChatAgent.write(settings, m_agent->text());
    // The key is copied into the callback because the field can be edited before the keyring
    // answers. What gets offered for the session is then the key this save tried to store, not
    // what the field holds later.
    const QString key = m_key->text();
    m_keys.save(key, this, [this, key](Expected<void, KeychainError> saved) {
        if (!saved) {
            const KeychainError& error = saved.error();
            qCWarning(lcApp, "The API key could not be stored: %s", qPrintable(error.detail));
            // Only a missing service leads to an offer; other keyring errors just show their
            // message. The offer is set before setSaveStatus(), whose updateControls() call then
            // shows the button.
            if (error.noService)
                m_offeredKey = key;
            setSaveStatus({ Status::Kind::error, tr("Endpoint and agent saved. %1").arg(error.message()) });
            return;
        }
        // Set before the status so that the updateControls() call inside setSaveStatus() already
        // shows Delete Key.
        m_hasExistingKey = true;
        setSaveStatus({ Status::Kind::success, {} });
        QTimer::singleShot(m_clock.timerInterval(kSavedDisplay), this, [this] {
            // The kind is checked again when the timer fires: if a second save has failed one
            // second after this one succeeded, its error is left standing.
            if (m_saveStatus.kind == Status::Kind::success)
                setSaveStatus({});
        });
    });
}

void AISettingsTab::keepKeyForSession()
{
    if (!m_offeredKey)
        return;
    // The exchange empties the offer while handing the key over, so the refresh in setSaveStatus()
    // hides the button and a further call returns at the check above.
    m_keys.keepForSession(*std::exchange(m_offeredKey, std::nullopt));
    m_hasExistingKey = true;
    setSaveStatus({ Status::Kind::success, {} });
    QTimer::singleShot(m_clock.timerInterval(kSavedDisplay), this, [this] {
        if (m_saveStatus.kind == Status::Kind::success)
            setSaveStatus({});
    });
}

void AISettingsTab::deleteKey()
{
    m_offeredKey.reset();
    m_keys.remove(this, [this](Expected<void, KeychainError> removed) {
        // On failure the field and the flag stay as they were, so Delete Key remains available for
        // another try.
        if (!removed) {
            setSaveStatus({ Status::Kind::error, removed.error().message() });
            return;
        }
        // clear() runs updateControls() while the flag is still true; the refresh that hides
        // Delete Key comes from setSaveStatus() at the end.
        m_key->clear();
        m_hasExistingKey = false;
        setSaveStatus({});
    });
}

void AISettingsTab::testConnection()
{
    setTestStatus({ Status::Kind::busy, {} });
    QString base = m_endpoint->text();
    // An endpoint ending in "/v1/" becomes "/v1" and then "/v1/status"; without the chop the path
    // would hold a double slash.
    if (base.endsWith(u'/'))
        base.chop(1);
    const QUrl url(base + QStringLiteral("/status"), QUrl::StrictMode);
    // isValid() alone is not enough: an empty endpoint gives "/status", which is a valid relative
    // URL with neither scheme nor host.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        showTestResult({ Status::Kind::error, tr("Invalid URL") });
        return;
    }
    auto keyed = KeyedRequest::make(url, m_key->text());
    if (!keyed) {
        // Stays like a transport failure: it names what the user has to change.
        setTestStatus({ Status::Kind::error, keyed.error().description() });
        return;
    }

    QNetworkRequest request = std::move(keyed).value();
    request.setRawHeader("Accept", "application/json");
    // If the transfer stalls for 10000 ms, Qt aborts it and the reply still finishes, so the busy
    // status gets replaced.
    request.setTransferTimeout(static_cast<int>(kTestTimeout.count()));
    QNetworkReply* reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // deleteLater() only schedules the deletion for the event loop, so handleTestReply() can
        // still read the reply.
        reply->deleteLater();
        handleTestReply(reply);
    });
}

void AISettingsTab::handleTestReply(QNetworkReply* reply)
{
    // The HTTP status is examined before the reply's error because Qt reports codes such as 401 as
    // errors too; checking the error first would show Qt's text instead of the messages below.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError) {
            // A transport failure stays until the next test.
            setTestStatus({ Status::Kind::error, reply->errorString() });
            return;
        }
        showTestResult({ Status::Kind::error, tr("No response") });
        return;
    }
    const int code = status.toInt();
    // For example, 204 counts as connected, while 404 shows "HTTP 404".
    if (code >= 200 && code <= 299)
        showTestResult({ Status::Kind::success, {} });
    else if (code == 401)
        showTestResult({ Status::Kind::error, tr("Unauthorized (401)") });
    else
        showTestResult({ Status::Kind::error, QStringLiteral("HTTP %1").arg(code) });
}

void AISettingsTab::showTestResult(Status status)
{
    setTestStatus(std::move(status));
    QTimer::singleShot(m_clock.timerInterval(kTestResultDisplay), this, [this] { setTestStatus({}); });
}

// Flag, echo mode, icon and tooltip change together here. The icon and tooltip describe what the
// next click does: with the key visible they show "eye.slash" and "Hide key".
void AISettingsTab::setShowKey(bool show)
{
    m_showKeyText = show;
    m_key->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
    const QString symbol = show ? QStringLiteral("eye.slash") : QStringLiteral("eye");
    m_showKey->setIcon(QIcon(SymbolIcon::pixmap(symbol, palette().color(QPalette::WindowText), 16)));
    m_showKey->setToolTip(show ? tr("Hide key") : tr("Show key"));
}

// Busy shows only the indicator, idle shows nothing, and success and error show symbol and label.
// Success displays "Saved" and ignores the message.
void AISettingsTab::setSaveStatus(Status status)
{
    m_saveStatus = std::move(status);
    m_saving->setVisible(m_saveStatus.kind == Status::Kind::busy);
    const bool saved = m_saveStatus.kind == Status::Kind::success;
    const bool failed = m_saveStatus.kind == Status::Kind::error;
    const QColor color = saved ? SettingsForm::kGreen : SettingsForm::kRed;
    m_saveSymbol->setVisible(saved || failed);
    m_saveSymbol->setPixmap(SymbolIcon::pixmap(
        saved ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.triangle.fill"), color, 14));
    m_saveLabel->setVisible(saved || failed);
    m_saveLabel->setText(saved ? tr("Saved") : m_saveStatus.message);
    updateControls();
}

// Idle and busy both hide the symbol and the label, so starting a test removes the previous result
// at once. No control depends on the test status, hence no updateControls() here.
void AISettingsTab::setTestStatus(Status status)
{
    m_testStatus = std::move(status);
    const bool connected = m_testStatus.kind == Status::Kind::success;
    const bool failed = m_testStatus.kind == Status::Kind::error;
    const QColor color = connected ? SettingsForm::kGreen : SettingsForm::kRed;
    m_testSymbol->setVisible(connected || failed);
    m_testSymbol->setPixmap(SymbolIcon::pixmap(
        connected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle"), color, 14));
    m_testLabel->setVisible(connected || failed);
    m_testLabel->setText(connected ? tr("Connected") : m_testStatus.message);
}

// Recomputes every state from scratch, so it can be called at any time and in any order once the
// widgets exist. Testing needs both a key and an endpoint, saving only a key.
void AISettingsTab::updateControls()
{
    m_keepForSession->setVisible(m_offeredKey.has_value());
    m_keepHint->setVisible(m_offeredKey.has_value());
    m_sessionNote->setVisible(m_keys.isSessionOnly());
    m_delete->setVisible(m_hasExistingKey);
    m_test->setEnabled(!m_key->text().isEmpty() && !m_endpoint->text().isEmpty());
    m_save->setEnabled(!m_key->text().isEmpty());
}
