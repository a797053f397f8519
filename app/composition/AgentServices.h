#pragma once

#include "KeychainManager.h"
#include "agent/ApiKeyCache.h"
#include "agent/ChatSessionManager.h"
#include "agent/MeetingIngestServicePool.h"
#include "agent/StreamingChatService.h"

class Clock;

// The agent server's client: the key store and its cache, the streaming chat with its sessions, and the meeting
// summaries. Members are made in the order written and go in reverse order.
//
// Thread rule: made and destroyed on the GUI thread, after the engine's services and before the windows.
struct AgentServices
{
    explicit AgentServices(Clock& systemClock)
        : clock(systemClock)
    { }
    AgentServices(const AgentServices&) = delete;
    AgentServices& operator=(const AgentServices&) = delete;

    Clock& clock;
    KeychainManager keychain;
    ApiKeyCache apiKeys { keychain };
    StreamingChatService chatService { apiKeys };
    const StreamingChatService::Installer installedChatService { chatService };
    ChatSessionManager chatSessions { chatService, apiKeys, clock };
    const ChatSessionManager::Installer installedChatSessions { chatSessions };
    // One summary service per meeting, held by its screens: a run outlives the screen that started it.
    MeetingIngestServicePool meetingIngest { chatService, apiKeys, clock };
};
