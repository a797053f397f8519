#pragma once

#include <QString>

// The agent server client's error. description() is the text callers show after their stage prefix.
struct ChatServiceError
{
    enum class Kind {
        HttpError, ///< a reply outside 200-299
        NoAPIKey,
        InvalidResponse,
        Transport, ///< the networking layer failed (connection, TLS, timeout, cancellation)
        Decoding, ///< the reply body is not the JSON record expected
        InvalidURL, ///< the endpoint and path do not form a usable URL
        InsecureTransport, ///< the API key would travel over plain http to a host that is not loopback
        ReplyTooLong, ///< a streamed reply passed StreamingChatService::kMaxStreamedTextLength
    };

    Kind kind = Kind::InvalidResponse;
    int statusCode = 0;
    QString body; ///< the reply body of HttpError; the detail text of the other kinds

    static ChatServiceError httpError(int statusCode, QString body) { return { Kind::HttpError, statusCode, body }; }
    static ChatServiceError noAPIKey() { return { Kind::NoAPIKey, 0, {} }; }
    static ChatServiceError invalidResponse() { return { Kind::InvalidResponse, 0, {} }; }
    static ChatServiceError transport(QString message) { return { Kind::Transport, 0, message }; }
    static ChatServiceError decoding(QString message) { return { Kind::Decoding, 0, message }; }
    static ChatServiceError invalidURL(QString url) { return { Kind::InvalidURL, 0, url }; }
    static ChatServiceError insecureTransport(QString host) { return { Kind::InsecureTransport, 0, host }; }
    static ChatServiceError replyTooLong() { return { Kind::ReplyTooLong, 0, {} }; }

    /// The user-facing text of the error.
    QString description() const;
    /// The developer form for diagnostics: the case name with its payload.
    QString debugDescription() const;
};
