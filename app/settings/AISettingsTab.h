#pragma once

#include <chrono>
#include <optional>

#include <QString>
#include <QWidget>

#include "agent/ChatSessionManager.h"

class ApiKeyCache;
class BusyIndicator;
class Clock;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// The settings window's AI page: the agent server's base URL ("aiEndpoint"), the chat agent ("chatAgentId") and
// the API key, kept in the system keyring through the key cache, with Save, Delete Key and Test Connection. The
// settings are read once, when the page is built; an absent setting falls back, a stored empty one shows empty.
// Save writes the two settings whatever the keyring says; with no keyring service running it offers to keep the key
// in the cache's memory for this run instead (never on disk). The outcomes wrap in rows below the buttons.
//
// Test Connection sends one GET to the endpoint (one trailing "/" removed) with "/status" appended, carrying the
// typed key as a bearer token. The key goes only where the agent client would send it: over https, or over http to
// a loopback host; any other endpoint is refused with the client's insecure-transport text and nothing is sent.
// Redirects are followed only within the origin, so the key never reaches another server.
//
// Every delayed reset and every answer (keyring, network) has the page as its context: a rebuilt page drops them.
//
// Thread rule: GUI thread only. The key cache and the clock outlive the page.
class AISettingsTab : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kSavedDisplay { 2000 };
    static constexpr std::chrono::milliseconds kTestResultDisplay { 4000 };
    static constexpr std::chrono::milliseconds kTestTimeout { 10000 };

    struct Status
    {
        enum class Kind { idle, busy, success, error };
        Kind kind = Kind::idle;
        QString message; ///< the error's text
    };

    AISettingsTab(ApiKeyCache& keys, Clock& clock, QWidget* parent = nullptr);
    ~AISettingsTab() override;

    /// Fills the key field from the keyring when it holds a key; a failed read leaves everything as it is.
    void loadExistingKey();
    /// Writes both settings as typed, then stores the typed key; "Saved" for 2 s. Without a keyring service the
    /// failure says what to install and offers to keep the key in memory for this run (keepKeyForSession()).
    void save();
    /// Keeps the key of the save that found no keyring service in the key cache's memory until the program ends.
    void keepKeyForSession();
    /// Removes the stored key; the settings stay.
    void deleteKey();
    /// One GET of "<endpoint>/status"; the outcome is shown beside the buttons.
    void testConnection();

    Status saveStatus() const { return m_saveStatus; }
    Status testStatus() const { return m_testStatus; }
    bool hasExistingKey() const { return m_hasExistingKey; }
    void setShowKey(bool show);

    // The parts, for tests.
    QLineEdit* endpointField() const { return m_endpoint; }
    QLineEdit* agentField() const { return m_agent; }
    QLineEdit* keyField() const { return m_key; }
    QToolButton* showKeyButton() const { return m_showKey; }
    QLabel* saveLabel() const { return m_saveLabel; }
    QLabel* testLabel() const { return m_testLabel; }
    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* testButton() const { return m_test; }
    QPushButton* saveButton() const { return m_save; }
    /// Shown after a save that found no keyring service.
    QPushButton* keepForSessionButton() const { return m_keepForSession; }
    /// Shown while the key is one kept for this run only.
    QLabel* sessionNote() const { return m_sessionNote; }

private:
    void addFields(QVBoxLayout* section);
    void addActions(QVBoxLayout* section);
    void addOutcomes(QVBoxLayout* section);
    void setSaveStatus(Status status);
    void setTestStatus(Status status);
    /// Sets a result that clears itself after kTestResultDisplay.
    void showTestResult(Status status);
    void handleTestReply(QNetworkReply* reply);
    void updateControls();

    ApiKeyCache& m_keys;
    Clock& m_clock;
    QNetworkAccessManager* m_network = nullptr;
    Status m_saveStatus;
    Status m_testStatus;
    bool m_hasExistingKey = false;
    bool m_showKeyText = false;
    std::optional<QString> m_offeredKey; // the key a save could not store for want of a keyring service

    QLineEdit* m_endpoint = nullptr;
    QLineEdit* m_agent = nullptr;
    QLineEdit* m_key = nullptr;
    QToolButton* m_showKey = nullptr;
    BusyIndicator* m_saving = nullptr;
    QLabel* m_saveSymbol = nullptr;
    QLabel* m_saveLabel = nullptr;
    QLabel* m_testSymbol = nullptr;
    QLabel* m_testLabel = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_test = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_keepForSession = nullptr;
    QLabel* m_keepHint = nullptr;
    QLabel* m_sessionNote = nullptr;
};
