#include "notes/BridgeCommandToJS.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace
{

template <class... Ts> struct Overloaded : Ts...
{
    using Ts::operator()...;
};
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

QString BridgeCommandToJS::stringLiteral(const QString& text)
{
    // A one-element JSON array is written with standard escapes; strip the brackets to keep the string literal.
    // JSON leaves U+2028 and U+2029 raw, which script engines before ES2019 read as line ends; escape them too.
    QString json = QString::fromUtf8(QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact));
    json = json.mid(1, json.size() - 2);
    json.replace(QChar(0x2028), QStringLiteral("\\u2028"));
    json.replace(QChar(0x2029), QStringLiteral("\\u2029"));
    // "</script>" cannot close anything in an evaluated statement, but the page may copy texts into markup.
    json.replace(QStringLiteral("</"), QStringLiteral("<\\/"));
    return json;
}

QString BridgeCommandToJS::javaScript() const
{
    return std::visit(
        Overloaded {
            [](const LoadDocument& c) -> QString {
                const QString generation = c.generation ? u", "_qs + QString::number(*c.generation) : QString();
                return u"window.loadDocument && window.loadDocument(" + c.blocksJSON + generation + u");";
            },
            [](const InjectAPIKey& c) -> QString { return u"window.AI_API_KEY = " + stringLiteral(c.key) + u';'; },
            [](const SetTheme& c) -> QString {
                return QString(
                    u"window.setTheme && window.setTheme(" + stringLiteral(c.dark ? u"dark"_qs : u"light"_qs) + u");");
            },
            [](const DispatchAIChunk& c) -> QString {
                return u"window.dispatchAIChunk && window.dispatchAIChunk({requestId: " + stringLiteral(c.requestId)
                    + u", chunk: " + stringLiteral(c.chunk) + u", done: " + (c.done ? u"true" : u"false") + u"});";
            },
            [](const AiRequestError& c) -> QString {
                return u"window.dispatchAIError && window.dispatchAIError({requestId: " + stringLiteral(c.requestId)
                    + u", error: " + stringLiteral(c.error) + u"});";
            },
            [](const InsertTextAtCursor& c) -> QString {
                return u"window.insertTextAtCursor && window.insertTextAtCursor(" + stringLiteral(c.text) + u");";
            },
            [](const LoadMarkdown& c) -> QString {
                return u"window.loadMarkdown && window.loadMarkdown(" + stringLiteral(c.markdown) + u");";
            },
        },
        m_payload);
}
