#pragma once

#include <optional>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include "Expected.h"
#include "base/JsonError.h"

// The agent server's reply records. Each is read from a JSON object whose keys are the field names as written
// here; a required key must be present with the right JSON type, an optional one may be missing or null. Keys not
// listed are ignored.

struct StartChatResponse
{
    QString sessionId;
    QString status;
    std::optional<QString> message;

    static Expected<StartChatResponse, JsonError> fromJson(const QJsonObject& object);
};

struct SendMessageResponse
{
    QString status;
    QString sessionId;
    std::optional<QString> userMessageId;
    std::optional<QString> assistantMessageId;

    static Expected<SendMessageResponse, JsonError> fromJson(const QJsonObject& object);
};

struct SessionStatusResponse
{
    QString sessionId;
    QString status;
    std::optional<bool> exists;
    std::optional<qint64> messageCount;
    std::optional<QString> model;
    std::optional<QString> containerId;
    std::optional<qint64> createdAt;
    std::optional<qint64> lastActivityAt;

    static Expected<SessionStatusResponse, JsonError> fromJson(const QJsonObject& object);
};

struct ChatSessionInfo
{
    QString id;
    QString agent_id;
    QString status;
    QString model;
    qint64 created_at = 0;
    qint64 last_activity_at = 0;
    std::optional<qint64> message_count;

    static Expected<ChatSessionInfo, JsonError> fromJson(const QJsonObject& object);
};

struct ChatSessionListResponse
{
    QList<ChatSessionInfo> sessions;
    qint64 total = 0;
    bool has_more = false;

    static Expected<ChatSessionListResponse, JsonError> fromJson(const QJsonObject& object);
};

struct ProviderModel
{
    QString id;
    QString name;
    std::optional<QString> description;
    std::optional<bool> reasoning;

    bool operator==(const ProviderModel&) const = default;
    static Expected<ProviderModel, JsonError> fromJson(const QJsonObject& object);
};

struct ModelProvider
{
    QString providerId;
    QString name;
    QString description;
    bool configured = false;
    bool enabled = false;
    QList<ProviderModel> models;

    bool operator==(const ModelProvider&) const = default;
    static Expected<ModelProvider, JsonError> fromJson(const QJsonObject& object);
};

struct ProviderModelsResponse
{
    QList<ProviderModel> models;
    QString source;

    static Expected<ProviderModelsResponse, JsonError> fromJson(const QJsonObject& object);
};

/// Reads a reply body whose top level is a JSON object.
Expected<QJsonObject, JsonError> parseJsonObject(const QByteArray& body);
/// Reads a reply body whose top level is a JSON array of provider objects.
Expected<QList<ModelProvider>, JsonError> parseModelProviders(const QByteArray& body);
